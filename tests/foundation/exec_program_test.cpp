/*
 * Runs small shell scripts through ExecProgram and checks the returned code, the log lines and the
 * arguments that arrive. The fixture writes the scripts into a temporary directory and captures
 * the log, so a test compares the complete list of texts with what it expects. Arguments come
 * either as one text that is split into words or as a ready list, and neither form may pass
 * through a shell. Programs that can't start or are killed still yield a code rather than stopping
 * the caller.
 */
#include "foundation/exec_program.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

class ExecProgramTest : public ::testing::Test {
 protected:
  // The first line names the interpreter and the execute permission lets the file be started
  // directly, so no shell is needed on the calling side. The returned full path is also what the
  // log lines must show.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.file(name);
    testing::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& l : log_.lines) t.push_back(l.text);
    return t;
  }

  // The test framework builds a new fixture for each test, so files and captured lines start out
  // empty.
  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(ExecProgramTest, LogsTheCallAndTheErrorlevel) {
  struct Case {
    int exitCode;
    bool report;
    // The errorlevel is logged once in any case; a second line appears only for a non-zero code
    // with report set. Code 0 therefore gives one line either way.
    int errorlevelLines;
  } cases[] = {{3, true, 2}, {3, false, 1}, {0, true, 1}, {0, false, 1}};
  for (const auto& c : cases) {
    // The four cases share one fixture, so lines from the case before must go.
    log_.lines.clear();
    std::string prog = Script("exit" + std::to_string(c.exitCode) + ".sh", "exit " + std::to_string(c.exitCode));
    EXPECT_EQ(ExecProgram(prog, "one two", true, c.report), c.exitCode);
    std::string level = "Msg  Errorlevel " + std::to_string(c.exitCode) + " from " + prog;
    std::vector<std::string> want{"Call " + prog + " one two"};
    for (int i = 0; i < c.errorlevelLines; ++i) want.push_back(level);
    EXPECT_EQ(Texts(), want) << "exit " << c.exitCode << " report " << c.report;
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines[0].level, 4u);
    EXPECT_EQ(log_.lines[0].which, LogSet::Main);
    // The call line and the errorlevel line have the same level and differ in their mark.
    EXPECT_EQ(log_.lines[0].mark, '\xFE');
    EXPECT_EQ(log_.lines.back().level, 4u);
    EXPECT_EQ(log_.lines.back().mark, '!');
  }
}

TEST_F(ExecProgramTest, TheCallFormWithUnusedValuesActsTheSame) {
  std::string prog = Script("exit5.sh", "exit 5");
  // The extra values don't affect the result. An empty argument text still leaves the space after
  // the program name in the call line.
  EXPECT_EQ(ExecProgram(prog, "", 7, true, true, true), 5);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Call " + prog + " ", "Msg  Errorlevel 5 from " + prog,
                                               "Msg  Errorlevel 5 from " + prog}));
}

TEST_F(ExecProgramTest, ValuesArriveAsOneArgumentEachAndNothingIsRun) {
  std::string out = dir_.file("args.txt");
  // The script writes the number of arguments and then one argument per line, so a wrongly split
  // or dropped value shows up in the file.
  std::string prog = Script("args.sh", "printf '%s\\n' \"$#\" \"$@\" > '" + out + "'");
  // If a shell ever read this text, it would create p1, p2 or p3; their absence below is the proof
  // that none did.
  std::string hostile = "a b; touch '" + dir_.file("p1") + "' $(touch '" + dir_.file("p2") + "') `touch '" +
                        dir_.file("p3") + "'` | > <";
  // The list form keeps the empty string as an argument of its own: the count is 3 and the file
  // has a blank line.
  EXPECT_EQ(ExecProgram(prog, std::vector<std::string>{hostile, "", "x"}, true, true), 0);
  EXPECT_EQ(testing::ReadFile(out), "3\n" + hostile + "\n\nx\n");
  for (const char* p : {"p1", "p2", "p3"}) EXPECT_FALSE(testing::Exists(dir_.file(p))) << p;

  // A configured text is split into words only: quotes group, nothing else.
  EXPECT_EQ(ExecProgram(prog, "\"a b;c\" $(touch " + dir_.file("p4") + ") `id` $HOME", true, true), 0);
  EXPECT_EQ(testing::ReadFile(out), "5\na b;c\n$(touch\n" + dir_.file("p4") + ")\n`id`\n$HOME\n");
  EXPECT_FALSE(testing::Exists(dir_.file("p4")));
}

TEST_F(ExecProgramTest, LargeOutputAndAReadOfStandardInputDoNotHoldTheRun) {
  // One mebibyte goes to each output stream, far more than a pipe normally holds, so a parent that
  // left a pipe unread would block the script forever. In the second dd, the order of the
  // redirections matters: data goes to the original standard error before dd's own messages are
  // silenced.
  std::string prog = Script("loud.sh",
                            "cat\n"  // standard input is /dev/null: ends at once
                            "dd if=/dev/zero bs=1024 count=1024 2>/dev/null\n"
                            "dd if=/dev/zero bs=1024 count=1024 1>&2 2>/dev/null\n"
                            "exit 0");
  EXPECT_EQ(ExecProgram(prog, "", true, true), 0);
}

TEST_F(ExecProgramTest, AProgramThatCannotStartIsLoggedAndGives127) {
  std::string missing = dir_.file("no-such-program");
  EXPECT_EQ(ExecProgram(missing, "x", true, true), kExecNotStarted);
  std::vector<std::string> t = Texts();
  // Four lines: the call, the reason for the failure, and the errorlevel twice because report is
  // set and 127 is not 0.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], "Call " + missing + " x");
  EXPECT_NE(t[1].find("Cannot start " + missing), std::string::npos) << t[1];
  EXPECT_EQ(t[2], "Msg  Errorlevel 127 from " + missing);
  EXPECT_EQ(t[3], t[2]);

  // Not executable: the run still goes on.
  testing::WriteFile(dir_.file("plain.txt"), "exit 0\n");
  // WriteFile sets no execute permission here, unlike Script. The test asks for some non-zero
  // code, not a particular one.
  EXPECT_NE(ExecProgram(dir_.file("plain.txt"), "", false, false), 0);
}

TEST_F(ExecProgramTest, AProgramKilledByASignalGivesANonZeroCode) {
  std::string prog = Script("killed.sh", "kill -9 $$");
  // The script kills its own shell. Death by a signal is reported as 128 plus the signal number,
  // here 137, so it can't look like success.
  EXPECT_EQ(ExecProgram(prog, "", true, false), 128 + 9);
}

TEST_F(ExecProgramTest, LongArgumentTextsAreNotCut) {
  std::string out = dir_.file("long.txt");
  // No newline is printed after the argument, so the file can be compared with the word directly.
  std::string prog = Script("long.sh", "printf '%s' \"$1\" > '" + out + "'");
  std::string word(1000, 'w');
  EXPECT_EQ(ExecProgram(prog, word, false, false), 0);
  EXPECT_EQ(testing::ReadFile(out), word);
  EXPECT_EQ(Texts()[0], "Call " + prog + " " + word);
}

}  // namespace
}  // namespace veldra
