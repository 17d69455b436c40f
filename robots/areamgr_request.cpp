/*
 * Turns one robot message or command line into a filled AreaMgrRequest that later code can act on.
 * SetUpAreaMgrRequest must come first, since it resets the record; ReadAreaMgrHeader then takes
 * names and addresses from the header and kludges, ParseSubjectSwitches checks the password
 * against CurNode, and ParseAreaMgrLine reads the body a line at a time. Parsing records wishes as
 * flags, modes and lists and carries nothing out. Words it cannot accept go to BadCommands,
 * cleaned for display. WriteReplyLine sends text to whichever replies are open.
 */
#include "robots/areamgr_request.h"

#include <charconv>
#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_msg.h"
#include "tic/processor_setup.h"

namespace veldra {

namespace {

// Limit shared by the stream reader, which discards the excess, and the command parser, which also
// drops the word the cut fell in.
constexpr std::size_t kMaxLine = 255;


// Control characters of text that goes into a reply or a log shown as
// "^A" and the like, so a word of them alone still shows what was refused.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The cast keeps characters above 127 as they are; with a signed char they would count as
    // negative and be shown as control characters.
    if (static_cast<unsigned char>(c) >= 32 && c != 127) {
      out += c;
    } else {
      out += '^';
      // Flipping bit 6 gives the usual caret form: 1 becomes "A" (65) and 127 becomes "?" (63).
      out += static_cast<char>(c ^ 0x40);
    }
  }
  return out;
}

void AddBad(AreaMgrRequest& r, std::string text, bool syntax) {
  // Past the limit further bad commands are dropped silently, so a long junk message cannot swell
  // the reply. The cut to 40 comes after Printable, so the two characters of a caret form both
  // count.
  if (r.BadCommands.size() >= kMaxBadCommands) return;
  r.BadCommands.push_back({Cut(Printable(text), 40), syntax});
}

// An area word: a tag that could name a path or hold control characters is
// refused as a bad command rather than looked up.
void AddArea(AreaMgrRequest& r, const std::string& tag, bool connect, const std::string& word) {
  // The word is passed beside the tag so that the report shows what was typed, sign included.
  if (!IsAcceptableAreaTag(tag)) {
    AddBad(r, word, true);
    return;
  }
  r.Areas.push_back({tag, connect});
}

bool ParseByte(std::string_view s, int& n) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, n);
  // The whole text must be digits: "12A" stops before the end and fails. from_chars accepts a
  // minus sign, hence the lower bound.
  return ec == std::errc() && p == end && n >= 0 && n < 256;
}

// Adds the areas of one group by walking the area file: the seek with 0 starts the walk and the
// seek with 1 goes on from there. Tags from the area file pass the same check as typed ones, and
// the walk ends once Areas is full.
void AddGroupAreas(AreaMgrRequest& r, int group, bool connect) {
  if (r.FileRobot) {
    for (bool ok = SeekFileEcho(0, group); ok && r.Areas.size() < kMaxAreaLines; ok = SeekFileEcho(1, group))
      AddArea(r, CurFileEcho->Tag.str(), connect, CurFileEcho->Tag.str());
  } else {
    if (!CurEchoArea) CurEchoArea = std::make_unique<EchoMGRrec>();
    for (bool ok = SeekEchoArea(0, group); ok && r.Areas.size() < kMaxAreaLines; ok = SeekEchoArea(1, group))
      AddArea(r, CurEchoArea->Tag.str(), connect, CurEchoArea->Tag.str());
  }
}

// The text after a kludge word (and its ":"), trimmed.
std::string KludgeText(const std::string& line, std::size_t at, std::size_t wordLength) {
  std::string rest = line.substr(at + wordLength);
  if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
  TrimSpaces(rest);
  return rest;
}

// Takes the first word off s and returns it, leaving the trimmed remainder in s, so repeated calls
// walk through the words. An empty s gives an empty word.
std::string FirstWord(std::string& s) {
  TrimSpaces(s);
  const std::size_t blank = s.find(' ');
  std::string w = s.substr(0, blank);
  s = blank == std::string::npos ? std::string() : s.substr(blank + 1);
  TrimSpaces(s);
  return w;
}

// Reads leading digits and ignores what follows. Text without digits, or a number above 65535,
// gives 0.
std::uint16_t KludgeNumber(const std::string& text) {
  std::uint16_t n = 0;
  const char* b = text.data();
  std::from_chars(b, b + text.size(), n);
  return n;
}

// Applies one kludge line to the addresses. Lines come in file order, so the branches must not
// undo each other: an INTL line keeps points already set, and fills Origin just while its zone is
// still 0, so an address from an earlier MSGID stands. A MSGID address replaces Origin whole.
void ReadKludge(AreaMgrRequest& r, const std::string& line) {
  const netaddress def = Setup.Akas[0];
  std::size_t at;
  if ((at = line.find("\x01INTL")) != std::string::npos) {
    std::string rest = KludgeText(line, at, 5);
    const std::string dest = FirstWord(rest);
    const std::string orig = FirstWord(rest);
    // A TOPT line may have come before INTL, whose address gives zone, net and node; the point is
    // therefore saved and put back.
    const std::uint16_t destPoint = r.Destination.point;
    r.Destination = ParseNodeAddress(dest, def);
    r.Destination.point = destPoint;
    if (r.Origin.zone == 0) {
      const std::uint16_t origPoint = r.Origin.point;
      r.Origin = ParseNodeAddress(orig, def);
      r.Origin.point = origPoint;
    }
  } else if ((at = line.find("\x01MSGID")) != std::string::npos) {
    std::string text = KludgeText(line, at, 6);
    CutAtChar(text, '\r');
    r.MsgId = Cut(text, 50);
    // The address is what stands before "@", or before the first blank if there is no "@":
    // "2:5/7@net 1a2b" gives "2:5/7". Text without both ":" and "/", or with angle brackets, is no
    // node address and leaves Origin alone.
    std::string part = text;
    if (part.find('@') != std::string::npos) part.resize(part.find('@'));
    else if (part.find(' ') != std::string::npos) part.resize(part.find(' '));
    part = Cut(part, 20);
    if (part.find_first_of("<>") == std::string::npos && part.find(':') != std::string::npos &&
        part.find('/') != std::string::npos)
      r.Origin = ParseNodeAddress(part, def);
  } else if ((at = line.find("\x01" "FMPT")) != std::string::npos) {
    // The length 5 counts the control character. The search text is split after \x01 because F is
    // a hex digit and would otherwise be read as part of the escape.
    r.Origin.point = KludgeNumber(KludgeText(line, at, 5));
  } else if ((at = line.find("\x01TOPT")) != std::string::npos) {
    r.Destination.point = KludgeNumber(KludgeText(line, at, 5));
  }
}

}  // namespace

void SetUpAreaMgrRequest(AreaMgrRequest& request, bool fileRobot, bool fake) {
  request = AreaMgrRequest{};
  request.FileRobot = fileRobot;
  request.Fake = fake;
  request.RobotName = fileRobot ? "VELDRA" : "AreaMgr";
  request.Areas.reserve(64);
  // The new reply starts as not open, so WriteReplyLine skips it until someone opens it; CopyReply
  // stays null.
  request.Reply = std::make_unique<AreaMgrReply>();
}

bool ReadStreamLine(platform::File& stream, std::string& line) {
  line.clear();
  char c;
  std::size_t got = 0;
  // Only a failed or empty first read means the end. An empty line still returns true, as does a
  // last line without a line end.
  if (stream.Read(&c, 1, &got) != 0 || got == 0) return false;
  for (;;) {
    if (c == '\n') break;
    if (c == '\r') {
      // After CR one byte is read ahead; if it is not LF it belongs to the next line, so the
      // position steps back by one. At the end of the file nothing was read and nothing is undone.
      if (stream.Read(&c, 1, &got) == 0 && got == 1 && c != '\n') stream.Seek(stream.Position() - 1);
      break;
    }
    if (line.size() < kMaxLine) line += c;
    if (stream.Read(&c, 1, &got) != 0 || got == 0) break;
  }
  return true;
}

bool IsAcceptableAreaTag(const std::string& tag) {
  if (tag.empty() || tag.size() > 40) return false;
  for (char c : tag) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u == 127 || c == '/' || c == '\\') return false;
  }
  // Two dots are refused anywhere in the tag, so "A..B" fails as well as "..".
  return tag.find("..") == std::string::npos;
}

// Fills the request from the fixed header first, then from kludge lines anywhere in the message,
// and last falls back on the header's net and node for an address that no kludge supplied. Zone 0
// is the mark of an address still unknown.
bool ReadAreaMgrHeader(AreaMgrRequest& r, platform::File& stream) {
  std::size_t got = 0;
  if (stream.Seek(0) != 0 || stream.Read(r.Header.data(), kMsgHeaderSize, &got) != 0 || got != kMsgHeaderSize)
    return false;
  NetMail h;
  std::memcpy(&h, r.Header.data(), sizeof h);
  r.Addressee = Cut(UpperStr(TrimCopy(TrimAtNul(std::string_view(h.ToUserName.data, 36)))), 10);
  r.Subject = UpperStr(TrimCopy(TrimAtNul(std::string_view(h.Subject.data, 72))));
  r.FromName = Cut(TrimCopy(TrimAtNul(std::string_view(h.FromUserName.data, 36))), 35);
  std::string line;
  while (ReadStreamLine(stream, line))
    if (line.find('\x01') != std::string::npos) ReadKludge(r, line);
  if (r.Destination.zone == 0) {
    // This fallback has no zone of its own to read, so the sender's zone is borrowed, or that of
    // the first own address. The point is left as TOPT set it.
    r.Destination.zone = r.Origin.zone != 0 ? r.Origin.zone : Setup.Akas[0].zone;
    r.Destination.net = h.DestNet.get();
    r.Destination.node = h.DestNode.get();
  }
  if (r.Origin.zone == 0) {
    r.Origin.zone = Setup.Akas[0].zone;
    r.Origin.net = h.OrigNet.get();
    r.Origin.node = h.OrigNode.get();
  }
  // The kludge scan ran to the end of the file; the body is read again from here.
  stream.Seek(kMsgHeaderSize);
  return true;
}

std::string SplitSubjectSwitches(AreaMgrRequest& r, const std::string& subject) {
  const std::size_t blank = subject.find(' ');
  if (blank == std::string::npos) return subject;
  const std::string switches = UpperStr(subject.substr(blank));
  // The flags are assigned, not added to, so this has to run before the body is parsed or a %QUERY
  // found there would be lost. Each switch needs its own hyphen: "-Q -L" sets two flags, "-QL"
  // just Query. A subject without a blank leaves the flags alone.
  r.Query = switches.find("-Q") != std::string::npos;
  r.Help = switches.find("-H") != std::string::npos;
  r.List = switches.find("-L") != std::string::npos;
  r.Unlinked = switches.find("-U") != std::string::npos;
  return subject.substr(0, blank);
}

bool ParseSubjectSwitches(AreaMgrRequest& r) {
  // Subject keeps just the part before the switches, which is then compared as the password. The
  // report flags are set even when the password fails, so the result must be checked before acting
  // on them.
  r.Subject = SplitSubjectSwitches(r, r.Subject);
  if (!CurNode || CurNode->MgrPassword.empty()) return false;
  return SameTextNoCase(r.Subject, CurNode->MgrPassword.view());
}

void ParseAreaMgrLine(AreaMgrRequest& r, const std::string& line) {
  // Stop is set by a %FROM without an address; the lines after it are ignored.
  if (r.Stop) return;
  std::string work = longtext::UpperStr(line);
  if (work.size() > kMaxLine) {
    // The word the cut went through is dropped: a cut tag could name
    // another area.
    work.resize(kMaxLine);
    const std::size_t last = work.find_last_of(" ,");
    work.resize(last == std::string::npos ? 0 : last);
  }
  const bool file = r.FileRobot;
  while (!work.empty() && !r.End) {
    // Each pass takes one word, and its argument if it has one, off the front of work. The
    // starting length is kept to prove that the pass made progress.
    const std::size_t before = work.size();
    TrimSpaces(work);
    for (char& c : work)
      if (c == ',') c = ' ';
    TrimSpaces(work);
    if (work.empty()) break;
    if (work[0] == '%' || work[0] == '+' || work[0] == '-') {
      // Blanks between a sign and its word are closed up, so "+ NEWS" is read as "+NEWS".
      std::size_t n = 1;
      while (n < work.size() && work[n] == ' ') ++n;
      work.erase(1, n - 1);
    }
    std::string word;
    std::size_t delim = work.find(' ');
    // "=" separates only when the rest holds no blank: "%P=ABC" gives the word "%P" and the
    // argument "ABC", while "%P A=B" splits at the blank and keeps "A=B" whole.
    if (delim == std::string::npos) delim = work.find('=');
    if (delim == std::string::npos) {
      word = work;
      work.clear();
    } else {
      word = work.substr(0, delim);
      work.erase(0, delim + 1);
    }
    // A look ahead at the next word. It stays in work, to be read as a command itself, unless the
    // branch calls take.
    const std::string arg = work.substr(0, work.find(' '));
    bool takesArg = false;
    bool error = false;
    auto take = [&] {
      takesArg = true;
      const std::size_t b = work.find(' ');
      work = b == std::string::npos ? std::string() : work.substr(b + 1);
    };
    const bool areasRoom = r.Areas.size() < kMaxAreaLines;
    // "---" begins with a sign but ends the request, so it must not be read as an area to
    // disconnect.
    const bool signWord = (word[0] == '+' || word[0] == '-') && word.size() >= 2 && word != "---";
    const bool pctSign = word.size() >= 2 && word[0] == '%' && (word[1] == '+' || word[1] == '-');
    if (word.empty()) {
      // "=" alone: nothing to read.
    } else if (word == "%QUERY" || word == "%Q") {
      r.Query = true;
    } else if (word == "%FROM") {
      take();
      if (arg.empty()) {
        error = true;
        r.Stop = true;
      } else {
        r.ActedFor = ParseNodeAddress(arg, Setup.Akas[0]);
        r.FromGiven = true;
      }
    } else if (word == "%UNLINKED" || word == "%U") {
      r.Unlinked = true;
    } else if (word == "%LIST" || word == "%L") {
      r.List = true;
    } else if (word == "%HELP" || word == "%H") {
      r.Help = true;
    } else if (word == "%PASSWORD" || word == "%P") {
      take();
      if (arg.empty()) error = true;
      else r.NewMgrPassword = Cut(arg, 20);
    } else if (word == "%COMPRESSION" || word == "%C") {
      take();
      // The stored value is the table index plus one, leaving 0 for "not chosen". The first match
      // ends the loop, and a later %C in the same request keeps the earlier choice.
      for (int i = 0; ArchiverTable && i < 10 && r.Compression == 0; ++i) {
        const std::string ext = UpperStr(TrimCopy(ArchiverTable->Archivers[i].Extension.view()));
        if (!ext.empty() && ext == arg) r.Compression = static_cast<std::uint8_t>(i + 1);
      }
      if (r.Compression == 0) error = true;
    } else if (pctSign && (word.size() == 2 || (word.size() == 5 && word.compare(2, 3, "ALL") == 0))) {
      // Must be tested before the group form, which would also accept the five characters of
      // "%+ALL" by length and then find no number.
      r.AllMode = word[1] == '+' ? 1 : 2;
    } else if (pctSign && word.size() >= 3 && word.size() <= 5) {
      // Three to five characters leave room for one to three digits: "%-12" disconnects the areas
      // of group 12.
      int group = 0;
      if (ParseByte(std::string_view(word).substr(2), group)) AddGroupAreas(r, group, word[1] == '+');
    } else if (signWord && areasRoom) {
      AddArea(r, word.substr(1), word[0] == '+', word);
      // In a message the rest of the line after an area is ignored as remark; a fake request has
      // everything on one line, so there reading goes on.
      if (!r.Fake) work.clear();
    } else if (word == "%PAUSE") {
      r.Pause = true;
    } else if (word == "%RESUME") {
      r.Resume = true;
    } else if (file && (word == "%ECHOPASSWORD" || word == "%E")) {
      take();
      if (arg.empty()) error = true;
      else r.NewEchoPassword = Cut(arg, 20);
    } else if (file && word == "%TICK") {
      take();
      if (arg == "NORMAL") r.TicMode = 1;
      else if (arg == "NONE") r.TicMode = 2;
      else if (arg == "ADVANCED") r.TicMode = 3;
      // Tests the mode and not the argument, so an unknown word after an earlier valid %TICK
      // leaves that setting in force without a report. %PACK, %MESSAGE and %NOTIFY work alike.
      error = r.TicMode == 0;
    } else if (file && word == "%PACK") {
      take();
      if (arg == "NONE") r.PackMode = 2;
      else if (arg == "TIC") r.PackMode = 1;
      else if (arg == "ALL") r.PackMode = 3;
      error = r.PackMode == 0;
    } else if (file && word == "%MESSAGE") {
      take();
      if (arg == "ON") r.MessageMode = 1;
      else if (arg == "OFF") r.MessageMode = 2;
      else error = r.MessageMode == 0;
    } else if (file && word == "%RESEND") {
      const std::size_t colon = arg.find(':');
      if (!arg.empty() && r.Resends.size() < kMaxResends && colon != std::string::npos) {
        take();
        // Splits at the first colon: "NEWS:*.ZIP" gives the tag "NEWS" and the mask "*.ZIP". The
        // mask is not checked until the files are sent.
        r.Resends.push_back({arg.substr(0, colon), arg.substr(colon + 1), false});
      } else if (r.Resends.size() < kMaxResends) {
        error = true;
      } else {
        // With the list full the argument is still consumed, or it would be read next as an area
        // to connect.
        take();
      }
    } else if (!file && word == "%RESCAN") {
      // Conferences are rescanned by the tosser's own means.
    } else if (word == "%PKTPASSWORD") {
      take();
      // The node keeps eight characters: a longer one would be cut unseen.
      if (arg.empty() || arg.size() > 8) error = true;
      else r.NewPktPassword = arg;
    } else if (word == "%NOTIFY") {
      take();
      if (arg == "ON") r.NotifyMode = 1;
      else if (arg == "OFF") r.NotifyMode = 2;
      error = r.NotifyMode == 0;
    } else if (word == "%STATUS") {
      r.Status = true;
    } else if (word == "---") {
      r.End = true;
    } else if (word[0] != '%') {
      if (areasRoom) {
        AddArea(r, word, true, word);
        if (!r.Fake) work.clear();
      }
    } else {
      AddBad(r, word, false);
    }
    // A refused password is reported by its command alone: bad commands are
    // logged.
    const bool secret = word == "%PASSWORD" || word == "%P" || word == "%ECHOPASSWORD" || word == "%E" ||
                        word == "%PKTPASSWORD";
    if (error) AddBad(r, takesArg && !arg.empty() && !secret ? word + " " + arg : word, true);
    if (work.size() >= before) break;  // no progress: nothing more to read
  }
}

void MgrLog(const std::string& text, char mark) { LogLine(16, LogSet::AreaMgr, mark, text); }

void WriteReplyLine(AreaMgrRequest& r, const std::string& text) {
  for (AreaMgrReply* reply : {r.Reply.get(), r.CopyReply.get()}) {
    // Lines written while no reply is open go nowhere, so callers need not check first.
    if (!reply || reply->NotOpen) continue;
    std::string line = text + "\r";
    WriteMsgLine(reply->Work, line);
  }
}

void DisabledCommand(AreaMgrRequest& r, const std::string& command) {
  WriteReplyLine(r, "The " + command + " has been disabled by the SysOp.");
  WriteReplyLine(r, "");
  MgrLog(r.RobotName + " command " + command + " disabled");
}

}  // namespace veldra
