#include "msgbase/busy_flag.h"

#include <memory>
#include <vector>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

std::string BusyFlagName;

namespace {

constexpr p::OpenMode kHold{p::Access::Read, p::Share::DenyAll};
constexpr char kWorkExt[] = ".new";
// Flags that come and go while one run looks: another run is at work.
constexpr int kAttempts = 3;

// The flag this run holds: the name it was asked for, the file as it is
// named on disk, and the file itself, open under its lock.
std::string g_createdName;
std::string g_heldPath;
std::unique_ptr<p::File> g_held;

bool NameTaken(const std::string& name) {
  p::FileInfo info;
  return p::LinkStatPath(name, info) == p::kDosOk || p::IsRegularFile(ResolveFileName(name));
}

// The work files of a new flag: ".NAME.<k>.new" beside it.
std::string WorkBase(const std::string& name) { return "." + p::NamePart(name) + "."; }

void Hold(const std::string& name, const std::string& path, std::unique_ptr<p::File> file) {
  g_held = std::move(file);
  g_heldPath = path;
  g_createdName = name;
  BusyFlagName = name;
}

// The work file of a creation that was killed holds no lock: it goes. One
// that a live run is creating is locked and stays.
void RemoveStaleWorkFiles(const std::string& name) {
  const std::string dir = p::DirPart(name), base = WorkBase(name);
  std::vector<std::string> names;
  p::ListDirectory(dir.empty() ? "." : dir, names);
  for (const std::string& n : names) {
    if (n.size() <= base.size() + 4 || n.compare(0, base.size(), base) != 0 || !n.ends_with(kWorkExt)) continue;
    p::File work;
    if (work.OpenRegular(dir + n, kHold, true) == p::kDosOk) p::RemoveFile(dir + n);
  }
}

enum class Outcome { Held, Busy, Changed, Failed };

// A flag that is there belongs to a live run as long as that run holds its
// lock; a flag whose lock is free was left by a run that was killed, and is
// taken over.
Outcome TakeOver(const std::string& name) {
  const std::string path = ResolveFileName(name);
  auto file = std::make_unique<p::File>();
  const int r = file->OpenRegular(path, kHold, true);
  if (r == p::kDosFileNotFound) return Outcome::Changed;
  if (r != p::kDosOk) return Outcome::Busy;
  LogLine(0, LogSet::Main, '?', "Busy flag " + path + " is held by no run; taken over");
  Hold(name, path, std::move(file));
  return Outcome::Held;
}

// A new flag is locked before it gets its name, so no other run ever sees
// it unlocked.
Outcome CreateLocked(const std::string& name) {
  auto file = std::make_unique<p::File>();
  std::string work;
  int r = p::CreateUniqueFile(p::DirPart(name), WorkBase(name), kWorkExt, *file, work, 0644);
  if (r == p::kDosOk) {
    file->TryLock(p::Share::DenyAll);  // nobody else knows the work name
    r = p::RenameNoReplace(work, name);
    if (r == p::kDosOk) {
      Hold(name, name, std::move(file));
      return Outcome::Held;
    }
    p::RemoveFile(work);
  }
  // Another run may have made it between the look and the rename.
  if (NameTaken(name)) return Outcome::Changed;
  LogLine(0, LogSet::Main, '?', "Unable to create busy flag " + name + ": " + p::DosErrorText(r));
  return Outcome::Failed;
}

}  // namespace

bool CreateBusyFlag(const std::string& name) {
  if (name.empty()) return false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (NameTaken(name) ? TakeOver(name) : CreateLocked(name)) {
      case Outcome::Held: RemoveStaleWorkFiles(name); return false;
      case Outcome::Busy: return true;
      case Outcome::Failed: return false;
      case Outcome::Changed: break;
    }
  }
  return true;
}

void EraseBusyFlag(const std::string& name) {
  if (name.empty() || name != g_createdName) return;
  // Erased while still locked: a run that opens it now finds it held, and
  // one that comes later finds no flag.
  (void)EraseFile(g_heldPath);
  g_held.reset();
  g_createdName.clear();
  g_heldPath.clear();
}

void ResetBusyFlagForTests() {
  BusyFlagName.clear();
  g_createdName.clear();
  g_heldPath.clear();
  g_held.reset();
}

}  // namespace veldra
