// The update utility end to end, on a real terminal under tmux.
#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/tempdir.h"
#include "tests/support/tmux.h"
#include "update/conversions.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::TmuxSession;

const std::string kBin = VELDRA_BIN_DIR;
const char* kFiles[] = {"MGICFILE.VDR", "hatch.vdr", "fareas.vdr", "grpfile.vdr", "nodefile.vdr"};
const char* kBackups[] = {"MGICFILE.BAK", "hatch.bak", "fareas.bak", "grpfile.bak", "nodefile.bak"};

void MakeDemo(const std::string& dir) {
  ASSERT_EQ(std::system((kBin + "/mkdemo " + dir + " >/dev/null").c_str()), 0);
}

// The same demo data converted in this process, to compare bytes with.
void ConvertReference(const std::string& dir) {
  ResetConversionsForTests();
  DataDir = dir;
  SilentConversionUi ui;
  for (auto k : {ConversionKind::Magic, ConversionKind::Hatch, ConversionKind::FileEcho, ConversionKind::Group,
                 ConversionKind::Node})
    ASSERT_EQ(ConvertDataFile(k, ui), ConversionOutcome::Converted);
  ResetConversionsForTests();
}

class VdrUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDemo(data.path());
    MakeDemo(original.path());
    MakeDemo(reference.path());
    ConvertReference(reference.dir());
  }
  void ExpectConvertedLikeReference() {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ReadFile(data.file(kFiles[i])), ReadFile(reference.file(kFiles[i]))) << kFiles[i];
      EXPECT_EQ(ReadFile(data.file(kBackups[i])), ReadFile(original.file(kFiles[i]))) << kBackups[i];
    }
  }
  void ExpectUnchanged() {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ReadFile(data.file(kFiles[i])), ReadFile(original.file(kFiles[i]))) << kFiles[i];
      EXPECT_FALSE(Exists(data.file(kBackups[i])));
    }
  }
  TempDir data, original, reference;
};

// The order of a /FORCE run, by the names its status line shows.
const char* kShownInForceOrder[] = {"HATCH.VDR", "MGICFILE.VDR", "fareas.vdr", "grpfile.vdr", "nodefile.vdr"};

// Waits for the completed box of one conversion: its status line names the
// file, so the box of the one before cannot be taken for it.
bool WaitForCompleted(const TmuxSession& t, const char* shown, std::string& screen) {
  return t.WaitFor(std::string("Converting ") + shown + ", please wait", 10000, &screen) &&
         t.WaitFor("Update procedure completed", 10000, &screen);
}

TEST_F(VdrUpdate, InteractiveRunConvertsThroughTheMenu) {
  TmuxSession t("VELDRA=" + data.path() + " " + kBin + "/vdrupdate", data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("Welcome to the VELDRA update utility", 10000, &screen)) << screen;
  EXPECT_NE(screen.find("UPDATE VELDRA version 4.33 to version 6.01"), std::string::npos);
  EXPECT_NE(screen.find("configuration files to version 6.01 format ?"), std::string::npos);
  t.SendKeys({"y"});
  ASSERT_TRUE(t.WaitFor("Convert -> 6.01", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("Convert Magicfile names"), std::string::npos);
  EXPECT_NE(screen.find("Convert the Magic filename configuration to 6.01 format"), std::string::npos);

  // Items 1 to 5 in turn; each ends in the completed box.
  const char* shownInMenuOrder[] = {"MGICFILE.VDR", "HATCH.VDR", "fareas.vdr", "grpfile.vdr", "nodefile.vdr"};
  for (int item = 1; item <= 5; ++item) {
    if (item > 1) t.SendKeys({"Down"});
    t.SendKeys({"Enter"});
    ASSERT_TRUE(WaitForCompleted(t, shownInMenuOrder[item - 1], screen)) << "item " << item << "\n" << screen;
    EXPECT_NE(screen.find("Please run VSETUP Index to complete"), std::string::npos) << screen;
    t.SendKeys({"Enter"});
  }
  // The hatch entries a second time: already updated.
  t.SendKeys({"Up", "Up", "Up", "Enter"});
  ASSERT_TRUE(t.WaitFor("has already been updated or does not need to be updated.", 5000, &screen)) << screen;
  EXPECT_NE(screen.find(data.dir() + "HATCH.VDR"), std::string::npos);
  t.SendKeys({"c"});
  ASSERT_TRUE(t.WaitFor("Convert -> 6.01", 5000, &screen)) << screen;
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Please finish the updating procedure with the following steps", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("  Run KESTRIX"), std::string::npos);
  EXPECT_NE(screen.find("  Run VSETUP Index"), std::string::npos);
  t.SendKeys({"Enter"});
  EXPECT_EQ(t.WaitExit(), 0);
  ExpectConvertedLikeReference();
}

TEST_F(VdrUpdate, ForceRunConvertsAllFiveAfterOneQuestion) {
  TmuxSession t(kBin + "/vdrupdate /FORCE " + data.dir(), data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("Do you want to update the VELDRA version 4.33/5.x/6.x", 10000, &screen)) << screen;
  EXPECT_EQ(screen.find("Welcome"), std::string::npos);
  EXPECT_EQ(screen.find("UPDATE VELDRA version"), std::string::npos);
  t.SendKeys({"Enter"});  // "Yes" is highlighted first
  for (const char* shown : kShownInForceOrder) {
    ASSERT_TRUE(WaitForCompleted(t, shown, screen)) << shown << "\n" << screen;
    t.SendKeys({"Enter"});
  }
  ASSERT_TRUE(t.WaitFor("Please finish the updating procedure", 5000, &screen)) << screen;
  t.SendKeys({"Enter"});
  EXPECT_EQ(t.WaitExit(), 0);
  ExpectConvertedLikeReference();
}

TEST_F(VdrUpdate, NoAndEscConvertNothing) {
  for (const char* key : {"n", "Escape"}) {
    TmuxSession t("VELDRA=" + data.path() + " " + kBin + "/vdrupdate", data.path());
    std::string screen;
    ASSERT_TRUE(t.WaitFor("Welcome to the VELDRA update utility", 10000, &screen)) << screen;
    t.SendKeys({key});
    EXPECT_EQ(t.WaitExit(), 0) << key;
    screen = t.Capture();
    EXPECT_EQ(screen.find("Please finish"), std::string::npos);
    ExpectUnchanged();
  }
}

// The tty settings that a run left, recorded by the shell after it: the
// program's way out restored what raw mode changed.
void ExpectCooked(const std::string& settingsFile) {
  std::string settings = " " + ReadFile(settingsFile);
  for (char& c : settings)
    if (c == '\n') c = ' ';
  for (const char* flag : {" icanon", " isig", " iexten", " ixon", " icrnl", " echo"})
    EXPECT_NE(settings.find(flag), std::string::npos) << flag << " in " << settings;
}

// command; then the tty settings into settingsFile; the command's exit code.
std::string ThenRecordTty(const std::string& command, const std::string& settingsFile) {
  return command + "; rc=$?; stty -a > " + settingsFile + "; (exit $rc)";
}

TEST_F(VdrUpdate, FileSizeLimitEndsWith254AndLeavesTheFileAsItWas) {
  // Files may grow to 10 KB: the hatch entries and magic names fit, the
  // fileechos (15 KB converted) do not. SIGXFSZ is at its default, as a
  // shell normally leaves it: the program itself makes the limit a write
  // error.
  TempDir tty;
  TmuxSession t(ThenRecordTty("ulimit -f 10; env --default-signal=XFSZ " + kBin + "/vdrupdate /FORCE " + data.dir(),
                              tty.file("settings")),
                data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("Do you want to update", 10000, &screen)) << screen;
  t.SendKeys({"Enter"});
  for (const char* shown : {"HATCH.VDR", "MGICFILE.VDR"}) {
    ASSERT_TRUE(WaitForCompleted(t, shown, screen)) << shown << "\n" << screen;
    t.SendKeys({"Enter"});
  }
  EXPECT_EQ(t.WaitExit(), 254);
  EXPECT_TRUE(t.WaitFor("program aborted.", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("Disk full writing " + data.dir() + "fareas.vdr"), std::string::npos) << screen;
  ExpectCooked(tty.file("settings"));
  EXPECT_EQ(ReadFile(data.file("fareas.vdr")), ReadFile(original.file("fareas.vdr")));
  EXPECT_EQ(ReadFile(data.file("hatch.vdr")), ReadFile(reference.file("hatch.vdr")));
  // No work file, no backup of the file that was not converted.
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(data.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"MGICFILE.BAK", "MGICFILE.VDR", "fareas.vdr", "grpfile.vdr", "hatch.bak",
                                             "hatch.vdr", "nodefile.vdr"}));
}

TEST_F(VdrUpdate, ReadOnlyDataDirectoryEndsWithExitCode1) {
  // Tests run as root, whom permissions do not stop: the run is made as
  // "nobody", for whom the directory is read-only and the files readable.
  ASSERT_EQ(std::system("command -v setpriv >/dev/null"), 0) << "setpriv (util-linux) is needed";
  for (const char* f : kFiles) ASSERT_EQ(::chmod(data.file(f).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(data.path().c_str(), 0555), 0);
  TmuxSession t("setpriv --reuid=65534 --regid=65534 --clear-groups " + kBin + "/vdrupdate /FORCE " + data.dir(),
                "/");
  std::string screen;
  ASSERT_TRUE(t.WaitFor("Do you want to update", 10000, &screen)) << screen;
  t.SendKeys({"Enter"});
  for (const char* shown : kShownInForceOrder) {
    ASSERT_TRUE(t.WaitFor(data.dir() + shown, 10000, &screen)) << shown << "\n" << screen;
    EXPECT_NE(screen.find("Unable to make a backup of"), std::string::npos) << screen;
    t.SendKeys({"Enter"});
  }
  EXPECT_EQ(t.WaitExit(), 1);
  ::chmod(data.path().c_str(), 0700);
  ExpectUnchanged();
}

TEST_F(VdrUpdate, FatalSignalsRestoreTheTerminal) {
  for (int sig : {SIGUSR1, SIGALRM, SIGXCPU}) {
    TempDir run;
    TmuxSession t(ThenRecordTty("sh -c 'echo $$ > " + run.file("pid") + "; exec " + kBin + "/vdrupdate'",
                                run.file("settings")),
                  data.path());
    std::string screen;
    ASSERT_TRUE(t.WaitFor("Welcome to the VELDRA update utility", 10000, &screen)) << screen;
    ASSERT_EQ(::kill(std::stoi(ReadFile(run.file("pid"))), sig), 0);
    EXPECT_EQ(t.WaitExit(), 128 + sig) << sig;
    ExpectCooked(run.file("settings"));
  }
}

TEST(VdrUpdateTerminal, TooSmallTerminalIsRefused) {
  TempDir dir;
  TmuxSession t(VELDRA_BIN_DIR + std::string("/vdrupdate"), dir.path(), 80, 24);
  int code = t.WaitExit();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1);
}

}  // namespace
}  // namespace veldra
