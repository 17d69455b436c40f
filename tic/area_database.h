#pragma once
// The file list of a BBS file area after a file was imported into it: older
// versions of the file and the files the TIC's REPLACES names leave the
// directory and the list, the new file is entered into the area's list (its
// FILES.BBS or the BBS package's own database, reports/filesbbs.h), and a
// line goes into the area's DESCRIPT.ION when the setup asks for one.
//
// Removal is guarded: a REPLACES value or a version mask must be specific
// (IsSafeReplaceMask), a REPLACES value naming a path is refused, at most 99
// files go in one update, and the new file and the list files themselves are
// never collected. The list is rewritten crash-safely by its writer (the old
// or the new list at every moment); the files are erased only after it.
//
// Descriptions come from other systems and keep their bytes, except what
// the setup's filters take out of a long description (ANSI sequences, the
// characters of a strip mode, CRs, doubled CRs, three patterns) and the NUL,
// LF and ^Z that the list writer turns into blanks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tic/tic_context.h"

namespace veldra {

inline constexpr std::size_t kMaxRemovedVersions = 99;

// One file to be removed, with its modification time.
struct CollectedFile {
  std::string name;
  std::int64_t time = 0;
};

// The update of one import. The file is ImportedDir + ImportedName with
// ImportedSize and ImportedTime; the TIC is CurTic, the fileecho
// CurFileEcho. keepNum above 0 keeps that many versions (the new one among
// them), 0 places the entry among the 8.3 names, -1 appends it to a text
// list; an entry of the same name is always replaced. useReplaces honours
// the TIC's REPLACES; addToFileList enters the file into FILES.BBS when the
// BBS keeps no database of its own.
void UpdateFileDatabase(TicRunContext& ctx, const std::string& destDir, std::int8_t keepNum, bool useReplaces,
                        bool addToFileList);

// The steps of UpdateFileDatabase, for the tests and the benchmark.
class AreaFileUpdate {
 public:
  AreaFileUpdate(std::string destDir, std::int8_t keepNum, bool addToFileList);

  // Collects the old versions to remove and the REPLACES matches, updates
  // the list and then erases what was collected.
  void RemoveOldVersions(const std::string& replacesMask, const std::string& positionMask);
  // Adds the matching files of the destination to the list of removals
  // (names already listed and the excluded names are passed over; at most
  // 99).
  void CollectMatches(const std::string& mask);
  // Ascending by file time; equal times stay in name order.
  void SortByTime();
  // Leaves the oldest count - keepNum + 1 in the list (none when fewer than
  // keepNum were collected), so that with the new file keepNum versions stay.
  void TrimToOldest();
  void DeleteCollected();
  // Enters the new file into the area's list (useDatabase: the BBS's own
  // database); a list that does not open falls back to FILES.BBS once.
  void UpdateBbsFileList(bool useDatabase);

  const std::vector<CollectedFile>& collected() const { return collected_; }

 private:
  bool IsExcluded(const std::string& name) const;

  std::string destDir_;
  std::int8_t keepNum_;
  bool addToFileList_;
  std::string positionMask_;
  std::vector<CollectedFile> collected_;
};

// The setup's description filters on a long description, in place (a
// buffer of at least kStringRecordLimit bytes): with StripAnsi every ESC
// sequence ending in m, D, H, J or K goes; DescCharFilter 1 takes out every
// control character but CR and every character from 128, 2 LF and CR, 3
// every character below 32 and from 128, anything else LF alone (each
// removal joins what it separated with one blank); SingleLineDesc takes out
// CR as well; CollapseEmptyLines makes every CR CR one CR; then the three
// strip patterns are deleted wherever they match.
void FilterDescription(char* text);

// ---- For tests ----

// A mask that removals may use: more than 3 characters that are neither "?"
// nor "*", fewer than 5 "?", and no "*" before position 4. "NODELIST.Z*"
// passes; "*.ZIP", "*.*" and "????????.???" do not.
bool IsSafeReplaceMask(std::string_view mask);
// Every digit of the name becomes "?": NODELIST.123 gives NODELIST.???.
std::string VersionMask(std::string_view name);

}  // namespace veldra
