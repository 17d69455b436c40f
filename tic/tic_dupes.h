#pragma once
// Duplicate and bad TICs. Every imported or hatched file leaves a 32-bit
// key in the duplicate database "FILEDUPE.VDR" (a vdDataBase in SetupDir);
// validation refuses a file whose key is there. A refused TIC leaves the
// inbound with the file it names: into the bad-TIC directory (a duplicate
// into the duplicate-TIC directory when one is set) with a line in
// "BADTICS.LOG", or, with neither directory set, renamed in place to
// NAME.BAD.
//
// Nothing is ever replaced: a TIC whose name is taken in the target gets
// "-1" ... "-99" before its extension; a file whose name is taken stays in
// the inbound with a log line naming both paths. A file name that is not a
// bare name is never moved.
//
// BADTICS.LOG: two header lines when the file is new,
//   "Date     Fileecho             TIC file     File         Error"
//   95 "-"
// then one line per moved TIC: the date in the setup's date format, the
// fileecho (20 columns), the TIC's name (12), the file's name (12), each
// padded or cut and followed by one blank, then the reason.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/keydb.h"
#include "tic/tic_context.h"

namespace veldra {

// While one stands (a TIC run), the database opened for a lookup or an add
// stays open for the next, as long as its name still leads to it.
class TicDupesKeptOpen {
 public:
  TicDupesKeptOpen();
  ~TicDupesKeptOpen();
  TicDupesKeptOpen(const TicDupesKeptOpen&) = delete;
  TicDupesKeptOpen& operator=(const TicDupesKeptOpen&) = delete;
};

// Stores the key; a database that cannot be opened is logged, nothing stored.
void AddTicDupe(std::string_view fileName, std::string_view areaTag, std::string_view crcText);
// Whether the key is stored; false (logged) when the database cannot be
// opened, which unavailable is then set to tell.
bool IsTicDupe(std::string_view fileName, std::string_view areaTag, std::string_view crcText,
               bool* unavailable = nullptr);

// Moves the TIC ticDir + ticName away with the file CurTic names (unless it
// is a hatch), logs the reason and writes the BADTICS.LOG line. A TIC that
// already lies in its target directory stays (no new line).
void MoveBadTic(const std::string& ticDir, const std::string& ticName, TicCheckResult result,
                const std::string& reason);

inline constexpr const char* kBadTicsHeader = "Date     Fileecho             TIC file     File         Error";

// Moves srcDir + name into dstDir under FreeNumberedName; the name it got
// there, or "" (LastMoveError set, the file where it was) when it could not.
std::string MoveFileNoReplace(const std::string& srcDir, const std::string& dstDir, const std::string& name);

// ---- For tests ----

// The key by the setup's duplicate-detection method (DuplicateKey).
std::int32_t TicDupeKey(std::string_view fileName, std::string_view areaTag, std::string_view crcText);
// Tests: the database object the duplicate operations open, and a call at
// each step of a bad-TIC move ("tic", "orphan", "log": before it; "done").
void SetTicDupeDataBaseForTests(std::function<std::unique_ptr<vdDataBase>()> make);
void SetBadTicStepHookForTests(std::function<void(std::string_view step)> hook);

}  // namespace veldra
