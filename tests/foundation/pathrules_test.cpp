/*
 * Checks the loading of path rules from a configuration file and their use to turn DOS paths into
 * local ones. LoadPathRules fills the global PathRules and PathRuleCount, which ApplyPathRules
 * then searches. TranslatePath also expands the system path. Because this state is global, the
 * fixture resets it around each test.
 */
#include "foundation/pathrules.h"

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::TempDir;
using veldra::testing::WriteFile;

class PathRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPathRulesForTests(); }
  void TearDown() override { ResetPathRulesForTests(); }
  void Load(const std::string& content, const std::string& name = "ftrans.cfg") {
    WriteFile(dir.file(name), content);
    LoadPathRules(dir.path());
  }
  TempDir dir;
};

TEST_F(PathRulesTest, QuotedRuleAndFirstMatchWins) {
  // File order decides, not length: C:\BBS\X already matches the second rule, so the longer third
  // one is never used.
  Load("\"C:\\My Files\\\" /srv/files/\r\n"
       "C:\\ /c/\r\n"
       "C:\\BBS\\ /bbs/\r\n");
  EXPECT_TRUE(PathRulesLoaded());
  EXPECT_EQ(PathRuleCount, 3);
  EXPECT_EQ(ApplyPathRules("c:\\my files\\a.zip"), "/srv/files/a.zip");
  EXPECT_EQ(ApplyPathRules("C:\\BBS\\X"), "/c/BBS/X");
  EXPECT_EQ(ApplyPathRules("C:"), "C:");  // shorter than every From
  EXPECT_EQ(ApplyPathRules(""), "");
}

TEST_F(PathRulesTest, LinesThatGiveNoRule) {
  // Only the last two lines give rules. A rule needs two words that are not empty, an unclosed
  // quote runs to the end of the line, and words after the second are ignored.
  Load("   # comment\n"
       "; comment\n"
       "\t\x01\n"
       "onlyone\n"
       "\"\" /empty/from\n"
       "x \"\"\n"
       "D:\\ \"/mnt/d drive/  trailing\n"
       "E:\\ /e/ ignored words\n");
  ASSERT_EQ(PathRuleCount, 2);
  EXPECT_EQ(PathRules[0].From.str(), "D:\\");
  EXPECT_EQ(PathRules[0].To.str(), "/mnt/d drive/  trailing");
  EXPECT_EQ(ApplyPathRules("e:\\tic\\a.tic"), "/e/tic/a.tic");
}

TEST_F(PathRulesTest, WithoutFileOnlyBackslashesTurn) {
  LoadPathRules(dir.path());
  EXPECT_FALSE(PathRulesLoaded());
  EXPECT_EQ(ApplyPathRules("A\\B"), "A/B");
}

TEST_F(PathRulesTest, NameFoundWhateverItsCaseAndReloadStartsAfresh) {
  Load("X:\\ /x/\n", "FTRANS.CFG");
  EXPECT_EQ(ApplyPathRules("x:\\f"), "/x/f");
  WriteFile(dir.file("FTRANS.CFG"), "Y:\\ /y/\n");
  LoadPathRules(dir.dir());
  EXPECT_EQ(PathRuleCount, 1);
  EXPECT_EQ(ApplyPathRules("x:\\f"), "x:/f");
}

TEST_F(PathRulesTest, SystemPath) {
  EXPECT_EQ(TranslatePath("{system_path}files\\"), "{system_path}files/");
  SetSystemPath("/home/bbs");
  EXPECT_EQ(SystemPath, "/home/bbs/");
  EXPECT_EQ(TranslatePath("{system_path}files\\"), "/home/bbs/files/");
  SetSystemPath("c:\\bbs\\");
  EXPECT_EQ(SystemPath, "c:\\bbs\\");
  Load("C:\\BBS\\ /srv/bbs/\n");
  EXPECT_EQ(TranslatePath("{SYSTEM_PATH}in\\{SYSTEM_PATH}"), "/srv/bbs/in/{SYSTEM_PATH}");
  SetSystemPath("");
  EXPECT_EQ(SystemPath, "");
}

}  // namespace
}  // namespace veldra
