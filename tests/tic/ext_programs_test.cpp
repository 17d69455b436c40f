/*
 * Checks how a configured command line is turned into a program call and how that program is run,
 * redirected and logged. ExpandCommandTemplate splits a template into words and fills in the
 * macros; RunConfiguredCommand takes the resulting CommandWords, opens the redirections and
 * returns the exit code, or kExecNotStarted when nothing was run. The tests run small shell
 * scripts in a temporary directory and compare what these wrote with what was logged. The wrapping
 * in a command interpreter, the ANSI colours and the call of the database builder are checked on
 * their own.
 */
#include "tic/ext_programs.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/exec_program.h"
#include "foundation/logging.h"
#include "platform/console.h"
#include "platform/env.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class ExtPrograms : public ::testing::Test {
 protected:
  // One test replaces COMSPEC, and the environment is shared by all tests of the process.
  void TearDown() override { platform::ResetEnvForTests(); }
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    testing::WriteScript(path, body);
    return path;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& l : log.lines) t.push_back(l.text);
    return t;
  }
  testing::TempDir dir;
  testing::LogCapture log;
};

// The template is split before the values go in, so a value can't add a word, a redirection or
// another macro: ">x" stays an argument, and "%E" from %N is not expanded again. A macro with
// several values gives a word for each, and a word whose macro has none is dropped, as -m@2 is. A
// dash written in the template is fine ("-%N" with rf gives -rf), but a value that brings its own
// dash is refused. Macro names match in either case.
TEST(CommandTemplates, ValuesStayInTheirWords) {
  using M = std::vector<TemplateMacro>;
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    M macros;
    V args;
    const char* input;
    const char* output;
    bool append;
    TemplateProblem problem;
  } cases[] = {
      {"-o -q @1 @2", M{{"@1", {"/in/A B.ZIP"}}, {"@2", {"*.EXE", "FILE_ID.DIZ"}}},
       V{"-o", "-q", "/in/A B.ZIP", "*.EXE", "FILE_ID.DIZ"}, "", "", false, TemplateProblem::None},
      {"x -m@2 @1", M{{"@1", {"/a"}}, {"@2", {}}}, V{"x", "/a"}, "", "", false, TemplateProblem::None},
      {"unpack %f %P", M{{"%F", {"/d/x;touch PWNED.zip"}}, {"%P", {"/d"}}}, V{"unpack", "/d/x;touch PWNED.zip", "/d"},
       "", "", false, TemplateProblem::None},
      {"echo %N%E", M{{"%N", {"%E"}}, {"%E", {"$(id) `id`"}}}, V{"echo", "%E$(id) `id`"}, "", "", false,
       TemplateProblem::None},
      {"\"a b\" c", M{}, V{"a b", "c"}, "", "", false, TemplateProblem::None},
      {"-z @1 <@2", M{{"@1", {"/a.zip"}}, {"@2", {"/c.txt"}}}, V{"-z", "/a.zip"}, "/c.txt", "", false,
       TemplateProblem::None},
      {"prog > out.txt", M{}, V{"prog"}, "", "out.txt", false, TemplateProblem::None},
      {"prog >>log", M{}, V{"prog"}, "", "log", true, TemplateProblem::None},
      {"prog %A", M{{"%A", {">x"}}}, V{"prog", ">x"}, "", "", false, TemplateProblem::None},
      {"rm -%N", M{{"%N", {"rf"}}}, V{"rm", "-rf"}, "", "", false, TemplateProblem::None},
      {"prog <", M{}, V{}, "", "", false, TemplateProblem::RedirectWithoutFile},
      {"prog <%E", M{{"%E", {""}}}, V{}, "", "", false, TemplateProblem::RedirectWithoutFile},
      {"rm %N", M{{"%N", {"-rf"}}}, V{}, "", "", false, TemplateProblem::ValueMakesOption},
      {"x @2", M{{"@2", {"A", "-B"}}}, V{}, "", "", false, TemplateProblem::ValueMakesOption},
  };
  for (const auto& c : cases) {
    CommandWords w;
    EXPECT_EQ(ExpandCommandTemplate(c.text, c.macros, w), c.problem) << c.text;
    // After a refusal the contents of the words are of no interest, so the test does not rely on
    // them.
    if (c.problem != TemplateProblem::None) continue;
    EXPECT_EQ(w.args, c.args) << c.text;
    EXPECT_EQ(w.inputFile, c.input) << c.text;
    EXPECT_EQ(w.outputFile, c.output) << c.text;
    EXPECT_EQ(w.appendOutput, c.append) << c.text;
  }
  // Plain text substitution keeps the same rule: the %P that came in with the value of %F stays as
  // it is, and only the one in the template is replaced.
  EXPECT_EQ(SubstituteMacros("unpack %f %P;x", {{"%F", {"/d/%P"}}, {"%P", {"/d"}}}), "unpack /d/%P /d;x");
}

TEST_F(ExtPrograms, CommandsRunWithTheirRedirectionsInTheirDirectory) {
  // Shows in turn the directory, the standard input and each argument closed by a bar, so "b c"
  // can be seen to arrive as one argument. The noise goes to standard error and must not turn up
  // in out.txt.
  const std::string prog = Script("echoer", "pwd; cat; printf '%s|' \"$@\"; echo; echo noise >&2; exit 3");
  WriteFile(dir.file("in.txt"), "from the file\n");
  CommandWords w;
  ASSERT_EQ(ExpandCommandTemplate("a \"b c\" <in.txt >out.txt", {}, w), TemplateProblem::None);
  // The file names in the template are relative; they are taken from the directory passed here,
  // and the log shows them with their full path.
  EXPECT_EQ(RunConfiguredCommand(prog, w, true, true, dir.path()), 3);
  EXPECT_EQ(ReadFile(dir.file("out.txt")), dir.path() + "\nfrom the file\na|b c|\n");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Call " + prog + " a \"b c\" <" + dir.file("in.txt") + " >" +
                                                   dir.file("out.txt"),
                                               "Msg  Errorlevel 3 from " + prog, "Msg  Errorlevel 3 from " + prog}));
  // The same CommandWords is used again: the old arguments and the old input must be gone. Without
  // an input file cat prints nothing, so just the directory and "again|" are appended.
  ASSERT_EQ(ExpandCommandTemplate("again >>out.txt", {}, w), TemplateProblem::None);
  EXPECT_EQ(RunConfiguredCommand(prog, w, true, false, dir.path()), 3);
  EXPECT_EQ(ReadFile(dir.file("out.txt")), dir.path() + "\nfrom the file\na|b c|\n" + dir.path() + "\nagain|\n");

  // An input that is not there keeps the program from running at all.
  log.lines.clear();
  ASSERT_EQ(ExpandCommandTemplate("<missing.txt >other.txt", {}, w), TemplateProblem::None);
  EXPECT_EQ(RunConfiguredCommand(prog, w, true, false, dir.path()), kExecNotStarted);
  // The input is checked before the output is created, so a failed call leaves no empty file
  // behind and would not empty an old one.
  EXPECT_FALSE(testing::Exists(dir.file("other.txt")));
}

TEST_F(ExtPrograms, ALineBeyondTheLimitIsRefusedNotCut) {
  const std::string ran = dir.file("ran");
  // Adds the number of its arguments to the file on each run, which also shows how often it ran at
  // all.
  const std::string prog = Script("p", "echo \"$#\" >> '" + ran + "'");
  CommandWords w;
  // The 1 is the blank between program and argument, so a word of this length brings the line
  // exactly to the limit, which is still allowed.
  const std::size_t room = kCommandLineLimit - prog.size() - 1;
  w.args = {std::string(room, 'x')};
  EXPECT_EQ(CommandLineLength(prog, w), kCommandLineLimit);
  EXPECT_EQ(RunConfiguredCommand(prog, w, true, true), 0);
  w.args.push_back("./many");
  w.args.push_back("./files");
  // The last 2 takes the two trailing arguments out of the count; with them the line would be over
  // the limit.
  EXPECT_EQ(RunConfiguredCommand(prog, w, true, true, "", 2), 0) << "a packer's file list is not counted";
  w.args = {std::string(room + 1, 'x')};
  log.lines.clear();
  EXPECT_EQ(RunConfiguredCommand(prog, w, true, true), kExecNotStarted);
  // One argument in the first run, three in the second, and nothing from the third, which was
  // refused before it started.
  EXPECT_EQ(ReadFile(ran), "1\n3\n");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text.rfind("Msg  Command line too long, not run: " + prog, 0), 0u);
  EXPECT_EQ(log.lines[0].mark, '!');
}

// The interpreter from COMSPEC is put in front for the capital endings .BAT and .BTM and for
// arguments with > or |. The lower-case run.bat stays as it is. With no arguments the blank after
// the program name remains.
TEST_F(ExtPrograms, BatchFilesAndRedirectionsAreWrappedInTheInterpreter) {
  platform::SetEnvForTests("COMSPEC", "C:\\COMMAND.COM");
  const struct {
    const char* program;
    const char* args;
    const char* wantProgram;
    const char* wantArgs;
  } cases[] = {
      {"RUN.BAT", "x", "C:\\COMMAND.COM", " /C RUN.BAT x"},
      {"C:\\UTIL\\SCAN.BTM", "", "C:\\COMMAND.COM", " /C C:\\UTIL\\SCAN.BTM "},
      {"run.bat", "x", "run.bat", "x"},
      {"sort", "a > b", "C:\\COMMAND.COM", " /C sort a > b"},
      {"type", "x | more", "C:\\COMMAND.COM", " /C type x | more"},
      {"pkzip", "-a x.zip", "pkzip", "-a x.zip"},
  };
  for (const auto& c : cases) {
    // Copies, because WrapInCommandShell changes both strings in place.
    std::string program = c.program, args = c.args;
    WrapInCommandShell(program, args);
    EXPECT_EQ(program, c.wantProgram) << c.program;
    EXPECT_EQ(args, c.wantArgs) << c.program;
  }
}

TEST_F(ExtPrograms, AnsiColours) {
  // The first number is the colour divided by 8 and the second 30 plus the remainder: 14 gives 1
  // and 36, 7 gives 0 and 37, and 0x4F, which is 79, gives 9 and 37. The background stays 40.
  EXPECT_EQ(AnsiColourText(14), "\x1b[1;36;40m");
  EXPECT_EQ(AnsiColourText(7), "\x1b[0;37;40m");
  EXPECT_EQ(AnsiColourText(0x4F), "\x1b[9;37;40m");
  // Only a terminal is coloured; a pipe or a file gets the output plain.
  for (const bool terminal : {true, false}) {
    std::string console;
    SetConsoleSinkForTests(&console);
    platform::SetConsoleForTests(platform::TestConsole{terminal, 25, ""});
    WriteAnsiColour(2);
    // Both are undone before the check, as the sink points at a string that ends with this pass of
    // the loop.
    platform::SetConsoleForTests(std::nullopt);
    SetConsoleSinkForTests(nullptr);
    EXPECT_EQ(console, terminal ? "\x1b[0;32;40m" : "") << terminal;
  }
}

TEST_F(ExtPrograms, TheDatabaseBuilderRunsFromTheProgramsOwnDirectory) {
  const std::string saved = platform::ProgramPath();
  // The builder is looked for beside the running program, so the path is pointed at the build's
  // own directory. The test process keeps this path, hence the saved value put back at the end.
  platform::SetProgramPath(VELDRA_BIN_DIR "/veldra");
  const std::string program = VELDRA_BIN_DIR "/vdrutil";
  const std::string area = dir.file("area/");
  std::filesystem::create_directory(area);
  WriteFile(area + "FILE.ZIP", "x");
  // Runs the real vdrutil, not a script, so it has to be built before this test.
  EXPECT_TRUE(RunBuildDataBase(area));
  EXPECT_TRUE(testing::Exists(area + "FILES.VDR"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Call " + program + " /SILENT BuildDataBase " + area,
                                               "Msg  Errorlevel 0 from " + program}));
  log.lines.clear();
  // The directory was never created; the builder ends with 2, and any such failure has to come
  // back as false.
  EXPECT_FALSE(RunBuildDataBase(dir.file("missing/")));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Call " + program + " /SILENT BuildDataBase " + dir.file("missing/"),
                                               "Msg  Errorlevel 2 from " + program}))
      << "a failure is logged once";
  platform::SetProgramPath(saved);
}

}  // namespace
}  // namespace veldra
