#include "robots/packer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/node_rec.h"
#include "foundation/address_file_code.h"
#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/exec_program.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/work_files.h"
#include "platform/file.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "robots/tosser.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/ext_programs.h"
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

bool IsSequenceChar(char c) {
  c = UpCase(c);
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

std::string PktNameOf(std::uint32_t value) { return LowerStr(HexLong(value)) + ".pkt"; }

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

// ---- The packer's journal ----
// "packer.vdj" in SetupDir: its lock is held for the whole run, so one run
// packs at a time, and it says what the run was doing with the packet
// under way, so that the next run finishes that first. A text of lines,
// each "key value": "last" (the highest packet name value handed out, in
// hex), "stage" (0 nothing under way, 1 the ".QQQ" is being renamed, 2
// the ".pkt" is being packed, 3 the bundle is being announced), "qqq",
// "pkt" and "bundle" (full names; no bundle: the packet goes to the
// inbound), "dest" (zone net node point), "aka" and "announce" (1 when the
// bundle is new and goes to the mailer), then "crc" and the CRC-32 of the
// lines before it in eight hex digits. A journal that does not end in a
// right CRC line holds nothing under way.
enum class PackStage : std::uint32_t { None = 0, Renaming = 1, Packing = 2, Announcing = 3 };

struct PackState {
  std::uint32_t lastName = 0;
  PackStage stage = PackStage::None;
  std::string qqq, pkt, bundle;
  netaddress dest{};
  int akaIndex = 0;
  bool announce = false;
};

std::function<void(int)> g_stepHook;

void PackStep(int step) {
  if (g_stepHook) g_stepHook(step);
}

class PackJournal {
 public:
  // 0, or 5 when another run holds it (or the name is no file of ours).
  int Open(const std::string& path) {
    int r = file_.CreateNew(path, 0600, true);
    if (r == p::kDosOk) return p::SyncDirectoryOf(path);
    r = file_.OpenNoFollow(path, true);
    if (r != p::kDosOk) return r;
    Load();
    return p::kDosOk;
  }
  PackState state;
  // Written over the old content and synced before the step it announces.
  void Save(PackStage stage) {
    state.stage = stage;
    std::string text = "last " + LowerStr(HexLong(state.lastName)) + "\n";
    if (stage != PackStage::None) {
      text += "stage " + std::to_string(static_cast<std::uint32_t>(stage)) + "\nqqq " + state.qqq + "\npkt " +
              state.pkt + "\nbundle " + state.bundle + "\ndest " + std::to_string(state.dest.zone.get()) + " " +
              std::to_string(state.dest.net.get()) + " " + std::to_string(state.dest.node.get()) + " " +
              std::to_string(state.dest.point.get()) + "\naka " + std::to_string(state.akaIndex) + "\nannounce " +
              (state.announce ? "1" : "0") + "\n";
    }
    text += "crc " + LowerStr(HexLong(StrCrc32(text))) + "\n";
    const int r = file_.WriteAt(0, text.data(), text.size());
    CheckResult(r != p::kDosOk ? r : file_.TruncateTo(text.size()), "Write " + file_.path());
    CheckResult(file_.Sync(), "Sync " + file_.path());
    PackStep(static_cast<int>(stage));
  }

 private:
  void Load() {
    std::string data;
    if (p::ReadWholeFile(file_.path(), data) != p::kDosOk) return;
    const std::size_t crcAt = data.rfind("crc ");
    if (crcAt == std::string::npos || (crcAt != 0 && data[crcAt - 1] != '\n')) return;
    if (data.substr(crcAt + 4, 8) != LowerStr(HexLong(StrCrc32(std::string_view(data).substr(0, crcAt))))) return;
    PackState s;
    std::size_t at = 0;
    while (at < crcAt) {
      const std::size_t lf = data.find('\n', at);
      const std::string line = data.substr(at, lf - at);
      at = lf + 1;
      const std::size_t blank = line.find(' ');
      const std::string key = line.substr(0, blank), value = blank == std::string::npos ? "" : line.substr(blank + 1);
      if (key == "last") s.lastName = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
      if (key == "stage") s.stage = static_cast<PackStage>(std::strtoul(value.c_str(), nullptr, 10));
      if (key == "qqq") s.qqq = value;
      if (key == "pkt") s.pkt = value;
      if (key == "bundle") s.bundle = value;
      if (key == "aka") s.akaIndex = std::atoi(value.c_str());
      if (key == "announce") s.announce = value == "1";
      if (key == "dest") {
        unsigned zone = 0, net = 0, node = 0, point = 0;
        std::sscanf(value.c_str(), "%u %u %u %u", &zone, &net, &node, &point);
        s.dest = MakeNetAddress(static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
                                static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point));
      }
    }
    state = s;
  }
  p::File file_;
};

bool Exists(const std::string& path) {
  p::FileInfo info;
  return p::LinkStatPath(path, info) == 0 && info.exists;
}

// The next packet name: the file time in hex, or one past the last name
// handed out when that is later (several packs within one second, a clock
// set back), and on while the name is taken in the outbound. The bundles
// hold only names handed out so, so it is free in them as well, and no
// archiver is ever asked to replace a member.
std::uint32_t NextPktName(const std::string& outbound, std::uint32_t last) {
  auto value = static_cast<std::uint32_t>(GetCurrentFileTime());
  if (value <= last) value = last + 1;
  for (int i = 0; i < kMaxNameTries && Exists(outbound + PktNameOf(value)); ++i) ++value;
  return value;
}

bool SameContent(const std::string& a, const std::string& b) {
  std::string x, y;
  return p::ReadWholeFile(a, x) == p::kDosOk && p::ReadWholeFile(b, y) == p::kDosOk && x == y;
}

// Whether the bundle holds the packet (its name, the same bytes).
bool BundleHolds(const std::string& bundle, const std::string& pkt) {
  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return false;
  const std::string name = p::NamePart(pkt);
  const bool held = UnpackArchive(GetArchiveType(bundle), bundle, name, tmp, false, true) &&
                    SameContent(tmp + "/" + name, pkt);
  RemoveDirTree(tmp);
  return held;
}

// Whether a flow file (or attach list) of the node names the bundle.
bool InFlowFile(const netaddress& dest, const std::string& bundle) {
  const std::string base = BsoNodeBase(dest);
  if (base.empty()) return false;
  const std::string path = AbsolutePath(bundle);
  for (const char* ext : {".clo", ".hlo", ".dlo", ".flo", ".ilo", ".cvd", ".hvd", ".dvd", ".fvd", ".ivd"}) {
    std::string text;
    if (p::ReadWholeFile(base + ext, text) == p::kDosOk && text.find(path + "\r\n") != std::string::npos) return true;
  }
  return false;
}

bool HasHoldingDir() { return NodeFound && !TrimCopy(CurNode->HoldDir.view()).empty(); }

// Packets for the local-packet address go to the second inbound (the
// inbound when there is none).
bool MoveToInbound(const std::string& outbound, const std::string& pktName) {
  std::string inbound = WithSeparator(TrimCopy(Setup.SecondInboundPath.view()));
  if (inbound.empty()) inbound = WithSeparator(TrimCopy(Setup.InboundPath.view()));
  if (MoveFileChecked(outbound, inbound, pktName) == SuccesMove) return true;
  LogLine(4, LogSet::Main, '!', "Msg  Unable to move " + outbound + pktName + " to " + inbound + ": " + MoveErrorText());
  return false;
}

// The renamed packet of the journal into its bundle, then the bundle
// announced when it is new. False (the journal stays at Packing, for the
// next run to try again) when the archiver fails and the packet cannot get
// its open name back.
bool FinishPacking(PackJournal& j, const OpenPacket* open) {
  PackState& s = j.state;
  if (Exists(s.pkt)) {
    FindNode(s.dest);
    LogLine(1, LogSet::Main, '#', "Msg  Packing files for " + NetAddressToStr(s.dest) + " (" + p::NamePart(s.bundle) + ")");
    const int code = RunPacker(s.bundle, s.pkt);
    p::FileInfo made;
    p::StatPath(s.bundle, made);
    if (code != 0 || !made.exists || made.size == 0) {
      if (code == 0) LogLine(4, LogSet::Main, '!', "Msg  Archiver left no bundle " + s.bundle);
      if (!open || p::RenameNoReplace(s.pkt, s.qqq) != 0) {
        LogLine(4, LogSet::Main, '!', "Msg  Packet " + s.pkt + " waits to be packed by the next run");
        return false;
      }
      p::SyncDirectoryOf(s.qqq);
      RestoreOpenPacket(s.qqq, *open);
      j.Save(PackStage::None);
      return true;
    }
    PackStep(kPackStepPacked);
    EraseFile(s.pkt);
    p::SyncDirectoryOf(s.pkt);
  }
  j.Save(PackStage::Announcing);
  FindNode(s.dest);
  // A run that was cut short may have announced it already, or never made
  // the bundle (its archiver failed).
  p::FileInfo made;
  p::StatPath(s.bundle, made);
  const bool done = open == nullptr && ((UsesFlowFiles(CurrentMailerMode()) && InFlowFile(s.dest, s.bundle)) ||
                                        !made.exists || made.size == 0);
  if (s.announce && !done) AnnounceBundle(s.dest, s.bundle, s.akaIndex);
  PackStep(kPackStepAnnounced);
  j.Save(PackStage::None);
  return true;
}

bool MakeBundleName(const netaddress& destination, std::string& bundle);

// What a killed run left under way is finished first. False when it still
// cannot be (nothing else is packed then, so that nothing overtakes it).
bool FinishKilledPack(PackJournal& j, const std::string& outbound) {
  PackState& s = j.state;
  switch (s.stage) {
    case PackStage::None: return true;
    case PackStage::Renaming:
      if (!Exists(s.pkt)) {  // the rename never came: the open packet is as it was
        j.Save(PackStage::None);
        return true;
      }
      j.Save(PackStage::Packing);
      [[fallthrough]];
    case PackStage::Packing:
      if (!Exists(s.pkt)) break;
      if (s.bundle.empty()) {
        if (!MoveToInbound(outbound, p::NamePart(s.pkt))) return false;
        j.Save(PackStage::None);
        return true;
      }
      LogLine(1, LogSet::Main, '#', "Msg  Packet " + s.pkt + " of a run that was cut short goes into its bundle");
      FindNode(s.dest);
      {
        p::FileInfo info;
        p::StatPath(s.bundle, info);
        if (!info.exists || info.size == 0) {
          // Sent meanwhile (or never made): the day's bundle as it is now.
          s.announce = MakeBundleName(s.dest, s.bundle) && !HasHoldingDir();
          p::FileInfo now;
          if (p::StatPath(s.bundle, now) == 0 && now.exists && now.isRegular && now.size == 0) EraseFile(s.bundle);
          j.Save(PackStage::Packing);
        } else if (BundleHolds(s.bundle, s.pkt)) {
          EraseFile(s.pkt);
          p::SyncDirectoryOf(s.pkt);
        }
      }
      break;
    case PackStage::Announcing: break;
  }
  return FinishPacking(j, nullptr);
}

// One open packet of the outbound; left alone when a toss cut short may
// have been writing to it.
void PackOpenPacket(const std::string& outbound, const std::string& name, PackJournal& j,
                    const std::set<std::uint64_t>& busy) {
  const std::string path = outbound + name;
  std::array<std::uint8_t, 58> h{};
  OpenPacket state;
  {
    p::File f;
    if (f.OpenRegular(path, {p::Access::ReadWrite, p::Share::DenyAll}, true) != 0) return;
    p::FileInfo info;
    if (p::StatOpenFile(f, info) != 0 || busy.count(info.inode)) {
      LogLine(1, LogSet::Main, '#', "Msg  Packet " + path + " waits for the toss that was cut short");
      return;
    }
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
  PackState& s = j.state;
  s.qqq = path;
  const netaddress orig = MakeNetAddress(Word(h.data(), 46), Word(h.data(), 20), Word(h.data(), 0), Word(h.data(), 50));
  s.dest = MakeNetAddress(Word(h.data(), 48), Word(h.data(), 22), Word(h.data(), 2), Word(h.data(), 52));
  s.akaIndex = 0;
  for (std::size_t i = 0; i < std::size(Setup.Akas); ++i)
    if (Setup.Akas[i].zone != 0 && CompareNetAddress(Setup.Akas[i], orig)) {
      s.akaIndex = i;
      break;
    }
  const bool toInbound = Setup.PointNet != 0 && CompareNetAddress(s.dest, Setup.PointNetAddress);
  s.bundle.clear();
  s.announce = false;
  if (!toInbound) {
    FindNode(s.dest);
    s.announce = MakeBundleName(s.dest, s.bundle) && !HasHoldingDir();
    // A bundle the mailer truncated after sending is no archive an archiver
    // can add to (after the last sequence character the name is used again).
    p::FileInfo before;
    if (p::StatPath(s.bundle, before) == 0 && before.exists && before.isRegular && before.size == 0)
      EraseFile(s.bundle);
  }
  bool renamed = false;
  for (int tries = 0; tries < 3 && !renamed; ++tries) {
    s.lastName = NextPktName(outbound, s.lastName);
    s.pkt = outbound + PktNameOf(s.lastName);
    j.Save(PackStage::Renaming);
    renamed = p::RenameNoReplace(path, s.pkt) == 0;
  }
  if (!renamed) {
    j.Save(PackStage::None);
    RestoreOpenPacket(path, state);
    return;
  }
  p::SyncDirectoryOf(path);
  PackStep(kPackStepRenamed);
  if (toInbound) {
    j.Save(PackStage::Packing);
    if (!MoveToInbound(outbound, p::NamePart(s.pkt))) {
      if (p::RenameNoReplace(s.pkt, path) != 0) return;  // the next run moves it
      RestoreOpenPacket(path, state);
    }
    j.Save(PackStage::None);
    return;
  }
  j.Save(PackStage::Packing);
  FinishPacking(j, &state);
}

// The bundle for the destination in bundle; true when it will be a new
// file (none of the day yet, or the last one sent and truncated to 0 by the
// mailer).
bool MakeBundleName(const netaddress& destination, std::string& bundle) {
  std::string dir;
  if (NodeFound && CurNode && CompareNetAddress(CurNode->Address, destination)) dir = WithSeparator(TrimCopy(CurNode->HoldDir.view()));
  if (dir.empty()) dir = WithSeparator(TrimCopy(Setup.OutboundPath.view()));
  const std::uint16_t weekday = GetWeekday();
  const std::string stem =
      LowerStr(HexLong(AddressFileCode(destination))) + "." + kWeekdays[(weekday >= 1 && weekday <= 7) ? weekday - 1 : 0];
  char highest = '0';
  bool any = false, highestEmpty = false;
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(dir + stem + "?", p::faArchive, e); r == 0; r = search.Next(e)) {
    if (e.name.size() != stem.size() + 1) continue;
    const char c = UpCase(e.name.back());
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
  bundle = dir + stem + LowerChar(highest);
  return isNew;
}

}  // namespace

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
  const std::string outbound = WithSeparator(TrimCopy(Setup.OutboundPath.view()));
  if (outbound.empty()) return;
  PackJournal journal;
  if (journal.Open(SetupDir + "packer.vdj") != p::kDosOk) {
    LogLine(4, LogSet::Main, '!', "Msg  Mail is being packed by another run, nothing packed");
    return;
  }
  const std::set<std::uint64_t> busy = PacketsWithForwardUnderWay();
  // Its work files (the bundles looked into) are the packer's own: what a
  // killed run left there goes before anything else.
  const std::string name = WorkFilesDir() + "pack.wrk";
  p::FileInfo info;
  if (p::LinkStatPath(name, info) != 0 || !info.exists) p::MakeDir(name, 0700);
  if (p::LinkStatPath(name, info) != 0 || !info.isDir || info.isLink) {
    LogLine(4, LogSet::Main, '!', "Msg  Unable to make the packer's work directory " + name + ", nothing packed");
    return;
  }
  EmptyDirTree(name);
  {
    const ScopedWorkFilesDir scope(name);
    if (FinishKilledPack(journal, outbound)) {
      std::vector<std::string> names;
      p::DirSearch search;
      p::DirEntry e;
      for (int r = search.First(outbound + "*.qqq", p::faArchive, e); r == 0; r = search.Next(e))
        names.push_back(e.name);
      search.Close();
      for (const std::string& qqq : names) PackOpenPacket(outbound, qqq, journal, busy);
    }
  }
  p::RemoveDir(name);  // when nothing is left in it
}

void SetBundleAttachHook(BundleAttachHook hook) { g_attachHook = std::move(hook); }

void SetPackStepHookForTests(std::function<void(int step)> hook) { g_stepHook = std::move(hook); }

void ResetPackerForTests() {
  g_attachHook = nullptr;
  g_stepHook = nullptr;
}

}  // namespace veldra
