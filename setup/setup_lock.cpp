#include "setup/setup_lock.h"

#include <cctype>

#include "platform/dos_error.h"
#include "platform/flag_file.h"

namespace veldra {

namespace {

constexpr platform::OpenMode kReadOnly{platform::Access::Read, platform::Share::DenyAll};

long ProcessNumberIn(const std::string& text) {
  long n = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

SetupLock::Result SetupLock::Take(const std::string& setupDir) {
  const std::string path = setupDir + kSetupLockName;
  holder_ = 0;
  error_ = 0;
  if (file_.Create(path, true, 0644) == platform::kDosOk) {
    const std::string pid = std::to_string(platform::CurrentProcessId()) + "\n";
    // Without the number the lock still holds; only the message of a second
    // program would lack it.
    (void)file_.Write(pid.data(), pid.size());
    return Result::Held;
  }
  // The name is held, or it cannot be written here: a file another user left
  // can still be locked for reading, and a directory that takes no file takes
  // no save either.
  const int opened = file_.Open(path, kReadOnly, false);
  if (opened == platform::kDosFileNotFound || opened == platform::kDosPathNotFound) return Result::Unlocked;
  if (opened != platform::kDosOk) {
    error_ = opened;
    return Result::Failed;
  }
  if (file_.TryLock(platform::Share::DenyAll) == platform::kDosOk) return Result::Held;
  file_.Close();
  std::string content;
  if (platform::ReadWholeFile(path, content) == platform::kDosOk) holder_ = ProcessNumberIn(content);
  return Result::InUse;
}

std::string SetupInUseText(const std::string& setupDir, long holder) {
  std::string text = "The setup in " + (setupDir.empty() ? std::string("the current directory") : setupDir) +
                     " is in use";
  if (holder > 0) text += " (by process " + std::to_string(holder) + ")";
  return text + ".";
}

}  // namespace veldra
