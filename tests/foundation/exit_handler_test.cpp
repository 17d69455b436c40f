#include "foundation/exit_handler.h"

#include <csignal>
#include <functional>
#include <cstdlib>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;

class ExitHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLoggingForTests();
    ResetSetupForTests();
    veldra::Setup.LogMask = 8191;
    SetupDir = dir.dir();
    platform::SetClockForTests(1709474829);  // 2024-03-03 14:07:09
    LogEcho = false;
  }
  void TearDown() override {
    ResetLoggingForTests();
    ResetSetupForTests();
    ResetSetupDirForTests();
    platform::SetClockForTests(std::nullopt);
  }
  TempDir dir;
};

TEST_F(ExitHandlerTest, RunTimeErrorInAChildWritesTwoLinesAndEndsWith254) {
  EXPECT_EXIT(
      {
        OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
        std::exit(RunProgramEntry([]() -> int {
          LogLine(0, LogSet::Main, '#', "working");
          throw RunTimeError(5, "I/O error 5 (write /x)", "checked write");
        }));
      },
      ::testing::ExitedWithCode(254), "");
  EXPECT_EQ(ReadFile(dir.file("main.log")),
            "\n----------  Sun 03 Mar 24, HDR\n"
            "# 14:07:09  working\n"
            "! 14:07:09  I/O error 5 (write /x), program aborted.\n"
            "! 14:07:09  Error address : checked write\n");
}

TEST_F(ExitHandlerTest, AFileSizeLimitIsAWriteErrorOfTheProgramButNotOfTheProgramsItStarts) {
  // With SIGXFSZ at its default, a write beyond the limit would kill the
  // process; a program entry turns it into the disk-full path.
  auto limited = [&](const std::function<int()>& body) {
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::exit(99);
    std::exit(RunProgramEntry(body));
  };
  const std::string big = dir.file("big");
  EXPECT_EXIT(limited([&] {
                platform::File f;
                CheckResult(f.CreateNew(big), "create");
                const std::string data(4096, 'x');
                CheckResult(f.Write(data.data(), data.size()), "write");
                return 0;
              }),
              ::testing::ExitedWithCode(254), "");
  // A program started from it has the default back: the shell reports its
  // child killed by the signal (128 + 25), not a failed write.
  EXPECT_EXIT(limited([&] {
                platform::ProcessResult result;
                CheckResult(platform::RunProcess({"sh", "-c", "head -c 4096 /dev/zero > " + big + "2"}, {}, result),
                            "run");
                return result.exitCode;
              }),
              ::testing::ExitedWithCode(128 + SIGXFSZ), "");
}

TEST_F(ExitHandlerTest, EveryWayOutClosesTheLogs) {
  OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
  veldra::Setup.AreaMgrLogName = "amgr.log";
  LogLine(0, LogSet::AreaMgr, '$', "x");
  ASSERT_TRUE(AreaMgrLog.IsOpen());
  EXPECT_EQ(RunProgramEntry([] { return 7; }), 7);
  EXPECT_FALSE(MainLog.IsOpen());
  EXPECT_FALSE(AreaMgrLog.IsOpen());

  OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
  EXPECT_EQ(RunProgramEntry([]() -> int { throw FatalExit{3}; }), 3);
  EXPECT_FALSE(MainLog.IsOpen());

  OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
  EXPECT_EQ(RunProgramEntry([]() -> int { throw std::runtime_error("surprise"); }), 254);
  EXPECT_NE(ReadFile(dir.file("main.log")).find("! 14:07:09  surprise, program aborted.\n"), std::string::npos);
}

TEST_F(ExitHandlerTest, AWriteErrorOnTheWayOutMarksTheLogClosed) {
  std::vector<LoggedLine> sink;
  SetLogSinkForTests(&sink);
  OpenLogFile(MainLog, MainLogOpen, "/dev/full", "HDR", LogSet::Main);
  ASSERT_TRUE(MainLogOpen);
  int code = RunProgramEntry([]() -> int { throw RunTimeError(101, "I/O error 101", "somewhere"); });
  SetLogSinkForTests(nullptr);
  EXPECT_EQ(code, 254);
  EXPECT_FALSE(MainLogOpen);
  EXPECT_FALSE(MainLog.IsOpen());
  ASSERT_GE(sink.size(), 2u);
  EXPECT_EQ(sink.back().text, "Error address : somewhere");
}

}  // namespace
}  // namespace veldra
