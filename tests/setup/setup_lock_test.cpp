// The lock that keeps a second configuration program off a setup. Two locks
// in one process are two open files, so they meet as two programs would.
#include "setup/setup_lock.h"

#include <sys/stat.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/flag_file.h"
#include "tests/support/other_user.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(SetupLock, OneHolderAtATimeNamedByItsProcess) {
  TempDir dir;
  auto first = std::make_unique<SetupLock>();
  ASSERT_EQ(first->Take(dir.dir()), SetupLock::Result::Held);
  EXPECT_EQ(ReadFile(dir.file("vsetup.lck")), std::to_string(platform::CurrentProcessId()) + "\n");

  SetupLock second;
  EXPECT_EQ(second.Take(dir.dir()), SetupLock::Result::InUse);
  EXPECT_EQ(second.Holder(), platform::CurrentProcessId());
  EXPECT_EQ(SetupInUseText(dir.dir(), second.Holder()),
            "The setup in " + dir.dir() + " is in use (by process " + std::to_string(second.Holder()) + ").");
  EXPECT_EQ(SetupInUseText("", 0), "The setup in the current directory is in use.");

  // The file stays behind; its lock went with its holder.
  first.reset();
  EXPECT_EQ(second.Take(dir.dir()), SetupLock::Result::Held);
}

TEST(SetupLock, ADirectoryThatTakesNoFileIsNoObstacle) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const std::string report = testing::RunAsOtherUser([&] {
    SetupLock lock;
    return std::to_string(static_cast<int>(lock.Take(dir.dir())));
  });
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(report, std::to_string(static_cast<int>(SetupLock::Result::Unlocked)));
  SetupLock missing;
  EXPECT_EQ(missing.Take(dir.file("missing") + "/"), SetupLock::Result::Unlocked);
}

}  // namespace
}  // namespace veldra
