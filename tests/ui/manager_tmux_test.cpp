// The record-file editor on a real terminal: mgrdemo under tmux at 80 x 25,
// driven with send-keys and read back with capture-pane; the files on disk
// must hold what was typed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tempdir.h"
#include "tests/support/tmux.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::TmuxSession;
using testing::WriteFile;

// A record holds a length byte at 0 with its text from 1, a second length byte at 11 with its text
// from 12, and a Boolean at 32. The helpers and assertions use these offsets directly, so they
// must change together.
constexpr std::size_t kRecSize = 40;

// Lengths are not checked: a name over 10 characters would run into the length byte at 11.
std::string Rec(const std::string& name, const std::string& sysop) {
  std::string r(kRecSize, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[11] = static_cast<char>(sysop.size());
  r.replace(12, sysop.size(), sysop);
  return r;
}
std::string Field(const std::string& rec, std::size_t at) {
  // The cast keeps a length byte above 127 from turning negative where char is signed. For "Al" at
  // 11 the byte is 2, so bytes 12 and 13 are returned.
  return rec.substr(at + 1, static_cast<unsigned char>(rec[at]));
}

std::string Command(const TempDir& dir) { return std::string(VELDRA_BIN_DIR) + "/mgrdemo " + dir.dir(); }

TEST(ManagerTmuxTest, AddTheFirstEntryAndSave) {
  TempDir dir;
  TmuxSession s(Command(dir), dir.path(), 80, 25);
  ASSERT_TRUE(s.WaitFor("Would you like to add one?")) << s.Capture();
  s.SendKeys({"y"}, true);
  ASSERT_TRUE(s.WaitFor("Adding new entry 1/1")) << s.Capture();
  s.SendKeys({"Enter"});
  s.SendKeys({"ECHO"}, true);
  s.SendKeys({"Enter", "Down", "Enter"});
  s.SendKeys({"Ann Smith"}, true);
  s.SendKeys({"Enter", "Down", "Enter", "F10"});
  ASSERT_TRUE(s.WaitFor(" 1/1 ")) << s.Capture();
  EXPECT_NE(s.Capture().find("Ann Smith"), std::string::npos);
  s.SendKeys({"Escape"});
  // Waiting for the exit ensures the program has finished with the files before they are read.
  ASSERT_EQ(s.WaitExit(), 0) << s.Capture();

  const std::string data = ReadFile(dir.file("DEMO.DAT"));
  ASSERT_EQ(data.size(), kRecSize);
  EXPECT_EQ(Field(data, 0), "ECHO");
  EXPECT_EQ(Field(data, 11), "Ann Smith");
  EXPECT_EQ(data[32], 1) << "the Boolean toggled";
  const std::string idx = ReadFile(dir.file("DEMO.IDX"));
  // One index entry is 11 key bytes, length byte included, plus a two-byte record number counted
  // from 0.
  ASSERT_EQ(idx.size(), 13u);
  EXPECT_EQ(idx.substr(0, 5), std::string("\x04") + "ECHO");
  EXPECT_EQ(idx.substr(11, 2), std::string(2, '\0'));
}

TEST(ManagerTmuxTest, EditAKeyThatMovesTheEntryThenListAndSave) {
  TempDir dir;
  // Only the data file is planted, so the program has to start without an index.
  WriteFile(dir.file("DEMO.DAT"), Rec("ALPHA", "Al") + Rec("BRAVO", "Bo"));
  TmuxSession s(Command(dir), dir.path(), 80, 25);
  ASSERT_TRUE(s.WaitFor(" 1/2 ")) << s.Capture();
  s.SendKeys({"Enter", "Enter"});
  s.SendKeys({"ZULU"}, true);
  s.SendKeys({"Enter", "Escape"});
  ASSERT_TRUE(s.WaitFor("Save changes?")) << s.Capture();
  s.SendKeys({"y"}, true);
  // ZULU sorts after BRAVO, so the edited entry moves from 1 to 2.
  ASSERT_TRUE(s.WaitFor(" 2/2 ")) << s.Capture();
  s.SendKeys({"F5"});
  ASSERT_TRUE(s.WaitFor("    2  ZULU")) << s.Capture();
  EXPECT_NE(s.Capture().find("    1  BRAVO"), std::string::npos) << s.Capture();
  s.SendKeys({"Escape", "Escape"});
  ASSERT_EQ(s.WaitExit(), 0) << s.Capture();

  const std::string data = ReadFile(dir.file("DEMO.DAT"));
  ASSERT_EQ(data.size(), 2 * kRecSize) << "edited in place";
  EXPECT_EQ(Field(data.substr(0, kRecSize), 0), "ZULU");
  EXPECT_EQ(Field(data.substr(0, kRecSize), 11), "Al");
  const std::string idx = ReadFile(dir.file("DEMO.IDX"));
  ASSERT_EQ(idx.size(), 26u);
  EXPECT_EQ(idx.substr(0, 6), std::string("\x05") + "BRAVO");
  // BRAVO is still the second record, number 1. The next entry starts at 13, which puts ZULU's
  // number at 13 + 11 = 24.
  EXPECT_EQ(idx[11], 1);
  EXPECT_EQ(idx.substr(13, 5), std::string("\x04") + "ZULU");
  EXPECT_EQ(idx[24], 0);
}

}  // namespace
}  // namespace veldra
