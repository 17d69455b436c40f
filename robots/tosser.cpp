#include "robots/tosser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/address_file_code.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/wildcard.h"
#include "foundation/work_files.h"
#include "msgbase/kept_bases.h"
#include "msgbase/msg_dates.h"
#include "msgbase/msg_kludges.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "msgbase/post_recovery.h"
#include "platform/file.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "robots/seenby.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/command_line.h"

namespace veldra {

namespace p = platform;

TosserCounterRec TosserCounters;

namespace {

// True unless check is set and the address is not a connected system with
// the receive right (efReceive) in links.
bool MaySendInEchoArea(const netaddress& address, const ExportArray& links, bool check);
// A longer line makes the message corrupt: lines are never cut.
constexpr std::size_t kMaxLineLength = 64 * 1024;
constexpr int kMaxRenameSuffix = 999;
constexpr std::uint16_t kOptDupeCheck = 2, kOptOnlyOwnSeenBy = 4, kOptSeenByKludges = 8, kOptSecurity = 16,
                        kOptPassThrough = 32;

// The stage of the one message under way in a journal of an older
// release: from kStageChecking on it had been found new (no duplicate).
constexpr std::uint32_t kStageChecking = 1;
// A packet's messages are tossed in batches of at most this many; what a
// batch wrote is synced once, at its end.
constexpr std::uint32_t kBatchMessages = 1000;

std::unique_ptr<vdDataBase> g_dupes;
// The ".QQQ" packets written to in this run, open (and locked) until its end.
std::map<std::string, std::unique_ptr<TPktFile>> g_openPackets;
// The message bases of the run: open while a packet is tossed, closed at its
// end; their file names are kept for the run.
std::unique_ptr<TKeptBases> g_kept;

TKeptBases& KeptBases() {
  if (!g_kept) g_kept = std::make_unique<TKeptBases>();
  return *g_kept;
}
std::function<void(int)> g_stepHook;

void Boundary(int step) {
  if (g_stepHook) g_stepHook(step);
}

std::uint16_t Word(const std::uint8_t* h, std::size_t at) {
  return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8));
}

std::string Two(unsigned v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

struct PacketHeaderView {
  netaddress origin{}, dest{};
  std::string password;
  bool plus = false;
  std::uint8_t product = 0, major = 0, minor = 0;
  std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

PacketHeaderView ReadHeaderView(const std::uint8_t* h) {
  PacketHeaderView v;
  v.plus = h[41] == Word(h, 44);
  const std::uint16_t mainZone = Setup.Akas[0].zone;
  v.origin = MakeNetAddress(mainZone, Word(h, 20), Word(h, 0));
  v.dest = MakeNetAddress(mainZone, Word(h, 22), Word(h, 2));
  if (v.plus) {
    if (Word(h, 46) != 0) v.origin.zone = Word(h, 46);
    if (Word(h, 48) != 0) v.dest.zone = Word(h, 48);
    v.origin.point = Word(h, 50);
    v.dest.point = Word(h, 52);
    // FSC-0048: a point sends with net -1 and its net in the auxiliary field.
    if (v.origin.net == 0xFFFF && v.origin.point != 0) v.origin.net = Word(h, 38);
  }
  std::size_t n = 0;
  while (n < 8 && h[26 + n] != 0) ++n;
  v.password = LowerStr(TrimCopy(std::string(reinterpret_cast<const char*>(h + 26), n)));
  v.product = h[24];
  v.major = h[25];
  v.minor = h[43];
  v.year = Word(h, 4);
  v.month = Word(h, 6);
  v.day = Word(h, 8);
  v.hour = Word(h, 10);
  v.minute = Word(h, 12);
  v.second = Word(h, 14);
  return v;
}

std::string MaskedPassword() { return "'***'"; }

// The name with its extension replaced, or with ".1" ... appended while that
// is taken; "" when no free name was found.
std::string FreeRenameTarget(const std::string& dir, const std::string& name, const std::string& ext) {
  const std::size_t dot = name.rfind('.');
  const std::string base = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + ext;
  for (int n = 0; n <= kMaxRenameSuffix; ++n) {
    const std::string candidate = n == 0 ? base : base + "." + std::to_string(n);
    p::FileInfo info;
    p::LinkStatPath(dir + candidate, info);
    if (!info.exists) return candidate;
  }
  return {};
}

// Renames the packet, never over another file; the new name or "".
std::string RenamePacket(const std::string& dir, const std::string& name, const std::string& ext) {
  for (int tries = 0; tries < 3; ++tries) {
    const std::string target = FreeRenameTarget(dir, name, ext);
    if (target.empty()) break;
    const int r = p::RenameNoReplace(dir + name, dir + target);
    if (r == 0) return target;
    if (r != p::kDosFileExists) break;
  }
  LogLine(4, LogSet::Main, '!', "Msg  Packet " + dir + name + " keeps its name: no free name for ." + ext);
  return {};
}

// ---- The journal of a packet's toss ----
// A base or packet that the toss posts into, and where its next post goes:
// for a base its first file and its count of messages (a BaseMark), for a
// packet its file and the byte where the next message goes.
struct TossTarget {
  bool packet = false;
  std::uint8_t baseType = 0;
  std::string name;  // the base's path (Hudson: its directory) or the packet's
  std::uint64_t file = 0;
  std::int64_t position = 0;
};

std::string BaseTargetKey(MsgBaseType type, const std::string& path) {
  return "B" + std::to_string(static_cast<int>(type)) + "|" + path;
}
std::string PacketTargetKey(const std::string& path) { return "P|" + path; }
std::string KeyOf(const TossTarget& t) {
  return t.packet ? PacketTargetKey(t.name) : BaseTargetKey(static_cast<MsgBaseType>(t.baseType), t.name);
}

// Every base and packet this run posted into, with where its next post goes;
// each packet's journal lists them.
std::map<std::string, TossTarget> g_targets;

// The packet whose journal the packet before made, with that one's last
// sync (so that its toss needs no sync before it begins), and what the
// packet was then.
struct NextPacket {
  std::string path;
  p::FileInfo identity;
};
NextPacket g_next;
// The journals of packets done (erased or renamed): erased once their
// directory is synced, so that no packet comes back without its journal.
std::vector<std::string> g_doneJournals;

void EraseDoneJournals() {
  for (const std::string& path : g_doneJournals)
    if (p::NameInUse(path)) EraseFile(path);
  g_doneJournals.clear();
}

// The end of a directory's packets: the last one's journal goes too.
void FinishDoneJournals() {
  if (g_doneJournals.empty()) return;
  p::SyncDirectoryOf(g_doneJournals.front());
  EraseDoneJournals();
}

bool SameIdentity(const p::FileInfo& a, const p::FileInfo& b) {
  return a.size == b.size && a.inode == b.inode && a.mtime == b.mtime;
}

// "<packet>.tsj" beside the packet. A packet's messages are tossed in
// batches: the stored copies and forwards of a batch are written, every
// base and packet it wrote is synced (all together), its dupe keys are
// recorded, and only then does the journal move on past it. The messages
// of the batch under way are thus all that a kill can have left half done,
// and the journal lists where the batch's posts into each base and packet
// begin, so that a rerun finds what got there by looking from that place on
// (a message by its MSGID, a forward by its bytes) and writes only the
// rest. A base or packet that the run writes for the first time is listed
// before the first write to it.
//
// Layout, little-endian: the number of messages done (32 bits), kFormat (32
// bits), the identity of the packet it belongs to (size, inode,
// modification time: three 64-bit words), the number of targets listed (32
// bits), the CRC-32 of their bytes (32 bits), then each target: 1 for a
// packet, 0 for a base (8 bits), the base's type (8 bits), the length of its
// name (16 bits), 4 bytes reserved, its file's inode (64 bits), the
// position (64 bits), the name. A journal of another file of the same name
// (a new packet that took the name of one whose journal a killed run left)
// is not taken. A list that does not match its CRC (a write cut short)
// counts as empty: every base and packet is then looked into from its
// start. Journals of an older release (32 or 56 bytes: the messages done,
// the stage of the one under way, maybe a forward under way) are read as
// well.
class TossJournal {
 public:
  TossJournal(std::string path, const p::FileInfo& packet)
      : path_(std::move(path)), identity_{packet.size, packet.inode, static_cast<std::uint64_t>(packet.mtime)} {}
  // What an earlier run on this packet that was cut short left.
  void Load() {
    std::string data;
    if (p::ReadWholeFile(path_, data) != 0 || data.size() < kOldSize) return;
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
    for (int i = 0; i < 3; ++i)
      if (Get(b + 8 + 8 * i, 8) != identity_[i]) return;
    done_ = static_cast<std::uint32_t>(Get(b, 4));
    loaded_ = true;
    if (Get(b + 4, 4) != kFormat) {
      oldStage_ = static_cast<std::uint32_t>(Get(b + 4, 4));
      return;
    }
    if (data.size() < kHeadSize) return;
    const std::uint32_t count = static_cast<std::uint32_t>(Get(b + 32, 4));
    const std::string_view list = std::string_view(data).substr(kHeadSize);
    if (Crc32Update(0, list.data(), list.size()) != Get(b + 36, 4)) return;
    std::vector<TossTarget> targets;
    for (std::size_t at = 0; targets.size() < count; ) {
      if (list.size() - at < kTargetSize) return;
      const auto* e = reinterpret_cast<const std::uint8_t*>(list.data() + at);
      const std::size_t nameLength = static_cast<std::size_t>(Get(e + 2, 2));
      if (list.size() - at - kTargetSize < nameLength) return;
      TossTarget t;
      t.packet = e[0] == 1;
      t.baseType = e[1];
      t.file = Get(e + 8, 8);
      t.position = static_cast<std::int64_t>(Get(e + 16, 8));
      t.name.assign(list.substr(at + kTargetSize, nameLength));
      targets.push_back(std::move(t));
      at += kTargetSize + nameLength;
    }
    targets_ = std::move(targets);
  }
  bool Loaded() const { return loaded_; }
  std::uint32_t Done() const { return done_; }
  std::uint32_t OldStage() const { return oldStage_; }
  const std::vector<TossTarget>& Targets() const { return targets_; }
  // The inodes of the packets that the journal's batch under way may be
  // writing into.
  static std::vector<std::uint64_t> PacketFiles(const std::string& path) {
    std::string data;
    if (p::ReadWholeFile(path, data) != 0 || data.size() < kOldSize) return {};
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
    // An older release's: its forward under way.
    if (Get(b + 4, 4) != kFormat) {
      if (data.size() < kOldForwardSize || Get(b + 32, 4) == 0) return {};
      return {Get(b + 48, 8)};
    }
    p::FileInfo identity;
    identity.size = Get(b + 8, 8);
    identity.inode = Get(b + 16, 8);
    identity.mtime = static_cast<decltype(identity.mtime)>(Get(b + 24, 8));
    TossJournal j(path, identity);
    j.Load();
    std::vector<std::uint64_t> files;
    for (const TossTarget& t : j.targets_)
      if (t.packet) files.push_back(t.file);
    return files;
  }
  // Writes the journal: the messages done and the targets; synced when
  // asked, so that a power loss cannot take it back behind steps already
  // on the disk. The first write creates it.
  void Write(std::uint32_t done, const std::map<std::string, TossTarget>& targets, bool sync) {
    done_ = done;
    bool created = false;
    if (!file_.IsOpen()) {
      const bool opened = file_.OpenRegular(path_, {p::Access::ReadWrite, p::Share::DenyWrite}) == 0;
      if (!opened && file_.CreateNew(path_, 0600) != 0) {
        Failed();
        return;
      }
      created = !opened;
    }
    std::string list;
    for (const auto& [key, t] : targets) {
      std::uint8_t e[kTargetSize] = {};
      e[0] = t.packet ? 1 : 0;
      e[1] = t.baseType;
      Put(e + 2, t.name.size(), 2);
      Put(e + 8, t.file, 8);
      Put(e + 16, static_cast<std::uint64_t>(t.position), 8);
      list.append(reinterpret_cast<const char*>(e), sizeof e);
      list.append(t.name);
    }
    std::uint8_t head[kHeadSize] = {};
    Put(head, done, 4);
    Put(head + 4, kFormat, 4);
    for (int i = 0; i < 3; ++i) Put(head + 8 + 8 * i, identity_[i], 8);
    Put(head + 32, targets.size(), 4);
    Put(head + 36, Crc32Update(0, list.data(), list.size()), 4);
    std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
    bytes += list;
    if (file_.WriteAt(0, bytes.data(), bytes.size()) != 0) Failed();
    // Made now: its name is synced with it.
    const std::vector<std::string> dirs = created ? std::vector<std::string>{p::DirPart(path_)} : std::vector<std::string>{};
    if (sync && p::SyncTogether({&file_}, dirs) != 0) Failed();
    Boundary(static_cast<int>(done));
  }
  // Makes the journal of a packet not yet tossed (nothing done, the
  // targets as they stand), unsynced: the caller syncs Stream() and the
  // directory.
  bool Make(const std::map<std::string, TossTarget>& targets) {
    Write(0, targets, false);
    return !failed_;
  }
  p::File* Stream() { return &file_; }
  const std::string& Path() const { return path_; }
  void Close() { file_.Close(); }

 private:
  static constexpr std::size_t kOldSize = 32, kOldForwardSize = 56, kHeadSize = 40, kTargetSize = 24;
  static constexpr std::uint64_t kFormat = 0x4A53544Bu;
  static std::uint64_t Get(const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  static void Put(std::uint8_t* b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) b[i] = static_cast<std::uint8_t>(v & 0xFF);
  }
  void Failed() {
    if (!failed_) LogLine(4, LogSet::Main, '!', "Msg  Unable to write toss journal " + path_);
    failed_ = true;
  }
  std::string path_;
  std::uint64_t identity_[3];
  p::File file_;
  std::uint32_t done_ = 0, oldStage_ = 0;
  std::vector<TossTarget> targets_;
  bool loaded_ = false, failed_ = false;
};

// ---- One packet ----
// A base or packet that a run cut short may have posted into: its posts
// are looked for from here on, each after the one found before it, until
// one is missing (the run got no further there).
struct Recovery {
  std::uint64_t file = 0;
  std::int64_t position = 0;
  bool missed = false;
};

struct PacketToss {
  std::string dir, name;
  bool trusted = false;
  netaddress origin{}, dest{};
  TossJournal* journal = nullptr;
  std::uint32_t index = 0;
  std::uint32_t batchStart = 0;  // the messages done before the batch under way
  // The batch under way is the one that a run cut short left: what it
  // wrote is looked for before anything is written.
  bool recovering = false;
  std::map<std::string, Recovery> recovery;  // by target key
  std::uint32_t oldStage = 0;  // of the message under way in an older journal
  TKeptBases& kept = KeptBases();  // the bases written, open until the packet is done
  std::set<std::string> touched;         // targets written in the batch
  std::set<std::string> writtenPackets;  // ".QQQ" packets appended to in the batch
  std::set<std::string> packetDirs;      // of the ".QQQ" packets opened (maybe made) in the batch
  std::map<std::string, std::pair<MsgBaseType, PacketRecord>> otherBases;  // written, of kinds not kept
  std::vector<std::int32_t> dupeKeys;    // of the batch's new messages, recorded at its end
  std::set<std::int32_t> dupeKeySet;
  bool storeFailed = false;  // a message is not stored (or refused): the packet stays
  std::string lastTag;
  std::uint32_t sameTagCount = 0;
};

// Where a run cut short may have written into the target: null when no
// run was, or when the target was found to hold no more of it.
Recovery* Recovering(PacketToss& t, const std::string& key) {
  if (!t.recovering) return nullptr;
  Recovery& r = t.recovery[key];
  return r.missed ? nullptr : &r;
}

// Before the first write into a target that this run has not listed: the
// target listed in the journal (written, not synced: a kill cannot take
// back a write) with where the write goes.
void Enlist(PacketToss& t, const std::string& key, const std::function<TossTarget()>& make) {
  t.touched.insert(key);
  if (g_targets.count(key)) return;
  g_targets.emplace(key, make());
  t.journal->Write(t.batchStart, g_targets, false);
}

netaddress AreaAka(const EchoMGRrec& area) {
  const int i = area.UseAka;
  if (i >= 0 && i < static_cast<int>(std::size(Setup.Akas)) && Setup.Akas[i].zone != 0) return Setup.Akas[i];
  return Setup.Akas[0];
}

int LinkLimit() { return Setup.MaxLinksPerArea == 0 ? kMaxExports : std::min<int>(Setup.MaxLinksPerArea, kMaxExports); }

// The text split into lines at CR (a LF right after a CR belongs to the line
// end); false when a line is longer than the ceiling.
bool SplitLines(const std::string& text, std::vector<std::string_view>& lines) {
  lines.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    if (text[start] == '\n') ++start;
    if (start >= text.size()) break;
    std::size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    if (cr - start > kMaxLineLength) return false;
    lines.emplace_back(text.data() + start, cr - start);
    start = cr + 1;
  }
  return true;
}


// The stored copy's text: for a bad message its header before the first
// line that is no kludge; SEEN-BY lines kept as kludges or left out.
std::string StoredText(const std::vector<std::string_view>& lines, std::size_t first, int result,
                       const std::string& tag, const netaddress& origin, bool seenByKludges) {
  std::string header;
  if (result == trUnknownArea || result == trSecurity)
    header = "AREA: " + tag + "\rFROM: " + NetAddressToStr(origin) + "\rTYPE: " +
             (result == trUnknownArea ? "Unknown area" : "Security violation") + "\r\r";
  std::string out;
  bool headerDone = header.empty();
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!headerDone && (line.empty() || line[0] != '\x01')) {
      out += header;
      headerDone = true;
    }
    if (IsSeenByLine(line)) {
      if (!seenByKludges) continue;
      out += '\x01';
    }
    out.append(line);
    out += '\r';
  }
  if (!headerDone) out += header;
  return out;
}

// The forwarded text: its AREA line, the lines without TID and SEEN-BY, the
// merged SEEN-BY lines where the first SEEN-BY line stood (else after the
// last line) and this system on the last PATH line (a new PATH line when
// there is none).
std::string ExportText(const std::vector<std::string_view>& lines, std::size_t first, const std::string& tag,
                       const EchoMGRrec& area, const netaddress& aka, ExportList& list) {
  std::vector<std::string> body;
  body.reserve(lines.size());
  std::size_t seenByAt = std::string::npos, lastPath = std::string::npos;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with("\x01TID:")) continue;
    if (IsSeenByLine(line)) {
      ParseSeenBy(line, aka, list);
      if (seenByAt == std::string::npos) seenByAt = body.size();
      continue;
    }
    if (line.starts_with("\x01PATH:")) lastPath = body.size();
    body.emplace_back(line);
  }
  list.Add(aka, sbOwnAddress);
  for (std::size_t i = 1; i < std::size(Setup.Akas); ++i) {
    if (Setup.Akas[i].zone == 0 || !(area.SeenBys[i / 8] & (1u << (i % 8)))) continue;
    netaddress own = Setup.Akas[i];
    list.Add(own, sbOwnAddress);
  }
  const std::string self = std::to_string(aka.net.get()) + "/" + std::to_string(aka.node.get());
  std::string pathLine;
  if (lastPath != std::string::npos && body[lastPath].size() + 1 + self.size() <= 78)
    body[lastPath] += " " + self;
  else
    pathLine = "\x01PATH: " + self + "\r";
  const std::string seenBy = MergeSeenBy(list, (area.Options & kOptOnlyOwnSeenBy) != 0);
  std::string out = "AREA:" + tag + "\r";
  bool tid = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!tid && (body[i].empty() || body[i][0] != '\x01')) {
      out += TidKludge();
      tid = true;
    }
    if (i == seenByAt) out += seenBy;
    out += body[i];
    out += '\r';
    if (i == lastPath && !pathLine.empty()) {
      out += pathLine;
      pathLine.clear();
    }
  }
  if (!tid) out += TidKludge();
  if (seenByAt == std::string::npos || seenByAt >= body.size()) out += seenBy;
  out += pathLine;
  return out;
}

// The open ".QQQ" packet of the link; opened (made with the link's packet
// password when it is new) at the first forward of the run.
TPktFile* ForwardPacket(PacketToss& t, const std::string& path, const netaddress& link, const netaddress& aka) {
  auto it = g_openPackets.find(path);
  if (it != g_openPackets.end()) return it->second.get();
  FindNode(link);
  PacketRecord rec;
  InitPacketRecordFor(rec, path, aka, link, "", "", "");
  rec.PktPassword.assign(NodeFound ? CurNode->PktPassword.view() : std::string_view());
  int r = 0;
  std::string error;
  auto pkt = OpenPacketForAppend(rec, r, error);
  if (!pkt) {
    LogLine(0, LogSet::Main, '!', "Unable to open .PKT file: " + error);
    return nullptr;
  }
  // A packet made now has a name to keep before a forward into it counts:
  // its directory is synced with the batch.
  t.packetDirs.insert(p::DirPart(path));
  return g_openPackets.emplace(path, std::move(pkt)).first->second.get();
}

// Whether a run cut short wrote this copy into the packet: it is looked for
// among the packet's messages from where that run's batch began there (each
// copy after the one found before it). When it is not there, the piece of
// it that a kill amid its write left at the end of the packet is cut away.
bool ForwardWentOut(TPktFile& pkt, Recovery& r, const TPktMessage& copy, const std::string& packet) {
  const std::string bytes = PackedMessageBytes(copy);
  const std::uint64_t file = pkt.FileId();
  const std::uint64_t from =
      r.file == file ? std::max<std::uint64_t>(static_cast<std::uint64_t>(r.position), kPktHeaderSize) : kPktHeaderSize;
  std::uint64_t at = 0;
  if (pkt.FindPackedFrom(from, bytes, at)) {
    r.file = file;
    r.position = static_cast<std::int64_t>(at + bytes.size());
    return true;
  }
  r.missed = true;
  if (pkt.EndsInPieceAt(at, bytes + std::string(2, '\0'))) CheckResult(pkt.CutBackTo(at), "Write " + packet);
  return false;
}

void WriteForwards(TPktFile& pkt) {
  CheckResult(pkt.WriteQueued(), "Write " + pkt.FileName());
  Boundary(kTossStepForwardWritten);
}

// The message with the export text to every connected system that gets it,
// appended to the system's ".QQQ" packet.
bool ExportEchomailMessage(PacketToss& t, const EchoMGRrec& area, const TPktMessage& m, const std::string& text,
                           const ExportList& list) {
  const netaddress aka = AreaAka(area);
  const std::string outbound = Setup.OutboundPath.str();
  TPktMessage copy = m;
  copy.Text = text;
  copy.OrigNet = aka.net;
  copy.OrigNode = aka.node;
  copy.Cost = 0;
  copy.Attribute = FlavoursToAttr(AttrToFlavours(m.Attribute));
  bool ok = true;
  const int limit = LinkLimit();
  for (int i = 1; i <= limit; ++i) {
    const ExportEntry& e = area.Links.at(i);
    if (e.address.zone == 0) break;
    if (CompareNetAddress(e.address, t.origin) || !(e.flags & efSend)) continue;
    const std::string address = NetAddressToStr(e.address);
    if (e.flags & efPause) {
      LogLine(1, LogSet::Main, '#', "Msg  Skipping " + address + ", inactive system");
      continue;
    }
    std::uint8_t flags = 0;
    if (list.Find(e.address, flags) && (flags & sbInSeenBy)) {
      LogLine(1, LogSet::Main, '#', "Msg  Skipping " + address + ", already in seenby list");
      continue;
    }
    const std::string packet = outbound + HexLong(AddressFileCode(e.address)) + ".QQQ";
    TPktFile* pkt = ForwardPacket(t, packet, e.address, aka);
    copy.DestNet = e.address.net;
    copy.DestNode = e.address.node;
    if (!pkt) {
      ok = false;
      continue;
    }
    ++TosserCounters.Forwarded;
    const std::string key = PacketTargetKey(packet);
    if (Recovery* r = Recovering(t, key); r && ForwardWentOut(*pkt, *r, copy, packet)) continue;
    Enlist(t, key, [&] {
      TossTarget target;
      target.packet = true;
      target.name = packet;
      target.file = pkt->FileId();
      target.position = static_cast<std::int64_t>(pkt->AppendPosition());
      return target;
    });
    t.writtenPackets.insert(packet);
    // Written with the batch's other copies for the packet, or when they
    // grow large.
    if (pkt->QueueMessage(copy)) WriteForwards(*pkt);
  }
  return ok;
}

void PrepareStorePacket(PacketRecord& rec, const TPktMessage& m, const netaddress& origin, int result,
                        const EchoMGRrec* area) {
  netaddress from = origin, to = origin;
  from.net = m.OrigNet;
  from.node = m.OrigNode;
  to.net = m.DestNet;
  to.node = m.DestNode;
  InitPacketRecordFor(rec, "", from, to, m.Subject, m.ToName, m.FromName);
  rec.LocalOrigin = false;
  if (result == trUnknownArea || result == trSecurity) {
    rec.Board = Setup.BadMailArea.Board;
    rec.AreaPath.assign(Setup.BadMailArea.Path.view());
    rec.AreaTag.assign(Setup.BadMailArea.Name.view());
  } else if (area) {
    rec.Board = area->Board;
    rec.AreaPath.assign(area->MsgPath.view());
    rec.AreaTag.assign(area->MsgTag.view());
  }
  rec.Flavours = AttrToFlavours(m.Attribute);
  rec.MsgDate = FtsDateTextToFileTime(m.DateTime.view());
}

// The area tag of a message text ("" for netmail).
std::string AreaTagOf(std::string_view text) {
  const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
  return first.starts_with("AREA:") ? UpperStr(TrimCopy(std::string(first.substr(5)))) : std::string();
}

// A message beyond the tosser's ceiling is refused alone; the packet stays
// for the sysop once the others are tossed.
int RefuseMessage(PacketToss& t, const TPktMessage& m, std::string& tag) {
  tag = AreaTagOf(m.Text);
  if (tag.empty()) tag = "NETMAIL";
  const std::string id = MsgIdOfText(m.Text);
  const std::string why = m.OverCeiling ? "longer than " + std::to_string(kMaxMsgText) + " characters"
                                        : "a line longer than " + std::to_string(kMaxLineLength) + " characters";
  LogLine(4, LogSet::Main, '!',
          "Msg  Message " + (id.empty() ? std::string("without MSGID") : "MSGID " + id) + " of " + tag + " from " +
              NetAddressToStr(t.origin) + " refused: " + why);
  t.storeFailed = true;
  return trRefused;
}

vdDataBase* DupeBase() {
  if (!g_dupes) {
    const std::string name = SetupDir + "msgdupe.vdr";
    auto db = std::make_unique<vdDataBase>();
    // Held for the run, its pages kept in memory; shared (its pages read
    // again) while another program has it open.
    if (!db->OpenExclusive(name) && !db->Open(name)) {
      LogLine(4, LogSet::Main, '?', "Err  Error opening '" + name + "'");
      return nullptr;
    }
    g_dupes = std::move(db);
  }
  return g_dupes.get();
}

std::string DupeKeyOf(const TPktMessage& m) {
  std::string key = m.ToName + m.FromName + m.Subject;
  const std::string_view date = m.DateTime.view();
  key.append(date.substr(0, date.find('\0')));
  return key;
}

bool DupeKeyKnown(std::int32_t crc) {
  vdDataBase* db = DupeBase();
  return db && db->Find(crc);
}

// Writes the stored copy. In a batch that a run cut short, the message is
// first looked for in its base, from where that run's batch began there:
// found, it is not written again.
void StoreCopy(PacketToss& t, PacketRecord& rec, MsgBaseKind kind, const std::string& text, const std::string& tag) {
  const std::string path = TKeptBases::BasePath(kind, rec);
  const std::string key = BaseTargetKey(kind, path);
  if (Recovery* r = Recovering(t, key)) {
    const PostedIdentity id{MsgIdOfText(text), rec.Subject.str(), rec.FromName.str()};
    const BaseMark found = t.kept.FindPosted(kind, rec, BaseMark{r->file, r->position}, id);
    if (found.count >= 0) {
      r->file = found.file;
      r->position = found.count;
      LogLine(1, LogSet::Main, '#',
              "Msg  " + (id.msgId.empty() ? std::string("A message") : "MSGID " + id.msgId) + " of " + tag +
                  " was stored before the last toss ended");
      return;
    }
    r->missed = true;
  }
  if (TKeptBases::Keeps(kind)) {
    Enlist(t, key, [&] {
      const BaseMark mark = t.kept.Mark(kind, path);
      TossTarget target;
      target.baseType = static_cast<std::uint8_t>(kind);
      target.name = path;
      target.file = mark.file;
      target.position = mark.count;
      return target;
    });
  } else {
    t.otherBases.try_emplace(key, kind, rec);
  }
  if (!PostTextMessage(rec, text, kind != MsgBaseKind::Netmail, kind, Setup.TearLine)) {
    LogLine(4, LogSet::Main, '!', "Msg  Unable to store a message of " + tag + " from " + NetAddressToStr(t.origin));
    t.storeFailed = true;
    return;
  }
  Boundary(kTossStepStoredWritten);
}

int TossMessage(PacketToss& t, const TPktMessage& m, std::string& tag) {
  std::vector<std::string_view> lines;
  if (m.OverCeiling || !SplitLines(m.Text, lines)) return RefuseMessage(t, m, tag);
  std::size_t first = 0;
  int result = trTossed;
  MsgBaseKind kind = MsgBaseKind::Netmail;
  std::unique_ptr<EchoMGRrec> area;
  std::int32_t dupeKey = 0;
  bool keyed = false;  // its key is recorded with the batch
  if (!lines.empty() && lines[0].starts_with("AREA:")) {
    tag = UpperStr(TrimCopy(std::string(lines[0].substr(5))));
    first = 1;
    if (!FindEchoArea(tag)) {
      result = trUnknownArea;
    } else {
      area = std::make_unique<EchoMGRrec>(*CurEchoArea);
      kind = static_cast<MsgBaseKind>(area->BaseKind);
      if (!t.trusted && !MaySendInEchoArea(t.origin, area->Links, (area->Options & kOptSecurity) != 0)) {
        result = trSecurity;
      } else if (!t.trusted) {
        dupeKey = static_cast<std::int32_t>(StrCrc32(DupeKeyOf(m)));
        keyed = true;
        // A key already recorded is an earlier message's, or this one's when
        // a run cut short got past its batch's sync: either way nothing of
        // it is left to do. An older release's journal found the message it
        // was at new, and may have recorded its key since.
        const bool check = OptCheckDupes || (area->Options & kOptDupeCheck);
        const bool foundNew = t.index == t.journal->Done() && t.oldStage >= kStageChecking;
        if (check && !foundNew && (t.dupeKeySet.count(dupeKey) || DupeKeyKnown(dupeKey))) result = trDuplicate;
      }
    }
    if (result == trUnknownArea || result == trSecurity) kind = static_cast<MsgBaseKind>(Setup.BadMailArea.BaseType);
    if (result == trTossed && ((area->Options & kOptPassThrough) || kind == MsgBaseKind::Null))
      result = trPassThrough;
  } else {
    tag = "NETMAIL";
  }
  if (result == trDuplicate) return result;

  PacketRecord rec;
  PrepareStorePacket(rec, m, t.origin, result, area.get());
  if (result != trPassThrough && kind != MsgBaseKind::Null) {
    const bool badMessage = result == trUnknownArea || result == trSecurity;
    const bool seenByKludges = badMessage || (area && (area->Options & kOptSeenByKludges));
    StoreCopy(t, rec, kind, StoredText(lines, first, result, tag, t.origin, seenByKludges), tag);
  }
  if (keyed && t.dupeKeySet.insert(dupeKey).second) t.dupeKeys.push_back(dupeKey);
  if ((result == trTossed || result == trPassThrough) && area) {
    ExportList list;
    const int limit = LinkLimit();
    for (int i = 1; i <= limit; ++i) {
      const ExportEntry& e = area->Links.at(i);
      if (e.address.zone == 0) break;
      if ((e.flags & efSend) && !(e.flags & efPause)) list.Add(e.address, sbLink);
    }
    if (!ExportEchomailMessage(t, *area, m, ExportText(lines, first, tag, *area, AreaAka(*area), list), list))
      t.storeFailed = true;
  }
  return result;
}

void ShowTag(PacketToss& t, const std::string& tag, const std::string& what) {
  if (!what.empty()) {
    WriteConsole("\r  " + tag + what + "\n");
    t.lastTag.clear();
    return;
  }
  if (tag != t.lastTag) {
    if (!t.lastTag.empty()) WriteConsole("\n");
    t.lastTag = tag;
    t.sameTagCount = 0;
  }
  ++t.sameTagCount;
  WriteConsole("\r  " + tag + " (" + std::to_string(t.sameTagCount) + ")");
}

// Where the target's next post goes, now.
void UpdateMark(PacketToss& t, TossTarget& target) {
  if (target.packet) {
    if (auto it = g_openPackets.find(target.name); it != g_openPackets.end()) {
      target.file = it->second->FileId();
      target.position = static_cast<std::int64_t>(it->second->AppendPosition());
    }
    return;
  }
  const BaseMark mark = t.kept.Mark(static_cast<MsgBaseType>(target.baseType), target.name);
  if (mark.file == 0) return;
  target.file = mark.file;
  target.position = mark.count;
}

// The end of a batch: what it keeps waiting is written (the forwards, the
// JAM adds), then every base and packet it wrote is synced, all together
// (with the directory of a packet opened in it, maybe made), so that erasing the
// packet or moving the journal on cannot lose a message; then the batch's
// dupe keys are recorded, then the journal moves on past the batch (unless
// the packet is done, which the packet's erasing tells).
void EndBatch(PacketToss& t, std::uint32_t done, bool packetDone, const std::string& next) {
  for (const std::string& packet : t.writtenPackets) WriteForwards(*g_openPackets.at(packet));
  std::vector<p::File*> files = t.kept.FlushWritten();
  for (const std::string& packet : t.writtenPackets) files.push_back(&g_openPackets.at(packet)->Stream());
  std::set<std::string> dirs = t.packetDirs;
  // Where the next batch's posts go: written into the journal made for the
  // next packet, and into this one's (when it goes on) once synced.
  for (const std::string& key : t.touched) UpdateMark(t, g_targets.at(key));
  std::unique_ptr<TossJournal> made;
  p::FileInfo nextInfo;
  if (packetDone) {
    // This packet's directory: the packet done before is gone from it for
    // good, its journal may go.
    dirs.insert(t.dir);
    if (!next.empty() && p::LinkStatPath(next, nextInfo) == 0 && nextInfo.isRegular && !nextInfo.isLink) {
      made = std::make_unique<TossJournal>(next + ".tsj", nextInfo);
      if (!made->Make(g_targets)) made.reset();
    }
    if (made) files.push_back(made->Stream());
  }
  if (!files.empty() || !dirs.empty())
    CheckResult(p::SyncTogether(files, std::vector<std::string>(dirs.begin(), dirs.end())),
                "Sync what " + t.name + " wrote");
  for (const auto& [key, base] : t.otherBases)
    if (SyncPostedBase(base.first, base.second) != 0)
      LogLine(4, LogSet::Main, '!', "Msg  Unable to sync the message base " + base.second.AreaPath.str());
  if (packetDone) {
    EraseDoneJournals();
    if (made) g_next = {next, nextInfo};
  }
  Boundary(kTossStepBatchSynced);
  if (!t.dupeKeys.empty()) {
    vdDataBase* db = DupeBase();
    for (const std::int32_t key : t.dupeKeys) {
      if (db) db->Add(key);
      Boundary(kTossStepKeyRecorded);
    }
  }
  t.touched.clear();
  t.writtenPackets.clear();
  t.otherBases.clear();
  t.packetDirs.clear();
  t.dupeKeys.clear();
  t.dupeKeySet.clear();
  t.recovering = false;
  t.batchStart = done;
  if (!packetDone) t.journal->Write(done, g_targets, true);
}

void TossOnePacket(const std::string& dir, const std::string& name, bool trusted, const std::string& next);

// The packets of the directory, each tossed; their names.
std::vector<std::string> TossFilesOf(const std::string& dir, bool trusted) {
  p::DirSearch search;
  p::DirEntry e;
  std::vector<std::string> names;
  for (int r = search.First(dir + "*.*", p::faArchive, e); r == 0; r = search.Next(e)) {
    if (e.name.size() >= 3 && LowerStr(e.name.substr(e.name.size() - 3)) == "pkt") names.push_back(e.name);
  }
  search.Close();
  for (std::size_t i = 0; i < names.size(); ++i)
    TossOnePacket(dir, names[i], trusted, i + 1 < names.size() ? dir + names[i + 1] : std::string());
  FinishDoneJournals();
  return names;
}

std::vector<std::pair<std::string, bool>> InboundDirs() {
  std::vector<std::pair<std::string, bool>> dirs;
  for (const auto& [path, trusted] : {std::pair{Setup.InboundPath.str(), false}, {Setup.SecondInboundPath.str(), true}}) {
    if (TrimCopy(path).empty()) continue;
    std::string d = TrimCopy(path);
    AddTrailingSeparator(d, '/');
    dirs.emplace_back(d, trusted);
  }
  return dirs;
}

// A packet that the toss left in a bundle's directory: one refused there
// (".ukn", ".pwd", ".dst", ".bad", maybe with a number added) or one it
// could not toss (".pkt").
bool IsLeftPacket(const std::string& name) {
  std::string n = LowerStr(name);
  const std::size_t dot = n.rfind('.');
  if (dot != std::string::npos && dot + 1 < n.size() && n.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    n.resize(dot);
  if (n.size() < 4) return false;
  const std::string ext = n.substr(n.size() - 4);
  return ext == ".pkt" || ext == ".ukn" || ext == ".pwd" || ext == ".dst" || ext == ".bad";
}

// The packets left in a bundle's directory go back beside the bundle, under
// a name that is free there. Other members of the bundle are dropped with
// the directory.
void KeepLeftPackets(const std::string& work, const std::string& dir) {
  std::vector<std::string> names;
  p::ListDirectory(work, names);
  for (const std::string& name : names) {
    if (!IsBareFileName(name) || !IsLeftPacket(name) || !p::IsRegularFile(work + "/" + name)) continue;
    for (int n = 0; n <= kMaxRenameSuffix; ++n) {
      const std::string target = n == 0 ? name : name + "." + std::to_string(n);
      p::FileInfo info;
      p::LinkStatPath(dir + target, info);
      if (info.exists) continue;
      if (p::RenameNoReplace(work + "/" + name, dir + target) == 0 ||
          p::CopyFileData(work + "/" + name, dir + target, false) == 0) {
        LogLine(4, LogSet::Main, '!', "Msg  Refused packet of a bundle kept as " + dir + target);
        break;
      }
    }
  }
}

// The bundle's private directory in the toss's work directory: named after
// the inbound, the bundle and its identity, so that a run killed while it
// tossed there is followed by one that goes on with the same bundle, and
// never with another that took its name.
std::string BundleWorkName(bool trusted, const std::string& name, const p::FileInfo& info) {
  return std::string(trusted ? "2-" : "1-") + name + "-" + std::to_string(info.inode) + "-" +
         std::to_string(info.size) + "-" + std::to_string(info.mtimeNs);
}

std::string g_tossWork;  // the toss's work directory while it runs, with "/"

std::string TossWorkDir() { return g_tossWork.empty() ? WorkFilesDir() : g_tossWork; }

// A bundle taken from outside: a regular file, no link.
bool IsRegularBundle(const std::string& path, p::FileInfo& info) {
  if (p::LinkStatPath(path, info) == 0 && info.exists && info.isRegular && !info.isLink) return true;
  if (info.exists) LogLine(4, LogSet::Main, '!', "Msg  ArcMail package " + path + " is no regular file, not unpacked");
  return false;
}

// Unpacks the bundle into work (first under a ".part" name, so that only a
// whole unpack takes the directory's name). A bundle that does not unpack
// stays, logged.
bool UnpackBundle(const std::string& bundle, const std::string& work) {
  const std::string part = work + ".part";
  RemoveDirTree(part);
  if (p::MakeDir(part, 0700) != 0) {
    LogLine(4, LogSet::Main, '!', "Msg  Unable to make a directory to unpack " + bundle);
    return false;
  }
  // Bounded as every archive from elsewhere: a bomb is refused and stays.
  UnpackOutcome outcome;
  if (!UnpackArchive(GetArchiveType(bundle), bundle, "*.*", part, true, true, ArchiveUnpackBound(bundle), &outcome)) {
    std::string line = "Msg  ArcMail package " + bundle + " kept: ";
    if (outcome.overBound) {
      line += "it unpacks past its bound";
    } else if (!outcome.ran) {
      line += "no unpacker ran";
    } else {
      line += "unpacker exit code " + std::to_string(outcome.exitCode) + ", members:";
      for (const std::string& m : outcome.members) line += " " + m;
      if (outcome.members.empty()) line += " none";
    }
    LogLine(4, LogSet::Main, '!', line);
    RemoveDirTree(part);
    return false;
  }
  if (p::RenameNoReplace(part, work) != 0 || p::SyncDirectoryOf(work) != 0) {
    LogLine(4, LogSet::Main, '!', "Msg  Unable to make a directory to unpack " + bundle);
    RemoveDirTree(part);
    return false;
  }
  return true;
}

// Journals whose packet is gone (a run killed after the packet was done).
void RemoveOrphanJournals(const std::string& dir) {
  std::vector<std::string> names;
  p::ListDirectory(dir, names);
  for (const std::string& name : names) {
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".tsj") != 0) continue;
    p::FileInfo packet;
    p::LinkStatPath(dir + name.substr(0, name.size() - 4), packet);
    if (!packet.exists && p::IsRegularFile(dir + name)) EraseFile(dir + name);
  }
}

// What a killed toss left, removed before anything is tossed: its work
// files, the directories of bundles that are gone (or only half unpacked),
// and journals without their packet.
void ClearTossLeftovers(const std::string& work) {
  std::set<std::string> going;  // the directories of bundles still there
  for (const auto& [dir, trusted] : InboundDirs()) {
    RemoveOrphanJournals(dir);
    std::vector<std::string> names;
    p::ListDirectory(dir, names);
    for (const std::string& name : names) {
      p::FileInfo info;
      if (IsArcMailName(name) && p::LinkStatPath(dir + name, info) == 0 && info.isRegular && !info.isLink)
        going.insert(BundleWorkName(trusted, name, info));
    }
  }
  std::vector<std::string> names;
  p::ListDirectory(work, names);
  for (const std::string& name : names) {
    const std::string path = work + name;
    p::FileInfo info;
    if (p::LinkStatPath(path, info) != 0) continue;
    if (going.count(name) && info.isDir && !info.isLink)
      RemoveOrphanJournals(path + "/");
    else if (info.isDir && !info.isLink)
      RemoveDirTree(path);
    else
      EraseFile(path);
  }
}

}  // namespace

bool IsArcMailName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  for (const char* mask : {"*.MO?", "*.TU?", "*.WE?", "*.TH?", "*.FR?", "*.SA?", "*.SU?"})
    if (WildcardMatch(mask, UpperStr(std::string(name)))) return true;
  return false;
}

namespace {

bool MaySendInEchoArea(const netaddress& address, const ExportArray& links, bool check) {
  if (!check) return true;
  for (int i = 1; i <= kMaxExports; ++i) {
    const ExportEntry& e = links.at(i);
    if (e.address.zone == 0) break;
    if (CompareNetAddress(e.address, address)) return (e.flags & efReceive) != 0;
  }
  return false;
}

}  // namespace

bool IsDupeMessage(std::string_view key, bool check) {
  vdDataBase* db = DupeBase();
  if (!db) return false;
  const auto crc = static_cast<std::int32_t>(StrCrc32(key));
  if (!db->Find(crc)) {
    db->Add(crc);
    return false;
  }
  return check;
}

std::string PacketProductName(std::uint16_t code) {
  p::File f;
  const std::string name = ResolveFileName(SetupDir + "FTSCPROD.VDR");
  if (f.OpenRegular(name, {p::Access::Read, p::Share::DenyNone}) != 0) return "Unknown";
  char record[31];
  std::size_t got = 0;
  if (f.ReadAt(static_cast<std::uint64_t>(code) * 31, record, sizeof record, &got) != 0 || got != sizeof record)
    return "Unknown";
  std::size_t n = 1;
  while (n < sizeof record && record[n] != 0) ++n;
  if (n == 1) return "Unknown";
  return std::string(record + 1, n - 1);
}

namespace {

// Tosses the packet; next is the packet to be tossed after it, whose
// journal this one makes with its last sync ("" for none).
void TossOnePacket(const std::string& dir, const std::string& name, bool trusted, const std::string& next) {
  const std::string path = dir + name;
  // The journal that the packet before made for this one goes again when
  // this one is not tossed.
  struct MadeJournal {
    std::string path;
    ~MadeJournal() {
      p::FileInfo info;
      if (!path.empty() && p::LinkStatPath(path, info) == 0 && info.isRegular) EraseFile(path);
    }
  } made;
  NextPacket expected;
  std::swap(expected, g_next);
  if (expected.path == path) made.path = path + ".tsj";
  std::array<std::uint8_t, kPktHeaderSize> header{};
  std::uint64_t fileSize = 0;
  {
    // A packet from outside is a regular file, and the one opened is the
    // one looked at.
    p::FileInfo named, opened;
    if (p::LinkStatPath(path, named) != 0 || !named.exists) return;
    p::File f;
    if (named.isLink || !named.isRegular || f.OpenRegular(path, {p::Access::Read, p::Share::DenyWrite}) != 0 ||
        p::StatOpenFile(f, opened) != 0 || !p::SameFile(named, opened)) {
      if (named.isLink || !named.isRegular)
        LogLine(4, LogSet::Main, '!', "Msg  Packet " + path + " is no regular file, not tossed");
      return;
    }
    std::size_t got = 0;
    f.Size(fileSize);
    if (f.ReadAt(0, header.data(), header.size(), &got) != 0 || got < header.size()) {
      f.Close();
      LogLine(4, LogSet::Main, '!', "Pkt file corrupt");
      RenamePacket(dir, name, "bad");
      return;
    }
  }
  const PacketHeaderView h = ReadHeaderView(header.data());
  LogLine(4, LogSet::Main, '#',
          "Tossing " + name + " from " + NetAddressToStr(h.origin) + " to " + NetAddressToStr(h.dest));
  std::string info = " \xEF\xBF\xBD\xEF\xBF\xBD(" + PacketProductName(h.product);
  if (h.plus) info += " " + std::to_string(h.major) + "." + std::to_string(h.minor);
  info += std::string(") ") + (h.plus ? "(type 2+) (" : "(type 2) (") + std::to_string(fileSize / 1024) + "kb, " +
          std::to_string(h.day) + "-" + (h.month < 12 ? ShortMonthName(h.month + 1) : "???") + "-" +
          std::to_string(h.year) + " " + Two(h.hour) + ":" + Two(h.minute) + ":" + Two(h.second) + ")";
  LogLine(4, LogSet::Main, '#', info);

  if (!trusted) {
    FindNode(h.origin);
    const bool known = NodeFound;
    const std::string nodePassword = known ? CurNode->PktPassword.str() : std::string();
    bool forUs = false;
    for (std::size_t i = 0; i < std::size(Setup.Akas); ++i)
      if (Setup.Akas[i].zone != 0 && CompareNetAddress(Setup.Akas[i], h.dest)) forUs = true;
    const bool passwordOk = nodePassword.empty() || SameTextNoCase(h.password, TrimCopy(nodePassword));
    std::string ext;
    if (!known) {
      LogLine(4, LogSet::Main, '!', "Msg  Unknown system, not processing packet file");
      ext = "ukn";
    } else if (!passwordOk) {
      LogLine(4, LogSet::Main, '!',
              "Msg  Incorrect packet password " + MaskedPassword() + " from " + NetAddressToStr(h.origin));
      ext = "pwd";
    } else if (!forUs) {
      LogLine(4, LogSet::Main, '!', "Msg  Packet not for us, but for " + NetAddressToStr(h.dest));
      ext = "dst";
    }
    if (!ext.empty()) {
      RenamePacket(dir, name, ext);
      return;
    }
    if (nodePassword.empty() && !h.password.empty())
      LogLine(4, LogSet::Main, '?',
              "Msg  Unexpected packet password " + MaskedPassword() + " from " + NetAddressToStr(h.origin));
  }

  int r = 0;
  std::string error;
  auto pkt = TPktFile::OpenReadOnly(path, r, error);
  if (!pkt) return;
  pkt->PassOverlongTexts();
  p::FileInfo identity;
  p::StatPath(path, identity);
  TossJournal journal(path + ".tsj", identity);
  journal.Load();
  // Made by the packet before, for this very packet: nothing is done yet.
  const bool fresh = !made.path.empty() && SameIdentity(expected.identity, identity);
  made.path.clear();
  PacketToss t;
  t.dir = dir;
  t.name = name;
  t.trusted = trusted;
  t.origin = h.origin;
  t.dest = h.dest;
  t.journal = &journal;
  t.batchStart = journal.Done();
  t.oldStage = journal.OldStage();
  if (fresh) {
    // Its journal stands, synced with the packet before.
  } else if (journal.Loaded()) {
    // A run was cut short amid the batch from Done() on: what it wrote is
    // looked for from where it listed its targets (a target it did not
    // list from its start). The journal keeps those places until the batch
    // is done, should this run be cut short as well.
    t.recovering = true;
    for (const TossTarget& target : journal.Targets()) {
      const std::string key = KeyOf(target);
      t.recovery[key] = Recovery{target.file, target.position, false};
      g_targets[key] = target;
    }
  } else {
    // There before the first message is stored: a rerun must know that one
    // may be.
    journal.Write(0, g_targets, true);
  }
  WriteConsole("  ");
  bool corrupt = false;
  std::uint32_t inBatch = 0;
  TPktMessage m;
  for (;; ++t.index) {
    if (!pkt->ReadMessage(m)) {
      corrupt = !pkt->ReadError().empty();
      break;
    }
    if (t.index < journal.Done()) continue;
    std::string tag;
    const int result = TossMessage(t, m, tag);
    switch (result) {
      case trTossed:
      case trPassThrough: ++TosserCounters.Tossed; ShowTag(t, tag, ""); break;
      case trUnknownArea:
        ++TosserCounters.UnknownAreas;
        ShowTag(t, tag, "  Unknown echomail area");
        {
          // The console has just shown the tag; the log gets the line alone.
          const bool echo = LogEcho;
          LogEcho = false;
          LogLine(4, LogSet::Main, '!', "Msg  Unknown echomail conf '" + tag + "' from " + NetAddressToStr(t.origin));
          LogEcho = echo;
        }
        break;
      case trDuplicate: ++TosserCounters.Duplicates; ShowTag(t, tag, "  Duplicate"); break;
      case trSecurity: ++TosserCounters.Security; ShowTag(t, tag, "  Security violation"); break;
      case trRefused: ShowTag(t, tag, "  Refused"); break;
      default:
        ++TosserCounters.UnknownAreas;
        ShowTag(t, tag, "  Unknown error : " + std::to_string(result) + "  ");
        corrupt = true;
        break;
    }
    if (corrupt) break;
    if (++inBatch == kBatchMessages) {
      EndBatch(t, t.index + 1, false, {});
      inBatch = 0;
    }
  }
  if (!t.lastTag.empty()) WriteConsole("\n");
  pkt.reset();
  EndBatch(t, t.index, true, next);
  t.kept.Close();  // its locks dropped: a reader waits no longer
  if (corrupt || t.storeFailed) {
    // A message that could not be stored stays in its packet for the sysop.
    LogLine(4, LogSet::Main, '!', corrupt ? "Msg  Pkt file corrupt" : "Msg  Pkt file kept: a message was not stored");
    RenamePacket(dir, name, "bad");
  } else {
    EraseFile(path);
  }
  Boundary(kTossStepPacketDone);
  // Erased once the directory is synced (with the next packet's sync, or
  // at the end of the directory).
  journal.Close();
  g_doneJournals.push_back(journal.Path());
}

// "*.pkt" of the inbound, then of the second inbound (trusted).
void TossPackets() {
  WriteConsole("Processing PKT files\n");
  for (const auto& [dir, trusted] : InboundDirs()) TossFilesOf(dir, trusted);
}

// The bundles of both inbounds, each unpacked and its packets tossed.
void UnpackArcMail() {
  WriteConsole("Processing ArcMail packages\n");
  for (const auto& [dir, trusted] : InboundDirs()) {
    p::DirSearch search;
    p::DirEntry e;
    std::vector<std::string> bundles;
    for (int r = search.First(dir + "*.*", p::faArchive, e); r == 0; r = search.Next(e))
      if (IsArcMailName(e.name) && IsBareFileName(e.name)) bundles.push_back(e.name);
    search.Close();
    for (const std::string& name : bundles) {
      const std::string bundle = dir + name;
      p::FileInfo info;
      if (!IsRegularBundle(bundle, info)) continue;
      const std::string work = TossWorkDir() + BundleWorkName(trusted, name, info);
      if (p::IsDirectory(work)) {
        LogLine(1, LogSet::Main, '#', "Going on with ArcMail package: " + bundle);
      } else {
        LogLine(1, LogSet::Main, '#', "Unpacking ArcMail package: " + bundle);
        if (!UnpackBundle(bundle, work)) continue;
      }
      Boundary(kTossStepBundleUnpacked);
      TossFilesOf(work + "/", trusted);
      KeepLeftPackets(work, dir);
      EraseFile(bundle);
      p::SyncDirectoryOf(bundle);
      Boundary(kTossStepBundleErased);
      RemoveDirTree(work);
    }
  }
}

}  // namespace

std::set<std::uint64_t> PacketsWithForwardUnderWay() {
  std::vector<std::string> dirs;
  for (const auto& [dir, trusted] : InboundDirs()) dirs.push_back(dir);
  const std::string work = WorkFilesDir() + "toss.wrk/";
  std::vector<std::string> names;
  p::ListDirectory(work, names);
  for (const std::string& name : names)
    if (p::IsDirectory(work + name)) dirs.push_back(work + name + "/");
  std::set<std::uint64_t> packets;
  for (const std::string& dir : dirs) {
    p::ListDirectory(dir, names);
    for (const std::string& name : names) {
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".tsj") != 0) continue;
      // Without its packet, its toss got past the packet's last sync.
      p::FileInfo packet;
      if (p::LinkStatPath(dir + name.substr(0, name.size() - 4), packet) != 0 || !packet.exists) continue;
      for (const std::uint64_t file : TossJournal::PacketFiles(dir + name))
        if (file != 0) packets.insert(file);
    }
  }
  return packets;
}

void TossEchomail() {
  if (!CurEchoArea || !CurNode) AllocRecordBuffers();
  p::File lock;
  if (lock.Create(SetupDir + "tosser.lck", true, 0600) != 0) {
    LogLine(4, LogSet::Main, '!', "Msg  Echomail is being tossed by another run, nothing tossed");
    return;
  }
  // Everything in it is removed at the start: it must be a directory of
  // ours, never a link to somewhere else.
  const std::string name = WorkFilesDir() + "toss.wrk";
  const std::string work = name + "/";
  p::FileInfo info;
  if (p::LinkStatPath(name, info) != 0 || !info.exists) p::MakeDir(name, 0700);
  if (p::LinkStatPath(name, info) != 0 || !info.isDir || info.isLink) {
    LogLine(4, LogSet::Main, '!', "Msg  Unable to make the toss's work directory " + name + ", nothing tossed");
    return;
  }
  ClearTossLeftovers(work);
  g_tossWork = work;
  try {
    const ScopedWorkFilesDir scope(work);
    TossPackets();
    UnpackArcMail();
  } catch (...) {
    g_tossWork.clear();
    CloseTosserFiles();
    throw;
  }
  g_tossWork.clear();
  CloseTosserFiles();
  p::RemoveDir(name);  // when nothing is left in it
}

void CloseTosserFiles() {
  g_kept.reset();
  g_openPackets.clear();
  g_targets.clear();
  g_next = {};
  g_doneJournals.clear();  // a run cut short: the next one removes them
  if (g_dupes) g_dupes->Close();
  g_dupes.reset();
}

void SetTossStepHookForTests(std::function<void(int stage)> hook) { g_stepHook = std::move(hook); }

void ResetTosserForTests() {
  CloseTosserFiles();
  g_tossWork.clear();
  TosserCounters = {};
  g_stepHook = nullptr;
}

}  // namespace veldra
