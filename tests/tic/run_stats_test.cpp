/*
 * Checks what a run reports and returns when it ends. The global RunCounters drive most of it:
 * from them come the statistics lines, the exit code and the choice of semaphore files to touch.
 * RunProgramEntry wraps a program body and turns its return value or exception into log lines and
 * a final code. The clock, the console and the log are replaced by test versions, so times and
 * texts are exact. Tests that go through several cases clear RunCounters themselves, since the
 * fixture does so just once per test.
 */
#include "tic/run_stats.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/busy_flag.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/processor_setup.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::LogCapture;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

class RunStats : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunStatsForTests();
    ResetProcessorSetupForTests();
    ResetSetupForTests();
    ResetLoggingForTests();
    ResetBusyFlagForTests();
    SetupDir = dir.dir();
    SetConsoleSinkForTests(&console);
    platform::SetConsoleForTests(platform::TestConsole{false, 25, ""});
  }
  // The console sink is dropped first because it points at a member of this fixture. The clock has
  // to be released too, as Statistics leaves it standing at the end time of the last run.
  void TearDown() override {
    SetConsoleSinkForTests(nullptr);
    platform::SetConsoleForTests(std::nullopt);
    platform::SetClockForTests(std::nullopt);
    ResetRunStatsForTests();
    ResetProcessorSetupForTests();
    ResetSetupForTests();
    ResetLoggingForTests();
    ResetBusyFlagForTests();
    ResetSetupDirForTests();
  }
  // The statistics lines of a run from start to end (seconds since 1970).
  std::vector<std::string> Statistics(std::int64_t start, std::int64_t end) {
    // StartRunClock records the first time, and the clock is moved before the statistics are asked
    // for, so the run lasts exactly end - start seconds however slow the machine is.
    platform::SetClockForTests(start);
    StartRunClock();
    platform::SetClockForTests(end);
    LogCapture log;
    LogRunStatistics();
    std::vector<std::string> lines;
    // The mark is put in front of the text so that one comparison covers both, as in "% Nothing to
    // do (00:07)".
    for (const auto& l : log.lines) lines.push_back(std::string(1, l.mark) + " " + l.text);
    return lines;
  }
  TempDir dir;
  std::string console;
};

constexpr std::int64_t kNoon = 1709467200;  // 2024-03-03 12:00:00 UTC

// The detail lines and the closing line follow different rules. A cost alone brings up a detail
// line but still counts as nothing to do. A duplicate mail makes the run active without a detail
// line, and written netmail does neither.
TEST_F(RunStats, SummaryLinesShowWhatTheRunCounted) {
  struct Case {
    void (*count)(RunCounterRec&);
    std::vector<std::string> lines;
  } cases[] = {
      {[](RunCounterRec&) {}, {"% Nothing to do (00:07)"}},
      {[](RunCounterRec& c) {
         c.FilesImported = 2;
         c.FilesExported = 6;
       },
       {"# File : Import   [2  ] Export   [6  ] Hatched  [0  ] In cost  [0.0]", "% Active (00:07)"}},
      {[](RunCounterRec& c) {
         // Values are cut to three characters from the left, without rounding or widening the
         // column: 1234 shows as 123, and 12.5 as "12.".
         c.FilesImported = 1234;
         c.InCost = 12.5;
       },
       {"# File : Import   [123] Export   [0  ] Hatched  [0  ] In cost  [12.]", "% Active (00:07)"}},
      {[](RunCounterRec& c) { c.InCost = 0.5; },
       {"# File : Import   [0  ] Export   [0  ] Hatched  [0  ] In cost  [0.5]", "% Nothing to do (00:07)"}},
      {[](RunCounterRec& c) {
         // These counters belong to the second detail line, which appears without the import and
         // export line when that one has nothing to show.
         c.AutoAdded = 1;
         c.NewFilesFound = 17;
         c.OutCost = 3;
       },
       {"# File : Autoadd  [1  ] Magic    [0  ] New files[17 ] Out cost [3.0]", "% Active (00:07)"}},
      {[](RunCounterRec& c) { c.NetmailWritten = 3; }, {"% Nothing to do (00:07)"}},
      {[](RunCounterRec& c) { c.DuplicateMails = 1; }, {"% Active (00:07)"}},
  };
  for (const Case& c : cases) {
    // The counters are global and Statistics does not clear them, so each case starts from zero
    // here.
    RunCounters = RunCounterRec{};
    c.count(RunCounters);
    EXPECT_EQ(Statistics(kNoon, kNoon + 7), c.lines);
  }
  // The console text builds up over all cases, so the first character comes from the first run.
  EXPECT_EQ(console.substr(0, 1), "\n");  // an empty line on the console first
}

TEST_F(RunStats, RunTimeCountsOnAcrossMidnight) {
  const std::int64_t midnight = 1709510400;  // 2024-03-04 00:00:00 UTC
  // The run goes from 23:59:50 to 00:00:20. The time of day falls, yet the result must be 30
  // seconds and not a negative time.
  EXPECT_EQ(Statistics(midnight - 10, midnight + 20), std::vector<std::string>{"% Nothing to do (00:30)"});
  // Thirteen hours before midnight is 11:00:00, so this run goes from 10:59:30 to 11:00:10 and
  // crosses an hour: 40 seconds.
  const std::int64_t eleven = midnight - 13 * 3600;
  EXPECT_EQ(Statistics(eleven - 30, eleven + 10), std::vector<std::string>{"% Nothing to do (00:40)"});
  // 754 seconds are 12 minutes and 34 seconds, which shows that the format is minutes and then
  // seconds.
  EXPECT_EQ(Statistics(kNoon, kNoon + 754), std::vector<std::string>{"% Nothing to do (12:34)"});
}

// The code names the kind of work done, and the order of the tests matters when several kinds
// occur. Netmail together with a report or a file-find reply gives 10, netmail alone 11, and a
// report or reply without netmail 9. Imported files give 8 even when files were hatched as well,
// and hatched files alone 7. Bad tics do not raise the code.
TEST_F(RunStats, ExitCodeFollowsTheCounters) {
  struct Case {
    void (*count)(RunCounterRec&);
    // ending is the code the run is about to end with. With 0 the counters choose the code; the
    // 254 in the last case overrides them.
    int ending, code;
  } cases[] = {
      {[](RunCounterRec& c) { c.NetmailWritten = 1; }, 0, 11},
      {[](RunCounterRec& c) {
         c.NetmailWritten = 1;
         c.NewFileReports = 1;
       },
       0, 10},
      {[](RunCounterRec& c) {
         c.NetmailWritten = 1;
         c.FileFindReplies = 2;
       },
       0, 10},
      {[](RunCounterRec& c) { c.FileFindReplies = 1; }, 0, 9},
      {[](RunCounterRec& c) {
         c.NewFileReports = 1;
         c.FilesImported = 1;
       },
       0, 9},
      {[](RunCounterRec& c) {
         c.FilesImported = 1;
         c.FilesHatched = 1;
       },
       0, 8},
      {[](RunCounterRec& c) { c.FilesHatched = 1; }, 0, 7},
      {[](RunCounterRec& c) { c.BadTics = 4; }, 0, 0},
      {[](RunCounterRec&) {}, 0, 0},
      // A fatal problem after work was counted still ends with 254.
      {[](RunCounterRec& c) {
         c.FilesImported = 3;
         c.NetmailWritten = 1;
       },
       254, 254},
  };
  for (const Case& c : cases) {
    RunCounters = RunCounterRec{};
    c.count(RunCounters);
    EXPECT_EQ(HaltWithErrorlevel(c.ending), c.code);
  }
}

// Numbers without a text of their own, whether a gap such as 7 or far out such as 999, fall back
// to a line that shows the number. RunErrorNumber translates some system error numbers first and
// passes others, such as 5, through unchanged.
TEST_F(RunStats, RunErrorTexts) {
  EXPECT_EQ(RunErrorText(101), "Disk write error");
  EXPECT_EQ(RunErrorText(2), "File not found");
  EXPECT_EQ(RunErrorText(214), "Collection overflow error");
  EXPECT_EQ(RunErrorText(7), "Unknown runtime error #7");
  EXPECT_EQ(RunErrorText(999), "Unknown runtime error #999");
  EXPECT_EQ(RunErrorNumber(39), 101);  // a full disk is a failed write
  EXPECT_EQ(RunErrorNumber(19), 150);
  EXPECT_EQ(RunErrorNumber(5), 5);
  EXPECT_EQ(RunErrorNumber(101), 101);
}

// Builds the expected address from the step's name: the CRC-32 is split into its high and low 16
// bits, so 0x12345678 becomes the words 0x1234 and 0x5678 with a colon between them. The same name
// therefore gives the same address in each run.
std::string ErrorAddress(const std::string& step) {
  const std::uint32_t crc = StrCrc32(step);
  return HexWord(static_cast<std::uint16_t>(crc >> 16)) + ":" + HexWord(static_cast<std::uint16_t>(crc & 0xFFFF));
}

TEST_F(RunStats, ExitProcedureReportsRunTimeErrorsAndChoosesTheCode) {
  // Installed once, before the first body runs, and expected to serve all the cases that follow.
  InstallProcessorExitProc();
  struct Case {
    std::function<int()> body;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {[]() -> int { throw RunTimeError(101, "I/O error 101 (write x)", "log write"); }, 254,
       {"Disk write error, program aborted.", "Error address : " + ErrorAddress("log write")}},
      {[]() -> int { throw RunTimeError(7, "odd", "step seven"); }, 254,
       {"Unknown runtime error #7, program aborted.", "Error address : " + ErrorAddress("step seven")}},
      {[]() -> int {
         // The counted import would give code 8, but the error must win with 254. Error 39 is also
         // translated to 101 on the way, hence the disk write text.
         RunCounters.FilesImported = 1;
         throw RunTimeError(39, "full", "checked write");
       },
       254, {"Disk write error, program aborted.", "Error address : " + ErrorAddress("checked write")}},
      {[]() -> int { throw std::runtime_error("strange"); }, 254,
       {"strange, program aborted.", "Error address : " + ErrorAddress("unknown")}},
      {[]() -> int {
         // A FatalExit brings its own code and is not reported again, so no lines are expected
         // even though work was counted.
         RunCounters.FilesImported = 1;
         throw FatalExit{254};
       },
       254, {}},
      {[]() -> int { throw FatalExit{0}; }, 0, {}},  // the usage text
      {[]() -> int {
         // The body ends normally with 0, so the counters decide, and one imported file gives 8.
         RunCounters.FilesImported = 1;
         return 0;
       },
       8, {}},
  };
  for (const Case& c : cases) {
    RunCounters = RunCounterRec{};
    // The flag is made anew for each case, since the case before must have erased it, whether its
    // body returned or threw.
    ASSERT_FALSE(CreateBusyFlag(dir.file("busy.flg")));
    LogCapture log;
    EXPECT_EQ(RunProgramEntry(c.body), c.code);
    std::vector<std::string> texts;
    for (const auto& l : log.lines) {
      EXPECT_EQ(l.mark, '!');
      texts.push_back(l.text);
    }
    EXPECT_EQ(texts, c.lines);
    EXPECT_FALSE(Exists(dir.file("busy.flg")));  // erased on every way out
  }
  // The address of a step is the same in every run.
  EXPECT_EQ(ErrorAddress("log write"), ErrorAddress("log write"));
  EXPECT_NE(ErrorAddress("log write"), ErrorAddress("checked write"));
}

TEST_F(RunStats, SemaphoresAreTouchedForTheirWorkOnly) {
  veldra::Setup.NetmailSemaphore = dir.file("netmail.now");
  veldra::Setup.EchomailSemaphore = dir.file("echomail.now");
  // No work is counted yet, so neither file may appear.
  TouchSemaphores();
  EXPECT_FALSE(Exists(dir.file("netmail.now")));
  EXPECT_FALSE(Exists(dir.file("echomail.now")));

  // An existing semaphore is emptied, not deleted and made anew.
  WriteFile(dir.file("netmail.now"), "old contents");
  // The inode is compared before and after: the same number means the same file was kept, and size
  // 0 that it was emptied.
  struct stat before;
  ASSERT_EQ(::stat(dir.file("netmail.now").c_str(), &before), 0);
  RunCounters.NetmailWritten = 1;
  TouchSemaphores();
  struct stat after;
  ASSERT_EQ(::stat(dir.file("netmail.now").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_FALSE(Exists(dir.file("echomail.now")));

  // Clears NetmailWritten so that only the report counter is left, which belongs to the echomail
  // semaphore.
  RunCounters = RunCounterRec{};
  RunCounters.NewFileReports = 1;
  TouchSemaphores();
  EXPECT_TRUE(Exists(dir.file("echomail.now")));
  // A name that cannot be created is passed over.
  veldra::Setup.EchomailSemaphore = dir.file("no/such/dir/echomail.now");
  TouchSemaphores();
}

// A file with content gets two zero bytes at its end, an empty one is erased, and a missing one
// must not be created by the attempt.
TEST_F(RunStats, TerminateOrEraseFile) {
  WriteFile(dir.file("data.lst"), "abc");
  TerminateOrEraseFile(dir.file("data.lst"));
  // The length of 5 is given because a plain literal would end at the first zero byte and lose the
  // two that matter here.
  EXPECT_EQ(ReadFile(dir.file("data.lst")), std::string("abc\0\0", 5));
  WriteFile(dir.file("empty.lst"), "");
  TerminateOrEraseFile(dir.file("empty.lst"));
  EXPECT_FALSE(Exists(dir.file("empty.lst")));
  TerminateOrEraseFile(dir.file("missing.lst"));
  EXPECT_FALSE(Exists(dir.file("missing.lst")));
  // Nothing is asserted for these last two calls; they pass by returning without an exception.
  TerminateOrEraseFile("");
  TerminateOrEraseFile(dir.path());  // a directory is no file to terminate
}

}  // namespace
}  // namespace veldra
