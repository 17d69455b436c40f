// The installation steps with a stand-in KESTRIX in the program's directory
// that records the arguments it was given, one a line.
#include "setup/install_steps.h"

#include <sys/stat.h>

#include "platform/fs.h"
#include "tests/support/setup/setup_fixture.h"

namespace veldra {
namespace {

using testing::Exists;
using namespace testing::keys;
using testing::ReadFile;
using testing::shots;
using testing::Times;
using testing::WriteFile;

// Runs the installer's BBS step, its type list and its command runner against a shell script that
// stands where kestrix is expected. SetUp creates a program directory in the temporary one and
// installs a script that exits with 0; a test then queues keys, calls the step, and checks the
// result, the keys left over or the argv file. That file appears as soon as the script starts, so
// its absence shows that nothing ran. RunFileAreaCompiler takes its input from BbsType, BbsPath
// and ProgramDir, so tests that call it directly set these first.
class InstallSteps : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    ASSERT_EQ(::mkdir(dir.file("prog").c_str(), 0700), 0);
    programDir = dir.file("prog") + "/";
    platform::SetProgramPath(programDir + "vsetup");
    FakeKestrix(0);
  }
  // KESTRIX that records its arguments and ends with the code.
  void FakeKestrix(int code) {
    // The redirection belongs to the whole loop, so the file is created or truncated even when
    // there are no arguments. With each argument on its own line, a path split at a blank would
    // show up as extra lines.
    WriteFile(programDir + "kestrix", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + ArgvFile() +
                                          "'\nexit " + std::to_string(code) + "\n");
    ASSERT_EQ(::chmod((programDir + "kestrix").c_str(), 0700), 0);
  }
  std::string ArgvFile() const { return dir.file("argv"); }
  std::string Argv() const { return ReadFile(ArgvFile()); }

  std::string programDir;
};

// The list index is the first argument: twenty Downs from entry 0 give 20, which is TriBBS 10.x in
// kBbsTypeNames. The second case gets 0 right after 20 was chosen, so the list has to open on its
// first entry and not on the previous choice.
TEST_F(InstallSteps, TheChosenTypeAndPathReachKestrixAsTwoArguments) {
  struct Case {
    const char* name;
    std::string keys;
    std::string argv;
  } cases[] = {
      // A path that does not exist: the question to create it is answered No.
      {"TriBBS 10.x", Times(kDown, 20) + kEnter + "/bbs/tri/" + kEnter + "N", "20\n/bbs/tri/\n"},
      {"RemoteAccess 1.11", kEnter + dir.dir() + kEnter, "0\n" + dir.dir() + "\n"},
      {"a trailing slash is added", Times(kDown, 22) + kEnter + dir.path() + kEnter, "22\n" + dir.dir() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a step that ran nothing would be judged by the output of the case before.
    platform::RemoveFile(ArgvFile());
    Keys(c.keys);
    EXPECT_TRUE(ConfigureBbsStep(programDir));
    EXPECT_EQ(KeysLeft(), 0u);
    EXPECT_EQ(Argv(), c.argv);
  }
  EXPECT_FALSE(platform::IsDirectory("/bbs/tri")) << "nothing was created for the No";
}

// Giving up is not a failure, so the step still answers true. With Esc in the list the three
// characters of /x/ and the Enter stay unread, hence 4; the next case expects 0, which works
// because Keys replaces what is still queued.
TEST_F(InstallSteps, NothingRunsWithoutATypeOrAPath) {
  struct Case {
    const char* name;
    std::string keys;
    std::int8_t type;
    std::size_t keysLeft;
  } cases[] = {
      {"Esc in the list asks for no path", kEsc + "/x/" + kEnter, kNoBbsType, 4},
      {"an empty path", kEnter + kEnter, 0, 0},
      {"Esc in the path field", kDown + kEnter + kEsc, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys(c.keys);
    EXPECT_TRUE(ConfigureBbsStep(programDir));
    // The type is kept although no path follows: Down and Enter store 1 even when Esc then leaves
    // the path field.
    EXPECT_EQ(BbsType, c.type);
    EXPECT_EQ(KeysLeft(), c.keysLeft);
    EXPECT_FALSE(Exists(ArgvFile()));
  }
}

TEST_F(InstallSteps, OtherBbsTypeShowsOnlyTheAdvice) {
  const std::string kLastLine = kPgDn + kEnd;
  Keys(kLastLine + kEnter + kF1 + kEnter + "/x/" + kEnter);
  EXPECT_TRUE(ConfigureBbsStep(programDir));
  EXPECT_EQ(BbsType, kOtherBbsType);
  ASSERT_EQ(shots.size(), 1u);
  for (const char* line : {"Please consult section 12.3 in the user manual about",
                           "how to use VELDRA with an unsupported BBS or without", "a BBS system"})
    EXPECT_TRUE(shots[0].Shows(line)) << line;
  EXPECT_EQ(KeysLeft(), 4u) << "no path was asked for";
  EXPECT_FALSE(Exists(ArgvFile()));
}

TEST_F(InstallSteps, AFailingCompilerShowsTheErrorBox) {
  struct Case {
    const char* name;
    int code;       // -1: no KESTRIX at all
    bool box;
  } cases[] = {{"exit 0", 0, false}, {"exit 1", 1, true}, {"exit 255", 255, true}, {"missing", -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code < 0)
      platform::RemoveFile(programDir + "kestrix");
    else
      FakeKestrix(c.code);
    shots.clear();
    BbsType = 5;
    BbsPath = "/bbs/";
    ProgramDir = programDir;
    Keys(kF1 + kEnter);
    EXPECT_EQ(RunFileAreaCompiler(), !c.box);
    ASSERT_EQ(shots.size(), c.box ? 1u : 0u);
    if (c.box) {
      const testing::Shot& shot = shots[0];
      EXPECT_TRUE(shot.Shows("Error executing " + programDir + "kestrix"));
      EXPECT_TRUE(shot.Shows("Unable to create/update FILEAREA.VDR file."));
      // The box stands in its frame: corners above and below the text, sides beside it.
      int textRow = 0;
      for (int y = 1; y <= 25; ++y)
        if (shot.Row(y).find("Error executing") != std::string::npos) textRow = y;
      ASSERT_GT(textRow, 0);
      const std::size_t left = shot.Row(textRow).rfind('\xB3', shot.Row(textRow).find("Error executing"));
      ASSERT_NE(left, std::string::npos);
      // Both walks follow the column of the side line and stop at rows 1 and 25, so a frame
      // without corners ends in a failed comparison and not outside the screen.
      int top = textRow, bottom = textRow;
      while (top > 1 && shot.Row(top)[left] != '\xDA') --top;
      while (bottom < 25 && shot.Row(bottom)[left] != '\xC0') ++bottom;
      EXPECT_EQ(shot.Row(top)[left], '\xDA');
      EXPECT_EQ(shot.Row(bottom)[left], '\xC0');
      EXPECT_EQ(ScreenRowText(25).find("Executing kestrix"), std::string::npos) << "the screen comes back";
    }
  }
  // The whole step answers the failure, so that the program can end with 1.
  FakeKestrix(1);
  // The first Enter takes type 0, the second ends the path, and the third closes the error box.
  Keys(kEnter + dir.dir() + kEnter + kEnter);
  EXPECT_FALSE(ConfigureBbsStep(programDir));
  EXPECT_EQ(KeysLeft(), 0u);
}

TEST_F(InstallSteps, APathIsOneArgumentThatNothingReads) {
  const std::string cwdMark = platform::CurrentDir() + "/x";
  ASSERT_FALSE(Exists(cwdMark));
  BbsType = 3;
  // A command interpreter would run both substitutions and the command after the semicolon, and
  // split the path at its blanks. The exact two lines in argv and the absence of x in three
  // directories rule that out.
  BbsPath = dir.dir() + "$(touch x) `touch x`; touch x/";
  ProgramDir = programDir;
  RunFileAreaCompiler();
  EXPECT_EQ(Argv(), "3\n" + BbsPath + "\n");
  EXPECT_FALSE(Exists(cwdMark));
  EXPECT_FALSE(Exists(dir.file("x")));
  EXPECT_FALSE(Exists(programDir + "x"));
}

TEST_F(InstallSteps, RunInstallCommandGivesTheExitCode) {
  WriteFile(programDir + "count", "#!/bin/sh\necho $# > '" + ArgvFile() + "'\nexit 3\n");
  ASSERT_EQ(::chmod((programDir + "count").c_str(), 0700), 0);
  EXPECT_EQ(RunInstallCommand(programDir + "count", {}), 3);
  EXPECT_EQ(Argv(), "0\n") << "no parameters: the command alone, no command interpreter";
  // An argument with a blank counts as one and an empty one still counts, which gives 2.
  EXPECT_EQ(RunInstallCommand(programDir + "count", {"a b", ""}), 3);
  EXPECT_EQ(Argv(), "2\n");
  EXPECT_EQ(RunInstallCommand(programDir + "none", {}), 127);
}

TEST_F(InstallSteps, BbsTypeListAndHeader) {
  Keys(kF1 + kEsc);
  EXPECT_EQ(PickBbsType(), kNoBbsType);
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  EXPECT_TRUE(s.Shows(" BBS type"));
  EXPECT_TRUE(s.Shows("RemoteAccess 1.11"));
  EXPECT_TRUE(s.Shows("Telegard 3.0")) << "the twentieth, at the foot of the first page";
  EXPECT_FALSE(s.Shows("    1 RemoteAccess")) << "no line numbers";
  EXPECT_STREQ(kBbsTypeNames[0], "RemoteAccess 1.11");
  EXPECT_STREQ(kBbsTypeNames[12], "EzyCom 1.10");
  EXPECT_STREQ(kBbsTypeNames[20], "TriBBS 10.x");
  EXPECT_STREQ(kBbsTypeNames[23], "Concord 0.01 gamma 3");
  EXPECT_STREQ(kBbsTypeNames[24], "Other BBS type");

  DrawInstallHeader();
  EXPECT_EQ(ScreenRowText(1), "\xD5" + std::string(78, '\xCD') + "\xB8");
  EXPECT_EQ(ScreenRowText(2), "\xB3 VELDRA installation program" + std::string(50, ' ') + "\xB3");
  EXPECT_EQ(ScreenRowText(3, 3, 3 + std::strlen(kSuiteNotice)), std::string(" ") + kSuiteNotice);
  EXPECT_EQ(ScreenRowText(4), "\xD4" + std::string(78, '\xCD') + "\xBE");
  EXPECT_EQ(ScreenRowText(24), std::string(80, '\xCD'));
  EXPECT_EQ(CurrentDirWithSlash(), programDir);
}

}  // namespace
}  // namespace veldra
