/*
 * Searches for the setup directory in a fixed order and works out record lengths from the number
 * of connected systems. Both results are kept in globals, so they have to be set before other code
 * relies on them. Until then the lengths hold the full stored sizes and the directory is empty.
 */
#include "foundation/vdtypes.h"

#include <array>

#include "foundation/dos_calls.h"
#include "foundation/paths.h"
#include "foundation/strings.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace veldra {

std::string SetupDir;
std::uint16_t FileMgrRecLen = kFileMgrRecStoredSize;
std::uint16_t EchoMgrRecLen = kEchoMgrRecStoredSize;

namespace {

constexpr std::string_view kSetupName = "setup.vdr";

// The name as written, upper-cased, then lower-cased.
bool HoldsSetupFile(const std::string& dir) {
  const std::array<std::string, 3> names = {std::string(kSetupName), UpperStr(kSetupName),
                                            LowerStr(kSetupName)};
  // The name is joined straight on, so dir must already end in a separator.
  for (const auto& name : names)
    if (FileExists(dir + name)) return true;
  return false;
}

}  // namespace

void FindSetupDirectory() {
  std::string cwd = platform::CurrentDir();
  SetupDir = WithSeparator(cwd.empty() ? "/" : cwd);
  if (HoldsSetupFile(SetupDir)) return;

  const std::string programDir = platform::DirPart(platform::ProgramPath());
  SetupDir = programDir;
  if (HoldsSetupFile(SetupDir)) return;

  const std::string env = platform::GetEnv("VELDRA");
  // Taken without looking for the file; when the variable is empty, the program's directory stays.
  if (!env.empty()) SetupDir = WithSeparator(env);
}

std::string SetupDirFromEnvironment() { return WithSeparator(platform::GetEnv("VELDRA")); }

void SetMgrRecLens(std::uint8_t& maxConnected) {
  if (maxConnected == 0) maxConnected = 255;
  // For 255 this is 244 + 2295 = 2539, the full stored size.
  FileMgrRecLen = static_cast<std::uint16_t>(244 + 9 * maxConnected);
  EchoMgrRecLen = static_cast<std::uint16_t>(472 + 9 * maxConnected);
}

void FileMgrRecSize(std::uint16_t& len) { len = FileMgrRecLen; }
void EchoMgrRecSize(std::uint16_t& len) { len = EchoMgrRecLen; }

void ResetSetupDirForTests() { SetupDir.clear(); }

void ResetMgrRecLensForTests() {
  FileMgrRecLen = kFileMgrRecStoredSize;
  EchoMgrRecLen = kEchoMgrRecStoredSize;
}

}  // namespace veldra
