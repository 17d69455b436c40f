#pragma once
// Keyed record files: a data file NAME.VDR of fixed-size records and an index
// NAME.IDX of short key entries that point into it, one pair per class.
//
// NAME.VDR holds the records back to back, no header; record n lies at
// n x record size. NAME.IDX holds the index entries back to back, no header,
// in the class's entry order; a partial entry at the end is ignored. The index
// is read whole when the pair is opened, kept sorted and searched in memory,
// and written back whole (through an atomic replacement) after every change.
// A record whose entry is deleted stays in NAME.VDR until the pair is packed.
//
// Pack first writes its result, the packed records and their new index, into
// the journal NAME.$$$ (a header, the records, the entries, a checksum) and
// only then replaces NAME.VDR and NAME.IDX from it. A journal that is found
// whole when the pair is opened is finished first, so a pack stopped at any
// moment leaves either the old pair or the new one, never a mixture.
//
// While an object is open it holds NAME.VDR with an exclusive non-waiting
// lock: a second object or program opening the same pair gets false.
// Operations never throw; failures come back as their results, and an
// operation that fails leaves the object (and the files) as they were.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datafiles/area_rec.h"
#include "datafiles/fileecho_rec.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "foundation/byteset.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "platform/file.h"

namespace veldra {

// ---- Index entries ----
struct MagicMGRidx {
  PStr<12> Name;
  std::uint8_t Kind;
  U16le RecNo;
};
VELDRA_RECORD(MagicMGRidx, 16);
VELDRA_OFFSET(MagicMGRidx, Name, 0);
VELDRA_OFFSET(MagicMGRidx, Kind, 13);
VELDRA_OFFSET(MagicMGRidx, RecNo, 14);

struct GroupMGRidx {
  GroupArray Groups;
  PBool Flag;
  U16le RecNo;
};
VELDRA_RECORD(GroupMGRidx, 35);
VELDRA_OFFSET(GroupMGRidx, Groups, 0);
VELDRA_OFFSET(GroupMGRidx, Flag, 32);
VELDRA_OFFSET(GroupMGRidx, RecNo, 33);

struct HatchMgrIdx {
  FileEchoTagStr Tag;
  U16le RecNo;
};
VELDRA_RECORD(HatchMgrIdx, 43);
VELDRA_OFFSET(HatchMgrIdx, Tag, 0);
VELDRA_OFFSET(HatchMgrIdx, RecNo, 41);

struct FileMGRidx {
  FileEchoTagStr Tag;
  std::uint8_t Group;
  U16le RecNo;
};
VELDRA_RECORD(FileMGRidx, 44);
VELDRA_OFFSET(FileMGRidx, Tag, 0);
VELDRA_OFFSET(FileMGRidx, Group, 41);
VELDRA_OFFSET(FileMGRidx, RecNo, 42);

struct EchoMgrIdx {
  FileEchoTagStr Tag;
  std::uint8_t Group;
  U16le RecNo;
};
VELDRA_RECORD(EchoMgrIdx, 44);
VELDRA_OFFSET(EchoMgrIdx, Tag, 0);
VELDRA_OFFSET(EchoMgrIdx, Group, 41);
VELDRA_OFFSET(EchoMgrIdx, RecNo, 42);

struct NodeMGRidx {
  netaddress Address;
  U16le RecNo;
};
VELDRA_RECORD(NodeMGRidx, 10);
VELDRA_OFFSET(NodeMGRidx, Address, 0);
VELDRA_OFFSET(NodeMGRidx, RecNo, 8);

struct GrpFileMgrIdx {
  std::uint8_t Group;
  FileEchoTagStr Masks;
  PStr<25> GrpName;
  std::uint8_t Uplink;
  U16le RecNo;
};
VELDRA_RECORD(GrpFileMgrIdx, 71);
VELDRA_OFFSET(GrpFileMgrIdx, Group, 0);
VELDRA_OFFSET(GrpFileMgrIdx, Masks, 1);
VELDRA_OFFSET(GrpFileMgrIdx, GrpName, 42);
VELDRA_OFFSET(GrpFileMgrIdx, Uplink, 68);
VELDRA_OFFSET(GrpFileMgrIdx, RecNo, 69);

struct NewFileMgrIdx {
  std::uint8_t OrderByte;
  PStr<55> Name;
  U16le RecNo;
};
VELDRA_RECORD(NewFileMgrIdx, 59);
VELDRA_OFFSET(NewFileMgrIdx, OrderByte, 0);
VELDRA_OFFSET(NewFileMgrIdx, Name, 1);
VELDRA_OFFSET(NewFileMgrIdx, RecNo, 57);

struct AreaMgrIdx {
  PStr<55> Name;
  U16le RecNo;
};
VELDRA_RECORD(AreaMgrIdx, 58);
VELDRA_OFFSET(AreaMgrIdx, Name, 0);
VELDRA_OFFSET(AreaMgrIdx, RecNo, 56);

// Text keys: both cut to capacity characters, a-z taken as A-Z, then compared
// as unsigned bytes, the shorter first when one starts the other. -1, 0, 1.
int CompareTextKey(std::string_view a, std::string_view b, std::size_t capacity);

// ---- The common part of the nine classes ----
// Derived supplies: kName ("MGICFILE"), kPerms, MakeEntryFor(rec, recNo),
// IsLive(rec), OrderCompare(a, b), KeyChanged(entry, rec) and
// RefreshEntry(entry, rec, keyChanged), PackEntry(entry, rec, recNo).
template <class Derived, class Rec, class Ent>
class TKeyedFile {
 public:
  using RecordType = Rec;
  using EntryType = Ent;
  static constexpr std::size_t kRecordSize = sizeof(Rec);
  static constexpr std::size_t kEntrySize = sizeof(Ent);
  static constexpr std::size_t kMaxEntries = 65535;
  static constexpr std::size_t kMaxRecNo = 65535;

  TKeyedFile() = default;
  ~TKeyedFile() { Close(); }
  TKeyedFile(const TKeyedFile&) = delete;
  TKeyedFile& operator=(const TKeyedFile&) = delete;

  // Both files found (whatever the case of their names) and opened, NAME.VDR
  // locked, the index loaded and sorted when it was stored out of order.
  bool Open(std::string_view directory);
  // Both files created empty (upper-case names) and the object open.
  bool CreateNew(std::string_view directory);
  void Close();

  std::uint16_t Count() const { return static_cast<std::uint16_t>(entries_.size()); }
  bool Read(int position, Rec& rec);
  std::uint16_t GetRecNo(int position) const;
  bool Add(const Rec& rec);
  bool Update(int position, const Rec& rec);
  bool Delete(int position);
  // Entries for every live record of NAME.VDR, saved; false (index as before)
  // when the object is closed or the index cannot be saved.
  bool RebuildIndex();
  // NAME.VDR rewritten in index order without gaps, RecNo(i) = i afterwards.
  // False when nothing changed (closed, journal not written) or when the
  // object had to close because the new files could not be put in place; a
  // journal left then is finished by the next Open.
  bool Pack();
  void SortIndex();
  bool SaveIndex();

  bool IsOpen() const { return opened_; }
  const std::string& Directory() const { return directory_; }
  const std::string& DataName() const { return dataName_; }
  const std::string& IndexName() const { return indexName_; }
  std::string JournalName() const { return directory_ + Derived::kName + ".$$$"; }
  const std::vector<Ent>& Entries() const { return entries_; }

 protected:
  bool ValidPosition(int position) const {
    return opened_ && position >= 0 && static_cast<std::size_t>(position) < entries_.size();
  }
  bool Less(const Ent& a, const Ent& b) const { return self().OrderCompare(a, b) < 0; }
  void SortEntries(std::vector<Ent>& entries) const;
  // Binary search as the index is kept: cmp(entry) compares the entry's key
  // with the wanted one. The position where the search met the key, or -1.
  template <class Cmp>
  int BinaryFind(Cmp cmp) const;
  template <class Pred>
  int LinearFind(Pred pred) const;

  std::vector<Ent> entries_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  void SetDirectory(std::string_view directory);
  bool LoadIndex(const std::string& indexPath);
  bool WriteIndexFile(const std::vector<Ent>& entries);
  bool FinishJournal();

  // Records read, by record number: the data file is ours alone while it
  // is open (its lock), and every write here passes through the cache.
  void Remember(std::uint16_t recNo, const Rec& rec) {
    if (cache_.size() >= kCachedRecords) cache_.clear();
    cache_[recNo] = rec;
  }
  static constexpr std::size_t kCachedRecords = 256;
  std::unordered_map<std::uint16_t, Rec> cache_;

  platform::File DataStream;
  bool opened_ = false;
  std::string directory_;
  std::string dataName_;
  std::string indexName_;
};

// ---- The nine classes ----

// Magic-name rules ("MGICFILE.VDR"); ordered by name, then kind.
class TMagicFile : public TKeyedFile<TMagicFile, MagicFileMgrRec, MagicMGRidx> {
 public:
  static constexpr const char* kName = "MGICFILE";
  static constexpr mode_t kPerms = 0644;

  // The first entry of that name (the lowest kind); -1 when none.
  int Find(std::string_view name) const;
  std::string GetKey(int position) const;
  std::uint8_t GetKeyByte(int position) const;
  void GetEntry(int position, MagicMGRidx& entry) const;
  static int CompareKey(std::string_view a, std::string_view b) { return CompareTextKey(a, b, 255); }
  static int CompareEntry(const MagicMGRidx& a, const MagicMGRidx& b);

  MagicMGRidx MakeEntryFor(const MagicFileMgrRec& rec, std::uint16_t recNo) const;
  static bool IsLive(const MagicFileMgrRec& rec) { return rec.Name.len != 0; }
  int OrderCompare(const MagicMGRidx& a, const MagicMGRidx& b) const { return CompareEntry(a, b); }
  bool KeyChanged(const MagicMGRidx& e, const MagicFileMgrRec& rec) const;
  void RefreshEntry(MagicMGRidx& e, const MagicFileMgrRec& rec, bool keyChanged) const;
  MagicMGRidx PackEntry(const MagicMGRidx& e, const MagicFileMgrRec&, std::uint16_t recNo) const;
};

// New-file report definitions ("REPORTS.VDR"); ordered by group set, then flag.
class TReportFile : public TKeyedFile<TReportFile, GroupMgrRec, GroupMGRidx> {
 public:
  static constexpr const char* kName = "REPORTS";
  static constexpr mode_t kPerms = 0644;

  // The first entry whose 32 bytes all equal groups (linear).
  int Find(const GroupArray& groups) const;
  GroupArray GetKey(int position) const;
  bool GetKeyByte(int position) const;
  void GetEntry(int position, GroupMGRidx& entry) const;
  static int CompareKey(const GroupArray& a, const GroupArray& b);
  static int CompareEntry(const GroupMGRidx& a, const GroupMGRidx& b);
  static bool IsEmptyKey(const GroupArray& groups);

  GroupMGRidx MakeEntryFor(const GroupMgrRec& rec, std::uint16_t recNo) const;
  static bool IsLive(const GroupMgrRec& rec) { return !IsEmptyKey(rec.Groups); }
  int OrderCompare(const GroupMGRidx& a, const GroupMGRidx& b) const { return CompareEntry(a, b); }
  bool KeyChanged(const GroupMGRidx& e, const GroupMgrRec& rec) const;
  void RefreshEntry(GroupMGRidx& e, const GroupMgrRec& rec, bool keyChanged) const;
  GroupMGRidx PackEntry(const GroupMGRidx& e, const GroupMgrRec&, std::uint16_t recNo) const;
};

// Hatch entries ("HATCH.VDR"); ordered by tag.
class THatchFile : public TKeyedFile<THatchFile, HatchMGRrec, HatchMgrIdx> {
 public:
  static constexpr const char* kName = "HATCH";
  static constexpr mode_t kPerms = 0644;

  // Where the binary search meets the tag, not necessarily the first of
  // several equal ones; -1 when none.
  int Find(std::string_view tag) const;
  std::string GetKey(int position) const;
  static int CompareKey(std::string_view a, std::string_view b) { return CompareTextKey(a, b, 40); }

  HatchMgrIdx MakeEntryFor(const HatchMGRrec& rec, std::uint16_t recNo) const;
  static bool IsLive(const HatchMGRrec& rec) { return rec.Tag.len != 0; }
  int OrderCompare(const HatchMgrIdx& a, const HatchMgrIdx& b) const {
    return CompareKey(a.Tag.view(), b.Tag.view());
  }
  bool KeyChanged(const HatchMgrIdx& e, const HatchMGRrec& rec) const;
  void RefreshEntry(HatchMgrIdx& e, const HatchMGRrec& rec, bool keyChanged) const;
  HatchMgrIdx PackEntry(const HatchMgrIdx& e, const HatchMGRrec&, std::uint16_t recNo) const;
};

// Fileechos ("FAREAS.VDR"); ordered by tag alone. Update always takes the
// record's group into the entry.
class TFAreasFile : public TKeyedFile<TFAreasFile, FileMGRrec, FileMGRidx> {
 public:
  static constexpr const char* kName = "FAREAS";
  static constexpr mode_t kPerms = 0644;

  int Find(std::string_view tag) const;
  std::string GetKey(int position) const;
  std::uint8_t GetKeyByte(int position) const;
  void GetEntry(int position, FileMGRidx& entry) const;
  static int CompareKey(std::string_view a, std::string_view b) { return CompareTextKey(a, b, 40); }
  static int CompareEntry(const FileMGRidx& a, const FileMGRidx& b) {
    return CompareKey(a.Tag.view(), b.Tag.view());
  }

  FileMGRidx MakeEntryFor(const FileMGRrec& rec, std::uint16_t recNo) const;
  static bool IsLive(const FileMGRrec& rec) { return rec.Tag.len != 0; }
  int OrderCompare(const FileMGRidx& a, const FileMGRidx& b) const { return CompareEntry(a, b); }
  bool KeyChanged(const FileMGRidx& e, const FileMGRrec& rec) const;
  void RefreshEntry(FileMGRidx& e, const FileMGRrec& rec, bool keyChanged) const;
  FileMGRidx PackEntry(const FileMGRidx& e, const FileMGRrec&, std::uint16_t recNo) const;
};

// Echomail areas ("MAREAS.VDR"); ordered by tag, or by group and tag when the
// group-first switch is on (the data access layer copies it from the setup
// before Open). Changing the switch of an open object sorts its index, so
// the binary search never runs over an index in the other order.
class TMAreasFile : public TKeyedFile<TMAreasFile, EchoMGRrec, EchoMgrIdx> {
 public:
  static constexpr const char* kName = "MAREAS";
  static constexpr mode_t kPerms = 0644;

  bool GroupFirst() const { return groupFirst_; }
  void SetGroupFirst(bool on);

  // Group first: the first entry of that tag (linear); else the binary form.
  int Find(std::string_view tag) const;
  std::string GetKey(int position) const;
  std::uint8_t GetKeyByte(int position) const;
  void GetEntry(int position, EchoMgrIdx& entry) const;
  static int CompareKey(std::string_view a, std::string_view b) { return CompareTextKey(a, b, 40); }
  int CompareEntry(const EchoMgrIdx& a, const EchoMgrIdx& b) const;

  EchoMgrIdx MakeEntryFor(const EchoMGRrec& rec, std::uint16_t recNo) const;
  static bool IsLive(const EchoMGRrec& rec) { return rec.Tag.len != 0; }
  int OrderCompare(const EchoMgrIdx& a, const EchoMgrIdx& b) const { return CompareEntry(a, b); }
  bool KeyChanged(const EchoMgrIdx& e, const EchoMGRrec& rec) const;
  void RefreshEntry(EchoMgrIdx& e, const EchoMGRrec& rec, bool keyChanged) const;
  EchoMgrIdx PackEntry(const EchoMgrIdx& e, const EchoMGRrec&, std::uint16_t recNo) const;

 private:
  bool groupFirst_ = false;
};

// Connected systems ("NODEFILE.VDR", created 0600: it holds passwords);
// ordered by zone, net, node, point.
class TNodeFile : public TKeyedFile<TNodeFile, NodeMGRrec, NodeMGRidx> {
 public:
  static constexpr const char* kName = "NODEFILE";
  static constexpr mode_t kPerms = 0600;

  int Find(const netaddress& address) const;
  netaddress GetKey(int position) const;
  static int CompareKey(const netaddress& a, const netaddress& b);
  static bool IsEmptyKey(const netaddress& a);

  NodeMGRidx MakeEntryFor(const NodeMGRrec& rec, std::uint16_t recNo) const;
  static bool IsLive(const NodeMGRrec& rec) { return !IsEmptyKey(rec.Address); }
  int OrderCompare(const NodeMGRidx& a, const NodeMGRidx& b) const { return CompareKey(a.Address, b.Address); }
  bool KeyChanged(const NodeMGRidx& e, const NodeMGRrec& rec) const;
  void RefreshEntry(NodeMGRidx& e, const NodeMGRrec& rec, bool keyChanged) const;
  NodeMGRidx PackEntry(const NodeMGRidx& e, const NodeMGRrec&, std::uint16_t recNo) const;
};

// Group templates for new fileechos ("GRPFILE.VDR"); ordered by group alone,
// templates of one group keeping their relative order.
class TGroupFile : public TKeyedFile<TGroupFile, GrpFileMgrRec, GrpFileMgrIdx> {
 public:
  static constexpr const char* kName = "GRPFILE";
  static constexpr mode_t kPerms = 0644;

  std::uint8_t GetKeyByte(int position) const;
  void GetEntry(int position, GrpFileMgrIdx& entry) const;
  static GrpFileMgrIdx MakeEntry(const GrpFileMgrRec& rec, std::uint16_t recNo);
  // The first entry of that group; -1 when none or closed.
  int FindByGroup(std::uint8_t group) const;
  // The template for a new fileecho: the best-scoring entry whose Uplink is 0
  // or uplink, the first of equal scores; -1 when none matches.
  int FindBestMatch(std::string_view tag, std::uint8_t uplink) const;
  // The best score of the masks of the list (split at ";", else at ",") that
  // match the whole tag: literal and "?" positions count; -1 when none does.
  // Letter case counts and a star never backtracks.
  static int MatchScore(std::string_view masks, std::string_view tag);

  GrpFileMgrIdx MakeEntryFor(const GrpFileMgrRec& rec, std::uint16_t recNo) const { return MakeEntry(rec, recNo); }
  static bool IsLive(const GrpFileMgrRec& rec) { return rec.Template.Tag.len != 0; }
  int OrderCompare(const GrpFileMgrIdx& a, const GrpFileMgrIdx& b) const {
    return a.Group < b.Group ? -1 : (a.Group > b.Group ? 1 : 0);
  }
  bool KeyChanged(const GrpFileMgrIdx& e, const GrpFileMgrRec& rec) const { return e.Group != rec.Template.Group; }
  void RefreshEntry(GrpFileMgrIdx& e, const GrpFileMgrRec& rec, bool) const { e = MakeEntry(rec, e.RecNo.get()); }
  GrpFileMgrIdx PackEntry(const GrpFileMgrIdx&, const GrpFileMgrRec& rec, std::uint16_t recNo) const {
    return MakeEntry(rec, recNo);
  }
};

// Sets of BBS file areas scanned for new files ("BBSAREAS.VDR"); ordered by
// group (OrderByte), then name.
class TBBSAreasFile : public TKeyedFile<TBBSAreasFile, NewFileMgrRec, NewFileMgrIdx> {
 public:
  static constexpr const char* kName = "BBSAREAS";
  static constexpr mode_t kPerms = 0644;

  // The first entry of that name (linear).
  int Find(std::string_view name) const;
  std::string GetKey(int position) const;
  std::uint8_t GetKeyByte(int position) const;
  void GetEntry(int position, NewFileMgrIdx& entry) const;
  static int CompareKey(std::string_view a, std::string_view b) { return CompareTextKey(a, b, 255); }
  static int CompareEntry(const NewFileMgrIdx& a, const NewFileMgrIdx& b);

  NewFileMgrIdx MakeEntryFor(const NewFileMgrRec& rec, std::uint16_t recNo) const;
  static bool IsLive(const NewFileMgrRec& rec) { return rec.Name.len != 0; }
  int OrderCompare(const NewFileMgrIdx& a, const NewFileMgrIdx& b) const { return CompareEntry(a, b); }
  bool KeyChanged(const NewFileMgrIdx& e, const NewFileMgrRec& rec) const;
  void RefreshEntry(NewFileMgrIdx& e, const NewFileMgrRec& rec, bool keyChanged) const;
  NewFileMgrIdx PackEntry(const NewFileMgrIdx& e, const NewFileMgrRec&, std::uint16_t recNo) const;
};

// FileFind message areas ("AREAS.VDR"); ordered by name.
class TAreasFile : public TKeyedFile<TAreasFile, AreaMGRRec, AreaMgrIdx> {
 public:
  static constexpr const char* kName = "AREAS";
  static constexpr mode_t kPerms = 0644;

  int Find(std::string_view name) const;
  std::string GetKey(int position) const;
  void GetEntry(int position, AreaMgrIdx& entry) const;
  static int CompareKey(std::string_view a, std::string_view b) { return CompareTextKey(a, b, 255); }
  static int CompareEntry(const AreaMgrIdx& a, const AreaMgrIdx& b) {
    return CompareKey(a.Name.view(), b.Name.view());
  }

  AreaMgrIdx MakeEntryFor(const AreaMGRRec& rec, std::uint16_t recNo) const;
  static bool IsLive(const AreaMGRRec& rec) { return rec.Name.len != 0; }
  int OrderCompare(const AreaMgrIdx& a, const AreaMgrIdx& b) const { return CompareEntry(a, b); }
  bool KeyChanged(const AreaMgrIdx& e, const AreaMGRRec& rec) const;
  void RefreshEntry(AreaMgrIdx& e, const AreaMGRRec& rec, bool keyChanged) const;
  AreaMgrIdx PackEntry(const AreaMgrIdx& e, const AreaMGRRec&, std::uint16_t recNo) const;
};

// ---- For tests ----

// Tests: Pack stops once its journal is whole, as if killed there.
void SetPackStopsAfterJournalForTests(bool stop);

}  // namespace veldra
