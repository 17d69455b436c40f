/*
 * Picks the work directory: the scoped override, else the setup's path, else SetupDir. Each scope
 * keeps the override it replaced, so scopes must end in reverse order of creation.
 */
#include "foundation/work_files.h"

#include <utility>

#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"

namespace veldra {

namespace {

std::string g_override;

}  // namespace

std::string WorkFilesDir() {
  std::string dir = g_override;
  if (dir.empty()) dir = TrimCopy(Setup.WorkPath.view());
  if (dir.empty()) dir = SetupDir;
  if (!dir.empty()) AddTrailingSeparator(dir, '/');
  return dir;
}

ScopedWorkFilesDir::ScopedWorkFilesDir(std::string dir) : previous_(std::move(g_override)) {
  // An empty dir stays empty, which brings back the configured directory for this scope.
  if (!dir.empty()) AddTrailingSeparator(dir, '/');
  g_override = std::move(dir);
}

ScopedWorkFilesDir::~ScopedWorkFilesDir() { g_override = std::move(previous_); }

void ResetWorkFilesDirForTests() { g_override.clear(); }

}  // namespace veldra
