/*
 * Turns packet records into outgoing e-mails and reads received ones back into fields. A tagged
 * mail carries lines of the form NAME: value, then a uuencoded part between a begin tag and an end
 * line; a plain mail carries readable text or an attachment. NewTaggedMail builds on NewPlainMail,
 * which takes a fresh serial; CopyBodyTagged, CopyBodyPlain or SendFileParts fill the mail, and
 * SendMail writes it, updates the mail client's index and may log a copy. Receiving goes through
 * Receive, ParseTags and DecodePart. Setup is shared state throughout, and the two hooks must be
 * set beforehand for serials to be saved and mails counted.
 */
#include "msgbase/mail_transport.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/delay.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/uucode.h"
#include "foundation/vdtypes.h"
#include "msgbase/mail_folders.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msgunit.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr char kCR = '\r';
// A multiple of 3, the group size of uuencoding, so full lines need no padding.
constexpr std::size_t kLineBytes = 60;
// Longest name, subject or date text that ParseTags keeps from a tag, in characters.
constexpr std::size_t kShortValue = 35;

// Empty until SetSetupSaveHook is called; NextMailSerial treats an empty hook like a failed save.
std::function<bool()> g_saveHook;
std::function<void(MailCounter)> g_counterHook;

// ---- Encoding ----

// The bytes as encoded lines of 60, each followed by CR.
std::string EncodedLines(const std::uint8_t* data, std::size_t n) {
  std::string out;
  // Room for 83 characters a line, which covers 80 encoded ones, the length character and the CR.
  // 130 bytes reserve 130 / 60 + 1 = 3 lines, 249 characters.
  out.reserve((n / kLineBytes + 1) * 83);
  uu_inbuffer piece;
  for (std::size_t at = 0; at < n; at += kLineBytes) {
    // The last piece may be short: 130 bytes go out as 60, 60 and 10.
    const std::size_t k = std::min(kLineBytes, n - at);
    std::memcpy(piece, data + at, k);
    out += UUEncodeLine(piece, static_cast<std::uint16_t>(k));
    out += kCR;
  }
  return out;
}

// Adds no colon or blank of its own, so the tag must bring both. The value must hold no CR, or the
// receiver would see two lines.
std::string TagLine(std::string_view tag, std::string_view value) {
  std::string line(tag);
  line += value;
  line += kCR;
  return line;
}

// zone:net/node.point, the point always written.
std::string TagAddress(const netaddress& a) {
  return std::to_string(a.zone.get()) + ":" + std::to_string(a.net.get()) + "/" + std::to_string(a.node.get()) +
         "." + std::to_string(a.point.get());
}

// ---- Parsing ----

// The line at the front of rest, up to a CR (dropped).
std::string_view NextLine(std::string_view& rest) {
  // Without a CR the whole remainder is the line and rest becomes empty, so a loop on rest ends.
  // "a\rb" gives "a", then "b"; two CRs in a row give an empty line between them.
  const std::size_t cr = rest.find(kCR);
  const std::string_view line = rest.substr(0, cr);
  rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
  return line;
}

// Strips spaces alone, not tabs. The result points into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The leading decimal digits of s, stopping at 2^32 - 1.
std::uint32_t LeadingNumber(std::string_view s) {
  // 64 bits wide, so the largest capped value times 10 plus 9 still fits before it is capped
  // again. "3/12" gives 3; an empty text or one that starts with another character gives 0.
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
  }
  return static_cast<std::uint32_t>(v);
}

// Caps instead of wrapping: 70000 becomes 65535, where a bare cast would give 4464.
std::uint16_t Clamp16(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)); }

enum class Tag {
  MsgId,
  Err,
  Ack,
  From,
  To,
  Subject,
  Date,
  Flags,
  Orig,
  Dest,
  MsgPartCrc,
  FilePartCrc,
  MsgPartBegin,
  FileName,
  FileSize,
  FileCrc,
  FileTime,
  FilePartBegin,
};

// The text must be in upper case with its colon, because ParseTags compares it with an upper-cased
// key that includes the colon.
struct TagName {
  std::string_view text;
  Tag tag;
};

// Every name ends with its colon, so no tag is the beginning of another.
constexpr TagName kTags[] = {
    {"VELDRA_MSG_ID:", Tag::MsgId},
    {"VELDRA_ERR:", Tag::Err},
    {"VELDRA_ACK:", Tag::Ack},
    {"VELDRA_MSG_FROM:", Tag::From},
    {"VELDRA_MSG_TO:", Tag::To},
    {"VELDRA_MSG_SUBJ:", Tag::Subject},
    {"VELDRA_MSG_DATE:", Tag::Date},
    {"VELDRA_MSG_FLAGS:", Tag::Flags},
    {"VELDRA_MSG_ORIG_ADDRS:", Tag::Orig},
    {"VELDRA_MSG_DEST_ADDRS:", Tag::Dest},
    {"VELDRA_MSG_PART_CRC:", Tag::MsgPartCrc},
    {"VELDRA_FILE_PART_CRC:", Tag::FilePartCrc},
    {"VELDRA_MSG_PART_BEGIN:", Tag::MsgPartBegin},
    {"VELDRA_FILE_NAME:", Tag::FileName},
    {"VELDRA_FILE_SIZE:", Tag::FileSize},
    {"VELDRA_FILE_CRC:", Tag::FileCrc},
    {"VELDRA_FILE_TIME:", Tag::FileTime},
    {"VELDRA_FILE_PART_BEGIN:", Tag::FilePartBegin},
};

// The end lines have no colon, so they are not in kTags. DecodePart looks for them itself and,
// unlike the tag names, they must match in case too.
constexpr std::string_view kMsgPartEnd = "VELDRA_MSG_PART_END";
constexpr std::string_view kFilePartEnd = "VELDRA_FILE_PART_END";

// ---- Sending ----

std::string OwnAddress() { return Setup.Mail.OwnAddress.str(); }
pop_style ClientStyle() { return static_cast<pop_style>(Setup.Mail.ClientStyle); }

// The part's text without its kludge lines (and so without part-break
// lines), every line followed by CR; the work file is left after the part.
std::string PartTextForMail(TextFile& work) {
  std::string text;
  bool more = false;
  ReadPartText(text, work, more);
  std::string out;
  // One character more than the text, for the CR that a last line without one gains.
  out.reserve(text.size() + 1);
  for (std::string_view rest(text); !rest.empty();) {
    const std::string_view line = NextLine(rest);
    // A \x01 anywhere in the line drops it, not just one at the front.
    if (line.find('\x01') != std::string_view::npos) continue;
    out += line;
    out += kCR;
  }
  return out;
}

void LogTooLarge(const vdSMTPobj& mail, std::string_view what) {
  LogLine(0, LogSet::Main, '!',
          std::string(what) + " does not fit into one e-mail to " + mail.ToAddr + "; not sent");
}

}  // namespace

// Tells whether a sent file may be deleted or emptied: it must be a regular file, not a link, and
// lie directly in one of the processor's own output directories. Anything that cannot be looked up
// counts as not its own.
bool MadeByProcessor(const std::string& path) {
  p::FileInfo self;
  if (p::LinkStatPath(path, self) != p::kDosOk || !self.isRegular || self.isLink) return false;
  // A bare file name has no directory part and means the current directory.
  std::string dir = p::DirPart(path);
  if (dir.empty()) dir = ".";
  p::FileInfo where;
  if (p::StatPath(dir, where) != p::kDosOk) return false;
  // Directories are compared as file system objects, not as text, so two spellings of one
  // directory still match. An unset path in the setup matches nothing.
  const auto isDir = [&](const PStr<60>& own) {
    p::FileInfo info;
    return !own.empty() && p::StatPath(own.str(), info) == p::kDosOk && info.isDir && p::SameFile(info, where);
  };
  // Tested first, so a directory that is set up both as mailer outbound or queue and as an own
  // output directory is refused.
  if (isDir(Setup.MailerOutboundPath) || isDir(Setup.QueuePath)) return false;
  return isDir(Setup.OutboundPath) || isDir(Setup.TicOutPath) || isDir(Setup.WorkPath);
}

namespace {

void AfterWholeSend(const PacketRecord& rec, const std::string& path) {
  // Deleting wins when both flavours are set. The directory test comes last, so files without
  // either flavour cost no lookups.
  const bool kill = rec.Flavours.Has(FlavourType::KillSent);
  const bool truncate = rec.Flavours.Has(FlavourType::Truncate);
  if (!(kill || truncate) || !MadeByProcessor(path)) return;
  if (kill)
    EraseFile(path);
  else
    TruncateFile(path);
}

// What was found when the file was looked up. The size is fixed from then on and decides how many
// parts SendTaggedFile announces.
struct AttachedFile {
  std::string path;
  std::string name;  // bare, with extension
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

// The attached file as a directory entry; false ("?" logged) when the path
// names no regular file.
bool LookUpAttachedFile(const std::string& path, AttachedFile& file) {
  p::FileInfo info;
  if (path.empty() || p::StatPath(path, info) != p::kDosOk || !info.isRegular) {
    LogLine(0, LogSet::Main, '?', "Attached file " + path + " is no regular file; not sent by e-mail");
    return false;
  }
  file.path = path;
  file.name = p::NamePart(path);
  file.size = info.size;
  file.mtime = info.mtime;
  return true;
}

// Sends the file as numbered tagged mails, each with its own serial because NewTaggedMail is
// called for every part. The first failure ends the run, and parts already sent stay sent.
bool SendTaggedFile(const PacketRecord& rec, const AttachedFile& file) {
  // Counts as success although no mail goes out; SendFileParts checks the size again so that such
  // a file is not deleted.
  if (file.size == 0) return true;  // nothing to carry
  const std::uint64_t partSize = MailPartSize(Setup.Mail.PartSizeKB);
  // Rounds up. With parts of 10752 bytes, a file of 25000 takes 3: two full ones and a last one of
  // 3496.
  const std::uint64_t count = (file.size + partSize - 1) / partSize;
  // Checked before the first mail, so a file that needs too many parts is not sent in pieces.
  if (count > kMaxMailParts) {
    LogLine(0, LogSet::Main, '!',
            "Attached file " + file.path + " would take " + std::to_string(count) + " e-mails, more than " +
                std::to_string(kMaxMailParts) + "; not sent");
    return false;
  }
  p::File in;
  const int r = in.Open(file.path, p::OpenMode{p::Access::Read, p::Share::DenyNone});
  if (r != p::kDosOk) {
    LogLine(0, LogSet::Main, '?', "Cannot open attached file " + file.path + ": " + p::DosErrorText(r));
    return false;
  }
  const std::string name = CleanMailValue(file.name);
  const std::string fileTags =
      TagLine("VELDRA_FILE_NAME: ", name) + TagLine("VELDRA_FILE_SIZE: ", std::to_string(file.size)) +
      TagLine("VELDRA_FILE_TIME: ",
              std::to_string(static_cast<std::int32_t>(FileTimeToDosDateTime(file.mtime).get())));
  std::vector<std::uint8_t> buffer(partSize);
  std::uint64_t done = 0;
  for (std::uint64_t n = 1; n <= count; ++n) {
    // Reads no further than the size found at lookup; bytes added to the file since then are not
    // sent.
    const std::size_t want = static_cast<std::size_t>(std::min(partSize, file.size - done));
    std::size_t got = 0;
    const int rr = in.Read(buffer.data(), want, &got);
    // A short read without an error means the file lost bytes since its size was taken, so the
    // announced size and part count no longer hold.
    if (rr != p::kDosOk || got != want) {
      LogLine(0, LogSet::Main, '!',
              "Cannot read attached file " + file.path + (rr != p::kDosOk ? ": " + p::DosErrorText(rr) : ": it shrank") +
                  "; sent " + std::to_string(n - 1) + " of " + std::to_string(count) + " parts");
      return false;
    }
    done += got;
    vdSMTPobj mail = NewTaggedMail(rec);
    // The CRC covers the part's raw bytes, not their encoded form. The begin tag must come
    // directly before the data, since the receiver decodes everything after it up to the end line.
    const std::string body =
        fileTags + TagLine("VELDRA_FILE_PART_CRC: ", HexLong(Crc32Update(0, buffer.data(), got))) +
        TagLine("VELDRA_FILE_PART_BEGIN: ", std::to_string(n) + "/" + std::to_string(count)) +
        EncodedLines(buffer.data(), got) + TagLine(kFilePartEnd, "");
    if (!mail.AppendBody(body)) {
      LogTooLarge(mail, "Part " + std::to_string(n) + " of " + file.name);
      return false;
    }
    if (!SendMail(mail, true)) return false;
  }
  return true;
}

// Sends the file as an ordinary attachment, with its bare name as the subject in place of the
// record's. No log copy is kept.
bool SendPlainFile(const PacketRecord& rec, const AttachedFile& file) {
  vdSMTPobj mail = NewPlainMail(rec);
  mail.Subject = file.name;
  mail.Attachment = file.path;
  return SendMail(mail, false);
}

// The attached paths: the list when there is one, else the words of the
// subject up to the first empty one.
std::vector<std::string> AttachedPaths(const PacketRecord& rec) {
  if (!rec.AttachPaths.empty()) return rec.AttachPaths;
  std::vector<std::string> paths;
  std::string_view rest = rec.Subject.view();
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    // "a.zip b.zip" gives both names. With two blanks between them the second word is empty, so
    // the result is a.zip alone; a leading blank gives no path at all.
    if (word.empty()) break;
    paths.emplace_back(word);
    rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
  }
  return paths;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string InternetMessageTypeText(std::uint8_t type) {
  switch (type) {
    case imt_File: return "File attach";
    case imt_Normal: return "Normal msg";
    case imt_Ack: return "Acknowledgement";
    case imt_Err: return "Error";
    default: return "None";
  }
}

// Resets the fields that ParseTags fills, and sets XMailer anew. Body is left as it is.
void vdSMTPobj::ClearTransportFields() {
  MailType = imt_Normal;
  PartBuffer.reset();
  PartCrc = FileCrc = IdStamp = IdSerial = 0;
  PartLength = PartNumber = PartCount = MsgFlags = 0;
  FileSize = FileTime = 0;
  for (std::string* s : {&FileName, &MsgSubject, &MsgTo, &MsgFrom, &MsgDateText}) s->clear();
  OrigAddress = DestAddress = netaddress{};
  PartCorrupt = false;
  XMailer = std::string(ProductName) + " " + VersionText();
}

void vdSMTPobj::Init(const std::string& dir, const std::string& file, const std::string& index,
                     const std::string& ext) {
  SMTPobj::Init(dir, file, index, ext);
  ClearTransportFields();
}

// Frees the part buffer; the other fields read from tags keep their values.
void vdSMTPobj::Done() {
  SMTPobj::Done();
  PartBuffer.reset();
}

// Succeeds once the message has been read. A mail without a body, for which ParseTags returns
// false, is still a received mail.
bool vdSMTPobj::Receive() {
  if (!ReadMessage()) return false;
  ParseTags();
  return true;
}

bool vdSMTPobj::Send() { return WriteMessage(); }

bool vdSMTPobj::AppendBody(std::string_view text) {
  if (!Body) {
    Body = std::make_unique_for_overwrite<lStringRecord>();
    // The new record's bytes are uninitialised, so the text must be ended here before AppendToText
    // can work on it.
    Body->data[0] = '\0';
  }
  return AppendToText(Body->text(), text, kLStringRecordLimit);
}

// Walks the body line by line and stores the value of each known tag. Other lines are skipped, and
// when a tag is repeated the later value replaces the earlier one. Returns false just when there
// is no body.
bool vdSMTPobj::ParseTags() {
  if (!Body) return false;
  // Lines are taken whole: the body is bounded, a tag line is not.
  const std::string work(Body->text());
  std::string_view rest(work);
  const netaddress mainAddress = Setup.Akas[0];
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // no tag without its colon
    // The key runs from the start of the line through its first colon, so tag names match in
    // either case but not with other text before them.
    const std::string key = UpperStr(line.substr(0, colon + 1));
    const auto* match = std::find_if(std::begin(kTags), std::end(kTags), [&](const TagName& t) { return key == t.text; });
    if (match == std::end(kTags)) continue;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    const auto shortValue = [&] { return std::string(value.substr(0, kShortValue)); };
    // Reads the form MsgIdText writes: in "0000002A-00000007" characters 0 to 7 are the stamp, 8
    // is the dash and the serial starts at 9. The length test matters because substr throws when
    // its start lies beyond the end.
    const auto readId = [&] {
      IdStamp = HexToLong(value.substr(0, 8));
      IdSerial = HexToLong(value.size() > 9 ? value.substr(9, 8) : std::string_view());
    };
    switch (match->tag) {
      case Tag::MsgId: readId(); break;
      case Tag::Err:
        MailType = imt_Err;
        readId();
        break;
      case Tag::Ack:
        MailType = imt_Ack;
        readId();
        break;
      case Tag::From: MsgFrom = shortValue(); break;
      case Tag::To: MsgTo = shortValue(); break;
      case Tag::Subject: MsgSubject = shortValue(); break;
      case Tag::Date: MsgDateText = shortValue(); break;
      case Tag::Flags: MsgFlags = Clamp16(LeadingNumber(value)); break;
      case Tag::Orig: OrigAddress = ParseNodeAddress(std::string(value), mainAddress); break;
      case Tag::Dest: DestAddress = ParseNodeAddress(std::string(value), mainAddress); break;
      case Tag::MsgPartCrc:
      // Both kinds of part share one field. The CRC is stored here and not compared with the data.
      case Tag::FilePartCrc: PartCrc = HexToLong(value); break;
      case Tag::FileName: FileName = ShortString(value); break;
      case Tag::FileSize: FileSize = StrToNum(value); break;
      case Tag::FileCrc: FileCrc = HexToLong(value); break;
      case Tag::FileTime: FileTime = StrToNum(value); break;
      case Tag::MsgPartBegin:
      case Tag::FilePartBegin: {
        const bool file = match->tag == Tag::FilePartBegin;
        const std::size_t slash = value.find('/');
        const std::uint32_t number = LeadingNumber(value);
        // "3/12" gives number 3 and count 12. Without a slash the count is 0, which marks the part
        // corrupt below.
        const std::uint32_t count = slash == std::string_view::npos ? 0 : LeadingNumber(value.substr(slash + 1));
        PartNumber = Clamp16(number);
        PartCount = Clamp16(count);
        // Tests the values before clamping, so a number too large for 16 bits cannot pass as a
        // smaller one. This also clears the mark left by an earlier part; DecodePart may set it
        // again.
        PartCorrupt = number == 0 || number > count || count > kMaxMailParts;
        if (file) MailType = imt_File;
        // A message part gets a fresh buffer, while a file part reuses one that is already there.
        // PartLength goes back to 0 either way, so parts are not joined here.
        if (!file || !PartBuffer) PartBuffer = std::make_unique<blob_array>();
        PartLength = 0;
        // Moves rest past the encoded lines, which could otherwise be searched for tags. If the
        // end line is absent, the remainder of the body is consumed.
        DecodePart(rest, file ? kFilePartEnd : kMsgPartEnd);
        break;
      }
    }
  }
  return true;
}

// Decodes lines into PartBuffer after the first PartLength bytes, up to the end line or the end of
// the text. The caller sets PartLength to 0 beforehand.
void vdSMTPobj::DecodePart(std::string_view& rest, std::string_view endTag) {
  if (!PartBuffer) PartBuffer = std::make_unique<blob_array>();
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    // Must come before decoding, or the end line would be taken for data.
    if (line == endTag) return;
    if (line.empty()) continue;
    uu_inbuffer bytes;
    std::uint16_t n = 0;
    UUDecodeLine(line, bytes, n);
    // Added as size_t, so the sum cannot wrap at 16 bits and slip past the limit.
    if (std::size_t{PartLength} + n > kPartBufferSize) {
      PartCorrupt = true;  // the rest is read on to the end tag, and kept nowhere
      continue;
    }
    std::memcpy(PartBuffer->data() + PartLength, bytes, n);
    PartLength = static_cast<std::uint16_t>(PartLength + n);
  }
}

// ---------------------------------------------------------------------------

std::string MsgIdText(std::uint32_t stamp, std::uint32_t serial) { return HexLong(stamp) + "-" + HexLong(serial); }

// Gives the current date and time in the order the client style wants: Eudora has the year after
// the time, the others before it. The offset counts whole hours, so 2 ends in "+0200", -5 in
// "-0500" and 0 in "-0000".
std::string MailDateText(std::int16_t hourOffset, pop_style style) {
  VDDateTime now;
  GetNowCalendar(now);
  // Date and time macros go in separate calls: "%mm%" is both month and minute.
  const auto date = [&](std::string_view t) { return FormatDateMacros(now.Year, now.Month, now.Day, t); };
  const std::string time = FormatTimeMacros(now.Hour, now.Min, now.Sec, "%hh%:%mm%:%ss%");
  std::string text = style == pop_eudora ? date("%Ddd% %Mmm% %dd%") + " " + time + " " + date("%yyyy%") + " "
                                         : date("%Ddd%, %dd% %Mmm% %yyyy%") + " " + time + " ";
  text += hourOffset > 0 ? '+' : '-';
  text += ZeroPad2(static_cast<std::uint16_t>(std::abs(hourOffset))) + "00";
  return text;
}

// Joins date, hour and minute, a dot, the serial in hex and the own address from its @ on; an
// address without @ is added whole. Within one minute the serial alone keeps two ids apart.
std::string MailMessageId(std::string_view ownAddress, std::uint32_t serial) {
  VDDateTime now;
  GetNowCalendar(now);
  const std::size_t at = ownAddress.find('@');
  return FormatDateMacros(now.Year, now.Month, now.Day, "%yyyy%%mm%%dd%") +
         FormatTimeMacros(now.Hour, now.Min, now.Sec, "%hh%%mm%") + "." + HexLong(serial) +
         std::string(at == std::string_view::npos ? ownAddress : ownAddress.substr(at));
}

std::uint32_t NextMailSerial() {
  // Serial 0 marks an ordinary mail at the receiver: it is never handed out.
  std::int32_t serial = Setup.Mail.MailSerial.get();
  // A counter of 0 or below starts again at 1.
  if (serial <= 0) serial = 1;
  // The counter moves on before it is saved, so the hook stores the next number. After INT32_MAX
  // it returns to 1, since adding 1 would overflow.
  Setup.Mail.MailSerial = serial == INT32_MAX ? 1 : serial + 1;
  // A failed save is logged but does not stop the mail; the counter in memory has already
  // advanced.
  if (!g_saveHook || !g_saveHook())
    LogLine(0, LogSet::Main, '!', "Unable to save the e-mail serial number " + std::to_string(serial) + " in the setup");
  return static_cast<std::uint32_t>(serial);
}

// Bytes of a file carried by one mail. Settings 0 to 2 give the default of 10752; above that each
// step adds 768, so 3 gives 768, 16 gives 10752, and 30 or more gives 21504.
std::uint32_t MailPartSize(std::uint8_t setting) {
  if (setting <= 2) return 10752;
  return (std::min<std::uint32_t>(setting, 30) - 2) * 768;
}

// ---------------------------------------------------------------------------

vdSMTPobj NewOutgoingMail() {
  const std::string box = Setup.Mail.OutboxPath.str();
  // Outside the Outlook style the outbox path is a directory, and no file name is given here.
  if (ClientStyle() != pop_outlook) return vdSMTPobj(box, "", "", Setup.Mail.OutExtension.str());
  const std::size_t sep = box.find_last_of("/\\");
  // For Outlook the path ends in a folder name instead: "mail/Outbox" splits into directory
  // "mail/" with Outbox.MBX and Outbox.IDX.
  const std::string dir = sep == std::string::npos ? "" : box.substr(0, sep + 1);
  const std::string folder = box.substr(sep == std::string::npos ? 0 : sep + 1);
  return vdSMTPobj(dir, folder + ".MBX", folder + ".IDX", "");
}

// Fills the headers from the record and the setup. Every call uses up a serial, even if the mail
// is never sent, and the serial must be drawn before the message id that contains it.
vdSMTPobj NewPlainMail(const PacketRecord& rec) {
  LastMsgName = ClientStyle() == pop_uucp ? "UUCP" : "SMTP";
  vdSMTPobj mail = NewOutgoingMail();
  mail.IdStamp = static_cast<std::uint32_t>(rec.IdStamp.get());
  mail.IdSerial = NextMailSerial();
  mail.ToAddr = rec.EmailAddr.str();
  mail.ToName = rec.ToName.str();
  mail.FromAddr = OwnAddress();
  mail.FromName = rec.FromName.str();
  mail.DateText = MailDateText(Setup.TimeZoneOffset.get(), ClientStyle());
  mail.Organization = Setup.SystemName.str();
  mail.Subject = rec.Subject.str();
  mail.MessageId = MailMessageId(OwnAddress(), mail.IdSerial);
  return mail;
}

vdSMTPobj NewTaggedMail(const PacketRecord& rec) {
  vdSMTPobj mail = NewPlainMail(rec);
  mail.SetBodyEncoded(true);
  FlavourTypeSet flavours = rec.Flavours;
  // Direct and Hold are taken out of a copy, so the record keeps them but the receiver does not
  // see them.
  flavours.Remove(FlavourType::Direct).Remove(FlavourType::Hold);
  // A record without a date is sent with the current time.
  const std::int64_t date = rec.MsgDate.get() != 0 ? rec.MsgDate.get() : GetCurrentFileTime();
  // Names and subject come from elsewhere: a line end in them would forge tags.
  mail.AppendBody(TagLine("VELDRA_MSG_ID: ", MsgIdText(mail.IdStamp, mail.IdSerial)) +
                  TagLine("VELDRA_MSG_ORIG_ADDRS: ", TagAddress(RecordOrigAddress(rec))) +
                  TagLine("VELDRA_MSG_DEST_ADDRS: ", TagAddress(RecordDestAddress(rec))) +
                  TagLine("VELDRA_MSG_FROM: ", CleanMailValue(rec.FromName.view())) +
                  TagLine("VELDRA_MSG_TO: ", CleanMailValue(rec.ToName.view())) +
                  TagLine("VELDRA_MSG_SUBJ: ", CleanMailValue(rec.Subject.view())) +
                  TagLine("VELDRA_MSG_DATE: ", FtsDateText(date)) +
                  TagLine("VELDRA_MSG_FLAGS: ", std::to_string(FlavoursToAttr(flavours))));
  return mail;
}

MailBody CopyBodyPlain(vdSMTPobj& mail, TextFile& work) {
  // The work file has moved past this part whatever the result, so a caller can go on with the
  // next part after Empty or TooLarge.
  const std::string text = PartTextForMail(work);
  if (text.empty()) return MailBody::Empty;
  if (!mail.AppendBody(text)) {
    LogTooLarge(mail, "A message part of " + std::to_string(text.size()) + " characters");
    return MailBody::TooLarge;
  }
  return MailBody::Ready;
}

// Adds one encoded message part to a mail, normally one from NewTaggedMail that already holds the
// address tags. partText must read like "2/5", because ParseTags takes number and count from it.
MailBody CopyBodyTagged(vdSMTPobj& mail, TextFile& work, std::string_view partText) {
  const std::string text = PartTextForMail(work);
  if (text.empty()) return MailBody::Empty;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The CRC is taken over the filtered text with its CRs, the same bytes that the receiver gets
  // after decoding.
  if (!mail.AppendBody(TagLine("VELDRA_MSG_PART_CRC: ", HexLong(StrCrc32(text))) +
                       TagLine("VELDRA_MSG_PART_BEGIN: ", partText) + EncodedLines(bytes, text.size()) +
                       TagLine(kMsgPartEnd, ""))) {
    LogTooLarge(mail, "Message part " + std::string(partText) + " (" + std::to_string(text.size()) + " characters)");
    return MailBody::TooLarge;
  }
  return MailBody::Ready;
}

void SetMailClientStyle(SMTPobj& mail) {
  mail.SetStyle(ClientStyle());
  if (mail.Style == pop_uucp) {
    mail.UucpNode = Setup.Mail.UucpSystemName.str();
    mail.UucpName2 = Setup.Mail.UucpText2.str();
  }
}

// Enters a written mail in the index of those clients that keep one. It relies on the style set by
// SetMailClientStyle, and SendMail calls it after the mail has been written.
void RecordOutgoingMail(const SMTPobj& mail) {
  switch (mail.Style) {
    case pop_pmmail: AddPmmailFolderBag(mail); break;
    case pop_eudora: AddEudoraOutToc(mail); break;
    case pop_outlook: AddOutlookIndexEntry(mail); break;
    default: break;
  }
}

// Writes the mail to the outbox and, when keepCopy is set and a log directory is configured,
// writes it again there with a log record. The result tells whether the outbox mail was written;
// later failures do not change it. The mail object may be left pointing at the copy, so it should
// not be sent again.
bool SendMail(vdSMTPobj& mail, bool keepCopy) {
  SetMailClientStyle(mail);
  // A mail that did not reach the mailbox gets no copy: an acknowledgement
  // could never come for it.
  if (!mail.Send()) return false;
  CountMail(MailCounter::Sent);
  RecordOutgoingMail(mail);
  if (!keepCopy || Setup.Mail.MailLogPath.empty()) return true;
  mail.SetStyle(pop_normal);
  // The outbox file name must not carry over to the copy; the name used for the copy is read back
  // from this field below.
  mail.MailFile.clear();
  mail.MailDir = Setup.Mail.MailLogPath.str();
  AddTrailingSeparator(mail.MailDir, '/');
  // The mail itself is already out, so a failed copy is no failure. No log record is made, as
  // there would be no copy for it to name.
  if (!mail.Send()) return true;
  InternetLogRecord rec;
  // Cleared first because AppendIntLogRecord writes the record as raw bytes.
  ZeroRecord(rec);
  rec.CopyName = mail.MailFile;
  const auto now = static_cast<std::int32_t>(GetCurrentFileTime());
  rec.SentTime = now;
  rec.ChangeTime = now;
  // Stamp and serial are the same pair that the mail carries in its id tag.
  rec.IdStamp = mail.IdStamp;
  rec.IdSerial = mail.IdSerial;
  rec.Result = irc_None;
  AppendIntLogRecord(rec);
  return true;
}

// Sends every attached file it can: one that fails makes the result false but does not stop those
// after it.
bool SendFileParts(const PacketRecord& rec) {
  bool whole = true;
  for (const std::string& path : AttachedPaths(rec)) {
    AttachedFile file;
    if (!LookUpAttachedFile(path, file)) {
      whole = false;
      continue;
    }
    const bool sent = rec.TaggedMail ? SendTaggedFile(rec, file) : SendPlainFile(rec, file);
    if (!sent) {
      whole = false;
      continue;
    }
    // An empty file in tagged mode was not sent, so it must not be deleted. A plain mail does
    // carry an empty file as its attachment.
    if (file.size != 0 || !rec.TaggedMail) AfterWholeSend(rec, path);
  }
  return whole;
}

// ---------------------------------------------------------------------------

int OpenIntLogFile(p::File& log, bool create) {
  const std::string name = ResolveFileName(SetupDir + std::string(kIntLogName));
  // Opened for this run alone, so that nobody can append between the size query and the write in
  // AppendIntLogRecord.
  const p::OpenMode mode{p::Access::ReadWrite, p::Share::DenyAll};
  // Tries at once and then after each wait of one second, at most kIntLogLockWait waits. Any
  // result other than access denied, success included, is returned immediately.
  for (int waited = 0;; ++waited) {
    int r = log.Open(name, mode, true);
    if (r == p::kDosFileNotFound && create) {
      r = log.CreateNew(name, 0644, true);
      if (r == p::kDosAccessDenied && p::IsRegularFile(name)) r = log.Open(name, mode, true);  // made meanwhile
    }
    if (r != p::kDosAccessDenied || waited == kIntLogLockWait) return r;
    // Only a lock that another run holds is waited for: a log that cannot
    // be opened at all (a directory, no permission) fails at once.
    p::File probe;
    if (probe.Open(name, mode, false) != p::kDosOk) return r;
    probe.Close();
    DelaySeconds(1);
  }
}

bool AppendIntLogRecord(const InternetLogRecord& rec) {
  const std::string name = ResolveFileName(SetupDir + std::string(kIntLogName));
  p::File log;
  int r = OpenIntLogFile(log, true);
  if (r == p::kDosOk) {
    std::uint64_t size = 0;
    r = log.Size(size);
    if (r == p::kDosOk) {
      // Writes at the size just read, that is, at the end of the log.
      r = log.WriteAt(size, &rec, sizeof rec);
      if (r != p::kDosOk) log.TruncateTo(size);  // no half record stays behind
    }
  }
  // The log is closed after a failure too, which ends the exclusive hold on it. A close error
  // counts just when everything before it succeeded, so the first error is the one reported.
  const int c = log.IsOpen() ? log.Close() : p::kDosOk;
  if (r == p::kDosOk) r = c;
  if (r != p::kDosOk) LogLine(0, LogSet::Main, '!', "Cannot write " + name + ": " + p::DosErrorText(r));
  return r == p::kDosOk;
}

void SetSetupSaveHook(std::function<bool()> hook) { g_saveHook = std::move(hook); }

void SetMailCounterHook(std::function<void(MailCounter)> hook) { g_counterHook = std::move(hook); }

// Does nothing while no hook is set.
void CountMail(MailCounter counter) {
  if (g_counterHook) g_counterHook(counter);
}

// Drops both hooks. The serial counter in Setup is not reset.
void ResetMailTransportForTests() {
  g_saveHook = nullptr;
  g_counterHook = nullptr;
}

}  // namespace veldra
