#include "robots/tosser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/wildcard.h"
#include "foundation/work_files.h"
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
// The key's CRC-32 in "msgdupe.vdr": recorded when new; a duplicate when it
// was there and check is set.
bool IsDupeMessage(std::string_view key, bool check);
// Tosses one packet: checked, its messages distributed, then erased, or
// renamed ".ukn", ".pwd", ".dst" or ".bad" (never over another file).
void TossPacket(const std::string& dir, const std::string& name, bool trusted);

// A longer line makes the message corrupt: lines are never cut.
constexpr std::size_t kMaxLineLength = 64 * 1024;
constexpr int kMaxRenameSuffix = 999;
constexpr std::uint16_t kOptDupeCheck = 2, kOptOnlyOwnSeenBy = 4, kOptSeenByKludges = 8, kOptSecurity = 16,
                        kOptPassThrough = 32;

// Journal stages of the current message. Before kStageStored its stored
// copy may be under way, so a rerun looks it up in the base by MSGID before
// it stores it; kStageChecking (found new, no duplicate) is written by
// older releases only. kStageStored: the stored copy is written and synced
// (or there is none to write), and the duplicate key is recorded after it.
// kStageFirstLink + i - 1: forwarded to the area's link i, its packet
// synced. A forward under way is recorded beside the stage with where the
// message goes in the link's packet, so that a rerun can tell whether it
// went out.
constexpr std::uint32_t kStageNone = 0, kStageChecking = 1, kStageStored = 2, kStageFirstLink = 3;

std::unique_ptr<vdDataBase> g_dupes;
// The ".QQQ" packets written to in this run, open (and locked) until its end.
std::map<std::string, std::unique_ptr<TPktFile>> g_openPackets;
std::function<void(int)> g_stepHook;

void Boundary(int step) {
  if (g_stepHook) g_stepHook(step);
}

std::uint16_t Word(const std::uint8_t* h, std::size_t at) {
  return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8));
}

bool SameAddress(const netaddress& a, const netaddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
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
// "<packet>.tsj": the progress (two 32-bit words: messages done, the stage
// of the current one), the identity of the packet it belongs to (size,
// inode, modification time: three 64-bit words), then the forward under
// way (the link's number as a 32-bit word, 0 for none, 4 bytes reserved,
// the 64-bit position in the link's ".QQQ" where the message goes and that
// packet's inode), all little-endian. A journal of another file of the same name (a new
// packet that took the name of one whose journal a killed run left) is not
// taken. Journals of 32 bytes (without the forward) are read as well.
class TossJournal {
 public:
  TossJournal(std::string path, const p::FileInfo& packet)
      : path_(std::move(path)), identity_{packet.size, packet.inode, static_cast<std::uint64_t>(packet.mtime)} {}
  // The progress of an earlier run on this packet that was cut short.
  void Load() {
    std::string data;
    if (p::ReadWholeFile(path_, data) != 0 || data.size() < kOldSize) return;
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
    for (int i = 0; i < 3; ++i)
      if (Get(b + 8 + 8 * i, 8) != identity_[i]) return;
    done_ = static_cast<std::uint32_t>(Get(b, 4));
    stage_ = static_cast<std::uint32_t>(Get(b + 4, 4));
    if (data.size() >= kSize) {
      pendingLink_ = static_cast<std::uint32_t>(Get(b + 32, 4));
      pendingAt_ = Get(b + 40, 8);
      pendingFile_ = Get(b + 48, 8);
    }
    loaded_ = true;
  }
  bool Loaded() const { return loaded_; }
  // The inode of the packet that the journal's forward under way goes
  // into; 0 for none.
  static std::uint64_t ForwardUnderWay(const std::string& path) {
    std::string data;
    if (p::ReadWholeFile(path, data) != 0 || data.size() < kSize) return 0;
    const auto* b = reinterpret_cast<const std::uint8_t*>(data.data());
    return Get(b + 32, 4) != 0 ? Get(b + 48, 8) : 0;
  }
  std::uint32_t Done() const { return done_; }
  std::uint32_t Stage() const { return stage_; }
  std::uint32_t PendingLink() const { return pendingLink_; }
  std::uint64_t PendingAt() const { return pendingAt_; }
  std::uint64_t PendingFile() const { return pendingFile_; }
  // Records the progress before the step after it begins, so a killed run
  // leaves it behind every step it took; synced (when asked) so that a
  // power loss does not take it back behind a step already on the disk.
  void Record(std::uint32_t done, std::uint32_t stage, bool sync = true) { Write(done, stage, 0, 0, 0, sync); }
  // The message is about to go to the link at that position of its packet.
  void RecordForward(std::uint32_t done, std::uint32_t stage, std::uint32_t link, std::uint64_t at,
                     std::uint64_t file) {
    Write(done, stage, link, at, file, true);
  }
  void Erase() {
    file_.Close();
    p::FileInfo info;
    if (p::LinkStatPath(path_, info) == 0 && info.exists) EraseFile(path_);
  }

 private:
  static constexpr std::size_t kOldSize = 32, kSize = 56;
  static std::uint64_t Get(const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
  }
  static void Put(std::uint8_t* b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) b[i] = static_cast<std::uint8_t>(v & 0xFF);
  }
  void Write(std::uint32_t done, std::uint32_t stage, std::uint32_t link, std::uint64_t at, std::uint64_t file,
             bool sync) {
    done_ = done;
    stage_ = stage;
    if (!file_.IsOpen()) {
      const bool opened = file_.OpenRegular(path_, {p::Access::ReadWrite, p::Share::DenyWrite}) == 0;
      if (!opened && (file_.CreateNew(path_, 0600) != 0 || p::SyncDirectoryOf(path_) != 0)) {
        Failed();
        return;
      }
    }
    std::uint8_t bytes[kSize] = {};
    Put(bytes, done, 4);
    Put(bytes + 4, stage, 4);
    for (int i = 0; i < 3; ++i) Put(bytes + 8 + 8 * i, identity_[i], 8);
    Put(bytes + 32, link, 4);
    Put(bytes + 40, at, 8);
    Put(bytes + 48, file, 8);
    if (file_.WriteAt(0, bytes, sizeof bytes) != 0 || (sync && file_.Sync() != 0)) Failed();
    Boundary(static_cast<int>(stage));
  }
  void Failed() {
    if (!failed_) LogLine(4, LogSet::Main, '!', "Msg  Unable to write toss journal " + path_);
    failed_ = true;
  }
  std::string path_;
  std::uint64_t identity_[3];
  p::File file_;
  std::uint32_t done_ = 0, stage_ = 0, pendingLink_ = 0;
  std::uint64_t pendingAt_ = 0, pendingFile_ = 0;
  bool loaded_ = false, failed_ = false;
};

// ---- One packet ----
struct PacketToss {
  std::string dir, name;
  bool trusted = false;
  netaddress origin{}, dest{};
  TossJournal* journal = nullptr;
  std::uint32_t index = 0;
  bool resumed = false;  // the current message is the one a killed run was at
  std::set<std::string> writtenPackets;  // ".QQQ" packets appended to
  bool storeFailed = false;  // a message is not stored (or refused): the packet stays
  std::string lastTag;
  std::uint32_t sameTagCount = 0;
};

void Step(PacketToss& t, std::uint32_t stage) { t.journal->Record(t.index, stage); }

netaddress AreaAka(const EchoMGRrec& area) {
  const int i = area.UseAka;
  if (i >= 0 && i < 41 && Setup.Akas[i].zone != 0) return Setup.Akas[i];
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

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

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
    if (StartsWith(line, "\x01TID:")) continue;
    if (IsSeenByLine(line)) {
      ParseSeenBy(line, aka, list);
      if (seenByAt == std::string::npos) seenByAt = body.size();
      continue;
    }
    if (StartsWith(line, "\x01PATH:")) lastPath = body.size();
    body.emplace_back(line);
  }
  list.Add(aka, sbOwnAddress);
  for (int i = 1; i < 41; ++i) {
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

// A new work file holding text; false when it could not be written.
bool WriteWorkFile(TextFile& work, const std::string& text) {
  OpenMsgWorkFile(work);
  if (work.name.empty()) return false;
  if (work.Write(text) != 0) {
    LogLine(0, LogSet::Main, '!', "Unable to write message work file " + work.name);
    EraseMsgWorkFile(work);
    return false;
  }
  return true;
}

TPktFile* ForwardPacket(const PacketRecord& rec) {
  const std::string path = rec.AreaPath.str();
  auto it = g_openPackets.find(path);
  if (it != g_openPackets.end()) return it->second.get();
  int r = 0;
  std::string error;
  auto pkt = OpenPacketForAppend(rec, r, error);
  if (!pkt) {
    LogLine(0, LogSet::Main, '!', "Unable to open .PKT file: " + error);
    return nullptr;
  }
  // A packet made now has a name to keep before a forward into it counts.
  CheckResult(p::SyncDirectoryOf(path), "Sync " + p::DirPart(path));
  return g_openPackets.emplace(path, std::move(pkt)).first->second.get();
}

// The message with the export text to every connected system that gets it,
// appended to the system's ".QQQ" packet.
bool ExportEchomailMessage(PacketToss& t, const EchoMGRrec& area, const TPktMessage& m, const std::string& text,
                           const ExportList& list, std::uint32_t resumeStage) {
  const netaddress aka = AreaAka(area);
  const std::string outbound = Setup.OutboundPath.str();
  PacketRecord rec;
  InitPacketRecord(rec, aka, aka, "", "", "");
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
    if (SameAddress(e.address, t.origin) || !(e.flags & efSend)) continue;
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
    const std::uint32_t stage = kStageFirstLink + static_cast<std::uint32_t>(i - 1);
    if (stage <= resumeStage) continue;
    const bool pending = t.resumed && t.journal->PendingLink() == static_cast<std::uint32_t>(i);
    FindNode(e.address);
    rec.DestZone = e.address.zone;
    rec.DestNet = e.address.net;
    rec.DestNode = e.address.node;
    rec.DestPoint = e.address.point;
    rec.PktPassword.assign(NodeFound ? CurNode->PktPassword.view() : std::string_view());
    const std::string packet = outbound + HexLong(AddressFileCode(e.address)) + ".QQQ";
    rec.AreaPath.assign(packet);
    TPktFile* pkt = ForwardPacket(rec);
    copy.DestNet = e.address.net;
    copy.DestNode = e.address.node;
    if (!pkt) {
      ok = false;
      continue;
    }
    t.writtenPackets.insert(packet);
    ++TosserCounters.Forwarded;
    // A forward that a killed run recorded as under way went out when the
    // packet holds the message where it was to go; the piece of it that a
    // kill amid the write left there is cut away.
    if (pending && pkt->FileId() == t.journal->PendingFile()) {
      const std::uint64_t at = t.journal->PendingAt();
      const std::string bytes = PackedMessageBytes(copy);
      if (pkt->HoldsAt(at, bytes)) {
        resumeStage = stage;
        continue;
      }
      if (pkt->EndsInPieceAt(at, bytes + std::string(2, '\0'))) CheckResult(pkt->CutBackTo(at), "Write " + packet);
    }
    t.journal->RecordForward(t.index, resumeStage, static_cast<std::uint32_t>(i), pkt->AppendPosition(),
                             pkt->FileId());
    CheckResult(pkt->AppendMessage(copy), "Write " + packet);
    Boundary(kTossStepForwardWritten);
    // Recorded at once, the packet synced after: a kill between the append
    // and this record is told by the packet's bytes, unless the packer took
    // the packet meanwhile, so that gap is kept short.
    t.journal->Record(t.index, stage, false);
    CheckResult(pkt->Sync(), "Sync " + packet);
    resumeStage = stage;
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
  InitPacketRecord(rec, from, to, m.Subject, m.ToName, m.FromName);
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
  return StartsWith(first, "AREA:") ? UpperStr(TrimCopy(std::string(first.substr(5)))) : std::string();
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
    if (!db->Open(name)) {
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

bool DupeKeyKnown(const std::string& key) {
  vdDataBase* db = DupeBase();
  return db && db->Find(static_cast<std::int32_t>(StrCrc32(key)));
}

// Writes the stored copy and syncs its base. A message the journal left
// under way may be in the base already: then it is not written again.
void StoreCopy(PacketToss& t, const PacketRecord& rec, MsgBaseKind kind, const std::string& text, bool resumed,
               const std::string& tag) {
  if (resumed) {
    const std::string id = MsgIdOfText(text);
    if (BaseHoldsMsgId(kind, rec, id)) {
      LogLine(1, LogSet::Main, '#', "Msg  MSGID " + id + " of " + tag + " was stored before the last toss ended");
      return;
    }
  }
  TextFile work;
  PacketRecord storeRec = rec;
  if (!WriteWorkFile(work, text) ||
      !PostMessage(storeRec, work, kind != MsgBaseKind::Netmail, kind, false, -2, true, Setup.TearLine)) {
    LogLine(4, LogSet::Main, '!', "Msg  Unable to store a message of " + tag + " from " + NetAddressToStr(t.origin));
    t.storeFailed = true;
  } else {
    Boundary(kTossStepStoredWritten);
    if (SyncPostedBase(kind, storeRec) != 0)
      LogLine(4, LogSet::Main, '!', "Msg  Unable to sync the message base of " + tag);
  }
  if (work.IsOpen() || !work.name.empty()) EraseMsgWorkFile(work);
}

int TossMessage(PacketToss& t, const TPktMessage& m, std::uint32_t resumeStage, std::string& tag) {
  std::vector<std::string_view> lines;
  if (m.OverCeiling || !SplitLines(m.Text, lines)) return RefuseMessage(t, m, tag);
  std::size_t first = 0;
  int result = trTossed;
  MsgBaseKind kind = MsgBaseKind::Netmail;
  std::unique_ptr<EchoMGRrec> area;
  std::string dupeKey;  // recorded once the stored copy is done
  if (!lines.empty() && StartsWith(lines[0], "AREA:")) {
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
        dupeKey = DupeKeyOf(m);
        // Past this check the journal knows the message was new: by now
        // its key may be recorded, by this very message.
        const bool check = OptCheckDupes || (area->Options & kOptDupeCheck);
        if (resumeStage < kStageChecking && check && DupeKeyKnown(dupeKey)) result = trDuplicate;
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
  if (resumeStage < kStageStored) {
    if (result != trPassThrough && kind != MsgBaseKind::Null) {
      const bool badMessage = result == trUnknownArea || result == trSecurity;
      const bool seenByKludges = badMessage || (area && (area->Options & kOptSeenByKludges));
      StoreCopy(t, rec, kind, StoredText(lines, first, result, tag, t.origin, seenByKludges), t.resumed, tag);
    }
    Step(t, kStageStored);
    resumeStage = kStageStored;
  }
  if (!dupeKey.empty()) IsDupeMessage(dupeKey, false);  // recorded when new
  if ((result == trTossed || result == trPassThrough) && area) {
    ExportList list;
    const int limit = LinkLimit();
    for (int i = 1; i <= limit; ++i) {
      const ExportEntry& e = area->Links.at(i);
      if (e.address.zone == 0) break;
      if ((e.flags & efSend) && !(e.flags & efPause)) list.Add(e.address, sbLink);
    }
    if (!ExportEchomailMessage(t, *area, m, ExportText(lines, first, tag, *area, AreaAka(*area), list), list,
                               resumeStage))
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

// Syncs what the toss wrote, so that erasing the packet cannot lose it.
// Each stored copy and forward was synced as it was made; this is what
// remains: the packets once more, cheaply, and their directory.
void SyncWritten(const PacketToss& t) {
  for (const std::string& packet : t.writtenPackets) {
    p::File f;
    if (f.OpenRegular(packet, {p::Access::Read, p::Share::DenyNone}) == 0) f.Sync();
  }
  if (!t.writtenPackets.empty()) p::SyncDirectoryOf(*t.writtenPackets.begin());
}

// The packets of the directory, each tossed; their names.
std::vector<std::string> TossFilesOf(const std::string& dir, bool trusted) {
  p::DirSearch search;
  p::DirEntry e;
  std::vector<std::string> names;
  for (int r = search.First(dir + "*.*", p::faArchive, e); r == 0; r = search.Next(e)) {
    if (e.name.size() >= 3 && LowerStr(e.name.substr(e.name.size() - 3)) == "pkt") names.push_back(e.name);
  }
  search.Close();
  for (const std::string& name : names) TossPacket(dir, name, trusted);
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
    if (SameAddress(e.address, address)) return (e.flags & efReceive) != 0;
  }
  return false;
}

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

}  // namespace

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

void TossPacket(const std::string& dir, const std::string& name, bool trusted) {
  const std::string path = dir + name;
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
    for (int i = 0; i < 41; ++i)
      if (Setup.Akas[i].zone != 0 && SameAddress(Setup.Akas[i], h.dest)) forUs = true;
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
  // There before the first message is stored: a rerun must know that one
  // may be.
  if (!journal.Loaded()) journal.Record(0, kStageNone);
  PacketToss t;
  t.dir = dir;
  t.name = name;
  t.trusted = trusted;
  t.origin = h.origin;
  t.dest = h.dest;
  t.journal = &journal;
  WriteConsole("  ");
  bool corrupt = false;
  TPktMessage m;
  for (;; ++t.index) {
    if (!pkt->ReadMessage(m)) {
      corrupt = !pkt->ReadError().empty();
      break;
    }
    if (t.index < journal.Done()) continue;
    t.resumed = journal.Loaded() && t.index == journal.Done();
    const std::uint32_t resume = t.resumed ? journal.Stage() : kStageNone;
    std::string tag;
    const int result = TossMessage(t, m, resume, tag);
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
    // Not synced: a journal taken back to the stage before says the same.
    journal.Record(t.index + 1, kStageNone, false);
  }
  if (!t.lastTag.empty()) WriteConsole("\n");
  pkt.reset();
  SyncWritten(t);
  if (corrupt || t.storeFailed) {
    // A message that could not be stored stays in its packet for the sysop.
    LogLine(4, LogSet::Main, '!', corrupt ? "Msg  Pkt file corrupt" : "Msg  Pkt file kept: a message was not stored");
    RenamePacket(dir, name, "bad");
  } else {
    EraseFile(path);
    p::SyncDirectoryOf(path);
  }
  Boundary(kTossStepPacketDone);
  journal.Erase();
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
      const std::uint64_t file = TossJournal::ForwardUnderWay(dir + name);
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
  g_openPackets.clear();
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
