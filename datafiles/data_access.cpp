/*
 * Keeps the data files behind process-wide state: an in-memory index or list for each file, a
 * current position where one is needed and, except for group templates, a buffer for the current
 * record. Lists are opened or loaded before use; only the echomail list opens itself on demand.
 * Searches work on the index, then a read fills the buffer and moves the position. Node and area
 * updates write the buffer back at that position, so it must not move between read and update.
 * Fileechos and echomail areas share one set of templates, each side passing its own state.
 */
#include "datafiles/data_access.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/wildcard.h"
#include "platform/fs.h"

namespace veldra {

// "Unrecoverable error encountered with NAME.idx index file" and "Please run
// VSETUP INDEX to rebuild the index files."; throws FatalExit{254}.
[[noreturn]] void DataFileIndexBroken(int number);

// ---- Module state ----
std::unique_ptr<FileMGRrec> CurFileEcho;
std::unique_ptr<EchoMGRrec> CurEchoArea;
std::unique_ptr<MagicFileMgrRec> CurMagic;
std::unique_ptr<NodeMGRrec> CurNode;
std::unique_ptr<HatchMGRrec> CurHatch;
std::unique_ptr<GroupMgrRec> CurReport;
std::unique_ptr<TICrec> CurTic;
// Set by the two node searches. False after FindNode means that CurNode holds defaults for the
// wanted address and not a stored record.
bool NodeFound = false;

std::vector<HatchMGRrec> HatchList;
int HatchCount = 0;

TNodeFile NodeFile;
// Sorted by address, with one entry per address. Position is the entry's place in NodeFile, which
// need not equal its place here.
NodeIndexOBJ NodeIndex;
int NodeCount = 0;
// Counts from 0, while ReadNodeRecord takes numbers from 1.
int CurNodeIndex = 0;
bool NodeListOpen = false;

TFAreasFile FileEchoFile;
int FileEchoCount = 0;
int CurFileEchoIndex = 0;
// A peek overwrites this too, so it can describe another area than CurFileEcho and
// CurFileEchoIndex do.
FileMGRidx CurFileEchoEntry{};
bool FileEchoListOpen = false;

std::unique_ptr<TMAreasFile> EchoAreaFile;
int EchoAreaCount = 0;
int CurEchoAreaIndex = 0;
EchoMgrIdx CurEchoAreaEntry{};
bool EchoAreaListOpened = false;

// Both area lists add to this one set whenever they peek at or read an entry, until AllGroupsSeen
// is set.
ByteSet GroupsSeen{};
bool AllGroupsSeen = false;

TMagicFile MagicFile;
std::vector<MagicMGRidx> MagicList;
int MagicCount = 0;
// Counts from 1; 0 means that no record has been read, so a continued search starts at the first
// entry.
int CurMagicIndex = 0;
int SavedMagicIndex = 0;

TReportFile ReportFile;
// RecNo in these entries is the position in ReportFile and not the value stored in the file's
// index.
std::vector<GroupMGRidx> ReportList;
int ReportCount = 0;

TGroupFile GroupFile;
std::vector<GrpFileMgrIdx> GroupList;
int GroupCount = 0;

namespace {

enum : int {
  kHatchNo = 1, kFAreasNo = 2, kMagicNo = 3, kNodeNo = 4, kReportsNo = 5, kGroupNo = 6, kMAreasNo = 7,
};

// A buffer that nobody allocated is allocated (zero-filled) on first use, so
// no operation ever writes through a null pointer.
template <class T>
T& Buffer(std::unique_ptr<T>& p) {
  if (!p) {
    p = std::make_unique<T>();
    ZeroRecord(*p);
  }
  return *p;
}

template <class T>
void Allocate(std::unique_ptr<T>& p) {
  // The reset comes first because Buffer leaves an existing record alone; without it old contents
  // would survive.
  p.reset();
  Buffer(p);
}

// Addresses as one number ordered like zone, net, node, point.
std::uint64_t AddrKey(const netaddress& a) {
  // Sixteen bits for each part: zone 2, net 5, node 3, point 1 gives 0x0002000500030001, so
  // comparing two keys compares zone first and point last.
  return (std::uint64_t{a.zone.get()} << 48) | (std::uint64_t{a.net.get()} << 32) |
         (std::uint64_t{a.node.get()} << 16) | std::uint64_t{a.point.get()};
}

// Position of the address in NodeIndex, or -1.
int NodeIndexOf(std::uint64_t key) {
  // The binary search relies on NodeIndex being sorted by AddrKey. It stops at the first key that
  // is not smaller, hence the separate test for equality.
  auto it = std::lower_bound(NodeIndex.begin(), NodeIndex.end(), key,
                             [](const NodeItemOBJ& item, std::uint64_t k) { return AddrKey(item.Address) < k; });
  if (it == NodeIndex.end() || AddrKey(it->Address) != key) return -1;
  return static_cast<int>(it - NodeIndex.begin());
}

// The e-mail addresses of the first `scanned` nodes in address order. A
// search reads records only beyond that prefix, so over a run every node is
// read at most once, and the answer is the scan's: the lowest address with
// that e-mail address. Addresses are kept upper-cased: the case of an
// e-mail address does not tell two systems apart.
struct EmailIndex {
  // Invariant: the nodes at NodeIndex positions below this number are in both maps. Whatever
  // inserts into NodeIndex must keep it true.
  int scanned = 0;
  // The set is ordered because several nodes may share one e-mail address and its first element
  // must be the lowest key.
  std::unordered_map<std::string, std::set<std::uint64_t>> byEmail;
  // The way back from a node to its e-mail address, so that Remove finds the old one even after
  // the record has been changed.
  std::unordered_map<std::uint64_t, std::string> emailOf;

  void Clear() {
    scanned = 0;
    byEmail.clear();
    emailOf.clear();
  }
  // Does not drop an earlier e-mail address of the same node; when one may exist, Remove has to be
  // called first.
  void Insert(std::uint64_t key, std::string_view email) {
    std::string e = UpperStr(email);
    byEmail[e].insert(key);
    emailOf[key] = std::move(e);
  }
  void Remove(std::uint64_t key) {
    auto it = emailOf.find(key);
    if (it == emailOf.end()) return;
    auto set = byEmail.find(it->second);
    if (set != byEmail.end()) {
      set->second.erase(key);
      if (set->second.empty()) byEmail.erase(set);
    }
    emailOf.erase(it);
  }
};
EmailIndex g_email;

// How many entries of each group a list's index holds, so that a first-seek
// for a group that no entry has answers at once, and one that exists is
// always looked for.
using GroupCounts = std::array<std::uint32_t, 256>;
GroupCounts g_fileEchoGroups{};
GroupCounts g_echoAreaGroups{};

// The two area lists share their stepping; each side names its own state.
struct FileEchoSide {
  using Rec = FileMGRrec;
  using Ent = FileMGRidx;
  static constexpr int kNumber = kFAreasNo;
  static TFAreasFile* File() { return &FileEchoFile; }
  static int& Count() { return FileEchoCount; }
  static int& Cur() { return CurFileEchoIndex; }
  static Ent& Entry() { return CurFileEchoEntry; }
  static std::unique_ptr<Rec>& Buf() { return CurFileEcho; }
  static GroupCounts& Groups() { return g_fileEchoGroups; }
  // Read by AddArea: on this side the added record goes into the buffer even if that must be
  // allocated first, while the echomail side fills its buffer only if it already exists.
  static constexpr bool kCopyOnlyWhenAllocated = false;
};

struct EchoAreaSide {
  using Rec = EchoMGRrec;
  using Ent = EchoMgrIdx;
  static constexpr int kNumber = kMAreasNo;
  // Null until the list is first opened and again after it is closed, which is why the templates
  // test the pointer.
  static TMAreasFile* File() { return EchoAreaFile.get(); }
  static int& Count() { return EchoAreaCount; }
  static int& Cur() { return CurEchoAreaIndex; }
  static Ent& Entry() { return CurEchoAreaEntry; }
  static std::unique_ptr<Rec>& Buf() { return CurEchoArea; }
  static GroupCounts& Groups() { return g_echoAreaGroups; }
  static constexpr bool kCopyOnlyWhenAllocated = true;
};

template <class S>
int ListCount() {
  auto* file = S::File();
  return file ? file->Count() : 0;
}

template <class S>
void CountGroups() {
  // Rebuilt from the whole index after each change, since an update can move an area from one
  // group to another.
  GroupCounts& counts = S::Groups();
  counts.fill(0);
  if (auto* file = S::File())
    for (const auto& e : file->Entries()) ++counts[e.Group];
}

template <class S>
bool PeekArea(int i) {
  auto* file = S::File();
  if (!file || i < 0 || i >= file->Count()) return false;
  // Only the index entry is fetched: the record buffer and the current position stay, so a search
  // can pass over entries without reading records.
  file->GetEntry(i, S::Entry());
  if (!AllGroupsSeen) GroupsSeen.add(S::Entry().Group);
  return true;
}

template <class S>
bool ReadArea(int i) {
  auto* file = S::File();
  // A position out of range is an ordinary false; only a failed read of an existing entry is
  // fatal. The current position moves after the read has succeeded.
  if (!file || i < 0 || i >= file->Count()) return false;
  file->GetEntry(i, S::Entry());
  auto& rec = Buffer(S::Buf());
  ZeroRecord(rec);
  if (!file->Read(i, rec)) DataFileIndexBroken(S::kNumber);
  S::Cur() = i;
  if (!AllGroupsSeen) GroupsSeen.add(S::Entry().Group);
  return true;
}

// From j on, the first entry of the group is read; j is left where the
// search stopped (the count when nothing was found).
template <class S>
bool SearchGroupFrom(int& j, int group, int count) {
  while (j < count && PeekArea<S>(j) && S::Entry().Group != group) ++j;
  // With groups 1, 1, 4, a search for 4 from j = 0 stops at j = 2 and reads that record. A search
  // for 7 ends at j = 3, the count, and leaves buffer and position alone.
  return j < count ? ReadArea<S>(j) : false;
}

template <class S>
bool SeekArea(int mode, int group) {
  // Mode 0 seeks the first area, 1 the next after the current one and 2 the last, whatever its
  // group; any other mode only tells whether the list has entries. Group -1 accepts every group.
  const int count = ListCount<S>();
  if (mode == 0 && group >= 0) {
    // The range test must come first, as the table has 256 slots. A group without entries is
    // answered here without a peek, so GroupsSeen does not change.
    if (group > 255 || S::Groups()[static_cast<std::size_t>(group)] == 0) return false;
  }
  if (count == 0) return false;
  switch (mode) {
    case 0: {
      if (group == -1) return ReadArea<S>(0);
      int j = 0;
      return SearchGroupFrom<S>(j, group, count);
    }
    case 1: {
      const int cur = S::Cur();
      int j = cur + 1;
      bool found = false;
      // With 3 entries and the position at 2, nothing is searched and j is already 3; a group
      // search that runs off the end leaves j at 3 as well. Both count as having passed the whole
      // list and set AllGroupsSeen below, while a successful read leaves j under the count.
      if (cur < count - 1) found = group == -1 ? ReadArea<S>(j) : SearchGroupFrom<S>(j, group, count);
      if (!AllGroupsSeen && j == count) AllGroupsSeen = true;
      return found;
    }
    case 2:
      return ReadArea<S>(count - 1);
    default:
      return true;
  }
}

// The position where Add placed rec: after every entry that sorts equal.
template <class File, class Rec>
int AddedPosition(const File& file, const Rec& rec) {
  // For keys A, B, C and a second B just added, the order is A, B, B, C: upper_bound gives 3, and
  // one less is 2, the new entry.
  const auto made = file.MakeEntryFor(rec, 0);
  const auto& entries = file.Entries();
  auto it = std::upper_bound(entries.begin(), entries.end(), made,
                             [&](const auto& a, const auto& b) { return file.OrderCompare(a, b) < 0; });
  return static_cast<int>(it - entries.begin()) - 1;
}

template <class S>
void AddArea(const typename S::Rec& rec) {
  auto* file = S::File();
  // If the file refuses the record, count, position, entry and buffer all stay as they were.
  if (!file || !file->Add(rec)) return;
  S::Count() = file->Count();
  CountGroups<S>();
  const int p = AddedPosition(*file, rec);
  if (p >= 0) {
    S::Cur() = p;
    file->GetEntry(p, S::Entry());
  }
  // Position and entry already point at the new area here; only the copy into the buffer is left
  // out.
  if (S::kCopyOnlyWhenAllocated && !S::Buf()) return;
  Buffer(S::Buf()) = rec;
}

template <class S>
void DeleteArea() {
  auto* file = S::File();
  if (!file) return;
  file->Delete(S::Cur());
  S::Count() = file->Count();
  CountGroups<S>();
  // Deleting the last of 3 areas leaves position 2 past the end, so it steps back to 1. In other
  // cases the same position now holds the following area. An emptied list leaves -1, and nothing
  // is read.
  if (S::Cur() > S::Count() - 1) S::Cur() = S::Count() - 1;
  if (S::Count() > 0) ReadArea<S>(S::Cur());
}

// A rewrite that changes the sort key moves the entry; the current position
// follows it (by its record number), so that the next step or rewrite works
// on the same area and never on a neighbour.
template <class S>
bool UpdateArea() {
  auto* file = S::File();
  if (!file || !S::Buf()) return false;
  const int cur = S::Cur();
  // Taken before Update, because afterwards this position may belong to another entry. If record 7
  // moves from position 2 to 5, position 2 shows a different number and the loop below sets the
  // position to 5.
  const std::uint16_t recNo = file->GetRecNo(cur);
  if (!file->Update(cur, *S::Buf())) return false;
  CountGroups<S>();
  if (file->GetRecNo(cur) != recNo) {
    const auto& entries = file->Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].RecNo.get() == recNo) {
        S::Cur() = static_cast<int>(i);
        break;
      }
  }
  // The entry is fetched again even if it did not move, since the rewrite may have changed its
  // indexed fields.
  file->GetEntry(S::Cur(), S::Entry());
  return true;
}

// The name must arrive in upper case, like the set. The file system is asked about the exact path,
// and the set catches a name that differs only in case.
bool PathTaken(const std::string& path, const std::unordered_set<std::string>& upperNames, const std::string& name) {
  platform::FileInfo info;
  if (platform::StatPath(path, info) == 0 && info.exists) return true;
  return upperNames.count(name) != 0;
}

// The name characters a directory must not carry: the bad file-name
// characters, control characters and DEL.
void CleanNamePart(std::string& part) {
  static constexpr std::string_view kBadFileNameChars = "&*+,./:;<=>?[\\]|";
  for (char& c : part) {
    // Where char is signed, a byte of 128 or more would be negative and pass for a control
    // character; the cast keeps such letters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || kBadFileNameChars.find(c) != std::string_view::npos) c = '_';
  }
}

}  // namespace

// ---- Buffers ----

void AllocRecordBuffers() {
  // Buffers that already exist are replaced by zeroed ones. CurTic is not among them: it lives and
  // dies with the fileecho list.
  Allocate(CurFileEcho);
  Allocate(CurEchoArea);
  Allocate(CurMagic);
  Allocate(CurNode);
  Allocate(CurHatch);
  Allocate(CurReport);
}

void FreeRecordBuffers() {
  CurFileEcho.reset();
  // Without this buffer FindEchoArea only answers whether the area exists, until something
  // allocates it again.
  CurEchoArea.reset();
  CurMagic.reset();
  CurNode.reset();
  CurHatch.reset();
  CurReport.reset();
}

// ---- Fatal reports ----

std::string DataFileName(int number) {
  switch (number) {
    case kHatchNo: return "HATCH";
    case kFAreasNo: return "FAREAS";
    case kMagicNo: return "MGICFILE";
    case kNodeNo: return "NODEFILE";
    case kReportsNo: return "REPORTS";
    case kGroupNo: return "GRPFILE";
    case kMAreasNo: return "MAREAS";
    default: return "<error>";
  }
}

namespace {

// "File missing NAME.vdr" (level 0, main log, "!"); throws FatalExit{254}.
[[noreturn]] void DataFileMissing(int number) {
  LogLine(0, LogSet::Main, '!', "File missing " + DataFileName(number) + ".vdr");
  throw FatalExit{254};
}

}  // namespace

void DataFileIndexBroken(int number) {
  LogLine(0, LogSet::Main, '!', "Unrecoverable error encountered with " + DataFileName(number) + ".idx index file");
  LogLine(0, LogSet::Main, '!', "Please run VSETUP INDEX to rebuild the index files.");
  throw FatalExit{254};
}

// ---- Hatch entries ----

void LoadHatchList() {
  HatchList.clear();
  HatchCount = 0;
  THatchFile hatch;
  // A HATCH file that does not open means an empty list and is no error.
  if (!hatch.Open(SetupDir)) return;
  HatchList.reserve(hatch.Count());
  for (int i = 0; i < hatch.Count(); ++i) {
    HatchMGRrec rec;
    if (!hatch.Read(i, rec)) {
      // The part read so far is dropped before the throw, so that list and HatchCount, still 0,
      // agree.
      HatchList.clear();
      DataFileIndexBroken(kHatchNo);
    }
    HatchList.push_back(rec);
  }
  HatchCount = static_cast<int>(HatchList.size());
}

void ReadHatchRecord(int n) {
  // n counts from 1. A number outside the list is treated like a broken index and does not return.
  if (n < 1 || n > HatchCount || static_cast<std::size_t>(n) > HatchList.size()) DataFileIndexBroken(kHatchNo);
  Buffer(CurHatch) = HatchList[static_cast<std::size_t>(n - 1)];
}

void FreeHatchList() {
  HatchList.clear();
  HatchList.shrink_to_fit();
  HatchCount = 0;
}

// ---- Nodes ----

void OpenNodeList() {
  NodeCount = 0;
  NodeIndex.clear();
  // The cached e-mail addresses belong to positions in the old index, so they must go together
  // with it.
  g_email.Clear();
  // Unlike hatch entries, nodes are required: failing to open the file ends the program through
  // FatalExit.
  if (!NodeFile.Open(SetupDir)) {
    WriteConsole("No nodes defined\n");
    throw FatalExit{254};
  }
  const auto& entries = NodeFile.Entries();
  NodeIndex.reserve(entries.size());
  // The position is noted before sorting, because NodeFile.Read needs the place in the file's own
  // order.
  for (std::size_t i = 0; i < entries.size(); ++i)
    NodeIndex.push_back(NodeItemOBJ{entries[i].Address, static_cast<std::uint16_t>(i)});
  // Of several entries with one address the first in index order stays.
  std::stable_sort(NodeIndex.begin(), NodeIndex.end(), [](const NodeItemOBJ& a, const NodeItemOBJ& b) {
    return AddrKey(a.Address) < AddrKey(b.Address);
  });
  // unique removes only neighbours, so the sort has to come first, and the stable sort keeps equal
  // addresses in file order. Entries A, B, A at 0, 1, 2 become A at 0 and B at 1, and NodeCount is
  // 2 although the file holds 3.
  NodeIndex.erase(std::unique(NodeIndex.begin(), NodeIndex.end(),
                              [](const NodeItemOBJ& a, const NodeItemOBJ& b) {
                                return AddrKey(a.Address) == AddrKey(b.Address);
                              }),
                  NodeIndex.end());
  NodeListOpen = true;
  NodeCount = static_cast<int>(NodeIndex.size());
}

void CloseNodeList() {
  if (!NodeListOpen) return;
  NodeFile.Close();
  NodeIndex.clear();
  NodeIndex.shrink_to_fit();
  g_email.Clear();
  NodeCount = 0;
  NodeListOpen = false;
}

void ReadNodeRecord(int n) {
  if (n < 1 || static_cast<std::size_t>(n) > NodeIndex.size()) DataFileIndexBroken(kNodeNo);
  const NodeItemOBJ& item = NodeIndex[static_cast<std::size_t>(n - 1)];
  // The number is translated through Position; using n - 1 directly would read the wrong record
  // wherever the two orders differ.
  if (!NodeFile.Read(item.Position, Buffer(CurNode))) DataFileIndexBroken(kNodeNo);
  CurNodeIndex = n - 1;
}

void InitNodeRecord(NodeMGRrec& rec, const netaddress& address) {
  // Fields not set below stay zero or empty, among them the e-mail address.
  ZeroRecord(rec);
  const NodeDefaults& d = Setup.NewNodeDefaults;
  rec.Address = address;
  rec.SysopName.assign("SysOp");
  rec.AuthGroups = d.Groups;
  rec.FileStatus = d.FileAttachStatus;
  rec.MailStatus = d.OtherMailStatus;
  rec.TicMode = d.TicFileMode;
  rec.UseAka = -1;
  rec.IncludeTemplate = d.IncludeTemplate;
  rec.SendNotify = d.SendNotifyList;
  rec.Compression = d.CompressionType;
  rec.RemoteMaint = d.RemoteMaintenance;
  rec.PackMode = d.PackingMode;
}

void FindNode(const netaddress& address) {
  NodeFound = false;
  const int pos = NodeIndexOf(AddrKey(address));
  if (pos >= 0) {
    CurNodeIndex = pos;
    ReadNodeRecord(pos + 1);
    NodeFound = true;
  } else {
    // CurNodeIndex still names the node read before, while CurNode now carries the wanted address.
    // UpdateNode compares the two and so does not write these defaults over that node.
    InitNodeRecord(Buffer(CurNode), address);
  }
}

void FindNodeByEmail(std::string_view text) {
  NodeFound = false;
  // An empty text is searched like any other and finds the lowest node that has no e-mail address.
  const std::string wanted = UpperStr(text);
  auto known = g_email.byEmail.find(wanted);
  // Nodes are scanned in address order, so a hit among those already scanned is lower than
  // anything beyond them and no further reading is needed.
  if (known != g_email.byEmail.end() && !known->second.empty()) {
    const int pos = NodeIndexOf(*known->second.begin());
    if (pos >= 0) {
      ReadNodeRecord(pos + 1);
      NodeFound = true;
      return;
    }
  }
  bool lastRead = false;
  while (g_email.scanned < NodeCount) {
    const int n = g_email.scanned + 1;
    ReadNodeRecord(n);
    const std::string_view email = CurNode->InetAddress.view();
    // The view points into CurNode, so it must be used before the next node is read.
    g_email.Insert(AddrKey(NodeIndex[static_cast<std::size_t>(n - 1)].Address), email);
    ++g_email.scanned;
    // Remembers whether CurNode already holds the last node. If an earlier call had scanned
    // everything, the loop does not run and that node is read afterwards.
    lastRead = n == NodeCount;
    if (UpperStr(email) == wanted) {
      NodeFound = true;
      return;
    }
  }
  // As after a scan of every node: the last one is left in CurNode.
  if (NodeCount > 0 && !lastRead) ReadNodeRecord(NodeCount);
}

void AddNode(const NodeMGRrec& rec) {
  if (NodeListOpen && NodeFile.Add(rec)) {
    const int p = AddedPosition(NodeFile, rec);
    // The new file entry pushes those at or behind p up by one: with p = 2, positions 0, 1, 2, 3
    // become 0, 1, 3, 4. This must happen before the new item itself goes in.
    for (NodeItemOBJ& item : NodeIndex)
      if (item.Position >= p) ++item.Position;
    const std::uint64_t key = AddrKey(rec.Address);
    auto it = std::lower_bound(NodeIndex.begin(), NodeIndex.end(), key,
                               [](const NodeItemOBJ& item, std::uint64_t k) { return AddrKey(item.Address) < k; });
    // Computed now because the insertion below invalidates the iterator.
    const int q = static_cast<int>(it - NodeIndex.begin());
    // If the address is already indexed, its first entry stays the one in use and NodeCount does
    // not grow.
    if (it == NodeIndex.end() || AddrKey(it->Address) != key) {
      NodeIndex.insert(it, NodeItemOBJ{rec.Address, static_cast<std::uint16_t>(p)});
      // A node landing inside the scanned prefix would never be read by the scan, so it is entered
      // here and the prefix grows: scanned 4 and q = 2 gives 5. With q = 4 the next search reaches
      // it by itself.
      if (q < g_email.scanned) {
        g_email.Insert(key, rec.InetAddress.view());
        ++g_email.scanned;
      }
    }
    NodeCount = static_cast<int>(NodeIndex.size());
    CurNodeIndex = q;
  }
  Buffer(CurNode) = rec;
}

void UpdateNode() {
  if (!CurNode || CurNodeIndex < 0 || static_cast<std::size_t>(CurNodeIndex) >= NodeIndex.size()) return;
  const NodeItemOBJ& item = NodeIndex[static_cast<std::size_t>(CurNodeIndex)];
  const std::uint64_t key = AddrKey(item.Address);
  // CurNode holds another address after a FindNode that did not find its
  // node; writing it here would overwrite the current node's record.
  if (AddrKey(CurNode->Address) != key) return;
  if (!NodeFile.Update(item.Position, *CurNode)) return;
  // Only scanned nodes are cached; a later one is read with its new e-mail address when the scan
  // gets there. Remove comes first, or the old address would still find this node.
  if (CurNodeIndex < g_email.scanned) {
    g_email.Remove(key);
    g_email.Insert(key, CurNode->InetAddress.view());
  }
}

// ---- Fileechos ----

void OpenFileEchoList() {
  Allocate(CurTic);
  FileEchoCount = 0;
  // A FAREAS that does not open is fatal, whereas an absent MAREAS is created empty.
  if (!FileEchoFile.Open(SetupDir)) DataFileMissing(kFAreasNo);
  FileEchoCount = FileEchoFile.Count();
  if (FileEchoCount > 0) {
    // Only the index entry of the first area is loaded; CurFileEcho is filled by the first read.
    FileEchoFile.GetEntry(0, CurFileEchoEntry);
    CurFileEchoIndex = 0;
  }
  CountGroups<FileEchoSide>();
  FileEchoListOpen = true;
}

void CloseFileEchoList() {
  // Released even if the list is not open, because OpenFileEchoList allocates it before the file
  // is opened and may throw in between.
  CurTic.reset();
  if (!FileEchoListOpen) return;
  FileEchoFile.Close();
  FileEchoCount = 0;
  g_fileEchoGroups.fill(0);
  FileEchoListOpen = false;
}

bool ReadFileEcho(int i) { return ReadArea<FileEchoSide>(i); }
bool PeekFileEcho(int i) { return PeekArea<FileEchoSide>(i); }
bool SeekFileEcho(int mode, int group) { return SeekArea<FileEchoSide>(mode, group); }

bool FindFileEcho(std::string_view tag) {
  const int p = FileEchoFile.Find(tag);
  // A tag that is not found leaves the current area and its buffer as they were.
  if (p < 0) return false;
  ReadFileEcho(p);
  return true;
}

void AddFileEcho(const FileMGRrec& rec) { AddArea<FileEchoSide>(rec); }
void DeleteFileEcho() { DeleteArea<FileEchoSide>(); }
bool UpdateFileEcho() { return UpdateArea<FileEchoSide>(); }

// ---- Echomail areas ----

namespace {

// Opens MAREAS (ordered by group first when the setup's AreasByGroup is on),
// creating the pair empty when it does not exist.
void OpenEchoAreaList() {
  // Set before the outcome is known: after a failed Open, later calls do not try again until
  // CloseEchoAreaList clears the flag.
  EchoAreaListOpened = true;
  EchoAreaCount = 0;
  CurEchoAreaIndex = 0;
  EchoAreaFile = std::make_unique<TMAreasFile>();
  EchoAreaFile->SetGroupFirst(Setup.AreasByGroup.get());
  if (EchoAreaFile->Open(SetupDir)) {
    EchoAreaCount = EchoAreaFile->Count();
    if (EchoAreaCount > 0) EchoAreaFile->GetEntry(0, CurEchoAreaEntry);
  } else {
    // Only a pair that does not exist at all is created: one half of a pair
    // that cannot be opened (locked, damaged) is someone's data.
    const std::string base = SetupDir + TMAreasFile::kName;
    platform::FileInfo info;
    const bool anyThere =
        (platform::StatPath(ResolveFileName(base + ".VDR"), info) == 0 && info.exists) ||
        (platform::StatPath(ResolveFileName(base + ".IDX"), info) == 0 && info.exists);
    if (!anyThere) EchoAreaFile->CreateNew(SetupDir);
  }
  CountGroups<EchoAreaSide>();
}

}  // namespace

void CloseEchoAreaList() {
  if (EchoAreaFile) EchoAreaFile->Close();
  // The object goes too; the next use builds a new one and takes its order from the setup again.
  EchoAreaFile.reset();
  EchoAreaCount = 0;
  g_echoAreaGroups.fill(0);
  EchoAreaListOpened = false;
}

void CloseEchoAreaListIfOpen() {
  if (EchoAreaListOpened) CloseEchoAreaList();
}

namespace {
void EnsureEchoAreaList() {
  // Called by whatever may start work on the list, so no caller has to open it.
  if (!EchoAreaListOpened) OpenEchoAreaList();
}
}  // namespace

bool ReadEchoArea(int i) {
  EnsureEchoAreaList();
  return ReadArea<EchoAreaSide>(i);
}

bool PeekEchoArea(int i) {
  EnsureEchoAreaList();
  return PeekArea<EchoAreaSide>(i);
}

bool SeekEchoArea(int mode, int group) {
  EnsureEchoAreaList();
  return SeekArea<EchoAreaSide>(mode, group);
}

bool FindEchoArea(std::string_view tag) {
  EnsureEchoAreaList();
  const int p = EchoAreaFile ? EchoAreaFile->Find(tag) : -1;
  if (p < 0) return false;
  // ReadEchoArea would allocate a missing buffer. Without one, the call only reports that the tag
  // exists and does not move the position.
  if (CurEchoArea) ReadEchoArea(p);
  return true;
}

void AddEchoArea(const EchoMGRrec& rec) {
  EnsureEchoAreaList();
  AddArea<EchoAreaSide>(rec);
}

void DeleteEchoArea() {
  // Does not open the list: before it is open there is no current area to delete. UpdateEchoArea
  // holds to the same rule.
  if (EchoAreaListOpened) DeleteArea<EchoAreaSide>();
}

void UpdateEchoArea() {
  if (EchoAreaListOpened) UpdateArea<EchoAreaSide>();
}

// ---- Group tracking ----

bool GroupSeen(std::uint8_t group, bool add) {
  // With add the group is marked and the answer is false even if it was marked before; only a call
  // without add is a question.
  if (add) {
    GroupsSeen.add(group);
    return false;
  }
  return GroupsSeen.has(group);
}

// ---- Magic names ----

void LoadMagicList() {
  MagicList.clear();
  MagicCount = 0;
  CurMagicIndex = 0;
  if (!MagicFile.Open(SetupDir)) return;
  // The copy keeps the file's order, so list number n is record n - 1 in MagicFile.
  MagicList = MagicFile.Entries();
  MagicCount = static_cast<int>(MagicList.size());
}

void FreeMagicList() {
  MagicList.clear();
  MagicList.shrink_to_fit();
  MagicCount = 0;
  MagicFile.Close();
}

void ReadMagicRecord(int n) {
  if (n < 1 || n > MagicCount) DataFileIndexBroken(kMagicNo);
  // The list holds only index entries, so the file must stay open for as long as records are
  // wanted.
  if (!MagicFile.IsOpen()) DataFileMissing(kMagicNo);
  if (!MagicFile.Read(n - 1, Buffer(CurMagic))) DataFileIndexBroken(kMagicNo);
  CurMagicIndex = n;
}

// Only the number is saved. Restoring it moves the point where a search continues but does not
// reload CurMagic.
void SaveMagicPosition() { SavedMagicIndex = CurMagicIndex; }
void RestoreMagicPosition() { CurMagicIndex = SavedMagicIndex; }

std::uint8_t FindMagicByName(std::string_view fileName, std::string_view areaTag, int mode) {
  if (MagicCount == 0) return 0;
  // Mode 0 starts over; any other mode goes on after the record last read, so position 3 continues
  // at 4. Repeated calls thus walk through all matches until 0 comes back.
  const int start = mode == 0 ? 1 : std::max(CurMagicIndex + 1, 1);
  for (int n = start; n <= MagicCount; ++n) {
    if (!WildcardMatch(MagicList[static_cast<std::size_t>(n - 1)].Name.view(), fileName)) continue;
    // The area tag is in the record and not in the list, so each name match is read. This moves
    // CurMagicIndex even when the tag then fails.
    ReadMagicRecord(n);
    const std::string_view tag = CurMagic->AreaTag.view();
    if (tag == areaTag || tag.empty() || tag == "*** ALL ***") return CurMagic->Kind.raw;
  }
  return 0;
}

std::uint8_t FindMagicByType(const ByteSet& types, int mode) {
  if (MagicCount == 0) return 0;
  // An empty set puts no limit on the type and does not mean that nothing matches.
  const bool any = ByteSetIsEmpty(types);
  const int start = mode == 0 ? 1 : std::max(CurMagicIndex + 1, 1);
  for (int n = start; n <= MagicCount; ++n) {
    if (!any && !types.has(MagicList[static_cast<std::size_t>(n - 1)].Kind)) continue;
    ReadMagicRecord(n);
    return CurMagic->Kind.raw;
  }
  return 0;
}

// ---- Report definitions ----

void LoadReportList() {
  ReportList.clear();
  ReportCount = 0;
  if (!ReportFile.Open(SetupDir)) return;
  const auto& entries = ReportFile.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Flag.get()) continue;
    GroupMGRidx e = entries[i];
    // Entries left out above make list number and file position differ. Of positions 0, 1, 2 with
    // 1 left out, list number 2 must still read position 2.
    e.RecNo.set(static_cast<std::uint16_t>(i));
    ReportList.push_back(e);
  }
  ReportCount = static_cast<int>(ReportList.size());
}

bool ReportListOpen() { return ReportFile.IsOpen(); }

void ReadReportRecord(int n) {
  if (n < 1 || n > ReportCount) DataFileIndexBroken(kReportsNo);
  const int position = ReportList[static_cast<std::size_t>(n - 1)].RecNo.get();
  if (!ReportFile.Read(position, Buffer(CurReport))) DataFileIndexBroken(kReportsNo);
}

void CloseReportList() {
  ReportFile.Close();
  ReportList.clear();
  ReportList.shrink_to_fit();
  ReportCount = 0;
}

// ---- Group templates ----

void LoadGroupList(bool byNumber) {
  GroupList.clear();
  GroupCount = 0;
  if (!GroupFile.Open(SetupDir)) return;
  if (byNumber) {
    // By number, the subscript is the group itself, so all 256 slots exist and GroupCount becomes
    // 256. A slot without a template keeps RecNo 0xFFFF.
    GroupList.resize(256);
    for (int g = 0; g < 256; ++g) {
      GrpFileMgrIdx& slot = GroupList[static_cast<std::size_t>(g)];
      ZeroRecord(slot);
      slot.Group = static_cast<std::uint8_t>(g);
      slot.RecNo.set(0xFFFF);
    }
  }
  const auto& entries = GroupFile.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    GrpFileMgrIdx e = entries[i];
    e.RecNo.set(static_cast<std::uint16_t>(i));
    // If two entries carry the same group, the later one takes the slot; the plain list keeps
    // both.
    if (byNumber) GroupList[e.Group] = e;
    else GroupList.push_back(e);
  }
  GroupCount = static_cast<int>(GroupList.size());
}

void FreeGroupList() {
  GroupList.clear();
  GroupList.shrink_to_fit();
  GroupCount = 0;
  GroupFile.Close();
}

std::string GroupName(std::uint8_t group) {
  const int p = GroupFile.FindByGroup(group);
  if (p < 0) return {};
  GrpFileMgrIdx e;
  GroupFile.GetEntry(p, e);
  return e.GrpName.str();
}

bool ApplyGroupTemplate(std::string_view tag, FileMGRrec& rec, std::uint8_t uplink) {
  if (!GroupFile.IsOpen()) return false;
  const int p = GroupFile.FindBestMatch(tag, uplink);
  if (p < 0) return false;
  GrpFileMgrRec tmpl;
  // Read into a local record, so rec is unchanged whenever false is returned.
  if (!GroupFile.Read(p, tmpl)) return false;
  rec = tmpl.Template;
  // Tag and uplink are set after the copy, which replaces the whole record, including what the
  // template held in these two fields.
  rec.Tag.assign(tag);
  rec.Uplink = uplink;
  return true;
}

bool ReadGroupRecord(std::uint8_t group, GrpFileMgrRec& rec) {
  if (!GroupFile.IsOpen()) return false;
  const int p = GroupFile.FindByGroup(group);
  if (p < 0) return false;
  return GroupFile.Read(p, rec);
}

// ---- New area directories ----

std::string MakeAreaPath(std::string_view baseDirectory, std::string_view tag, bool ownDirectory) {
  std::string base(baseDirectory);
  if (!ownDirectory) {
    if (!EndsInSeparator(base)) base += '/';
    return base;
  }
  // An 8.3 name: dots that do not sit in 8.3 place go, a longer name gets a
  // dot after its eighth character.
  std::string s(tag);
  const std::size_t dot = s.find('.');
  // "my.long.tag" has eight characters after its first dot, so all dots go, leaving "mylongtag";
  // the next step makes that "mylongta.g".
  if (dot != std::string::npos && (s.size() - dot - 1 > 3 || dot > 8)) std::erase(s, '.');
  if (s.size() > 8) s = s.substr(0, 8) + "." + s.substr(8);
  std::string name = s, ext;
  if (const std::size_t at = s.find('.'); at != std::string::npos) {
    name = s.substr(0, at);
    ext = s.substr(at + 1);
  }
  if (name.size() > 8) name.resize(8);
  // Characters beyond the extension are lost: "abcdefghijklmn" ends as "abcdefgh.ijk". Different
  // tags can therefore give the same name, which the search below sorts out.
  if (ext.size() > 3) ext.resize(3);
  CleanNamePart(name);
  // The dot counts as a bad character, so one left inside the extension is replaced: "x.a.b" gives
  // "x" and "a_b". Separators are replaced as well, so a tag adds just one directory level.
  CleanNamePart(ext);
  // A leading "-" would read as an option to every tool handed the path; an
  // empty name would make the area a hidden directory.
  if (!name.empty() && name[0] == '-') name[0] = '_';
  if (name.empty()) name = "_";

  // Names are taken whatever their case: the BBS packages and their tools
  // treat directory names without regard to case.
  base = WithSeparator(base);
  std::unordered_set<std::string> taken;
  std::vector<std::string> entries;
  // If the directory cannot be listed, the set stays empty and only the exact path is tested.
  if (platform::ListDirectory(base.empty() ? "." : base, entries) == 0)
    for (const std::string& e : entries) taken.insert(longtext::UpperStr(e));

  std::string leaf = ext.empty() ? name : name + "." + ext;
  if (PathTaken(base + leaf, taken, longtext::UpperStr(leaf))) {
    bool found = false;
    for (int n = 0; n < 255 && !found; ++n) {
      char number[4];
      std::snprintf(number, sizeof number, "%03d", n);
      // The number replaces the extension: when "NEWS.ABC" is taken, "NEWS.000" is tried, then
      // "NEWS.001", up to "NEWS.254".
      leaf = name + "." + number;
      found = !PathTaken(base + leaf, taken, longtext::UpperStr(leaf));
    }
    // An empty result means that every number is taken, so callers must test for it.
    if (!found) return {};
  }
  // The directory is not created here; a second call before that happens returns the same path.
  return base + leaf + "/";
}

// ---- Tests ----

void ResetDataAccessForTests() {
  // Works with no list open, and also clears the echomail group counts, which is why they are not
  // reset again below.
  CloseEchoAreaList();
  FileEchoFile.Close();
  NodeFile.Close();
  MagicFile.Close();
  ReportFile.Close();
  GroupFile.Close();
  FreeRecordBuffers();
  CurTic.reset();
  NodeFound = false;
  HatchList.clear();
  HatchCount = 0;
  NodeIndex.clear();
  NodeCount = 0;
  CurNodeIndex = 0;
  NodeListOpen = false;
  g_email.Clear();
  FileEchoCount = 0;
  CurFileEchoIndex = 0;
  ZeroRecord(CurFileEchoEntry);
  FileEchoListOpen = false;
  g_fileEchoGroups.fill(0);
  EchoAreaCount = 0;
  CurEchoAreaIndex = 0;
  ZeroRecord(CurEchoAreaEntry);
  EchoAreaListOpened = false;
  // The close functions leave these two alone, so groups seen in one test would otherwise carry
  // over into the next.
  GroupsSeen.clear();
  AllGroupsSeen = false;
  MagicList.clear();
  MagicCount = 0;
  CurMagicIndex = 0;
  SavedMagicIndex = 0;
  ReportList.clear();
  ReportCount = 0;
  GroupList.clear();
  GroupCount = 0;
}

}  // namespace veldra
