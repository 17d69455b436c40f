#include "msgbase/msgunit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/work_files.h"
#include "platform/fs.h"

namespace veldra {

std::int32_t MsgWorkSize = 0;
bool NetmailScanned = false;
std::uint16_t LastNetmailNo = 0;
std::string LastMsgName;

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kCtrlZ = 26;
// Work files are read and written in blocks of this size (a part is a few
// kilobytes; the text file's small default buffer would read it in pieces).
constexpr std::size_t kWorkBuffer = 16384;
constexpr std::size_t kBaseTypes = 12;

// The current work file ends at the start of a line (nothing written yet, or
// the last byte written is a line end): a break may follow without a CR.
bool g_workAtLineStart = true;
// The current work file goes to a destination reached by e-mail.
bool g_workByEmail = false;
// The work file a line could not be written to: it is incomplete, and
// posting it would hand out a message with text missing.
std::string g_failedWorkFile;
std::function<void()> g_netmailHook;
std::array<MsgWriterFn, kBaseTypes> g_testWriters;

bool IsLineEnd(char c) { return c == kCR || c == kLF; }

void UseWorkBuffer(TextFile& work) {
  if (work.capacity() != kWorkBuffer) work.SetCapacity(kWorkBuffer);
}

// Appends the rest of the current line to out, up to (not through) its line
// end. True when a line end follows, false at the end of the file.
bool ReadToLineEnd(TextFile& work, std::string& out) {
  while (!TextEof(work)) {
    const char* b = work.buffer.data();
    std::size_t i = work.bufPos;
    while (i < work.bufEnd && !IsLineEnd(b[i])) ++i;
    out.append(b + work.bufPos, i - work.bufPos);
    work.bufPos = i;
    if (i < work.bufEnd) return true;
  }
  return false;
}

// Consumes the line end at the reading position; CR LF is one line end.
void SkipLineEnd(TextFile& work) {
  const char c = work.buffer[work.bufPos++];
  if (c == kCR && !TextEof(work) && work.buffer[work.bufPos] == kLF) ++work.bufPos;
}

// 1 + the part breaks of the work file: whole lines that hold MsgBreakLine
// and are ended by a line end (an empty line between the CR and LF of a
// CR LF is never a break, so the two count alike here).
std::uint32_t CountParts(TextFile& work) {
  std::uint32_t count = 1;
  std::size_t lineLen = 0;
  bool matches = true;
  while (!TextEof(work)) {
    for (; work.bufPos < work.bufEnd; ++work.bufPos) {
      const char c = work.buffer[work.bufPos];
      if (IsLineEnd(c)) {
        if (lineLen == MsgBreakLine.size() && matches) ++count;
        lineLen = 0;
        matches = true;
      } else if (lineLen <= MsgBreakLine.size()) {
        if (lineLen == MsgBreakLine.size() || c != MsgBreakLine[lineLen]) matches = false;
        ++lineLen;
      }
    }
  }
  return count;
}

bool TakesWriterOption(MsgBaseType t) {
  switch (t) {
    case MsgBaseType::Hudson:
    case MsgBaseType::EzyCom:
    case MsgBaseType::Squish:
    case MsgBaseType::Jam:
    case MsgBaseType::PCBoard:
    case MsgBaseType::GoldBase: return true;
    default: return false;
  }
}

// The writer of echomail of a base type; false for the types that have none.
bool HasEchomailWriter(MsgBaseType t) {
  switch (t) {
    case MsgBaseType::WildCat:
    case MsgBaseType::Netmail: return false;
    default: return static_cast<std::size_t>(t) < kBaseTypes;
  }
}

bool UnsupportedMsgBase(TextFile& work);

bool CallWriter(MsgBaseType key, PacketRecord& rec, TextFile& work, const MsgWriterCall& c) {
  if (const MsgWriterFn& fn = g_testWriters[static_cast<std::size_t>(key)]) return fn(rec, work, c);
  switch (key) {
    case MsgBaseType::Hudson:
      return PostToHudson(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn, c.writerOption);
    case MsgBaseType::Pkt: return PostToPkt(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn);
    case MsgBaseType::Msg: return PostToMsg(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn);
    case MsgBaseType::EzyCom:
      return PostToEzyCom(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn, c.writerOption);
    case MsgBaseType::Squish:
      return PostToSquish(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn, c.writerOption);
    case MsgBaseType::Jam:
      return PostToJam(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn, c.writerOption);
    case MsgBaseType::PCBoard:
      return PostToPCBoard(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn, c.writerOption);
    case MsgBaseType::GoldBase:
      return PostToGoldBase(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn, c.writerOption);
    case MsgBaseType::Internet:
      return PostInternetMessage(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn);
    case MsgBaseType::Null: return PostToNull(rec, work);
    case MsgBaseType::Netmail:
      return WriteNetmailMsg(rec, work, c.kludges, c.origin, c.continuedFrom, c.continuedOn);
    default: return UnsupportedMsgBase(work);
  }
}

}  // namespace

netaddress RecordOrigAddress(const PacketRecord& rec) {
  return MakeNetAddress(rec.OrigZone, rec.OrigNet, rec.OrigNode, rec.OrigPoint);
}

netaddress RecordDestAddress(const PacketRecord& rec) {
  return MakeNetAddress(rec.DestZone, rec.DestNet, rec.DestNode, rec.DestPoint);
}

std::string PacketKludges(const PacketRecord& rec, bool echomail) {
  return BuildKludges(RecordDestAddress(rec), RecordOrigAddress(rec), echomail, rec.Flavours, rec.ReplyId.view());
}

void InitPacketRecord(PacketRecord& rec, const netaddress& orig, const netaddress& dest, std::string_view subject,
                      std::string_view toName, std::string_view fromName) {
  const std::string dir = Setup.OutboundPath.empty() ? Setup.InboundPath.str() : Setup.OutboundPath.str();
  InitPacketRecordFor(rec, UniquePktName(dir), orig, dest, subject, toName, fromName);
}

void InitPacketRecordFor(PacketRecord& rec, std::string_view areaPath, const netaddress& orig, const netaddress& dest,
                         std::string_view subject, std::string_view toName, std::string_view fromName) {
  rec = PacketRecord{};
  rec.OrigZone = orig.zone;
  rec.OrigNet = orig.net;
  rec.OrigNode = orig.node;
  rec.OrigPoint = orig.point;
  rec.DestZone = dest.zone;
  rec.DestNet = dest.net;
  rec.DestNode = dest.node;
  rec.DestPoint = dest.point;
  rec.Subject.assign(subject);
  rec.ToName.assign(toName);
  rec.FromName.assign(fromName);
  rec.LocalOrigin = true;
  rec.AreaPath.assign(areaPath);
}

void OpenMsgWorkFile(TextFile& work, bool byEmail) {
  work.Close();
  work.name.clear();
  MsgWorkSize = 0;
  g_workAtLineStart = true;
  g_workByEmail = byEmail;
  g_failedWorkFile.clear();
  const std::string dir = WorkFilesDir();
  std::string path;
  if (platform::CreateUniqueFile(dir, "", ".TMP", work.handle, path, 0600) != 0) {
    LogLine(0, LogSet::Main, '!', "Unable to create message work file");
    return;
  }
  UseWorkBuffer(work);
  work.name = path;
  work.mode = TextMode::Output;
}

void WriteMsgLine(TextFile& work, std::string& line) {
  WriteMsgText(work, line);
  line.clear();
}

void WriteMsgText(TextFile& work, std::string_view text) {
  std::string line(text);
  if (line.find(kCtrlZ) != std::string::npos) longtext::RemoveChar(line, kCtrlZ);
  if (work.Write(line) != 0) {
    // Not created: reported then. Otherwise once per work file.
    if (!work.name.empty() && g_failedWorkFile != work.name) {
      g_failedWorkFile = work.name;
      LogLine(0, LogSet::Main, '!', "Unable to write message work file " + work.name);
    }
    return;
  }
  if (!line.empty()) g_workAtLineStart = IsLineEnd(line.back());
  std::int32_t limit = Setup.MaxMsgSizeKB * 1024;
  if (g_workByEmail && (limit == 0 || limit > kEmailBreakSize)) limit = kEmailBreakSize;
  if (limit == 0) return;
  const std::int64_t size = static_cast<std::int64_t>(MsgWorkSize) + static_cast<std::int64_t>(line.size());
  MsgWorkSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
  const bool due = ForceBreak || (!line.empty() && line.back() == kCR && limit < MsgWorkSize + 800 &&
                                  (AllowBreak || limit < MsgWorkSize + 600));
  if (!due) return;
  std::string brk;
  if (!g_workAtLineStart) brk.push_back(kCR);
  brk.append(MsgBreakLine);
  brk.push_back(kLF);
  CheckResult(work.Write(brk), "Write part break to " + work.name);
  g_workAtLineStart = true;
  MsgWorkSize = 0;
  AllowBreak = false;
  ForceBreak = false;
}

void ResetMsgWorkFile(TextFile& work) {
  UseWorkBuffer(work);
  CheckResult(work.Reset(), "Reset message work file " + work.name);
}

std::int32_t MsgWorkFileSize(TextFile& work) {
  ResetMsgWorkFile(work);
  return TextFileSize(work);
}

int EraseMsgWorkFile(TextFile& work) {
  CheckResult(work.Close(), "Close message work file " + work.name);
  return EraseTextFile(work);
}

void ReadPartText(std::string& text, TextFile& work, bool& more) {
  text.clear();
  more = false;
  // Every read starts at the start of a line: the file's, the one after a
  // line end, or (after a break) the empty rest of the break line.
  std::string line;
  for (;;) {
    line.clear();
    const bool ended = ReadToLineEnd(work, line);
    if (ended && line == MsgBreakLine) {
      more = true;
      return;
    }
    text += line;
    if (!ended) return;
    SkipLineEnd(work);
    text.push_back(kCR);
  }
}

void SplitControlLines(std::string_view text, std::string& body, std::string& control) {
  body.clear();
  control.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cr = text.find(kCR, start);
    const bool hasCR = cr != std::string_view::npos;
    const std::string_view line = text.substr(start, (hasCR ? cr : text.size()) - start);
    const bool isControl = (!line.empty() && line[0] == 1) || (line.size() >= 8 && line.substr(0, 8) == "SEEN-BY:");
    if (isControl) {
      control.append(line);
    } else {
      body.append(line);
      if (hasCR) body.push_back(kCR);
    }
    start = hasCR ? cr + 1 : text.size();
  }
}

std::int32_t MsgIdStamp() { return static_cast<std::int32_t>(GetCurrentFileTime()); }

std::uint32_t MsgWorkFileParts(TextFile& work) {
  if (work.name.empty() || work.name == g_failedWorkFile) return 0;
  ResetMsgWorkFile(work);
  const std::uint32_t parts = CountParts(work);
  TextSeek(work, 0);
  return parts;
}

namespace {
bool PostMessagePart(TextFile& work, bool echomail, MsgBaseType baseType, bool tearLine, std::int8_t originNumber,
                     std::uint32_t& partNumber, PacketRecord rec, std::uint32_t partCount, bool writerOption);
}  // namespace

bool PostMessage(PacketRecord& rec, TextFile& work, bool echomail, MsgBaseType baseType, bool tearLine,
                 std::int8_t originNumber, bool eraseWorkFile, bool writerOption) {
  if (baseType == MsgBaseType::Netmail && !rec.EmailAddr.empty()) baseType = MsgBaseType::Internet;
  if (work.name.empty()) return false;  // never created (logged then): nothing to post
  if (work.name == g_failedWorkFile) {
    if (eraseWorkFile) EraseMsgWorkFile(work);
    return false;
  }
  bool result = false;
  try {
    ResetMsgWorkFile(work);
    const std::uint32_t partCount = CountParts(work);
    TextSeek(work, 0);
    rec.IdStamp = MsgIdStamp();
    std::uint32_t partNumber = 0;
    do {
      const std::int32_t before = TextFilePos(work);
      result = PostMessagePart(work, echomail, baseType, tearLine, originNumber, partNumber, rec, partCount,
                               writerOption);
      // A writer that took nothing of the text would get the same part forever.
      if (result && TextFilePos(work) == before) break;
    } while (result && !TextEof(work));
  } catch (...) {
    if (eraseWorkFile) {
      work.Close();
      EraseTextFile(work);
    }
    throw;
  }
  if (eraseWorkFile) EraseMsgWorkFile(work);
  return result;
}

namespace {

// The part that ReadPartText reads from a work file holding the text (each
// line end, CR, LF or CR LF, one CR); false when a part break splits it.
bool OnePartText(std::string_view text, std::string& part) {
  part.clear();
  part.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    const std::string_view line = text.substr(start, end - start);
    part.append(line);
    if (end == text.size()) break;
    if (line == MsgBreakLine) return false;
    part.push_back(kCR);
    start = end + (text[end] == kCR && end + 1 < text.size() && text[end + 1] == kLF ? 2 : 1);
  }
  return true;
}

}  // namespace

bool PostTextMessage(PacketRecord& rec, std::string_view text, bool echomail, MsgBaseType baseType,
                     bool writerOption) {
  using Writer = bool (*)(PacketRecord&, const std::string&, bool, const std::string&, const std::string&,
                          const std::string&, const std::string&);
  Writer writer = nullptr;
  if (baseType == MsgBaseType::Jam) writer = PostPartToJam;
  if (baseType == MsgBaseType::Squish) writer = PostPartToSquish;
  if (baseType == MsgBaseType::Hudson) writer = PostPartToHudson;
  std::string part;
  if (echomail && writer && !g_testWriters[static_cast<std::size_t>(baseType)] && OnePartText(text, part)) {
    rec.IdStamp = MsgIdStamp();
    PacketRecord copy = rec;  // as PostMessage hands each part its own
    return writer(copy, part, false, {}, {}, {}, "\r*** Continued on next page ***\r");
  }
  TextFile work;
  OpenMsgWorkFile(work);
  if (work.name.empty()) return false;
  if (work.Write(text) != 0) {
    LogLine(0, LogSet::Main, '!', "Unable to write message work file " + work.name);
    EraseMsgWorkFile(work);
    return false;
  }
  return PostMessage(rec, work, echomail, baseType, false, -2, true, writerOption);
}

namespace {

// Posts one part (PostMessage's step); partNumber is counted up here.
bool PostMessagePart(TextFile& work, bool echomail, MsgBaseType baseType, bool tearLine, std::int8_t originNumber,
                     std::uint32_t& partNumber, PacketRecord rec, std::uint32_t partCount, bool writerOption) {
  MsgWriterCall call;
  if (originNumber != -2) {
    call.kludges = PacketKludges(rec, echomail);
    call.origin = OriginLine(tearLine, originNumber, RecordOrigAddress(rec));
  }
  const bool internet = baseType == MsgBaseType::Internet;
  const bool attach = rec.Flavours.Has(FlavourType::Attach);
  ++partNumber;
  // Every e-mail of a file attach carries the files' names as its subject;
  // its parts are numbered all the same, so the receiver can join them.
  if (partNumber > 1 && !(internet && attach))
    rec.Subject.assign(rec.Subject.str() + " (part " + std::to_string(partNumber) + ")");
  // The attached files go with the first part only.
  if (partNumber > 1 && attach && !internet) rec.Flavours.Remove(FlavourType::Attach);
  if (partNumber > 1) call.continuedFrom = "\r*** Continued from previous page ***\r\r";
  call.continuedOn = "\r*** Continued on next page ***\r";

  MsgBaseType writer = baseType;
  if (echomail || baseType == MsgBaseType::Pkt) {
    if (!HasEchomailWriter(baseType)) return UnsupportedMsgBase(work);
  } else {
    // A netmail never goes into a BBS message base.
    writer = internet ? MsgBaseType::Internet : MsgBaseType::Netmail;
  }
  if (writer == MsgBaseType::Internet)
    call = MsgWriterCall{"", "", std::to_string(partNumber) + "/" + std::to_string(partCount), "", false};
  else
    call.writerOption = TakesWriterOption(writer) && writerOption;
  return CallWriter(writer, rec, work, call);
}

}  // namespace

bool MsgBaseConfigured(MsgBaseType baseType, std::string_view echoTag, std::string_view path, std::uint16_t board) {
  switch (baseType) {
    case MsgBaseType::Hudson:
    case MsgBaseType::EzyCom:
    case MsgBaseType::GoldBase: return board != 0;
    case MsgBaseType::Pkt: return !echoTag.empty();
    case MsgBaseType::Msg:
    case MsgBaseType::Squish:
    case MsgBaseType::Jam:
    case MsgBaseType::PCBoard:
    case MsgBaseType::Internet: return !path.empty();
    case MsgBaseType::WildCat:
    case MsgBaseType::Null: return true;
    default: return false;
  }
}

bool PostToNull(PacketRecord& /*rec*/, TextFile& work) {
  TextSeekEnd(work);
  return true;
}

namespace {

// A writer whose format is not available: "Unsupported message base!" (mark
// "!"), the rest of the work file skipped, false.
bool UnsupportedMsgBase(TextFile& work) {
  LogLine(0, LogSet::Main, '!', "Unsupported message base!");
  TextSeekEnd(work);
  return false;
}

}  // namespace

void SetNetmailCounterHook(std::function<void()> hook) { g_netmailHook = std::move(hook); }

void CountNetmailCreated() {
  if (g_netmailHook) g_netmailHook();
}

void ResetMsgUnit() {
  NetmailScanned = false;
  LastMsgName.clear();
  RestartMsgKludges();
}

void SetMsgWriterForTests(MsgBaseType baseType, MsgWriterFn fn) {
  const auto i = static_cast<std::size_t>(baseType);
  if (i < kBaseTypes) g_testWriters[i] = std::move(fn);
}

void ResetMsgUnitForTests() {
  ResetMsgUnit();
  ResetMsgKludgesForTests();
  ResetMsgBreaksForTests();
  for (auto& fn : g_testWriters) fn = nullptr;
  g_netmailHook = nullptr;
  MsgWorkSize = 0;
  g_workAtLineStart = true;
  g_workByEmail = false;
  g_failedWorkFile.clear();
  LastNetmailNo = 0;
}

}  // namespace veldra
