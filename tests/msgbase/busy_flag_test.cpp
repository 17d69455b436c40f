#include "msgbase/busy_flag.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {
namespace {

class BusyFlag : public ::testing::Test {
 protected:
  void SetUp() override { ResetBusyFlagForTests(); }
  void TearDown() override { ResetBusyFlagForTests(); }
  TempDir dir;
  LogCapture log;
};

std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir.path(), names);
  return names;
}

TEST_F(BusyFlag, CreatedOnceThenBusy) {
  const std::string flag = dir.file("VELDRA.BSY");
  EXPECT_FALSE(CreateBusyFlag(flag));
  EXPECT_TRUE(Exists(flag));
  EXPECT_EQ(BusyFlagName, flag);
  EXPECT_TRUE(CreateBusyFlag(flag)) << "now it is there, and held";
  EXPECT_EQ(BusyFlagName, flag);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(Names(dir), std::vector<std::string>{"VELDRA.BSY"}) << "no work file left";
}

// Another run holds the flag (its lock), found in any case of its name.
TEST_F(BusyFlag, AFlagThatALiveRunHoldsMeansBusyAndChangesNothing) {
  WriteFile(dir.file("veldra.bsy"), "another run");
  platform::File holder;
  ASSERT_EQ(holder.Open(dir.file("veldra.bsy"), {platform::Access::Read, platform::Share::DenyAll}, true), 0);
  for (const std::string& name : {dir.file("veldra.bsy"), dir.file("VELDRA.BSY")}) {
    EXPECT_TRUE(CreateBusyFlag(name)) << name;
    EXPECT_EQ(BusyFlagName, "") << "left as it was";
  }
  EXPECT_FALSE(Exists(dir.file("VELDRA.BSY")));
  EraseBusyFlag(dir.file("veldra.bsy"));
  EXPECT_EQ(ReadFile(dir.file("veldra.bsy")), "another run") << "not this run's flag";
  EXPECT_TRUE(log.lines.empty());
}

// A run killed while it held the flag leaves the file with a free lock: the
// next run takes it over (logged), holds it, and erases it at its end; the
// work file of a creation that was killed goes too, one being written stays.
TEST_F(BusyFlag, AFlagThatNoLiveRunHoldsIsTakenOver) {
  const std::string flag = dir.file("VDMAIL.BSY");
  ASSERT_TRUE(KilledIn([&] {
    CreateBusyFlag(flag);
    ::raise(SIGKILL);
  }));
  ASSERT_TRUE(Exists(flag));
  WriteFile(dir.file(".VDMAIL.BSY.7.new"), "");
  WriteFile(dir.file(".VDMAIL.BSY.8.new"), "");
  platform::File writing;
  ASSERT_EQ(writing.Open(dir.file(".VDMAIL.BSY.8.new"), {platform::Access::Read, platform::Share::DenyAll}, true), 0);

  EXPECT_FALSE(CreateBusyFlag(flag));
  EXPECT_EQ(BusyFlagName, flag);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].text, "Busy flag " + flag + " is held by no run; taken over");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{".VDMAIL.BSY.8.new", "VDMAIL.BSY"}));
  EXPECT_TRUE(CreateBusyFlag(flag)) << "held now";
  EraseBusyFlag(flag);
  EXPECT_FALSE(Exists(flag));

  // A leftover in the other case is the one taken over and erased.
  WriteFile(dir.file("vdmail.bsy"), "");
  ResetBusyFlagForTests();
  EXPECT_FALSE(CreateBusyFlag(flag));
  EraseBusyFlag(flag);
  EXPECT_FALSE(Exists(dir.file("vdmail.bsy")));
}

TEST_F(BusyFlag, EraseTakesOnlyTheFlagThisRunCreated) {
  const std::string flag = dir.file("RUN.BSY");
  EraseBusyFlag("");
  EraseBusyFlag(flag);  // missing: nothing happens
  EXPECT_TRUE(log.lines.empty());

  ASSERT_FALSE(CreateBusyFlag(flag));
  EraseBusyFlag(dir.file("OTHER.BSY"));
  EXPECT_TRUE(Exists(flag));
  EraseBusyFlag(flag);
  EXPECT_FALSE(Exists(flag));

}

TEST_F(BusyFlag, AFlagThatCannotBeMadeIsReported) {
  const std::string flag = dir.file("missing/RUN.BSY");
  EXPECT_FALSE(CreateBusyFlag(flag));
  EXPECT_EQ(BusyFlagName, "");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].text.rfind("Unable to create busy flag " + flag + ": ", 0), 0u);
}

// Waits (spinning, up to 20 s) until the file is there.
void AwaitFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
  }
}

// Two runs that try at the same moment, each holding what it got until both
// have decided: exactly one gets the flag.
TEST_F(BusyFlag, OfTwoRacingRunsExactlyOneCreatesIt) {
  const std::string go = dir.file("go"), release = dir.file("release");
  for (int round = 0; round < 20; ++round) {
    const std::string flag = dir.file("RACE" + std::to_string(round) + ".BSY");
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      pids[k] = ::fork();
      ASSERT_GE(pids[k], 0);
      if (pids[k] == 0) {
        AwaitFile(go);
        const bool busy = CreateBusyFlag(flag);
        WriteFile(dir.file("decided" + std::to_string(k)), "");
        AwaitFile(release);
        ::_exit(busy ? 1 : 0);
      }
    }
    WriteFile(go, "");
    for (int k = 0; k < 2; ++k) AwaitFile(dir.file("decided" + std::to_string(k)));
    WriteFile(release, "");
    int created = 0, busy = 0;
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      (WEXITSTATUS(status) == 0 ? created : busy)++;
    }
    for (const std::string& f : {go, release, dir.file("decided0"), dir.file("decided1")}) platform::RemoveFile(f);
    EXPECT_EQ(created, 1) << "round " << round;
    EXPECT_EQ(busy, 1) << "round " << round;
    EXPECT_TRUE(Exists(flag));
  }
}

}  // namespace
}  // namespace veldra::testing
