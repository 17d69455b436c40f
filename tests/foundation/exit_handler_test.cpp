/*
 * Checks how RunProgramEntry turns the end of a program body into an exit code: a normal return, a
 * FatalExit, a RunTimeError or another exception. Along the way the error must reach the log, and
 * the logs must be closed whichever way the body ended. Logging, setup, clock and exit handler are
 * process-wide, so the fixture resets the first three and the tests that install a handler or sink
 * remove it themselves. Cases that really exit or change process limits run in a child process.
 */
#include "foundation/exit_handler.h"

#include <csignal>
#include <functional>
#include <cstdlib>
#include <new>
#include <vector>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;

class ExitHandlerTest : public ::testing::Test {
 protected:
  // The resets come first, so that the values assigned after them stay in force. SetupDir makes a
  // relative log name such as "main.log" land in the temporary directory, where the tests read it
  // back. The fixed clock makes the time stamps in the log predictable.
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
    // Without this, later tests would still resolve log names against this test's directory.
    ResetSetupDirForTests();
    platform::SetClockForTests(std::nullopt);
  }
  TempDir dir;
};

TEST_F(ExitHandlerTest, RunTimeErrorInAChildWritesTwoLinesAndEndsWith254) {
  // The statement runs in a child process. Its changes to global variables don't reach the parent,
  // so the log file is what the parent can examine.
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
    // Signal settings and limits last for the rest of a process, and a lowered hard limit can't
    // normally be raised again, so this helper is called only inside EXPECT_EXIT. The default is
    // set on purpose: ignoring the signal must be the work of RunProgramEntry.
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim{1000, 1000};
    // 99 marks a failed preparation, which can't be mistaken for the codes 254 and 153 expected
    // below.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::exit(99);
    std::exit(RunProgramEntry(body));
  };
  const std::string big = dir.file("big");
  EXPECT_EXIT(limited([&] {
                platform::File f;
                CheckResult(f.CreateNew(big), "create");
                // 4096 bytes exceed the limit of 1000, so the write fails part way; CheckResult
                // turns that into the error that ends the run with 254.
                const std::string data(4096, 'x');
                CheckResult(f.Write(data.data(), data.size()), "write");
                return 0;
              }),
              ::testing::ExitedWithCode(254), "");
  // A program started from it has the default back: the shell reports its
  // child killed by the signal (128 + 25), not a failed write.
  EXPECT_EXIT(limited([&] {
                // An ignored signal stays ignored in a program started by exec, so the default has
                // to be restored for the child. Otherwise head would see a failed write and exit
                // with an ordinary error code.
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
  // Nothing opens this log explicitly: the first line written to it opens it under the name set
  // above.
  LogLine(0, LogSet::AreaMgr, '$', "x");
  ASSERT_TRUE(AreaMgrLog.IsOpen());
  EXPECT_EQ(RunProgramEntry([] { return 7; }), 7);
  EXPECT_FALSE(MainLog.IsOpen());
  EXPECT_FALSE(AreaMgrLog.IsOpen());

  OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
  EXPECT_EQ(RunProgramEntry([]() -> int { throw FatalExit{3}; }), 3);
  EXPECT_FALSE(MainLog.IsOpen());

  OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
  // An exception of an unknown type also ends with 254, and its what() text takes the place of the
  // error text in the log.
  EXPECT_EQ(RunProgramEntry([]() -> int { throw std::runtime_error("surprise"); }), 254);
  EXPECT_NE(ReadFile(dir.file("main.log")).find("! 14:07:09  surprise, program aborted.\n"), std::string::npos);
}

TEST_F(ExitHandlerTest, AWriteErrorOnTheWayOutMarksTheLogClosed) {
  // The log lines are collected here because nothing can be read back from /dev/full. The vector
  // is local, so the sink must be removed before the test returns.
  std::vector<LoggedLine> sink;
  SetLogSinkForTests(&sink);
  // On Linux /dev/full can be opened, but writes to it fail as on a full disk. The log therefore
  // counts as open at first, and the failure shows only later.
  OpenLogFile(MainLog, MainLogOpen, "/dev/full", "HDR", LogSet::Main);
  ASSERT_TRUE(MainLogOpen);
  int code = RunProgramEntry([]() -> int { throw RunTimeError(101, "I/O error 101", "somewhere"); });
  SetLogSinkForTests(nullptr);
  EXPECT_EQ(code, 254);
  EXPECT_FALSE(MainLogOpen);
  EXPECT_FALSE(MainLog.IsOpen());
  // The failing log must not cut the report short: the line with the error address still comes
  // last.
  ASSERT_GE(sink.size(), 2u);
  EXPECT_EQ(sink.back().text, "Error address : somewhere");
}

TEST_F(ExitHandlerTest, AnInstalledExitProcSeesHowTheBodyEndedAndChoosesTheCode) {
  std::vector<ProgramEnding> seen;
  // The handler's return value becomes the exit code, so 4 gives 5 and FatalExit 254 gives 255,
  // while run-time errors give 200. It refers to the local vector and so has to be replaced before
  // the test ends.
  ExitProc previous = SetExitProc([&](const ProgramEnding& e) {
    seen.push_back(e);
    return e.runTimeError ? 200 : e.code + 1;
  });
  EXPECT_FALSE(previous);  // the built-in one
  EXPECT_EQ(RunProgramEntry([] { return 4; }), 5);
  EXPECT_EQ(RunProgramEntry([]() -> int { throw FatalExit{254}; }), 255);
  EXPECT_EQ(RunProgramEntry([]() -> int { throw RunTimeError(101, "write failed", "the step"); }), 200);
  // Running out of memory reaches the handler as a run-time error with a DOS error code, not as an
  // unknown exception.
  EXPECT_EQ(RunProgramEntry([]() -> int { throw std::bad_alloc(); }), 200);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[1].runTimeError);
  EXPECT_TRUE(seen[2].runTimeError);
  EXPECT_EQ(seen[2].errorCode, 101);
  EXPECT_EQ(seen[2].errorText, "write failed");
  EXPECT_EQ(seen[2].errorStep, "the step");
  EXPECT_EQ(seen[3].errorCode, platform::kDosInsufficientMemory);
  // One that throws ends the run with 254; the logs are closed either way.
  SetExitProc([](const ProgramEnding&) -> int { throw std::runtime_error("broken"); });
  OpenLogFile(MainLog, MainLogOpen, "main.log", "HDR", LogSet::Main);
  EXPECT_EQ(RunProgramEntry([] { return 0; }), 254);
  EXPECT_FALSE(MainLog.IsOpen());
  // A null handler brings back the built-in one, which passes the code 3 through unchanged.
  SetExitProc(nullptr);
  EXPECT_EQ(RunProgramEntry([]() -> int { throw FatalExit{3}; }), 3);
}

TEST_F(ExitHandlerTest, AnExitLineThatCannotBeLoggedReachesTheConsoleOnce) {
  std::string console;
  SetConsoleSinkForTests(&console);
  OpenLogFile(MainLog, MainLogOpen, "/dev/full", "HDR", LogSet::Main);
  ASSERT_TRUE(MainLogOpen);
  // With echo on, a line has two reasons to reach the console: the echo and the failed log write.
  // The expected text holds it once. By "second" the log is already marked closed, and that line
  // must still appear.
  LogEcho = true;
  LogExitLine("first");
  LogExitLine("second");
  EXPECT_EQ(console, "first\nsecond\n");
  EXPECT_FALSE(MainLogOpen);
  console.clear();
  // The failed write closed the log, so it is opened again to repeat the failure with echo off.
  // The line must reach the console even then, since it would otherwise be lost.
  OpenLogFile(MainLog, MainLogOpen, "/dev/full", "HDR", LogSet::Main);
  LogEcho = false;
  LogExitLine("quiet");
  EXPECT_EQ(console, "quiet\n");
  SetConsoleSinkForTests(nullptr);
}

}  // namespace
}  // namespace veldra
