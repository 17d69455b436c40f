// The update utility end to end, on a real terminal under tmux.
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
  for (int item = 1; item <= 5; ++item) {
    if (item > 1) t.SendKeys({"Down"});
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Please run VSETUP Index to complete", 5000, &screen)) << "item " << item << "\n" << screen;
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Convert -> 6.01", 5000, &screen)) << screen;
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
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(t.WaitFor("Update procedure completed", 5000, &screen)) << i << "\n" << screen;
    t.SendKeys({"Enter"});
    if (i < 4) ::usleep(200000);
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

TEST_F(VdrUpdate, WriteErrorEndsWith254AndLeavesTheFileAsItWas) {
  // Files may grow to 10 KB: the hatch entries and magic names fit, the
  // fileechos (15 KB converted) do not.
  // The tty settings after the run show that the error path restored the terminal.
  TempDir tty;
  TmuxSession t("trap '' XFSZ; ulimit -f 10; " + kBin + "/vdrupdate /FORCE " + data.dir() +
                    "; rc=$?; stty -a > " + tty.file("settings") + "; (exit $rc)",
                data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("Do you want to update", 10000, &screen)) << screen;
  t.SendKeys({"Enter"});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(t.WaitFor("Update procedure completed", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});
    ::usleep(200000);
  }
  EXPECT_EQ(t.WaitExit(), 254);
  EXPECT_TRUE(t.WaitFor("program aborted.", 5000, &screen)) << screen;
  std::string settings = " " + ReadFile(tty.file("settings"));
  for (char& c : settings)
    if (c == '\n') c = ' ';
  for (const char* flag : {" icanon", " isig", " iexten", " ixon", " icrnl", " echo"})
    EXPECT_NE(settings.find(flag), std::string::npos) << flag << " in " << settings;
  EXPECT_EQ(ReadFile(data.file("fareas.vdr")), ReadFile(original.file("fareas.vdr")));
  EXPECT_FALSE(Exists(data.file("fareas.bak")));
  EXPECT_EQ(ReadFile(data.file("hatch.vdr")), ReadFile(reference.file("hatch.vdr")));
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(data.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"MGICFILE.BAK", "MGICFILE.VDR", "fareas.vdr", "grpfile.vdr", "hatch.bak",
                                             "hatch.vdr", "nodefile.vdr"}));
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
