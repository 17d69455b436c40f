#include "msgbase/msg_kludges.h"

#include <deque>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/origin_line.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/zone_domains.h"
#include "msgbase/msg_dates.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

std::string ProductSuffix;
std::uint32_t MsgIdSerial = 0;
bool MsgIdSerialStarted = false;

namespace {

constexpr char kKludge = 1;
constexpr char kCR = 13;
constexpr std::size_t kMaxKludgeBlock = 255;
constexpr std::size_t kMaxProductSuffix = 15;

// ---- Flavour bits ----
struct FlavourBit {
  FlavourType flavour;
  std::uint16_t bit;
};
constexpr FlavourBit kFlavourBits[] = {
    {FlavourType::Pvt, 1},        {FlavourType::Crash, 2}, {FlavourType::Attach, 16},
    {FlavourType::KillSent, 128}, {FlavourType::Lcl, 256}, {FlavourType::Hold, 512},
};

// ---- MSGID serials ----
constexpr std::uint32_t kSerialStep = 1000;
// Serials taken from the serial file at a time: one locked update of the file
// for this many messages.
constexpr std::uint32_t kSerialBlock = 64;
constexpr const char* kSerialFileName = "MSGID.VDR";
constexpr int kSerialFileTries = 50;
constexpr unsigned kSerialFileRetryMs = 20;

struct SerialState {
  bool haveLast = false;       // a serial was used in this process
  std::uint32_t last = 0;      // the last serial used
  bool haveBlock = false;      // serials up to blockTop are ours
  std::uint32_t blockTop = 0;
  bool fileFailed = false;     // the serial file failed this run; not tried again
};
SerialState g_serial;

// Opens (or creates) the serial file with an exclusive lock, waiting a little
// for another run that holds it.
int OpenSerialFile(platform::File& f, const std::string& path) {
  int r = platform::kDosAccessDenied;
  for (int attempt = 0; attempt < kSerialFileTries; ++attempt) {
    r = f.Open(path, platform::OpenMode{platform::Access::ReadWrite, platform::Share::DenyAll}, true);
    if (r == platform::kDosFileNotFound) r = f.CreateNew(path, 0644, true);
    if (r == platform::kDosOk) return r;
    if (r != platform::kDosAccessDenied && r != platform::kDosFileNotFound) return r;
    platform::SleepMs(kSerialFileRetryMs);
  }
  return r;
}

// Takes a block of serials that starts at candidate, or above the highest
// serial any run has reserved. The block's top is written before any serial
// of it is used, so a crash never gives a serial twice.
std::uint32_t ReserveSerials(std::uint32_t candidate) {
  if (g_serial.fileFailed) return candidate;
  const std::string path = ResolveFileName(SetupDir + kSerialFileName);
  platform::File f;
  int r = OpenSerialFile(f, path);
  std::uint32_t first = candidate;
  if (r == platform::kDosOk) {
    U32le stored{};
    std::size_t got = 0;
    r = f.ReadAt(0, stored.b, sizeof stored.b, &got);
    if (r == platform::kDosOk && got == sizeof stored.b && first <= stored.get()) first = stored.get() + kSerialStep;
    U32le top{};
    top = first + (kSerialBlock - 1) * kSerialStep;
    if (r == platform::kDosOk) r = f.WriteAt(0, top.b, sizeof top.b);
    const int c = f.Close();
    if (r == platform::kDosOk) r = c;
    if (r == platform::kDosOk) {
      g_serial.haveBlock = true;
      g_serial.blockTop = top.get();
      return first;
    }
  }
  g_serial.fileFailed = true;
  g_serial.haveBlock = false;
  LogLine(0, LogSet::Main, '?', "Unable to update MSGID serial file " + path + "; IO error " + std::to_string(r));
  return candidate;
}

std::uint32_t MsgIdSerialFromClock();

std::uint32_t NextSerial() {
  std::uint32_t candidate;
  if (!MsgIdSerialStarted) {
    candidate = MsgIdSerialFromClock();
    if (g_serial.haveLast && candidate < g_serial.last + kSerialStep) candidate = g_serial.last + kSerialStep;
  } else {
    candidate = MsgIdSerial + kSerialStep;
  }
  const bool inBlock = g_serial.haveBlock && candidate <= g_serial.blockTop &&
                       (!g_serial.haveLast || candidate > g_serial.last);
  if (!inBlock) candidate = ReserveSerials(candidate);
  g_serial.haveLast = true;
  g_serial.last = candidate;
  return candidate;
}

// ---- Text CRC table ----
constexpr std::size_t kMaxTextCrcs = 512;
struct TextCrcEntry {
  std::uint32_t crc;
  std::uint16_t value;
};
std::vector<TextCrcEntry> g_textCrcs;

TextCrcEntry* FindEntry(std::string_view text) {
  const std::uint32_t crc = StrCrc32(text);
  for (auto& e : g_textCrcs)
    if (e.crc == crc) return &e;
  return nullptr;
}

std::string Kludge(std::string_view text) {
  std::string line(1, kKludge);
  line.append(text);
  line.push_back(kCR);
  return line;
}

std::string ZoneNetNode(const netaddress& a) {
  return std::to_string(a.zone.get()) + ":" + std::to_string(a.net.get()) + "/" + std::to_string(a.node.get());
}

}  // namespace

FlavourTypeSet MakeFlavours(std::initializer_list<FlavourType> flavours) {
  FlavourTypeSet s{};
  for (FlavourType f : flavours) s.Add(f);
  return s;
}

std::uint16_t FlavoursToAttr(FlavourTypeSet flavours) {
  std::uint16_t attr = 0;
  for (const auto& fb : kFlavourBits)
    if (flavours.Has(fb.flavour)) attr = static_cast<std::uint16_t>(attr | fb.bit);
  return attr;
}

FlavourTypeSet AttrToFlavours(std::uint16_t attr) {
  FlavourTypeSet s{};
  for (const auto& fb : kFlavourBits)
    if (attr & fb.bit) s.Add(fb.flavour);
  return s;
}

std::string ProgramId() {
  return std::string(ProductName) + ProductSuffix.substr(0, kMaxProductSuffix) + " " + VersionText() + kCR;
}

std::string TidKludge() { return std::string(1, kKludge) + "TID: " + ProgramId(); }
std::string PidKludge() { return std::string(1, kKludge) + "PID: " + ProgramId(); }

namespace {

// The current local date and time as a packed DOS date-time; marks the
// serial as started.
std::uint32_t MsgIdSerialFromClock() {
  MsgIdSerialStarted = true;
  return DosDateTimeNow().get();
}

// "@" + the domain of the zone's first entry in the setup's zone and domain
// table when that domain is not empty; otherwise empty.
std::string ZoneDomainSuffix(std::uint16_t zone) {
  const std::string domain = GetZoneDomain(zone);
  return domain.empty() ? std::string() : "@" + domain;
}

std::deque<std::uint32_t> g_reservedSerials;

std::string MsgIdValue(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point,
                       std::uint32_t serial) {
  std::string text = ZoneNetNode(MakeNetAddress(zone, net, node));
  if (point > 0) text += "." + std::to_string(point);
  return text + ZoneDomainSuffix(zone) + " " + LowerStr(HexLong(serial));
}
}  // namespace

std::string MakeMsgId(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  if (!g_reservedSerials.empty()) {
    MsgIdSerial = g_reservedSerials.front();
    g_reservedSerials.pop_front();
  } else {
    MsgIdSerial = NextSerial();
  }
  return Kludge("MSGID: " + MsgIdValue(zone, net, node, point, MsgIdSerial));
}

std::vector<std::string> ReserveMsgIds(const netaddress& orig, std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    MsgIdSerial = NextSerial();
    g_reservedSerials.push_back(MsgIdSerial);
    ids.push_back(MsgIdValue(orig.zone, orig.net, orig.node, orig.point, MsgIdSerial));
  }
  return ids;
}

void DropReservedMsgIds() {
  // Serials taken and left unused are passed over, never handed out later.
  if (!g_reservedSerials.empty()) MsgIdSerial = g_reservedSerials.back();
  g_reservedSerials.clear();
}

std::string BuildKludges(const netaddress& dest, const netaddress& orig, bool echomail, FlavourTypeSet flavours,
                         std::string_view replyId) {
  std::vector<std::string> lines;
  lines.push_back(MakeMsgId(orig.zone, orig.net, orig.node, orig.point));
  if (!replyId.empty()) lines.push_back(Kludge("REPLY: " + std::string(replyId)));
  if (!echomail) {
    lines.push_back(Kludge("INTL " + ZoneNetNode(dest) + " " + ZoneNetNode(orig)));
    if (dest.point.get() > 0) lines.push_back(Kludge("TOPT " + std::to_string(dest.point.get())));
    if (orig.point.get() > 0) lines.push_back(Kludge("FMPT " + std::to_string(orig.point.get())));
    // Written only with a flag in it: an empty FLAGS line says nothing.
    std::string flags;
    if (flavours.Has(FlavourType::Direct)) flags += " DIR";
    if (flavours.Has(FlavourType::Truncate)) flags += " TFS";
    if (Setup.FlagsKludgeNPD) flags += " NPD";
    if (Setup.FlagsKludgePGM) flags += " PGM";
    if (!flags.empty()) lines.push_back(Kludge("FLAGS" + flags));
  }
  lines.push_back(Kludge("CHRS: IBMPC 2"));
  lines.push_back(PidKludge());
  // A line cut in half would run into the text after the block.
  std::string block;
  for (const auto& line : lines) {
    if (block.size() + line.size() > kMaxKludgeBlock) break;
    block += line;
  }
  return block;
}

std::string OriginLine(bool tearLine, std::int8_t originNumber, const netaddress& orig) {
  std::string text;
  if (tearLine) text += std::string("---") + kCR;
  if (originNumber != -1)
    text += " * Origin: " + GetOriginLine(static_cast<std::uint8_t>(originNumber)) + " (" + NetAddressToStr(orig) +
            ")" + kCR;
  return text;
}

std::string FtsDateText(std::int64_t fileTime) {
  return FormatFileDateMacros(fileTime, "%dd% %Mmm% %yy%") + "  " + FormatFileTimeMacros(fileTime, "%hh%:%mm%:%ss%");
}

std::string UniquePktName(const std::string& dir) {
  std::uint32_t value = static_cast<std::uint32_t>(GetCurrentFileTime());
  auto nameOf = [&](std::uint32_t v) { return dir + HexLong(v) + ".pkt"; };
  auto taken = [](const std::string& name) {
    platform::FileInfo info;
    platform::StatPath(name, info);
    return info.exists;
  };
  // Bounded, so that a directory full of names cannot hold us: the last name
  // tried is then given, and the packet writer appends to that packet.
  std::string name = nameOf(value);
  for (int tries = 1; tries < 65536 && taken(name); ++tries) name = nameOf(++value);
  return name;
}

void AddTextCrc(std::string_view text, std::uint16_t value) {
  if (g_textCrcs.size() >= kMaxTextCrcs) return;
  g_textCrcs.push_back(TextCrcEntry{StrCrc32(text), value});
}

std::uint16_t FindTextCrc(std::string_view text) {
  const TextCrcEntry* e = FindEntry(text);
  return e ? e->value : 65535;
}

void SetTextCrc(std::string_view text, std::uint16_t value) {
  if (TextCrcEntry* e = FindEntry(text)) e->value = value;
}

void RestartMsgKludges() {
  g_reservedSerials.clear();
  MsgIdSerialStarted = false;
  g_serial.fileFailed = false;
  g_textCrcs.clear();
}

void ResetMsgKludgesForTests() {
  RestartMsgKludges();
  MsgIdSerial = 0;
  g_serial = SerialState{};
  ProductSuffix.clear();
}

}  // namespace veldra
