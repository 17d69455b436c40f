/*
 * Runs small real commands, mostly through /bin/sh, and checks the outcome in two places.
 * RunProcess's return value tells whether the child could be started, as 0 or a DOS error code,
 * while ProcessResult tells how the child ended, so a child that exits with 3 still gives a return
 * of 0. Some tests reuse one ProcessOptions for several runs, and whatever is not reset carries
 * over to the next run.
 */
#include "platform/process.h"

#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using veldra::testing::TempDir;

TEST(Process, ArgumentsReachTheChildUnchanged) {
  TempDir t;
  std::string marker = t.file("ran");
  // Holds a semicolon, a $() and backticks; each would create the marker file if a shell ever
  // parsed this argument as text.
  std::string evil = "a b; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
  ProcessOptions o;
  o.captureOutput = true;
  ProcessResult r;
  // The word after the script becomes $0, so "$@" starts at evil. printf repeats its format for
  // each argument, which puts a | after both.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "printf '%s|' \"$@\"; exit 3", "sh", evil, "x"}, o, r), 0);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, evil + "|x|");
  EXPECT_FALSE(veldra::testing::Exists(marker));
}

TEST(Process, LargeOutputDoesNotHangAndStdinIsClosed) {
  ProcessOptions o;
  o.captureOutput = true;
  ProcessResult r;
  // cat returns at once only if its input is at end of file. The 1 MiB after it is more than a
  // pipe normally holds, so the child would block unless its output is read while it runs.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "cat; head -c 1048576 /dev/zero"}, o, r), 0);
  EXPECT_EQ(r.output.size(), 1048576u);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, MissingProgramIsReported) {
  ProcessResult r;
  EXPECT_EQ(RunProcess({"/no/such/program"}, ProcessOptions{}, r), kDosFileNotFound);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.exitCode, 127);
}

TEST(Process, StandardInputAndOutputFilesAreOpenedForTheChild) {
  TempDir t;
  veldra::testing::WriteFile(t.file("in.txt"), "input\n");
  ProcessOptions o;
  o.captureOutput = true;
  o.stdinFile = t.file("in.txt");
  o.stdoutFile = t.file("out.txt");
  ProcessResult r;
  // cat's output goes to out.txt, so only the line sent to standard error is left for the capture.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "cat; echo to-stderr >&2"}, o, r), 0);
  EXPECT_EQ(veldra::testing::ReadFile(t.file("out.txt")), "input\n");
  EXPECT_EQ(r.output, "to-stderr\n") << "standard error is still captured";
  // The input and output files stay set from the first run; appending must keep the line that run
  // wrote.
  o.appendStdout = true;
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "echo more"}, o, r), 0);
  EXPECT_EQ(veldra::testing::ReadFile(t.file("out.txt")), "input\nmore\n");

  // An input that cannot be opened keeps the program from running.
  o.stdinFile = t.file("missing.txt");
  o.stdoutFile = t.file("ran.txt");
  EXPECT_EQ(RunProcess({"/bin/sh", "-c", "echo ran"}, o, r), kDosFileNotFound);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(veldra::testing::Exists(t.file("ran.txt")));
}

TEST(Process, AnOutputFileUnderALinkKeepsTheProgramFromStarting) {
  TempDir t;
  veldra::testing::WriteFile(t.file("elsewhere"), "keep");
  ASSERT_EQ(::symlink(t.file("elsewhere").c_str(), t.file("out.txt").c_str()), 0);
  // The handler captures nothing, so it can only pass the path out through a static variable.
  static std::string refused;
  SetLinkRefusalHandler([](const std::string& path) { refused = path; });
  // Truncating and appending are both tried, since either one would change "keep" if the link were
  // followed.
  for (bool append : {false, true}) {
    ProcessOptions o;
    o.stdoutFile = t.file("out.txt");
    o.appendStdout = append;
    ProcessResult r;
    EXPECT_EQ(RunProcess({"/bin/echo", "written"}, o, r), kDosAccessDenied);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(refused, t.file("out.txt"));
  }
  SetLinkRefusalHandler(nullptr);
  EXPECT_EQ(veldra::testing::ReadFile(t.file("elsewhere")), "keep");
}

TEST(Process, AFileSizeLimitCapsEveryFileTheChildWrites) {
  TempDir t;
  ProcessOptions o;
  o.fileSizeLimit = 1000;
  o.stdoutFile = t.file("big");
  ProcessResult r;
  ASSERT_EQ(RunProcess({"head", "-c", "5000", "/dev/zero"}, o, r), 0);
  EXPECT_TRUE(r.overFileSizeLimit);
  // Death by a signal is reported as 128 plus its number, here 153.
  EXPECT_EQ(r.exitCode, 128 + 25);  // SIGXFSZ
  EXPECT_EQ(veldra::testing::ReadFile(t.file("big")).size(), 1000u);
  // What the child starts has the limit too; its own end is its own.
  o = ProcessOptions{};
  o.fileSizeLimit = 1000;
  o.captureOutput = true;
  o.workDir = t.path();
  // Here head is the shell's own child: the signal ends head, and the shell lives on to print 153
  // and the size 1000, then exits with 0.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "head -c 5000 /dev/zero > f; echo $?; wc -c < f"}, o, r), 0);
  EXPECT_FALSE(r.overFileSizeLimit);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.output.ends_with("153\n1000\n")) << r.output;  // after the shell's own report
}

TEST(Process, AWatchedChildRunsAsAnyOtherUntilTheWatchEndsIt) {
  ProcessOptions o;
  o.captureOutput = true;
  int asked = 0;
  o.keepRunning = [&] { return ++asked > 0; };
  ProcessResult r;
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "head -c 300000 /dev/zero; echo; echo done; exit 4"}, o, r), 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.exitCode, 4);
  // 300000 zero bytes, one newline and the five bytes of "done\n".
  EXPECT_EQ(r.output.size(), 300006u);
  EXPECT_TRUE(r.output.ends_with("\ndone\n"));
  EXPECT_EQ(RunProcess({"no-such-program-here"}, o, r), kDosFileNotFound);
  EXPECT_FALSE(r.started);

  // A child that would never end (with one of its own beside it) is ended
  // once the watch says so.
  asked = 0;
  // Answers yes twice and no the third time; asked staying at 3 shows that the watch is not
  // consulted again after a no.
  o.keepRunning = [&] { return ++asked < 3; };
  // The background sleep inherits the captured output, so waiting for end of file after ending the
  // shell alone could take 1000 seconds.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "sleep 1000 & while :; do echo tick; sleep 0.01; done"}, o, r), 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(r.exitCode, 128 + 9);  // SIGKILL
}

TEST(Process, SplitCommandLine) {
  // Quotes may open in the middle of a word and do not split it: d"e f"g is one argument. An empty
  // pair still counts as an argument, while blanks alone give none.
  EXPECT_EQ(SplitCommandLine("  a  \"b c\" d\"e f\"g "), (std::vector<std::string>{"a", "b c", "de fg"}));
  EXPECT_EQ(SplitCommandLine("\"\""), (std::vector<std::string>{""}));
  EXPECT_TRUE(SplitCommandLine("   ").empty());
}

}  // namespace
}  // namespace veldra::platform
