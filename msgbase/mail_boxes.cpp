/*
 * Reads, writes and removes mails in the mailbox layouts of several mail programs, with the Style
 * of an SMTPobj choosing the layout. Reading and removing share ScanMessage, which finds where a
 * message ends: ReadMessage passes it a MessageParser to fill the object, while removal passes no
 * sink and cuts the extent found. WriteMessage checks the addresses, opens the target, composes
 * the mail through a MailWriter and takes it back when a write fails. The positions and sizes it
 * leaves in the object are what the functions for the clients' lists enter, so those must come
 * after it.
 */
#include "msgbase/mail_boxes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "foundation/bare_name.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/uucode.h"
#include "msgbase/mail_folders.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// The NetTamer numbering: scanned once per run, then only stepped past.
bool NetTamerScanned = false;
// Stays at what the scan found: NextOutFileName starts one above it and steps over the names taken
// since.
std::uint16_t NetTamerHighest = 0;

constexpr std::uint16_t kHeaderTextLimit = kStringRecordLimit;  // below 2001 characters
constexpr std::uint16_t kBodyLimit = kLStringRecordLimit;       // below 32001 characters
// A line longer than this cannot be kept anywhere; reading skips its rest.
constexpr std::size_t kLineCeiling = kMailBodyLimit + 1;
// As many tries as there are 16-bit numbers, so a search for a NetTamer or UUCP name goes round
// all of them once before it gives up.
constexpr int kNumberedNameTries = 65536;

// For these styles ScanLines reads on even when the line sink wants to stop, because the start of
// the next message must still be found.
bool ManyMessages(pop_style s) { return s == pop_nettamer || s == pop_soup || s == pop_eudora || s == pop_outlook; }
// NetTamer is missing here although its mailbox can hold many messages: an outgoing mail gets a
// numbered file of its own there.
bool Appends(pop_style s) { return s == pop_soup || s == pop_eudora || s == pop_outlook; }
bool LineEndIsLf(pop_style s) { return s == pop_soup || s == pop_uucp; }

// NUL counts as a blank like space and tab; a text of nothing but blanks gives an empty string.
std::string Trimmed(std::string_view s) {
  std::size_t a = 0, b = s.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}


// "name.": the file name up to and including its first dot.
std::string BaseName(const std::string& file) {
  // Callers put another extension behind the result: "TM0A1F.DAT" gives "TM0A1F.", from which
  // "TM0A1F.CMD" is made. A name without a dot gets one.
  const std::size_t dot = file.find('.');
  return dot == std::string::npos ? file + "." : file.substr(0, dot + 1);
}

// ---------------------------------------------------------------------------
// Reading: a buffered line reader that knows where every line begins.

class MailboxReader {
 public:
  // The size is taken once: bytes added to the file later are not seen, and a file that became
  // shorter makes Fill throw.
  MailboxReader(p::File& file, std::int64_t size) : file_(file), size_(size), buf_(8192) {}

  std::int64_t size() const { return size_; }
  std::int64_t pos() const { return pos_; }
  // Moves the position alone; the buffer stays until Fill finds the wanted byte outside it.
  void Seek(std::int64_t pos) { pos_ = std::clamp<std::int64_t>(pos, 0, size_); }

  // Reads the line at the position, not past limit. A line ends at CR, LF or
  // NUL; CR LF and LF CR are one end. Characters past the ceiling are skipped
  // (overlong tells). False when the position is at the limit.
  bool ReadLine(std::string& line, bool& overlong, std::int64_t limit) {
    // The limit must not lie past size(), since Fill throws when it finds no byte at the position.
    line.clear();
    overlong = false;
    if (pos_ >= limit) return false;
    while (pos_ < limit) {
      Fill(pos_);
      const char* b = buf_.data() + (pos_ - bufStart_);
      // Stops at the buffer's end or the limit, whichever is nearer. A line that crosses the
      // buffer's end is put together over several rounds of the loop.
      const auto avail = static_cast<std::size_t>(std::min(bufStart_ + bufLen_, limit) - pos_);
      std::size_t i = 0;
      while (i < avail && b[i] != '\r' && b[i] != '\n' && b[i] != '\0') ++i;
      const std::size_t keep = std::min(i, kLineCeiling - std::min(kLineCeiling, line.size()));
      line.append(b, keep);
      if (keep < i) overlong = true;
      pos_ += static_cast<std::int64_t>(i);
      // No line end among these bytes: the loop refills the buffer, or ends at the limit.
      if (i == avail) continue;
      const char c = b[i];
      ++pos_;
      // Swallows the other half of a CR LF or LF CR pair. Two equal characters are two line ends,
      // so LF LF gives an empty line, and NUL has no partner. The second Fill is needed because
      // the partner may lie beyond the buffer.
      if (c != '\0' && pos_ < limit) {
        Fill(pos_);
        if (buf_[static_cast<std::size_t>(pos_ - bufStart_)] == (c == '\r' ? '\n' : '\r')) ++pos_;
      }
      return true;
    }
    // A last line without a line end still counts as a line; the next call then gives false.
    return true;
  }

 private:
  // Makes the buffer hold the byte at pos.
  void Fill(std::int64_t pos) {
    if (pos < bufStart_ || pos >= bufStart_ + bufLen_) {
      std::size_t got = 0;
      CheckResult(file_.ReadAt(static_cast<std::uint64_t>(pos), buf_.data(), buf_.size(), &got),
                  "Read " + file_.path());
      // Without this a file cut short by another program would keep ReadLine looping on an empty
      // buffer.
      if (got == 0) throw RunTimeError(p::kDosDiskRead, "Read " + file_.path() + ": file shrank", file_.path());
      bufStart_ = pos;
      bufLen_ = static_cast<std::int64_t>(got);
    }
  }

  p::File& file_;
  std::int64_t size_;
  std::vector<char> buf_;
  std::int64_t bufStart_ = 0, bufLen_ = 0;
  std::int64_t pos_ = 0;
};

// Where a message lies: its bytes [begin, end); the next message at next, or
// -1 when none follows. damaged: its framing is impossible, nothing is read.
struct MessageExtent {
  std::int64_t begin = 0, end = 0, next = -1;
  bool damaged = false;
};

// Hands every line of the message to onLine, which gives false when reading
// should stop there (styles with one message per file only).
using LineSink = std::function<bool(const std::string& line, bool overlong)>;

// "Name: value": a field name of printable characters other than ":", then
// the colon.
bool HasHeaderForm(std::string_view line) {
  // "Cc: x" has the form; "Dear all: x" has not, because of the space, and neither has ":x".
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c > ' ' && c < 127; });
}

// Eudora separates messages by lines that begin with "From ", so a text line
// that begins so is written with a ">" in front, as is one that already
// begins with ">" and then "From " (reading takes one ">" off again).
bool NeedsFromQuote(std::string_view line) {
  // Looks behind all leading ">": "From x" and ">>From x" need the quote, while "From: x" does
  // not, for lack of the space, nor does a line of ">" alone.
  const std::size_t text = line.find_first_not_of('>');
  return text != std::string_view::npos && line.substr(text, 5) == "From ";
}

// Walks one message from begin and reports where it ends and the next begins. start is the offset
// of the line being read and prevStart that of the line before it. SOUP and Outlook pass the end
// of their text as limit and replace end and next themselves. A null onLine just measures, which
// gives removal the same extent as reading.
MessageExtent ScanLines(MailboxReader& in, pop_style style, std::int64_t begin, std::int64_t limit,
                        const LineSink& onLine) {
  MessageExtent x;
  x.begin = begin;
  in.Seek(begin);
  std::string line;
  bool overlong = false;
  std::int64_t prevStart = begin;
  // The two opening lines are framing and go to no sink. Reading past them here also keeps the
  // message's own "+OK " line from being taken for the start of the next one.
  if (style == pop_nettamer)
    for (int i = 0; i < 2; ++i) {
      prevStart = in.pos();
      in.ReadLine(line, overlong, limit);
    }
  // Eudora: the separator, then a line that is dropped unless it has the
  // form of a header (in the mailboxes we write it is the To line).
  bool eudoraLead = style == pop_eudora;
  if (eudoraLead) {
    // Read outside the loop, where the message's own separator would end it at once.
    prevStart = in.pos();
    in.ReadLine(line, overlong, limit);
  }
  // NetTamer: the line before a "+OK " line begins the next message, so each
  // line is handed on only once the line after it is known.
  std::string held;
  bool heldOverlong = false, holding = false;
  std::int64_t heldStart = 0, start = in.pos();
  while (in.ReadLine(line, overlong, limit)) {
    // With lines at 0, 10, 20, 30 and 40 and "+OK " at 40, the message ends at 30. The line at 30
    // is still held then and is dropped, as it opens the next message.
    if (style == pop_nettamer && line.starts_with("+OK ")) {
      x.end = x.next = prevStart;
      return x;
    }
    if (style == pop_eudora && line.starts_with("From ???@???")) {
      x.end = x.next = start;
      return x;
    }
    if (style == pop_eudora) {
      const bool lead = eudoraLead;
      eudoraLead = false;
      if (lead && !HasHeaderForm(line)) {
        prevStart = start;
        start = in.pos();
        continue;
      }
      // Undoes what MailWriter::Line adds: ">From x" becomes "From x", and ">>From x" becomes
      // ">From x".
      if (!line.empty() && line[0] == '>' && NeedsFromQuote(line)) line.erase(0, 1);
    }
    if (style == pop_nettamer) {
      // The sink's answer is ignored: even with a full body the scan has to go on to the next "+OK
      // " line.
      if (holding && onLine) onLine(held, heldOverlong);
      held.swap(line);
      heldOverlong = overlong;
      heldStart = start;
      holding = true;
    } else if (onLine && !onLine(line, overlong) && !ManyMessages(style)) {
      x.end = x.next = in.pos();
      if (in.pos() >= in.size()) x.next = -1;
      return x;
    }
    prevStart = start;
    start = in.pos();
  }
  x.end = in.pos();
  if (holding) {
    // Ending the extent before this line leaves it in the file when the last message is cut out.
    if (held == "\x7f") {
      x.end = heldStart;  // the mailbox's closing line stays
    } else if (onLine) {
      onLine(held, heldOverlong);
    }
  }
  x.next = in.pos() >= in.size() ? -1 : in.pos();
  return x;
}

// Logs and nothing more; the callers decide how the scan ends.
void LogDamaged(const std::string& path, std::int64_t pos, const char* what) {
  LogLine(0, LogSet::Main, '!', "Mailbox " + path + ": " + what + " at offset " + std::to_string(pos) +
                                    "; the mailbox is read no further");
}

// The extent of the message at msgPos (SOUP and Outlook framing checked).
// For Outlook, msgPos is the record's offset.
MessageExtent ScanMessage(MailboxReader& in, p::File& file, pop_style style, std::int64_t msgPos,
                          const std::string& path, const LineSink& onLine) {
  MessageExtent x;
  x.begin = x.end = msgPos;
  // An empty extent that is not marked damaged: a removal finds nothing to cut, and next stays -1.
  if (msgPos < 0 || msgPos >= in.size()) return x;  // nothing (more) there
  if (style == pop_soup) {
    std::uint32_t length = 0;
    // The length field takes 4 bytes and counts the text alone: 100 at offset 0 means text from 4
    // to 104. The sum is made in 64 bits, so a huge length cannot wrap round and pass the test.
    if (!ReadSoupLength(file, msgPos, length) || msgPos + 4 + std::int64_t{length} > in.size()) {
      LogDamaged(path, msgPos, "a SOUP message runs past the end of the file");
      x.damaged = true;
      return x;
    }
    const std::int64_t end = msgPos + 4 + std::int64_t{length};
    ScanLines(in, style, msgPos + 4, end, onLine);
    x.end = end;
    x.next = end >= in.size() ? -1 : end;
    return x;
  }
  if (style == pop_outlook) {
    ol_msgrecheader record;
    std::size_t got = 0;
    CheckResult(file.ReadAt(static_cast<std::uint64_t>(msgPos), &record, sizeof record, &got), "Read " + path);
    const std::int64_t r = record.RecordLength.get(), t = record.TextLength.get();
    // The text follows a header of 16 bytes and the record may be longer: a text of 100 in a
    // record of 120 runs from +16 to +116, and the next record is at +120. The test also keeps the
    // record length positive, so the scan moves forward.
    if (got < sizeof record || t < 0 || r < 16 + t || msgPos + r > in.size()) {
      LogDamaged(path, msgPos, "a folder record is damaged");
      x.damaged = true;
      return x;
    }
    ScanLines(in, style, msgPos + 16, msgPos + 16 + t, onLine);
    x.end = msgPos + r;
    x.next = x.end >= in.size() ? -1 : x.end;
    return x;
  }
  x = ScanLines(in, style, msgPos, in.size(), onLine);
  // A next message that would not lie further on ends the mailbox instead.
  if (x.next != -1 && x.next <= msgPos) x.next = -1;
  return x;
}

// The parse of header and body lines into a message object.
class MessageParser {
 public:
  explicit MessageParser(SMTPobj& m) : m_(m) {}

  // The first empty line ends the header for good and is not stored. Header lines always give
  // true; false, the wish to stop, comes from the body alone.
  bool Line(const std::string& line, bool overlong) {
    if (!inHeader_) return BodyLine(line, overlong);
    if (line.empty()) {
      inHeader_ = false;
      return true;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      // Leading blanks shrink to one, so a folded value joins its first part with a single space.
      Continue(" " + Trimmed(line));
      return true;
    }
    Header(line);
    return true;
  }

 private:
  enum class Kind { Received, MessageId, XUidl, Organization, Date, Subject, From, To, XMailer, Other };

  bool BodyLine(const std::string& line, bool overlong) {
    // Made at the first body line, so a mail without one leaves Body null. The memory comes
    // uninitialised, hence the NUL that makes it an empty text.
    if (!m_.Body) {
      m_.Body = std::make_unique_for_overwrite<lStringRecord>();
      m_.Body->data[0] = '\0';
    }
    // An overlong line is not stored at all. False stops the scan for styles with one message per
    // file; the others keep offering lines.
    return !overlong && AppendToText(m_.Body->text(), line + "\r", kBodyLimit);
  }

  // Cut after each append, so that folded lines cannot push the field past a short string.
  static void AppendShort(std::string& field, std::string_view text) {
    field += text;
    CutToShortString(field);
  }

  static void AppendHeaderText(StringRecord& text, std::string_view s) { AppendToText(text.text(), s, kHeaderTextLimit); }

  // Adds to the field that Header saw last. Received and other headers keep the fold as a line of
  // its own, single-value fields get it joined on, and X-Mailer drops it.
  void Continue(const std::string& text) {
    switch (last_) {
      case Kind::Received: AppendHeaderText(*m_.ReceivedText, "\r     " + text); break;
      case Kind::Other: AppendHeaderText(*m_.OtherHeaders, "\r     " + text); break;
      case Kind::MessageId: AppendShort(m_.MessageId, text); break;
      case Kind::XUidl: AppendShort(m_.XUidl, text); break;
      case Kind::Organization: AppendShort(m_.Organization, text); break;
      case Kind::Date: AppendShort(m_.DateText, text); break;
      case Kind::Subject: AppendShort(m_.Subject, text); break;
      case Kind::From: AppendShort(m_.FromAddr, text); break;
      case Kind::To: AppendShort(m_.ToAddr, text); break;
      case Kind::XMailer: break;
    }
  }

  // The CR goes between lines and not before the first; HeaderTextLines splits the text at the
  // same CRs.
  static void AppendWholeLine(StringRecord& text, const std::string& line) {
    AppendHeaderText(text, (text.data[0] ? "\r" : "") + line);
  }

  // "Ann <ann@host>" gives the name "Ann" and the address "ann@host". Without "<" the whole value
  // is the address and the name is emptied; without ">" the address runs to the end.
  static void NameAndAddress(const std::string& value, std::string& name, std::string& address) {
    const std::size_t lt = value.find('<');
    if (lt == std::string::npos) {
      name.clear();
      address = ShortString(value);
      return;
    }
    name = ShortString(Trimmed(value.substr(0, lt)));
    const std::size_t gt = value.find('>', lt + 1);
    address = ShortString(value.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1));
  }

  void Header(const std::string& line) {
    static const struct {
      std::string_view key;
      Kind kind;
    } keys[] = {{"RECEIVED:", Kind::Received},         {"MESSAGE-ID:", Kind::MessageId}, {"X-UIDL:", Kind::XUidl},
                {"ORGANIZATION:", Kind::Organization}, {"DATE:", Kind::Date},            {"SUBJECT:", Kind::Subject},
                {"FROM:", Kind::From},                 {"TO:", Kind::To},                {"X-MAILER:", Kind::XMailer}};
    // The longest key has 13 characters, so 16 are enough to compare with, whatever the case of
    // the letters.
    const std::string upper = UpperStr(std::string_view(line).substr(0, 16));
    // Holds when no key fits, and also sends the folded lines that follow to OtherHeaders.
    last_ = Kind::Other;
    std::string value;
    for (const auto& k : keys) {
      if (!upper.starts_with(k.key)) continue;
      last_ = k.kind;
      value = ShortString(Trimmed(std::string_view(line).substr(k.key.size())));
      break;
    }
    switch (last_) {
      // Received and unknown headers are collected with their field names; for the fields below, a
      // repeated header replaces the earlier value.
      case Kind::Received: AppendWholeLine(*m_.ReceivedText, line); break;
      case Kind::Other: AppendWholeLine(*m_.OtherHeaders, line); break;
      case Kind::MessageId: m_.MessageId = value; break;
      case Kind::XUidl: m_.XUidl = value; break;
      case Kind::Organization: m_.Organization = value; break;
      case Kind::Date: m_.DateText = value; break;
      case Kind::Subject: m_.Subject = value; break;
      // Parsed from the whole line and not from value, which is already cut to a short string and
      // might have lost the end of the address. 5 and 3 are the lengths of "FROM:" and "TO:".
      case Kind::From: NameAndAddress(Trimmed(std::string_view(line).substr(5)), m_.FromName, m_.FromAddr); break;
      case Kind::To: NameAndAddress(Trimmed(std::string_view(line).substr(3)), m_.ToName, m_.ToAddr); break;
      case Kind::XMailer: m_.XMailer = value; break;
    }
  }

  SMTPobj& m_;
  bool inHeader_ = true;
  // The field that the next folded line belongs to.
  Kind last_ = Kind::Other;
};

// The mailbox open for reading, with its size.
struct OpenMailbox {
  p::File file;
  std::string path;
  std::int64_t size = 0;
};

// False means the file did not open; a failure to get its size goes through CheckResult instead.
bool OpenForReading(const SMTPobj& m, const std::string& name, OpenMailbox& box) {
  box.path = MailFilePath(m.MailDir, name);
  if (box.file.Open(box.path, p::OpenMode{p::Access::Read, p::Share::DenyNone}) != p::kDosOk) return false;
  std::uint64_t size = 0;
  CheckResult(box.file.Size(size), "Size " + box.path);
  box.size = static_cast<std::int64_t>(size);
  return true;
}

// Outlook: the first unmarked index entry from IndexPos on. False when there
// is none (or no index); IndexPos and NextIndexPos are set as they come.
bool FindUnmarkedEntry(SMTPobj& m, ol_indexrecord& entry, bool& indexOpened) {
  p::File index;
  // Told apart for ReadMessage: without an index it reads at the MsgPos it was given, while an
  // index without an unmarked entry means there is nothing to read.
  indexOpened = index.Open(MailFilePath(m.MailDir, m.IndexFile), p::OpenMode{p::Access::Read, p::Share::DenyNone}) ==
                p::kDosOk;
  if (!indexOpened) return false;
  bool found = false;
  m.NextIndexPos = m.IndexPos;
  if (m.IndexPos < 0 || index.Seek(static_cast<std::uint64_t>(m.IndexPos)) != p::kDosOk) return false;
  for (;;) {
    const auto at = static_cast<std::int32_t>(index.Position());
    if (!ReadOutlookIndexEntry(index, entry)) break;
    m.IndexPos = at;
    m.NextIndexPos = static_cast<std::int32_t>(index.Position());
    // Bit 0 is the processed mark that MarkOutlookMessage sets. IndexPos is left at the entry
    // found, which is how the mark later reaches the same entry.
    if ((entry.Status.get() & 1) == 0) {
      found = true;
      break;
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// Writing.

// Composes the bytes of a mail and writes them in blocks at the file's end.
class MailWriter {
 public:
  MailWriter(p::File& file, std::int64_t start, pop_style style)
      : file_(file), at_(start), lineEnd_(LineEndIsLf(style) ? "\n" : "\r\n"), quoteFrom_(style == pop_eudora) {}

  // Through the line writer: counted in BytesWritten. In a Eudora mailbox a
  // line that would read as a separator gets its ">".
  void Line(std::string_view text) {
    // Direct does not count, so the added ">" is counted by hand.
    if (quoteFrom_ && NeedsFromQuote(text)) {
      Direct(">");
      ++counted_;
    }
    LineAsIs(text);
  }
  // The Eudora separator line itself.
  void LineAsIs(std::string_view text) {
    Direct(text);
    Direct(lineEnd_);
    counted_ += static_cast<std::int64_t>(text.size() + lineEnd_.size());
  }
  const std::string& lineEnd() const { return lineEnd_; }
  // Adds to total but not to counted. It serves for bytes that must stay out of BytesWritten, such
  // as the places kept for lengths and record headers.
  void Direct(std::string_view bytes) {
    buf_ += bytes;
    total_ += static_cast<std::int64_t>(bytes.size());
    if (buf_.size() >= 65536) Flush();
  }
  int Flush() {
    // After the first failure nothing more is written, and the error stays in result_. Callers may
    // therefore write on unchecked, provided they check one last Flush.
    if (result_ == p::kDosOk && !buf_.empty()) {
      result_ = file_.WriteAt(static_cast<std::uint64_t>(at_), buf_.data(), buf_.size());
      at_ += static_cast<std::int64_t>(buf_.size());
    }
    buf_.clear();
    return result_;
  }
  std::int64_t counted() const { return counted_; }
  std::int64_t total() const { return total_; }

 private:
  p::File& file_;
  std::int64_t at_;
  std::string lineEnd_;
  bool quoteFrom_;
  std::string buf_;
  // counted_ covers what went through Line and LineAsIs and becomes BytesWritten; total_ covers
  // all bytes and gives the SOUP length.
  std::int64_t counted_ = 0, total_ = 0;
  int result_ = p::kDosOk;
};

// Each line of a CR-separated text; empty lines are left out (they would end
// a header block).
std::vector<std::string> HeaderTextLines(StringRecord* text) {
  std::vector<std::string> lines;
  if (!text) return lines;
  std::string_view rest(text->text());
  while (!rest.empty()) {
    const std::size_t cr = rest.find('\r');
    std::string_view line = rest.substr(0, cr);
    if (!Trimmed(line).empty()) lines.push_back(CleanMailValue(line));
    rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
  }
  text->data[0] = '\0';  // writing uses the lines up
  return lines;
}

std::string NameAddress(const std::string& name, const std::string& address) {
  return CleanMailValue(name) + " <" + address + ">";
}
std::string ToLine(const SMTPobj& m) {
  return "To: " + (m.ToName.empty() ? m.ToAddr : NameAddress(m.ToName, m.ToAddr));
}
std::string FromLine(const SMTPobj& m) { return "From: " + NameAddress(m.FromName, m.FromAddr); }

// Items of the general header from the Received lines to the other headers.
std::vector<std::string> GeneralHeaderLines(SMTPobj& m) {
  // The object is not const because HeaderTextLines empties the Received and other header texts: a
  // second write of the same object would lack those lines.
  std::vector<std::string> lines = HeaderTextLines(m.ReceivedText.get());
  lines.push_back("Message-ID: <" + CleanMailValue(m.MessageId) + ">");
  lines.push_back(ToLine(m));
  lines.push_back("Date: " + CleanMailValue(m.DateText));
  lines.push_back(FromLine(m));
  lines.push_back("Subject: " + CleanMailValue(m.Subject));
  lines.push_back("Organization: " + CleanMailValue(m.Organization));
  lines.push_back("X-Mailer: " + CleanMailValue(m.XMailer));
  for (std::string& l : HeaderTextLines(m.OtherHeaders.get())) lines.push_back(std::move(l));
  return lines;
}

// Writes the style's header; gives the count where the header starts.
std::int64_t WriteHeader(SMTPobj& m, MailWriter& w) {
  // The result is a value of counted(), which WriteMessage subtracts to get HeaderBytes. Styles
  // that write their header through Direct therefore have none of it in HeaderBytes.
  const std::string subject = CleanMailValue(m.Subject);
  switch (m.Style) {
    case pop_postroad: {
      const std::string to = m.ToName.empty() ? m.ToAddr : NameAddress(m.ToName, m.ToAddr);
      const std::string from = NameAddress(m.FromName, m.FromAddr);
      w.Direct("\x05\x01" + to + "\n");
      w.Direct("\x05\x0b" + from + "\n");
      w.Direct("\x05" "1" + from + "\n");
      w.Direct("\x05\x0f" + subject + "\n");
      w.Direct("Organization: " + CleanMailValue(m.Organization) + "\n");
      return w.counted();
    }
    case pop_nettamer:
      w.Direct(m.ToAddr + "\n");
      w.Direct(subject + "\n");
      return w.counted();
    case pop_soup:
      // WriteMessage overwrites these four bytes once the length is known.
      w.Direct(std::string(4, '\0'));  // the length, filled in at the end
      for (const std::string& l : GeneralHeaderLines(m)) w.Direct(l + "\n");
      return w.counted();
    case pop_eudora: {
      // Line would put a ">" in front, and ScanLines would no longer see a separator.
      w.LineAsIs("From ???@??? " + CleanMailValue(m.DateText));
      // Must follow the separator directly: ScanLines drops the first line there unless it has the
      // form of a header.
      w.Line(ToLine(m));
      w.Line(FromLine(m));
      w.Line("Subject: " + subject);
      for (const char* l : {"Cc:", "Bcc:", "X-Attachments:", "In-Reply-To:", "References:"}) w.Line(l);
      for (const std::string& l : HeaderTextLines(m.OtherHeaders.get())) w.Line(l);
      return 0;
    }
    case pop_pegasus: {
      w.Line(PadRight(m.ToAddr + ", " + subject, 52, ' ') + "\r");
      w.Line("SY:0");
      w.Line("TO:" + m.ToAddr);
      w.Line("SU:" + subject);
      for (const char* l : {"CC:", "EN:0", "CS:0", "RC:0", "DC:0", "UR:0", "SS:0", "SG:0", "MI:1", "EX:0", "TE: 1", "FL:0"})
        w.Line(l);
      return 0;
    }
    default: {
      if (m.Style == pop_uucp) {
        // Turns the address into a bang path: "ann@host" through node "n1" gives "n1!host!ann".
        // This line comes before start is taken, so it is part of BytesWritten but not of
        // HeaderBytes.
        const std::size_t at = m.FromAddr.find('@');
        w.Line("From " + CleanMailValue(m.UucpNode) + "!" + m.FromAddr.substr(at + 1) + "!" + m.FromAddr.substr(0, at) +
               " " + CleanMailValue(m.DateText));
      }
      // Uncounted, so BytesWritten is the text length alone, and the text begins 16 bytes into the
      // record, where ScanMessage looks for it.
      if (m.Style == pop_outlook) w.Direct(std::string(16, ' '));  // the record header's place
      const std::int64_t start = w.counted();
      for (const std::string& l : GeneralHeaderLines(m)) w.Line(l);
      return start;
    }
  }
}

void WriteBody(const SMTPobj& m, MailWriter& w) {
  if (!m.Body) return;
  // strnlen stops at the array's end should the text fill it without a NUL.
  std::string text(m.Body->data, strnlen(m.Body->data, sizeof m.Body->data));
  // An encoded body goes out line by line as it stands, since wrapping would break its lines. A CR
  // at the very end adds no empty line.
  if (m.BodyEncoded()) {
    for (std::string_view rest(text); !rest.empty();) {
      const std::size_t cr = rest.find('\r');
      w.Line(rest.substr(0, cr));
      rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
    }
    return;
  }
  text.push_back('\0');
  std::string line;
  // CutTextLine takes each line off the front of the text in place, so the loop ends when just the
  // NUL is left.
  while (text[0] != '\0') {
    CutTextLine(line, text.data(), 78);
    w.Line(line);
  }
}

// The uuencoded attachment; false after a read error.
bool WriteAttachment(const SMTPobj& m, MailWriter& w) {
  // Without an attachment, or with one that cannot be opened, the mail goes out alone and the
  // result is true. False, after a read error part way, makes WriteMessage take the mail back.
  if (m.Attachment.empty()) return true;
  p::File in;
  if (in.Open(m.Attachment, p::OpenMode{p::Access::Read, p::Share::DenyNone}) != p::kDosOk) return true;
  // Cuts after the last slash of either kind; without one, npos + 1 is 0 and the whole name stays.
  std::string name = m.Attachment.substr(m.Attachment.find_last_of("/\\") + 1);
  w.Line("");
  w.Line("begin 644 " + CleanMailValue(name));
  uu_inbuffer piece;
  for (;;) {
    std::size_t got = 0;
    // A full uuencoded line holds 45 bytes, written as 60 characters. A shorter piece is the last
    // one; a file of exact multiples ends at the empty read instead.
    if (in.Read(piece, 45, &got) != p::kDosOk) return false;
    if (got == 0) break;
    w.Line(UUEncodeLine(piece, static_cast<std::uint16_t>(got)));
    if (got < 45) break;
  }
  // A line of length zero, which uuencoding requires before "end".
  w.Line("`");
  w.Line("end");
  return true;
}

// The headers of these two styles carry the recipient's address alone, so a bad sender address
// does not stop such a mail.
bool WritesFromAddress(pop_style s) { return s != pop_nettamer && s != pop_pegasus; }

// Every address that goes into the mail or its job files is checked.
bool AddressesArePlain(const SMTPobj& m) {
  // Called before a file is opened, so a refused mail leaves nothing on disk.
  for (const std::string* a : {&m.ToAddr, &m.FromAddr}) {
    if (a == &m.FromAddr && !WritesFromAddress(m.Style)) continue;
    if (IsPlainMailAddress(*a)) continue;
    LogLine(0, LogSet::Main, '!',
            "Mail not written: \"" + CleanMailValue(*a) + "\" is not a plain e-mail address");
    return false;
  }
  return true;
}

// Files that belong to a numbered message file and must be free with it.
std::vector<std::string> CompanionFiles(const SMTPobj& m, const std::string& name) {
  // The names AfterWork will write. Checking them before the number is taken keeps it from
  // overwriting the job files of an earlier mail.
  const std::string base = m.MailDir + BaseName(name);
  if (m.Style == pop_uucp) return {base + "CMD", base + "XQT"};
  if (m.Style == pop_ka9q) return {base + "WRK"};
  return {};
}

bool PathExists(const std::string& path) {
  p::FileInfo info;
  return p::StatPath(path, info) == p::kDosOk && info.exists;
}

void ScanNetTamerNumbers(const std::string& dir) {
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(dir + "MAIL.$??", p::faArchive, e); r == p::kDosOk; r = search.Next(e)) {
    // The number follows the six characters of "MAIL.$": "MAIL.$1F" gives 31.
    const std::uint16_t n = HexToWord(e.name.substr(6));
    NetTamerHighest = std::max(NetTamerHighest, n);
  }
  search.Close();
  NetTamerScanned = true;
}

// Chooses a numbered name that is free with its companions and creates the
// file exclusively; only a name that exists moves on to the next number.
// The last number given to a time-numbered mail file, by directory and extension.
std::map<std::string, std::uint32_t> LastTimedName;

int NextOutFileName(SMTPobj& m, p::File& out) {
  std::uint32_t n = 0;
  if (m.Style == pop_nettamer) {
    if (!NetTamerScanned) ScanNetTamerNumbers(m.MailDir);
    n = NetTamerHighest;
  } else if (m.Style != pop_uucp) {
    // The starting point alone; the loop adds its step before it builds the first name as well.
    n = static_cast<std::uint32_t>(GetCurrentFileTime());
    // A burst of mails within one second would probe past every name this
    // run already wrote there; start after the last one instead.
    if (auto last = LastTimedName.find(m.MailDir + "*." + m.MailExt); last != LastTimedName.end() && last->second > n)
      n = last->second;
  }
  bool madeDir = false;
  for (int tries = 0; tries < kNumberedNameTries;) {
    std::string name;
    if (m.Style == pop_nettamer || m.Style == pop_uucp) {
      // The cast wraps 65535 to 0, so the numbers below the starting point are tried too.
      n = static_cast<std::uint16_t>(n + 1);
      const std::string h = HexWord(static_cast<std::uint16_t>(n));
      name = m.Style == pop_nettamer ? "MAIL.$" + h : "TM" + h + ".DAT";
    } else {
      n += 1000;
      name = HexLong(n) + "." + m.MailExt;
    }
    // Set before each attempt, so that when creation fails the log line of WriteMessage names the
    // file that was tried.
    m.MailFile = name;
    ++tries;
    const std::vector<std::string> companions = CompanionFiles(m, name);
    if (std::any_of(companions.begin(), companions.end(), PathExists)) continue;
    const std::string path = m.MailDir + name;
    int r = out.CreateNew(path, 0644);
    // The directory is made at most once; if the path is still not found after that, the error is
    // returned.
    if (r == p::kDosPathNotFound && !madeDir) {
      madeDir = true;
      MakeDirPath(m.MailDir);
      r = out.CreateNew(path, 0644);
    }
    if (r == p::kDosOk) {
      // Noted only after the file was created, so names that were merely tried do not move the
      // start of the next search.
      if (m.Style != pop_nettamer && m.Style != pop_uucp) LastTimedName[m.MailDir + "*." + m.MailExt] = n;
      return r;
    }
    // Access denied on a path that exists means the name is taken. On a path that does not exist
    // it concerns the directory, where no other number would help.
    if (r == p::kDosAccessDenied && PathExists(path)) continue;
    return r;
  }
  return p::kDosFileExists;
}

// Opens a mailbox that mails are appended to, created when missing.
int OpenForAppending(const std::string& dir, const std::string& path, p::File& out) {
  const p::OpenMode mode{p::Access::ReadWrite, p::Share::DenyNone};
  int r = out.Open(path, mode);
  // In a new directory the second Open reports a missing file, which leads into the creation
  // below.
  if (r == p::kDosPathNotFound && MakeDirPath(dir)) r = out.Open(path, mode);
  if (r == p::kDosFileNotFound) {
    r = out.CreateNew(path, 0644);
    // Another program may have created the mailbox since the Open above; its file is then opened
    // instead of replaced.
    if (r == p::kDosAccessDenied && PathExists(path)) r = out.Open(path, mode);
  }
  return r;
}

int OpenOutgoing(SMTPobj& m, p::File& out) {
  if (m.Style == pop_soup) {
    // SOUP and Eudora write to a fixed mailbox, so a MailFile set by the caller is replaced here.
    m.MailFile = SoupRepliesMailFile();
    if (m.MailFile.empty()) m.MailFile = "MAIL.MSG";
  } else if (m.Style == pop_eudora) {
    m.MailFile = "OUT.MBX";
  }
  // An empty name asks for a numbered file. A given name is used as it is: added to for the styles
  // that append, written from its start for the others.
  if (m.MailFile.empty()) return NextOutFileName(m, out);
  const std::string path = MailFilePath(m.MailDir, m.MailFile);
  if (Appends(m.Style)) return OpenForAppending(m.MailDir, path, out);
  int r = out.Create(path);
  if (r == p::kDosPathNotFound && MakeDirPath(m.MailDir)) r = out.Create(path);
  return r;
}

// A job or work file beside the mail, written whole; LF after every line.
void WriteSideFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  p::File f;
  int r = f.Create(path);
  if (r == p::kDosOk) r = f.Write(text.data(), text.size());
  // Closed after a failed write too; its own error counts if nothing failed before. Failures are
  // just logged, because the mail itself is already complete.
  const int c = f.Close();
  if (r == p::kDosOk) r = c;
  if (r != p::kDosOk) LogLine(0, LogSet::Main, '!', "Cannot write " + path + ": " + p::DosErrorText(r));
}

void AddMr2iOutLine(const SMTPobj& mail);

void AfterWork(SMTPobj& m) {
  const std::string base = m.MailDir + BaseName(m.MailFile);
  switch (m.Style) {
    case pop_uucp: {
      // Takes the number out of the name: "TM0A1F.DAT" becomes "TM0A1F.", then "TM0A1F", then
      // "0A1F", so the job is called "D.", the node and "_txM0A1F".
      std::string h = BaseName(m.MailFile);
      h.pop_back();
      if (h.starts_with("TM")) h.erase(0, 2);
      const std::string node = CleanMailValue(m.UucpNode);
      const std::string job = "D." + node + "_txM" + h;
      // uucico looks the files up by these names, byte for byte.
      const std::string dat = m.MailFile, xqt = BaseName(m.MailFile) + "XQT";
      WriteSideFile(base + "CMD", {"S " + dat + " " + job + " uucp - " + dat + " 0666",
                                   "S " + xqt + " X." + node + "_txM" + h + " uucp - " + xqt + " 0666"});
      WriteSideFile(base + "XQT", {"# VELDRA", "U VELDRA " + node, "F " + job, "I " + job, "C rmail " + m.ToAddr});
      break;
    }
    case pop_ka9q:
      WriteSideFile(base + "WRK", {m.ToAddr.substr(m.ToAddr.find('@') + 1), m.FromAddr, m.ToAddr});
      break;
    case pop_mr2ice: AddMr2iOutLine(m); break;
    case pop_pegasus: AppendToMailFile(MailFilePath(m.MailDir, "WINPMFUA.PM"), m.ToAddr + "\n"); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Removing.

using Extents = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Rewrites the mailbox without the bytes of the cuts ([from, to), ascending,
// not overlapping).
int CutMailbox(OpenMailbox& box, const Extents& cuts) {
  // Builds the opposite of the cuts: with size 100, cutting [10,20) and [50,60) keeps [0,10),
  // [20,50) and [60,100). A cut at the very start leaves an empty stretch, for which nothing is
  // copied.
  Extents kept;
  std::int64_t from = 0;
  for (const auto& [a, b] : cuts) {
    kept.emplace_back(from, a);
    from = b;
  }
  kept.emplace_back(from, box.size);
  return RewriteMailFile(box.path, [&](const MailWrite& write) {
    std::vector<char> buf(65536);
    for (const auto& [a, b] : kept) {
      for (std::int64_t at = a; at < b;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(b - at, std::int64_t(buf.size())));
        int r = box.file.ReadAt(static_cast<std::uint64_t>(at), buf.data(), n);
        if (r == p::kDosOk) r = write(std::string_view(buf.data(), n));
        // A failed read or write ends the copy, and its code becomes the callback's result.
        if (r != p::kDosOk) return r;
        at += static_cast<std::int64_t>(n);
      }
    }
    return static_cast<int>(p::kDosOk);
  });
}

void RemoveFromMailbox(SMTPobj& m) {
  OpenMailbox box;
  if (!OpenForReading(m, m.MailFile, box)) return;
  MailboxReader in(box.file, box.size);
  const MessageExtent x = ScanMessage(in, box.file, m.Style, m.MsgPos, box.path, nullptr);
  if (x.damaged || x.end <= x.begin) return;
  // With a collection attached the file is not touched, so the offsets of later messages stay
  // valid until RemoveCollectedMessages cuts all of them at once.
  if (m.Removals) {
    m.Removals->Extents.emplace_back(x.begin, x.end);
    return;
  }
  if (CutMailbox(box, {{x.begin, x.end}}) != p::kDosOk) return;
  // After the cut the following message has moved up to this one's place.
  m.NextMsgPos = m.MsgPos;
  // Done after the cut succeeded, so a failed rewrite leaves the table in step with the mailbox.
  if (m.Style == pop_eudora) RemoveEudoraInToc(m.MailDir, m.MsgPos, static_cast<std::int32_t>(x.end - x.begin));
}

// Outlook: the entry read last gets its processed mark; the folder stays.
void MarkOutlookMessage(SMTPobj& m) {
  p::File index;
  const std::string path = MailFilePath(m.MailDir, m.IndexFile);
  if (m.IndexPos < 0 || index.Open(path, p::OpenMode{p::Access::ReadWrite, p::Share::DenyNone}) != p::kDosOk) return;
  ol_indexrecord entry;
  if (index.Seek(static_cast<std::uint64_t>(m.IndexPos)) != p::kDosOk || !ReadOutlookIndexEntry(index, entry)) return;
  // Keeps the other status bits. The four bytes go back to the entry's own offset, as Status is
  // its first field.
  entry.Status.set(entry.Status.get() | 1);
  CheckResult(index.WriteAt(static_cast<std::uint64_t>(m.IndexPos), &entry.Status, 4), "Write " + path);
  CheckResult(index.Close(), "Close " + path);
}

}  // namespace

// ---------------------------------------------------------------------------

void SMTPobj::Init(const std::string& dir, const std::string& file, const std::string& index,
                   const std::string& ext) {
  MailDir = ShortString(dir);
  AddTrailingSeparator(MailDir, '/');
  MailFile = ShortString(file);
  IndexFile = ShortString(index);
  MailExt = ext.substr(0, 3);
  // WriteMessage and ReadMessage leave results in these, so an object used again must not carry
  // over old positions.
  IndexPos = NextIndexPos = MsgPos = NextMsgPos = 0;
  HeaderBytes = BytesWritten = FolderRecordLength = FolderMsgNumber = 0;
  Body.reset();
  // Comes uninitialised; the NUL below makes it an empty text that the parser can append to.
  ReceivedText = std::make_unique_for_overwrite<StringRecord>();
  ReceivedText->data[0] = '\0';
  OtherHeaders = std::make_unique_for_overwrite<StringRecord>();
  OtherHeaders->data[0] = '\0';
  for (std::string* s : {&UucpNode, &UucpName2, &Attachment, &XMailer, &FromAddr, &FromName, &DateText, &Subject,
                         &MessageId, &Organization, &ToAddr, &ToName, &XUidl})
    s->clear();
  Style = pop_normal;
  bodyEncoded_ = false;
}

void SMTPobj::Done() {
  Body.reset();
  ReceivedText.reset();
  OtherHeaders.reset();
}

bool SMTPobj::ReadMessage() {
  // Set first, so that a mailbox that does not open also reads as having no next message.
  NextMsgPos = -1;
  OpenMailbox box;
  if (!OpenForReading(*this, MailFile, box)) return false;
  // Done frees both texts and the parser writes to them without a null test, so they are made
  // again here when missing.
  for (auto* text : {&ReceivedText, &OtherHeaders})
    if (!*text) {
      *text = std::make_unique_for_overwrite<StringRecord>();
      (*text)->data[0] = '\0';
    }
  std::int64_t at = MsgPos;
  if (Style == pop_outlook) {
    ol_indexrecord entry;
    bool indexOpened = false;
    if (FindUnmarkedEntry(*this, entry, indexOpened))
      at = MsgPos = entry.MsgOffset.get();
    else if (indexOpened)
      at = box.size;  // no unmarked entry: nothing to read
  }
  MailboxReader in(box.file, box.size);
  MessageParser parser(*this);
  const MessageExtent x = ScanMessage(in, box.file, Style, at, box.path,
                                      [&](const std::string& line, bool overlong) { return parser.Line(line, overlong); });
  // The cast may lose the high part of a large offset; the test below looks at the 64-bit value
  // and replaces the result.
  NextMsgPos = static_cast<std::int32_t>(x.next);
  if (x.next > INT32_MAX) {  // positions are 32-bit: what lies beyond is out of reach
    LogDamaged(box.path, x.next, "the mailbox grows past 2 GB");
    NextMsgPos = -1;
  }
  // True tells that the mailbox opened, even when no message was read from it.
  return true;
}

bool SMTPobj::WriteMessage() {
  if (!AddressesArePlain(*this)) return false;
  p::File out;
  int r = OpenOutgoing(*this, out);
  if (r != p::kDosOk) {
    LogLine(0, LogSet::Main, '!', "Cannot create mail file " + MailDir + MailFile + ": " + p::DosErrorText(r));
    return false;
  }
  const std::string path = out.path();
  std::uint64_t size = 0;
  CheckResult(out.Size(size), "Size " + path);
  // A file of its own is written from offset 0, and only a mailbox that grows continues at its
  // end.
  if (!Appends(Style)) size = 0;
  if (Style == pop_outlook && size != 0) {
    // Checked before anything is written, so a file that is no folder is left as it was.
    char signature[4] = {};
    if (size < sizeof(ol_msgfileheader) || out.ReadAt(0, signature, 4) != p::kDosOk ||
        std::memcmp(signature, "JMF6", 4) != 0) {
      LogLine(0, LogSet::Main, '!', "Mail not written: " + path + " is no mail folder");
      return false;
    }
  }
  // Taken before the folder header is added, so that a failure in a new folder cuts it back to
  // nothing, header included.
  const std::uint64_t before = size;
  try {
    if (Style == pop_outlook && size == 0) {
      CheckResult(WriteOutlookFolderHeader(out) ? 0 : p::kDosDiskWrite, "Write " + path);
      size = sizeof(ol_msgfileheader);
    }
    MsgPos = static_cast<std::int32_t>(size);
    MailWriter w(out, MsgPos, Style);
    const std::int64_t headerStart = WriteHeader(*this, w);
    w.Line("");
    // The empty line that ends the header is part of HeaderBytes.
    HeaderBytes = static_cast<std::int32_t>(w.counted() - headerStart);
    WriteBody(*this, w);
    // Sent through Direct, so this blank line is in the file but not in BytesWritten.
    if (Style == pop_eudora) w.Direct(w.lineEnd());
    const bool attached = WriteAttachment(*this, w);
    if (Style == pop_pegasus) w.Line("\x15");
    BytesWritten = static_cast<std::int32_t>(w.counted());
    // The one place where write errors of the header, body and attachment show up. It must come
    // before the lengths are filled in, or the buffered placeholder would later overwrite them.
    CheckResult(attached ? w.Flush() : p::kDosDiskRead, (attached ? "Write " : "Read ") + (attached ? path : Attachment));
    if (Style == pop_soup) {
      const auto length = static_cast<std::uint32_t>(w.total() - 4);
      // The highest byte goes first: a length of 300 is stored as 0, 0, 1, 44. The four bytes of
      // the field itself are not counted.
      const std::uint8_t be[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
      CheckResult(out.WriteAt(size, be, 4), "Write " + path);
    }
    // Sets FolderMsgNumber and FolderRecordLength, which AddOutlookIndexEntry copies into the
    // index.
    if (Style == pop_outlook) FolderMsgNumber = WriteOutlookMsgHeader(out, MsgPos, BytesWritten, FolderRecordLength);
    CheckResult(out.Close(), "Close " + path);
  } catch (const RunTimeError&) {
    // Nothing of the mail stays behind: an appended one is cut off again, a
    // file of its own is removed.
    if (Appends(Style)) {
      // When Close was the call that failed, the file may no longer be open and has to be opened
      // again to be cut.
      if (!out.IsOpen()) out.Open(path, p::OpenMode{p::Access::ReadWrite, p::Share::DenyNone});
      if (out.IsOpen()) out.TruncateTo(before);
      out.Close();
    } else {
      out.Close();
      p::RemoveFile(path);
    }
    throw;
  }
  // Outside the try, since the mail is complete and closed by now: trouble with the job files or
  // lists does not take it back.
  AfterWork(*this);
  return true;
}

void SMTPobj::RemoveMessage() {
  switch (Style) {
    case pop_nettamer:
    case pop_eudora:
    case pop_soup: RemoveFromMailbox(*this); return;
    case pop_outlook: MarkOutlookMessage(*this); return;
    default: break;
  }
  // From here on the message has a file to itself: that file is erased, then whatever the style
  // keeps beside it.
  const std::string base = BaseName(MailFile);
  EraseFile(MailFilePath(MailDir, MailFile));
  switch (Style) {
    case pop_uucp: EraseFile(MailFilePath(MailDir, base + "X")); break;
    case pop_pmmail: RemovePmmailFolderBag(MailDir, MailFile); break;
    case pop_ka9q: EraseFile(MailFilePath(MailDir, base + "WRK")); break;
    case pop_mr2ice: RemoveMr2iOut(MailDir, MailFile); break;
    default: break;
  }
}

void RemoveCollectedMessages(MailboxRemovals& removals) {
  Extents noted;
  // Empties the caller's list at once, so calling again does not cut the same offsets a second
  // time.
  noted.swap(removals.Extents);
  if (noted.empty()) return;
  // CutMailbox needs ascending cuts, while messages may have been noted in another order.
  std::sort(noted.begin(), noted.end());
  // Serves to carry the directory to OpenForReading.
  SMTPobj where(removals.MailDir, removals.MailFile, "", "");
  OpenMailbox box;
  if (!OpenForReading(where, removals.MailFile, box)) return;
  MailboxReader in(box.file, box.size);
  Extents cuts;
  for (const auto& [begin, end] : noted) {
    // Drops duplicates and overlaps: of two notes for [10,20), the second begins at 10, before the
    // last cut's end at 20.
    if (!cuts.empty() && begin < cuts.back().second) continue;
    // The mailbox may have changed since the message was noted, so a message is cut only if the
    // scan finds exactly the same extent again.
    const MessageExtent x = ScanMessage(in, box.file, removals.Style, begin, box.path, nullptr);
    if (!x.damaged && x.begin == begin && x.end == end) cuts.emplace_back(begin, end);
  }
  if (cuts.empty() || CutMailbox(box, cuts) != p::kDosOk) return;
  if (removals.Style != pop_eudora) return;
  std::vector<std::pair<std::int32_t, std::int32_t>> toc;
  // The pairs of offset and length refer to the mailbox as it was before the cut.
  for (const auto& [begin, end] : cuts)
    toc.emplace_back(static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end - begin));
  RemoveEudoraInToc(removals.MailDir, toc);
}

void ResetSmtpStateForTests() {
  NetTamerScanned = false;
  NetTamerHighest = 0;
  LastTimedName.clear();
}

// ---- The client's list of the mail just written ----

namespace {
// The size of the whole file, which for these styles is one mail.
std::int32_t MailFileSize(const SMTPobj& mail) { return GetFileSize(MailFilePath(mail.MailDir, mail.MailFile)); }
}  // namespace

// Enters the offset and length that WriteMessage left in the object, so it has to follow that call
// with the same object.
void AddEudoraOutToc(const SMTPobj& mail) {
  const std::string path = MailFilePath(mail.MailDir, "OUT.TOC");
  p::File toc;
  if (OpenFileRetry(toc, path, true) != p::kDosOk) return;
  std::uint64_t size = 0;
  CheckResult(toc.Size(size), "Size " + path);
  EudoraTocHeader header;
  if (size == 0) {
    header = NewEudoraOutTocHeader();
    // A new table gets its entry behind the place of the header, which is written last with the
    // count already raised.
    size = sizeof header;
  } else if (size < sizeof header || toc.ReadAt(0, &header, sizeof header) != p::kDosOk) {
    LogLine(0, LogSet::Main, '!', path + " is no table of contents; the mail is not entered there");
    return;
  }
  VDDateTime now;
  GetNowCalendar(now);
  EudoraTocEntry entry;
  ZeroRecord(entry);
  entry.Offset.set(mail.MsgPos);
  entry.Length.set(mail.BytesWritten);
  entry.Written.set(static_cast<std::int32_t>(
      CalendarToUnixTime(now, static_cast<std::int8_t>(Setup.TimeZoneOffset.get()))));
  entry.Field12.set(7);
  entry.Field16.set(1);
  MoveStrChars(entry.DateText, EudoraTocDateText(now, mail.DateText));
  MoveStrChars(entry.Sender, mail.FromAddr);
  MoveStrChars(entry.Subject, mail.Subject);
  // The entry goes first: a count never names an entry that is not there.
  CheckResult(toc.WriteAt(size, &entry, sizeof entry), "Write " + path);
  header.Count.set(static_cast<std::uint16_t>(header.Count.get() + 1));
  CheckResult(toc.WriteAt(0, &header, sizeof header), "Write " + path);
  CheckResult(toc.Close(), "Close " + path);
}

void AddPmmailFolderBag(const SMTPobj& mail) {
  const std::int64_t now = GetCurrentFileTime();
  const std::string fields[] = {
      "1",
      mail.Attachment.empty() ? "0" : "1",
      FormatFileDateMacros(now, "%yy%-%mm%-%dd%"),
      FormatFileTimeMacros(now, "%hh%:%mm%:%ss%"),
      mail.Subject,
      mail.ToAddr,
      mail.ToName,
      mail.FromAddr,
      mail.FromName,
      NumToStr(MailFileSize(mail) / 1024) + "K",
      mail.MailFile,
  };
  std::string line;
  // A separator follows each field, the last one included. CleanMailValue is given the separator
  // too, because one inside a value would shift the fields after it.
  for (const std::string& f : fields) line += CleanMailValue(f, kBagSeparator) + kBagSeparator;
  AppendToMailFile(MailFilePath(mail.MailDir, "FOLDER.BAG"), line + "\n");
}

namespace {

void AddMr2iOutLine(const SMTPobj& mail) {
  const std::int64_t now = GetCurrentFileTime();
  const auto clean = [](const std::string& s) { return CleanMailValue(s, '\x01'); };
  // The name, size, date and time sit in columns of fixed width; the sender, subject and recipient
  // after them vary in length and are parted by \x01.
  std::string line = PadLeftSpaces(clean(Mr2iName(mail.MailFile)), 39) + PadLeftSpaces(NumToStr(MailFileSize(mail)), 12) + "o " +
                     FormatFileDateMacros(now, "%yy%/%mm%/%dd% ") + FormatFileTimeMacros(now, "%hh%:%mm%") +
                     std::string(16, ' ') + clean(mail.FromAddr) + '\x01' + clean(mail.Subject) + "\x01\x01" +
                     clean(mail.ToAddr) + "\n";
  AppendToMailFile(MailFilePath(mail.MailDir, "MR2I.OUT"), line);
}

}  // namespace

// Relies on MsgPos, BytesWritten, HeaderBytes, FolderMsgNumber and FolderRecordLength as
// WriteMessage left them for this mail. False means that no entry was made.
bool AddOutlookIndexEntry(const SMTPobj& mail) {
  const std::string path = MailFilePath(mail.MailDir, OutlookIndexName(mail.MailFile));
  p::File index;
  if (OpenFileRetry(index, path, true) != p::kDosOk) return false;
  std::uint64_t size = 0;
  CheckResult(index.Size(size), "Size " + path);
  ol_indexheader header;
  if (size == 0) {
    ZeroRecord(header);
    CheckResult(WriteOutlookIndexHeader(index, header) ? 0 : p::kDosDiskWrite, "Write " + path);
    // Makes size the offset of the first entry, which is stored as EntryPos below.
    size = sizeof header;
  } else if (!ReadOutlookIndexHeader(index, header) || std::memcmp(header.Signature, "JMF9", 4) != 0) {
    LogLine(0, LogSet::Main, '!', path + " is no folder index; the mail is not entered there");
    return false;
  }
  ol_indexrecord e;
  ZeroRecord(e);
  // Bit 0 is clear in 14, so FindUnmarkedEntry takes the new entry for one not yet processed.
  e.Status.set(14);
  e.MsgNumber.set(mail.FolderMsgNumber);
  e.EntryPos.set(static_cast<std::int32_t>(size));
  // The record's offset in the folder, from which ReadMessage later fetches the mail.
  e.MsgOffset.set(mail.MsgPos);
  e.MsgRecordLength.set(mail.FolderRecordLength);
  e.Field32.set(1);
  e.Byte34 = '(';
  e.Byte35 = 16;
  e.TextLength42.set(mail.BytesWritten);
  e.Field46.set(136);
  e.Field50.set(1);
  e.TextLength58.set(mail.BytesWritten);
  e.Field66.set(1);
  e.HeaderLength.set(mail.HeaderBytes);
  e.TextLength126.set(mail.BytesWritten);
  e.Field138.set(1);
  e.Strings[0].assign(mail.Subject);
  e.Strings[1].assign(mail.ToAddr);
  e.Strings[2].assign(mail.FromName);
  e.Strings[6].assign(Setup.Mail.IndexEntryText.view());
  CheckResult(AppendOutlookIndexEntry(index, e) ? 0 : p::kDosDiskWrite, "Write " + path);
  CheckResult(index.Close(), "Close " + path);
  return true;
}

}  // namespace veldra
