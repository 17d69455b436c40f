// The help viewer and the text viewer on a real terminal: viewdemo under
// tmux at 80 x 25, driven with send-keys and read back with capture-pane.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/packed.h"
#include "tests/support/tempdir.h"
#include "tests/support/tmux.h"
#include "ui/help_viewer.h"

namespace veldra {
namespace {

using testing::TempDir;
using testing::TmuxSession;
using testing::WriteFile;

std::string Num(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
}

class ViewerTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string help = "Topic one\n";
    const auto topic2 = static_cast<std::int32_t>(help.size());
    for (int i = 1; i <= 40; ++i) help += "Help line " + Num(i, 2) + "\n";
    HelpHeader h;
    ZeroRecord(h);
    h.version = HelpFileVersion;
    h.offsets[0] = 0;
    h.offsets[1] = topic2;
    WriteFile(dir_.file("HELP.IDX"), std::string(reinterpret_cast<const char*>(&h), sizeof h));
    WriteFile(dir_.file("HELP.TXT"), help);
    std::string text;
    for (int i = 1; i <= 300; ++i) text += "Line " + Num(i, 3) + " of the file\n";
    WriteFile(dir_.file("view.txt"), text);
  }
  std::string Command() const {
    return std::string(VELDRA_BIN_DIR) + "/viewdemo " + dir_.file("HELP.IDX") + " HELP.TXT 2 " + dir_.file("view.txt");
  }
  TempDir dir_;
};

TEST_F(ViewerTmuxTest, HelpTopicThenTextFileWithPagingSearchAndEsc) {
  TmuxSession s(Command(), dir_.path(), 80, 25);
  // Topic 2 from its offset, in a full-screen window titled "Help".
  ASSERT_TRUE(s.WaitFor("Help line 01")) << s.Capture();
  EXPECT_NE(s.Row(1).find(" Help "), std::string::npos) << s.Capture();
  EXPECT_NE(s.Row(2).find("Help line 01"), std::string::npos) << s.Capture();
  EXPECT_NE(s.Row(25).find("F-find F3-again P-print document Esc-exit"), std::string::npos) << s.Capture();
  s.SendKeys({"Down"});
  EXPECT_TRUE(s.WaitForRow(2, "Help line 02")) << s.Capture();
  s.SendKeys({"Up", "Up"});
  EXPECT_TRUE(s.WaitForRow(2, "Topic one")) << s.Capture();  // before the topic's offset
  s.SendKeys({"Escape"});

  ASSERT_TRUE(s.WaitFor(" Text file ")) << s.Capture();
  EXPECT_TRUE(s.WaitForRow(2, "Line 001 of the file")) << s.Capture();
  EXPECT_NE(s.Row(23).find("Line 022 of the file"), std::string::npos) << s.Capture();
  s.SendKeys({"NPage"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 023")) << s.Capture();
  s.SendKeys({"NPage", "NPage", "NPage", "NPage"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 111")) << s.Capture();  // the next block
  s.SendKeys({"PPage"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 089")) << s.Capture();  // read back from before the block
  s.SendKeys({"Up"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 088")) << s.Capture();
  s.SendKeys({"Down"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 089")) << s.Capture();

  // Find: the prompt on the bottom row, the hit moved to the window's middle.
  s.SendKeys({"f"});
  EXPECT_TRUE(s.WaitForRow(25, "Search for:")) << s.Capture();
  s.SendKeys({"line 150"}, true);
  s.SendKeys({"Enter"});
  EXPECT_TRUE(s.WaitForRow(13, "Line 150")) << s.Capture();
  EXPECT_NE(s.Row(2).find("Line 139"), std::string::npos) << s.Capture();
  EXPECT_TRUE(s.WaitForRow(25, "F-find F3-again")) << s.Capture();
  // F3: no further hit in the rest of the file.
  s.SendKeys({"F3"});
  ASSERT_TRUE(s.WaitFor("Text not found")) << s.Capture();
  EXPECT_NE(s.Capture().find("Continue"), std::string::npos);
  s.SendKeys({"Enter"});
  EXPECT_TRUE(s.WaitForRow(13, "Line 150")) << s.Capture();  // the block shown before
  EXPECT_EQ(s.Capture().find("Text not found"), std::string::npos) << s.Capture();

  s.SendKeys({"End"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 279")) << s.Capture();
  EXPECT_NE(s.Row(23).find("Line 300"), std::string::npos) << s.Capture();
  s.SendKeys({"Down", "NPage"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 279")) << s.Capture();
  s.SendKeys({"Home"});
  EXPECT_TRUE(s.WaitForRow(2, "Line 001")) << s.Capture();

  s.SendKeys({"Escape"});
  ASSERT_TRUE(s.WaitFor("Viewer closed")) << s.Capture();
  EXPECT_EQ(s.Capture().find("Line 001"), std::string::npos) << "the screen under the viewer is back";
  s.SendKeys({"x"});
  EXPECT_EQ(s.WaitExit(), 0) << s.Capture();
}

}  // namespace
}  // namespace veldra
