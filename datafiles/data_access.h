#pragma once
// The data access layer: the one place where processing code reads and
// changes fileechos, echomail areas, nodes, magic names, report definitions,
// hatch entries and group templates. It holds the keyed record files open,
// keeps one current record per kind in a buffer that callers read and change
// in place, and keeps small in-memory lists and a node index sorted by
// address, so that every search runs in memory and a record is read from disk
// only when it becomes current.
//
// Positions are 0-based index positions unless marked 1-based. A data file
// that must exist but is missing, or an index entry whose record cannot be
// read, is reported through LogLine and ends the run: the operation throws
// FatalExit{254}. Nothing else throws.
//
// One thread; the state below is module-wide and not re-entrant.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "datafiles/keyed_files.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "datafiles/tic_rec.h"
#include "foundation/byteset.h"
#include "foundation/netaddr.h"

namespace veldra {

// ---- Current-record buffers ----
// Allocated (zero-filled) by AllocRecordBuffers; CurTic by OpenFileEchoList.
// An operation that needs a buffer that nobody allocated allocates it.
extern std::unique_ptr<FileMGRrec> CurFileEcho;
extern std::unique_ptr<EchoMGRrec> CurEchoArea;
extern std::unique_ptr<MagicFileMgrRec> CurMagic;
extern std::unique_ptr<NodeMGRrec> CurNode;
extern std::unique_ptr<HatchMGRrec> CurHatch;
extern std::unique_ptr<GroupMgrRec> CurReport;
extern std::unique_ptr<TICrec> CurTic;
// Whether the last FindNode or FindNodeByEmail found the node. When false,
// CurNode holds a new node's defaults (FindNode) or the last node read
// (FindNodeByEmail).
extern bool NodeFound;

void AllocRecordBuffers();

// ---- The data files and the fatal reports ----
// 1 HATCH, 2 FAREAS, 3 MGICFILE, 4 NODEFILE, 5 REPORTS, 6 GRPFILE, 7 MAREAS;
// "<error>" for any other number.
std::string DataFileName(int number);

// ---- Hatch entries (whole records, in index order) ----
extern std::vector<HatchMGRrec> HatchList;
extern int HatchCount;

// ---- Nodes ----
// One node of the node index: its address and the position of its entry in
// the NODEFILE index (kept current through adds).
struct NodeItemOBJ {
  netaddress Address;
  std::uint16_t Position;
};
// Sorted by zone, net, node, point; no two items share an address.
using NodeIndexOBJ = std::vector<NodeItemOBJ>;
extern TNodeFile NodeFile;
extern NodeIndexOBJ NodeIndex;
extern int NodeCount;
extern int CurNodeIndex;
extern bool NodeListOpen;

// Opens NODEFILE and builds NodeIndex. When NODEFILE cannot be opened,
// "No nodes defined" goes to standard output and FatalExit{254} is thrown.
void OpenNodeList();
void CloseNodeList();
// Node n (1-based, address order) into CurNode; CurNodeIndex := n - 1.
// A bad n or a failed read is fatal.
void ReadNodeRecord(int n);
// A new node's record: zeros, the address, "SysOp" and the setup's defaults.
void InitNodeRecord(NodeMGRrec& rec, const netaddress& address);
// Found: CurNode read, CurNodeIndex set, NodeFound true. Otherwise CurNode
// holds InitNodeRecord's defaults for the address and NodeFound is false.
void FindNode(const netaddress& address);
// The first node (address order) whose e-mail address equals text, ASCII
// letters compared without regard to case.
void FindNodeByEmail(std::string_view text);
// Stores a new node and makes it current; CurNode gets the record in every
// case. For an address that FindNode did not find.
void AddNode(const NodeMGRrec& rec);
// Rewrites the current node from CurNode. Nothing happens when CurNode no
// longer holds the current node's address (after a FindNode that did not
// find its node, CurNode holds a new node that AddNode must store).
void UpdateNode();

// ---- Fileechos ----
extern TFAreasFile FileEchoFile;
extern int FileEchoCount;
extern int CurFileEchoIndex;
extern FileMGRidx CurFileEchoEntry;
extern bool FileEchoListOpen;

// Allocates CurTic and opens FAREAS; a missing FAREAS is fatal.
void OpenFileEchoList();
void CloseFileEchoList();
// The fileecho at position i becomes current and is read into CurFileEcho;
// false when there is none. A record that cannot be read is fatal.
bool ReadFileEcho(int i);
// Mode 0 first, 1 next, 2 last; group -1 any, else 0-255. Any other mode:
// true, nothing changes.
bool SeekFileEcho(int mode, int group);
bool FindFileEcho(std::string_view tag);
void AddFileEcho(const FileMGRrec& rec);
// Removes the current fileecho's entry; its successor (or the new last one)
// becomes current.
void DeleteFileEcho();
bool UpdateFileEcho();

// ---- Echomail areas ----
// Every operation opens the list on first use, except DeleteEchoArea and
// UpdateEchoArea, which do nothing while it is not open.
extern std::unique_ptr<TMAreasFile> EchoAreaFile;
extern int EchoAreaCount;
extern int CurEchoAreaIndex;
extern EchoMgrIdx CurEchoAreaEntry;
extern bool EchoAreaListOpened;

bool ReadEchoArea(int i);
bool SeekEchoArea(int mode, int group);
// True when found; the area is read only when CurEchoArea is allocated.
bool FindEchoArea(std::string_view tag);
void DeleteEchoArea();
void UpdateEchoArea();

// ---- Group tracking ----
// Groups met while reading or peeking fileechos and echomail areas (shared
// by both); AllGroupsSeen is set when a forward seek ends at a list's end.
extern ByteSet GroupsSeen;
extern bool AllGroupsSeen;

// ---- Magic names ----
extern TMagicFile MagicFile;
extern std::vector<MagicMGRidx> MagicList;  // index entries in index order
extern int MagicCount;
extern int CurMagicIndex;    // 1-based
extern int SavedMagicIndex;

// Empties the list, opens MGICFILE and fills it; no MGICFILE: empty.
void LoadMagicList();
void FreeMagicList();
// Magic entry n (1-based) into CurMagic, CurMagicIndex := n; a bad n, a
// closed file or a failed read is fatal.
void ReadMagicRecord(int n);
// The rule type of the next rule whose mask accepts fileName and whose area
// tag is areaTag (case counts), empty or "*** ALL ***"; 0 when none. Mode 0
// from the start, 1 after the current entry.
std::uint8_t FindMagicByName(std::string_view fileName, std::string_view areaTag, int mode);
// The rule type of the next rule whose kind is in types (any rule when the
// set is empty); 0 when none.
std::uint8_t FindMagicByType(const ByteSet& types, int mode);

// ---- Report definitions ----
extern TReportFile ReportFile;
// Index entries whose Flag is clear; RecNo holds the entry's index position.
extern std::vector<GroupMGRidx> ReportList;
extern int ReportCount;

void LoadReportList();
bool ReportListOpen();
// The report of slot n (1-based) into CurReport; a bad n or failed read is
// fatal.
void ReadReportRecord(int n);
void CloseReportList();

// ---- Group templates ----
extern TGroupFile GroupFile;
// By number: 256 slots, slot g (0-based) for group g (RecNo 0xFFFF when no
// template has that group; of several the last in index order). Otherwise
// the index entries in order. RecNo holds the entry's index position.
extern std::vector<GrpFileMgrIdx> GroupList;
extern int GroupCount;

void LoadGroupList(bool byNumber);
void FreeGroupList();
// The group's name; empty when no template has that group or no list is
// loaded.
std::string GroupName(std::uint8_t group);
// The best template for a new fileecho of that tag and uplink: rec becomes
// its fileecho part with the given tag and uplink. False when none matched.
bool ApplyGroupTemplate(std::string_view tag, FileMGRrec& rec, std::uint8_t uplink);

// ---- New area directories ----
// The directory for a new fileecho, with a trailing "/": the base directory
// itself unless ownDirectory, else base + an 8.3 name made from the tag that
// names nothing yet (numbered .000 to .254 when taken). The directory is not
// created. "" when every numbered name is taken too.
std::string MakeAreaPath(std::string_view baseDirectory, std::string_view tag, bool ownDirectory);

// ---- For tests ----

void FreeRecordBuffers();
// Fills HatchList from HATCH and closes the file again; no HATCH: empty.
void LoadHatchList();
// Slot n (1-based) into CurHatch; n outside 1..HatchCount is fatal.
void ReadHatchRecord(int n);
void FreeHatchList();
// As ReadFileEcho, but only CurFileEchoEntry is set.
bool PeekFileEcho(int i);
void CloseEchoAreaList();
// The record is copied into CurEchoArea only when that is allocated.
void AddEchoArea(const EchoMGRrec& rec);
// add: the group joins GroupsSeen and the result is false; otherwise
// whether it is in GroupsSeen.
bool GroupSeen(std::uint8_t group, bool add);
void SaveMagicPosition();
void RestoreMagicPosition();
// The first template of the group.
bool ReadGroupRecord(std::uint8_t group, GrpFileMgrRec& rec);

// Closes every file and returns all of the module's state to its start.
void ResetDataAccessForTests();
void CloseEchoAreaListIfOpen();

}  // namespace veldra
