#include "robots/packer.h"

#include <array>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/node_rec.h"
#include "foundation/address_file_code.h"
#include "foundation/dates.h"
#include "foundation/exec_program.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/file.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_bso.h"
#include "tic/outbound_queues.h"
#include "tic/processor_setup.h"

namespace veldra {

namespace p = platform;

namespace {

constexpr std::array<const char*, 7> kWeekdays = {"su", "mo", "tu", "we", "th", "fr", "sa"};
constexpr int kMaxNameTries = 100000;

BundleAttachHook g_attachHook;

std::uint16_t Word(const std::uint8_t* h, std::size_t at) {
  return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8));
}

bool SameAddress(const netaddress& a, const netaddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

std::string WithSlash(std::string dir) {
  dir = TrimCopy(dir);
  if (!dir.empty()) AddTrailingSeparator(dir, '/');
  return dir;
}

bool IsSequenceChar(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return (c >= '0' && c <= '9') || (Setup.BundleLetters && c >= 'A' && c <= 'Z');
}

char NextSequenceChar(char c) {
  if (c >= '0' && c < '9') return static_cast<char>(c + 1);
  if (c == '9') return Setup.BundleLetters ? 'A' : '9';
  if (c >= 'A' && c < 'Z') return static_cast<char>(c + 1);
  return c;
}

// An open packet: its size before the packer touched it, and whether the
// packer appended the end mark.
struct OpenPacket {
  std::uint64_t size = 0;
  bool appended = false;
};

// Takes off the end mark the packer appended, so that the packet is again
// what it was and further messages can be appended.
void RestoreOpenPacket(const std::string& path, const OpenPacket& state) {
  if (!state.appended) return;
  p::File f;
  if (f.OpenRegular(path, {p::Access::ReadWrite, p::Share::DenyAll}, true) != 0) return;
  std::uint64_t size = 0;
  if (f.Size(size) == 0 && size == state.size + 2) f.TruncateTo(state.size);
}

std::string TakeFreePktName(const std::string& outbound, const std::string& from) {
  auto value = static_cast<std::uint32_t>(GetCurrentFileTime());
  for (int i = 0; i < kMaxNameTries; ++i, ++value) {
    const std::string name = LowerStr(HexLong(value)) + ".pkt";
    const int r = p::RenameNoReplace(from, outbound + name);
    if (r == 0) return name;
    if (r != p::kDosFileExists) break;
  }
  return {};
}

FlavourTypeSet AttachFlavours() {
  FlavourTypeSet f = MakeFlavours({FlavourType::Normal, FlavourType::Truncate, FlavourType::Pvt, FlavourType::Lcl});
  if (NodeFound) {
    const std::uint8_t s = CurNode->FileStatus;
    if (s == kStatusHold || s == kStatusHoldDirect) f.Add(FlavourType::Hold);
    if (s == kStatusCrash || s == kStatusCrashDirect) f.Add(FlavourType::Crash);
  }
  return f;
}

void AnnounceBundle(const netaddress& dest, const std::string& bundle, int akaIndex) {
  const FlavourTypeSet flavours = AttachFlavours();
  const std::string address = NetAddressToStr(dest);
  const std::uint8_t inet = NodeFound ? CurNode->InetSend : 0;
  const bool byInternet = inet == kInetFiles || inet == kInetMailAndFiles || inet == kInetEverythingOnHold;
  bool announced = false;
  if (!byInternet) {
    const MailerModeType mode = CurrentMailerMode();
    const std::string mailerDir = TrimCopy(Setup.MailerOutboundPath.view());
    if (mode == MailerModeType::FrontDoorSTQ) {
      announced = AddToFileQueue(dest, flavours, mailerDir, bundle, true, Setup.TimeZoneOffset.get());
      if (announced) LogLine(2, LogSet::Main, '$', "Msg  Updating STQ for " + address + " (" + bundle + ")");
    } else if (mode == MailerModeType::TMailMode && !mailerDir.empty()) {
      announced = AddToFilebox(dest, flavours.Has(FlavourType::Hold), mailerDir, bundle, false);
      if (announced) LogLine(2, LogSet::Main, '$', "Msg  Updating filebox for " + address + " (" + bundle + ")");
    } else if (UsesFlowFiles(mode)) {
      announced = AddToFlowFile(dest, bundle, flavours);
      if (announced) LogLine(2, LogSet::Main, '$', "Msg  Updating flo file for " + address + " (" + bundle + ")");
    } else if (mode == MailerModeType::DBridgeMode && !mailerDir.empty()) {
      announced = AddToQueueFile(dest, bundle, flavours, false);
      if (announced)
        LogLine(2, LogSet::Main, '$', "Msg  Updating queue file for " + address + " (" + bundle + ")");
    }
  }
  if (announced) return;
  if (!g_attachHook) {
    LogLine(4, LogSet::Main, '!', "Msg  No file-attach netmail in this build for " + address + " (" + bundle + ")");
    return;
  }
  const std::string netmail = g_attachHook(bundle, akaIndex, byInternet, flavours);
  LogLine(2, LogSet::Main, '$', "Msg  Echoing to " + address + " (" + netmail + ") (" + bundle + ")");
}

// One open packet of the outbound.
void PackOpenPacket(const std::string& outbound, const std::string& name) {
  const std::string path = outbound + name;
  std::array<std::uint8_t, 58> h{};
  OpenPacket state;
  {
    p::File f;
    if (f.OpenRegular(path, {p::Access::ReadWrite, p::Share::DenyAll}, true) != 0) return;
    std::size_t got = 0;
    if (f.ReadAt(0, h.data(), h.size(), &got) != 0 || got < h.size()) return;
    if (f.Size(state.size) != 0) return;
    std::uint8_t tail[2] = {1, 1};
    f.ReadAt(state.size - 2, tail, 2, &got);
    if (tail[0] != 0 || tail[1] != 0) {
      const std::uint8_t mark[2] = {0, 0};
      if (f.WriteAt(state.size, mark, 2) != 0) {
        f.TruncateTo(state.size);
        LogLine(4, LogSet::Main, '!', "Msg  Unable to close packet " + path);
        return;
      }
      state.appended = true;
    }
    if (f.Close() != 0) {
      RestoreOpenPacket(path, state);
      return;
    }
  }
  const std::string pktName = TakeFreePktName(outbound, path);
  if (pktName.empty()) {
    RestoreOpenPacket(path, state);
    return;
  }
  const std::string pktPath = outbound + pktName;
  const netaddress orig = MakeNetAddress(Word(h.data(), 46), Word(h.data(), 20), Word(h.data(), 0), Word(h.data(), 50));
  const netaddress dest = MakeNetAddress(Word(h.data(), 48), Word(h.data(), 22), Word(h.data(), 2), Word(h.data(), 52));
  int akaIndex = 0;
  for (int i = 0; i < 41; ++i)
    if (Setup.Akas[i].zone != 0 && SameAddress(Setup.Akas[i], orig)) {
      akaIndex = i;
      break;
    }
  auto putBack = [&] {
    if (p::RenameNoReplace(pktPath, path) != 0)
      LogLine(4, LogSet::Main, '!', "Msg  Packet " + pktPath + " could not get its name " + name + " back");
    else
      RestoreOpenPacket(path, state);
  };

  if (Setup.PointNet != 0 && SameAddress(dest, Setup.PointNetAddress)) {
    std::string inbound = WithSlash(Setup.SecondInboundPath.str());
    if (inbound.empty()) inbound = WithSlash(Setup.InboundPath.str());
    if (MoveFileChecked(outbound, inbound, pktName) != SuccesMove) {
      LogLine(4, LogSet::Main, '!', "Msg  Unable to move " + pktPath + " to " + inbound + ": " + MoveErrorText());
      putBack();
    }
    return;
  }

  FindNode(dest);
  std::string bundle;
  const bool isNew = MakeBundleName(dest, bundle);
  // A bundle the mailer truncated after sending is no archive an archiver
  // can add to (after the last sequence character the name is used again).
  p::FileInfo before;
  if (p::StatPath(bundle, before) == 0 && before.exists && before.isRegular && before.size == 0) EraseFile(bundle);
  LogLine(1, LogSet::Main, '#', "Msg  Packing files for " + NetAddressToStr(dest) + " (" + p::NamePart(bundle) + ")");
  const int code = RunPacker(bundle, pktPath);
  p::FileInfo made;
  p::StatPath(bundle, made);
  if (code != 0 || !made.exists || made.size == 0) {
    if (code == 0) LogLine(4, LogSet::Main, '!', "Msg  Archiver left no bundle " + bundle);
    putBack();
    return;
  }
  EraseFile(pktPath);
  const bool holding = NodeFound && !TrimCopy(CurNode->HoldDir.view()).empty();
  if (isNew && !holding) AnnounceBundle(dest, bundle, akaIndex);
}

}  // namespace

bool MakeBundleName(const netaddress& destination, std::string& bundle) {
  std::string dir;
  if (NodeFound && CurNode && SameAddress(CurNode->Address, destination)) dir = WithSlash(CurNode->HoldDir.str());
  if (dir.empty()) dir = WithSlash(Setup.OutboundPath.str());
  const std::uint16_t weekday = GetWeekday();
  const std::string stem =
      LowerStr(HexLong(AddressFileCode(destination))) + "." + kWeekdays[(weekday >= 1 && weekday <= 7) ? weekday - 1 : 0];
  char highest = '0';
  bool any = false, highestEmpty = false;
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(dir + stem + "?", p::faArchive, e); r == 0; r = search.Next(e)) {
    if (e.name.size() != stem.size() + 1) continue;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(e.name.back())));
    if (!IsSequenceChar(c)) continue;
    if (!any || c > highest) {
      highest = c;
      highestEmpty = e.size == 0;
    } else if (c == highest) {
      highestEmpty = highestEmpty && e.size == 0;
    }
    any = true;
  }
  search.Close();
  bool isNew = !any;
  if (any && highestEmpty) {
    highest = NextSequenceChar(highest);
    isNew = true;
  }
  bundle = dir + stem + static_cast<char>(std::tolower(static_cast<unsigned char>(highest)));
  return isNew;
}

int RunPacker(const std::string& bundle, const std::string& packet) {
  const int n = NodeFound ? NodeArchiverNumber(CurNode->Compression) : 5;
  const ExternalProgramRec& table = ArchiverTable ? *ArchiverTable : Setup.Programs;
  const ArcRecord& a = table.Archivers[n - 1];
  const std::string program = TrimCopy(a.PackProgram.view());
  const std::string found = program.empty() ? std::string() : FindInPath(program);
  if (found.empty()) {
    LogLine(4, LogSet::Main, '!', "Err: Archiver not found in path: " + program);
    return 255;
  }
  std::vector<std::string> args = p::SplitCommandLine(a.PackParams.str());
  args.push_back(bundle);
  args.push_back(packet);
  return ExecProgram(found, args, Setup.CaptureProgramOutput, true);
}

void PackOutboundMail() {
  if (!CurNode) AllocRecordBuffers();
  const std::string outbound = WithSlash(Setup.OutboundPath.str());
  if (outbound.empty()) return;
  std::vector<std::string> names;
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(outbound + "*.qqq", p::faArchive, e); r == 0; r = search.Next(e))
    names.push_back(e.name);
  search.Close();
  for (const std::string& name : names) PackOpenPacket(outbound, name);
}

void SetBundleAttachHook(BundleAttachHook hook) { g_attachHook = std::move(hook); }

void ResetPackerForTests() { g_attachHook = nullptr; }

}  // namespace veldra
