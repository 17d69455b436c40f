#pragma once
// The two jobs that close the TIC run: the hatch list (HATCH, the files the
// sysop registered, sent whenever a matching file shows up with the archive
// attribute), and pre-release: a file whose TIC names a release time in the
// future goes at once only to the systems marked for pre-release, while the
// TIC and the file wait in the queue directory, recorded in "RELEASE.VDR"
// of the setup directory, until the release time comes.
//
// "RELEASE.VDR" holds at most 1024 PreReleaseRecord entries back to back, no
// header. It is rewritten whole and crash-safely. The list in memory is
// loaded by the release step of the TIC run when nothing loaded it before,
// and again by the netmail pass (which tells the outbound maintenance what
// waits in the queue); while it is not loaded, AddPreRelease only appends to
// the file.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "foundation/packed.h"
#include "tic/tic_context.h"

namespace veldra {

struct PreReleaseRecord {
  PStr<255> FileName;
  FileEchoTagStr Area;
  PStr<12> TicName;
  I32le Release;  // seconds since 1970, local time with the setup's hour offset
  PBool Released;
};
VELDRA_RECORD(PreReleaseRecord, 315);
VELDRA_OFFSET(PreReleaseRecord, FileName, 0);
VELDRA_OFFSET(PreReleaseRecord, Area, 256);
VELDRA_OFFSET(PreReleaseRecord, TicName, 297);
VELDRA_OFFSET(PreReleaseRecord, Release, 310);
VELDRA_OFFSET(PreReleaseRecord, Released, 314);

inline constexpr std::size_t kMaxPreRelease = 1024;
inline constexpr const char* kPreReleaseFileName = "RELEASE.VDR";

// The entries in memory (empty while not loaded) and whether they were.
extern std::vector<PreReleaseRecord> PreReleaseArray;
extern bool PreReleaseLoaded;

bool IsReleaseDue(std::int32_t release);
// Loads "RELEASE.VDR" (at most 1024 entries; a short tail is ignored).
void LoadPreReleaseDb();
// Records the current file (of CurFileEcho) and moves it and its TIC into the
// queue directory; false, with nothing moved or stored, when the database is
// full or cannot be written. A TIC name longer than 12 characters gets a new
// one first.
bool AddPreRelease(const std::string& fileDir, const std::string& fileName, const std::string& ticDir,
                   const std::string& ticName, std::int32_t release);
// Imports the files whose release time has come, loading the list first
// when it is not in memory.
void ReleasePreReleaseFiles(TicRunContext& ctx);

// The hatch list over the files that carry the archive attribute.
void ProcessHatchList(TicRunContext& ctx);

// Fills the slots of hatching and pre-release.
void InstallHatching();

// ---- For tests ----

// Today's date at 00:00:00 as seconds since 1970, with the setup's hour offset.
std::int32_t NowUnixTime();
// Entries of a RELEASE.VDR image, at most 1024.
std::vector<PreReleaseRecord> ParsePreReleaseDb(std::string_view bytes);
// Rewrites "RELEASE.VDR" from memory without the released entries and those
// more than two days overdue, then empties the list. When the file cannot
// be written, the list stays in memory.
void SavePreReleaseDb();
void ResetPreReleaseForTests();

}  // namespace veldra
