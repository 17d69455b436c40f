#pragma once
// Shared types module: the location of the setup directory, the stored record
// lengths of fileecho and echomail-area records, and fix-ups of old record
// fields. The fix-ups work on the raw bytes of a whole record.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/byteset.h"

namespace veldra {

// The directory of setup.vdr, with a trailing "/"; set once at start-up by
// FindSetupDirectory and read by everything that opens a configuration or
// data file. The whole path is kept, however long.
extern std::string SetupDir;

// Current directory, then the program's own directory, then $VELDRA; in the
// first two "setup.vdr", "SETUP.VDR" and the lower-cased name are tried.
void FindSetupDirectory();
// The directory the interactive programs work in: the one named by $VELDRA
// (a "/" added), or "" (the current directory) when it is unset.
std::string SetupDirFromEnvironment();

// Full stored sizes of FileMGRrec and EchoMGRrec: room for 255 connected
// systems per area.
inline constexpr std::uint16_t kFileMgrRecStoredSize = 2539;
inline constexpr std::uint16_t kEchoMgrRecStoredSize = 2767;

// The record lengths that the setup's maximum of connected systems per area
// implies (244 + 9n and 472 + 9n). They are kept for code that asks for them,
// but every module reads and writes FileMGRrec and EchoMGRrec at their full
// stored sizes above: no file is ever read or written at this stride, since
// files written at two different strides would corrupt each other.
extern std::uint16_t FileMgrRecLen;
extern std::uint16_t EchoMgrRecLen;

// For the setup loaders: maxConnected is the setup's byte of connected
// systems per area; 0 is first turned into 255 in the loaded record.
void SetMgrRecLens(std::uint8_t& maxConnected);

// ---- For tests ----

void FileMgrRecSize(std::uint16_t& len);
void EchoMgrRecSize(std::uint16_t& len);
void ResetSetupDirForTests();
void ResetMgrRecLensForTests();

}  // namespace veldra
