// The text editor end to end on a real terminal: the editor's test program
// runs under tmux at 80 x 25, keys go in as a user types them, and the file
// on disk must hold what was typed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tempdir.h"
#include "tests/support/tmux.h"

namespace veldra {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::TmuxSession;
using veldra::testing::WriteFile;

const std::string kBin = VELDRA_BIN_DIR;

TEST(EditorTmux, TypedTextIsSaved) {
  TempDir dir;
  WriteFile(dir.file("notes.apl"), "old line\n");
  TmuxSession t(kBin + "/editdemo " + dir.file("notes.apl"), dir.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("old line", 10000, &screen)) << screen;
  EXPECT_NE(screen.find("Alt-D-Toggle draw mode"), std::string::npos) << screen;
  t.SendKeys({"Hello world"}, true);
  t.SendKeys({"Enter"});
  t.SendKeys({"\tsecond"}, true);
  t.SendKeys({"Down", "End"});
  t.SendKeys({"!"}, true);
  ASSERT_TRUE(t.WaitFor("old line!", 10000, &screen)) << screen;
  t.SendKeys({"F10"});
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(ReadFile(dir.file("notes.apl")), "Hello world\n       secondold line!\n");
}

TEST(EditorTmux, DrawModeAndSaveQuestion) {
  TempDir dir;
  TmuxSession t(kBin + "/editdemo " + dir.file("box.txt"), dir.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("F10-save", 10000, &screen)) << screen;
  t.SendKeys({"M-d"});
  ASSERT_TRUE(t.WaitFor("Function key:", 10000, &screen)) << screen;
  t.SendKeys({"F1", "F5", "F2"});
  ASSERT_TRUE(t.WaitFor("┌─┐", 10000, &screen)) << screen;
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Save changes ?", 10000, &screen)) << screen;
  t.SendKeys({"y"});
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(ReadFile(dir.file("box.txt")), "\xDA\xC4\xBF\n");
}

}  // namespace
}  // namespace veldra
