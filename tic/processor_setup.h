#pragma once
// The processor's own setup handling: the load of "setup.vdr" (the current
// layout only, path separators corrected, the defaults that the
// configuration program may have left empty filled in), its save, the checks
// of the directories that every run needs, and the start time of the run.
// Every problem of the load or the checks ends the run with exit code 254.
#include <array>
#include <cstdint>
#include <string>

#include "foundation/setup_record.h"
#include "reports/filesbbs.h"

namespace veldra {

// The setup's archivers (Setup.Programs), once it is loaded.
extern ExternalProgramRec* ArchiverTable;
// The extensions of the ten archivers, and "EXE" last.
extern std::array<std::string, 11> ArchiverExtensions;
// The second name of the third archiver's archives ("LHA" beside "LZH").
extern std::string LzhAlias;
// DescLineWidth, the width at which descriptions from a FILE_ID.DIZ are
// wrapped, lives with the BBS file lists (reports/filesbbs.h), whose
// description lines take it as their default width; the loader sets it.

struct RunStartTime {
  std::uint16_t hour = 0, minute = 0, second = 0;  // local clock
};
extern RunStartTime RunStart;

// Loads SetupDir + "setup.vdr" into Setup and prepares it, and reads the path
// rules of SetupDir. A missing, unreadable or corrupt file, or one of another
// layout, is reported on standard output and ends the run (FatalExit{254}).
void LoadProcessorSetup();
// Writes Setup back to SetupDir + "setup.vdr" (in one step: the file holds
// the old record or the new one whole); the addresses that only repeat the
// main address are stored empty. A failed save is logged; the run goes on.
bool SaveProcessorSetup();  // false ("!" logged) when the save failed

// Checks the nine directories the processor works in, logs each problem and,
// when there was any, ends the run (FatalExit{254}); then the bill and
// template directories default to SetupDir.
void CheckDirectories();

// Record files open read/write with no sharing restriction from here on;
// the start time is taken from the local clock.
void StartRunClock();

// ---- For tests ----

// The preparation of a loaded record: "/" for "\" in its paths, defaults of
// empty fields, the time zone from the environment; the flavours, archiver
// extensions, description width and record lengths taken from it.
void PrepareProcessorSetup(VELDRAcfg& cfg);
void ResetProcessorSetupForTests();

}  // namespace veldra
