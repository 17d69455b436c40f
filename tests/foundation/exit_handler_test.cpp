#include "foundation/exit_handler.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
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
