#pragma once
// The new-file report queue: the files that the next new-file reports are to
// list, filled by the TIC import and the scan of the BBS file areas, emptied
// by the report writer (newfile_report.h). Three files in SetupDir:
//
// "toberep.idx": 5-byte ToBeRepIDX entries (group, byte position of the
//   entry in toberep.vdr), one per queued file, in the order added; at most
//   8000. A partial entry at the end (a run killed while writing it) is not
//   an entry: it is read as the whole entries before it, and the next add
//   rewrites the index without it.
// "toberep.vdr": the entries back to back. An entry is the first 749 bytes of
//   the ToBeRepRec (every fixed field and the first description byte) and
//   then DescLength bytes of the record from offset 748 (the description
//   with its NUL), so the first description byte is stored twice and an
//   entry takes 749 + DescLength bytes. The date field holds seconds since
//   1970.
// "toberep.sta": what the report outputs already took of the queue, written
//   only while a report could not be posted whole (see ToBeRepOutputRec).
//
// An add writes the data entry before its index entry, so a run killed at any
// moment leaves every entry added before it readable. The queue exists on
// disk only while it holds entries: a close that leaves toberep.vdr empty
// erases all three files. Every operation opens and closes the files itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/tic_rec.h"
#include "foundation/byteset.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

inline constexpr std::uint32_t kToBeRepMaxEntries = 8000;
// The longest description an entry carries: 2000 characters and the NUL.
inline constexpr std::uint16_t kToBeRepMaxDescLength = 2001;

std::string ToBeRepStateName();  // SetupDir + "toberep.sta"

// Both files open for update (the index created when missing; the data file
// emptied while the index holds no entry). False, nothing left open, when
// either cannot be opened.
bool OpenToBeRep();
// Closes both; erases the queue when toberep.vdr is then empty.
void CloseToBeRep();
// Erases the queue files.
void EraseToBeRep();

// False when the file name matches one of the setup's report exclude masks.
bool IsReportableName(const ToBeRepRec& rec);
// Appends rec (its DescLength set here). False, with the queue unchanged,
// when the queue cannot be opened, the name is excluded or 8000 entries are
// queued. A failing write throws RunTimeError.
bool AddToBeRep(ToBeRepRec& rec);

// Whether the queue holds an entry of the file in the area.
bool QueuedForReport(std::string_view fileName, std::string_view area);

// The number of whole entries that toberep.idx holds.
std::uint32_t ToBeRepEntryCount();

// ---- The in-memory index of a report run ----
struct ToBeRepItem {
  std::uint8_t Group = 0;
  std::int32_t Position = 0;
  std::uint32_t Number = 0;  // 1-based place in toberep.idx (the order added)
};
extern std::vector<ToBeRepItem> ToBeRepIndex;

// Reads up to 8000 entries of toberep.idx; empty when the queue cannot be
// opened.
void LoadToBeRepIndex();
// Orders entries first..last (1-based) by group; the order added is kept
// within a group.
void SortToBeRepIndex(std::size_t first, std::size_t last);
void FreeToBeRepIndex();
bool AnyQueuedInGroups(const GroupArray& groups);

// The entry at position of the open toberep.vdr into rec (zero-filled
// first); the bytes it takes in size. False when it cannot be read whole or
// its DescLength is 0 or above 2001.
bool ReadToBeRepEntry(std::int32_t position, ToBeRepRec& rec, std::size_t& size);

// ---- What the report outputs took ----
// One output of a report (its message base: Address zero; else the system
// of an export entry) that has not taken every entry yet. Report is the
// OutputReportKey of the report; Failures counts the runs in a row in which
// its posting failed; bit n-1 of Done is set when entry n was posted there.
struct ToBeRepOutputRec {
  I32le Report;
  netaddress Address;
  std::uint8_t Failures;
  std::uint8_t Done[kToBeRepMaxEntries / 8];
};
VELDRA_RECORD(ToBeRepOutputRec, 1013);
VELDRA_OFFSET(ToBeRepOutputRec, Report, 0);
VELDRA_OFFSET(ToBeRepOutputRec, Address, 4);
VELDRA_OFFSET(ToBeRepOutputRec, Failures, 12);
VELDRA_OFFSET(ToBeRepOutputRec, Done, 13);

bool OutputTookEntry(const ToBeRepOutputRec& out, std::uint32_t number);
void MarkOutputEntry(ToBeRepOutputRec& out, std::uint32_t number);

// The whole records of toberep.sta; none when it is missing.
std::vector<ToBeRepOutputRec> LoadToBeRepOutputs();
// Replaces toberep.sta with the records (crash-safely); result code.
int SaveToBeRepOutputs(const std::vector<ToBeRepOutputRec>& outputs);

// ---- For tests ----

std::string ToBeRepDataName();   // SetupDir + "toberep.vdr"
std::string ToBeRepIndexName();  // SetupDir + "toberep.idx"
// Tests: called during an add with 1 once the data entry is written and
// with 2 once its index entry is.
void SetToBeRepAddStepForTests(void (*step)(int));
void ResetToBeRepForTests();

}  // namespace veldra
