/*
 * Runs command templates through MagicBatchLines and RunMagicCommand, with small shell scripts
 * standing as the programs. SetUp points SetupDir and PATH into a temporary directory and fixes
 * the clock, so expansion and lookup give the same result on each run. The scripts append their
 * arguments to "args" and copy the batch record to "batch.seen" while it still exists. The tests
 * compare those files with the return value, the counters and the log, and TearDown then restores
 * the process-wide state.
 */
#include "tic/magic_command.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/exec_program.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class MagicCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetRunStatsForTests();
    veldra::Setup.CaptureProgramOutput = true;
    SetupDir = dir.dir();
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::create_directories(dir.file("in"));
    // The test's bin comes first so that "record" resolves to its script; the old PATH stays
    // because the scripts themselves call cp and stat.
    platform::SetEnvForTests("PATH", dir.file("bin") + ":" + platform::GetEnv("PATH"));
    // 2024-03-05: day 65 of the year.
    platform::SetClockForTests(1709647629);
    // Each program records its arguments, one a line, and what the batch
    // record held while it ran.
    for (const char* name : {"record", "notify.bat"})
      Script(name, "printf '%s\\n' \"$0\" \"$@\" >> '" + dir.file("args") + "'; cp '" + dir.file("VELDRA$$.BAT") +
                       "' '" + dir.file("batch.seen") + "' 2>/dev/null; exit 0");
  }
  void TearDown() override {
    platform::SetClockForTests(std::nullopt);
    platform::ResetEnvForTests();
    ResetRunStatsForTests();
    ResetSetupForTests();
    ResetSetupDirForTests();
  }
  void Script(const std::string& name, const std::string& body) {
    testing::WriteScript(dir.file("bin/" + name), body);
  }
  std::string Bin(const std::string& name) { return dir.file("bin/" + name); }

  testing::TempDir dir;
  testing::LogCapture log;
};

TEST_F(MagicCommand, TheBatchRecordHoldsOneCommandALine) {
  // %f joins directory and name without doubling the slash, and %p drops the trailing one. A batch
  // file started without CALL would not return to the batch that started it.
  EXPECT_EQ(MagicBatchLines("unpack %f %p;notify.bat %a", "/bbs/in/", "NEW.ZIP", "TEST"),
            (std::vector<std::string>{"@ECHO OFF", "unpack /bbs/in/NEW.ZIP /bbs/in", "CALL notify.bat TEST"}));
  // README has no extension, so %E is empty and only the dot remains. In a leap year March 5 is
  // day 31 + 29 + 5 = 65. The upper-case .CMD gets its CALL too.
  EXPECT_EQ(MagicBatchLines("x %N.%E day %d;SCAN.CMD;y", "/bbs/in", "README", "A"),
            (std::vector<std::string>{"@ECHO OFF", "x README. day 65", "CALL SCAN.CMD", "y"}));
}

TEST_F(MagicCommand, EachCommandRunsWithItsOwnArguments) {
  const std::string in = dir.file("in");
  EXPECT_EQ(RunMagicCommand(in + "/", "NEW.ZIP", "record %f %P %n %E %d;CALL notify.bat %a", "TEST"), 0);
  EXPECT_EQ(ReadFile(dir.file("args")), Bin("record") + "\n" + in + "/NEW.ZIP\n" + in + "\nNEW\nZIP\n65\n" +
                                            Bin("notify.bat") + "\nTEST\n");
  // Each script overwrites batch.seen, so this is the record as the last command saw it: complete,
  // and not yet erased.
  EXPECT_EQ(ReadFile(dir.file("batch.seen")), "@ECHO OFF\nrecord " + in + "/NEW.ZIP " + in + " NEW ZIP 65\n" +
                                                  "CALL notify.bat TEST\n");
  EXPECT_FALSE(testing::Exists(dir.file("VELDRA$$.BAT"))) << "erased afterwards";
  EXPECT_EQ(RunCounters.MagicCommands, 1u);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0].text,
            "Msg  Executing command : record " + in + "/NEW.ZIP " + in + " NEW ZIP 65;CALL notify.bat TEST");
  EXPECT_EQ(log.lines[0].level, 1u);
  EXPECT_EQ(log.lines[0].mark, '#');

  // The exit code of a failing command, and of one that is not there.
  Script("fails", "exit 6");
  EXPECT_EQ(RunMagicCommand(in, "NEW.ZIP", "fails;record x", "TEST"), 6);
  EXPECT_EQ(RunMagicCommand(in, "NEW.ZIP", "no-such-program %f", "TEST"), kExecNotStarted);
  // One from the two-command call above and one from each call here: failed and unstarted commands
  // count as well.
  EXPECT_EQ(RunCounters.MagicCommands, 3u);
}

TEST_F(MagicCommand, NamesFromOtherSystemsRunNothing) {
  const std::string in = dir.file("in");
  for (const char* name : {"x;touch PWNED.zip", "$(touch PWNED).zip", "`touch PWNED`.zip", "a && touch PWNED.zip"}) {
    // The scripts append, so output of the previous name would spoil the comparison.
    std::filesystem::remove(dir.file("args"));
    EXPECT_EQ(RunMagicCommand(in, name, "record %f;record %N", "TEST"), 0) << name;
    const std::string base = std::string(name).substr(0, std::string(name).rfind('.'));
    EXPECT_EQ(ReadFile(dir.file("args")), Bin("record") + "\n" + in + "/" + name + "\n" + Bin("record") + "\n" +
                                              base + "\n")
        << name;
  }
  // A name that would begin an option is not handed on.
  std::filesystem::remove(dir.file("args"));
  // %n expands to "-rf", which a program would read as options; the missing args file shows that
  // record never started.
  EXPECT_EQ(RunMagicCommand(in, "-rf.zip", "record %n", "TEST"), kExecNotStarted);
  EXPECT_FALSE(testing::Exists(dir.file("args")));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos) << entry.path();
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "PWNED", ec));
}

TEST_F(MagicCommand, TheBatchRecordIsCreatedNewAndPrivate) {
  // A link that an earlier run or someone else left under the record's name.
  WriteFile(dir.file("target"), "keep\n");
  std::filesystem::create_symlink(dir.file("target"), dir.file("VELDRA$$.BAT"));
  // The script looks at the record while the command runs. stat does not follow links, so 600 also
  // means that a regular file has taken the link's place.
  Script("mode", "stat -c %a '" + dir.file("VELDRA$$.BAT") + "' > '" + dir.file("mode") + "'");
  EXPECT_EQ(RunMagicCommand(dir.file("in"), "F.ZIP", "mode", "TEST"), 0);
  EXPECT_EQ(ReadFile(dir.file("target")), "keep\n");
  EXPECT_EQ(ReadFile(dir.file("mode")), "600\n");
  EXPECT_FALSE(testing::Exists(dir.file("VELDRA$$.BAT")));
}

}  // namespace
}  // namespace veldra
