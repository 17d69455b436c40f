#include "msgbase/busy_flag.h"

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

std::string BusyFlagName;

namespace {

// The flag this run created.
std::string g_createdName;

bool NameTaken(const std::string& name) {
  p::FileInfo info;
  return p::LinkStatPath(name, info) == p::kDosOk || p::IsRegularFile(ResolveFileName(name));
}

}  // namespace

bool CreateBusyFlag(const std::string& name) {
  if (name.empty()) return false;
  if (NameTaken(name)) return true;
  p::File flag;
  const int r = flag.CreateNew(name, 0644);
  if (r != p::kDosOk) {
    // Another run may have made it between the look and the create.
    if (NameTaken(name)) return true;
    LogLine(0, LogSet::Main, '?', "Unable to create busy flag " + name + ": " + p::DosErrorText(r));
    return false;
  }
  flag.Close();
  g_createdName = name;
  BusyFlagName = name;
  return false;
}

void EraseBusyFlag(const std::string& name) {
  if (name.empty() || name != g_createdName) return;
  (void)EraseFile(name);
  g_createdName.clear();
}

void ResetBusyFlagForTests() {
  BusyFlagName.clear();
  g_createdName.clear();
}

}  // namespace veldra
