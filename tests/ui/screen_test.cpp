// Screen output, geometry, frames, status line, saved screens and scrolling,
// read back from the cell buffer of a headless test screen.
#include "ui/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

// Fixture for tests that start on an 80 x 25 colour screen. A test may call Open again to change
// the size in the middle. Terminal, screen module and environment overrides are state of the whole
// process, so TearDown puts all three back, or one test's settings would reach the next.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(80, 25); }
  void TearDown() override {
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    platform::ResetEnvForTests();
  }
  static void Open(int cols, int rows, bool colour = true) {
    // The geometry is read last, because centring, offsets and ScreenSize follow from the size
    // installed here and would otherwise describe the previous screen.
    platform::SetTestScreenForTests(cols, rows, colour);
    ResetScreenForTests();
    ReadScreenGeometry();
  }
};

TEST_F(ScreenTest, ColourCodesTakeNoCell) {
  std::string text = "ab" + ColourCode(30) + "cd";
  // The string has six bytes, but the code is a lead byte 1 followed by the colour byte, and that
  // pair takes no cell: 6 - 2 = 4.
  EXPECT_EQ(VisibleLength(text), 4u);
  // Colour 0 yields no code at all, so putting it into a text changes nothing.
  EXPECT_EQ(ColourCode(0), "");
  EXPECT_EQ(ColourCode(30), std::string("\x01\x1e"));
  EXPECT_EQ(VisibleLength(""), 0u);
  EXPECT_EQ(VisibleLength(ColourCode(7) + ColourCode(8)), 0u);

  // The attribute argument holds until the first code: "ab" gets 7, "cd" gets 30.
  WriteColoredAt(1, 1, 7, text);
  EXPECT_EQ(ScreenRowText(1, 1, 5), "abcd ");
  EXPECT_EQ(AttrAt(1, 1), 7);
  EXPECT_EQ(AttrAt(2, 1), 7);
  EXPECT_EQ(AttrAt(3, 1), 30);
  EXPECT_EQ(AttrAt(4, 1), 30);
  EXPECT_EQ(AttrAt(5, 1), 7) << "width 0: nothing after the text";

  // With a width: exactly the width, padded in the last attribute set.
  WriteColoredAt(1, 2, 7, text, 8);
  // Width 8 covers columns 1-8, so four blanks in attribute 30 follow the text. Column 9 lies
  // outside and keeps 7.
  EXPECT_EQ(ScreenRowText(2, 1, 9), "abcd     ");
  EXPECT_EQ(AttrAt(8, 2), 30);
  EXPECT_EQ(AttrAt(9, 2), 7);
  // A width shorter than the text cuts it.
  WriteColoredAt(1, 3, 7, "abcdef", 3);
  EXPECT_EQ(ScreenRowText(3, 1, 4), "abc ");
}

TEST_F(ScreenTest, TextIsCutAtTheLastCellOfTheScreen) {
  // Columns 78, 79 and 80 take "wxy". The "z" and the padding up to width 10 are dropped, not
  // wrapped.
  WriteColoredAt(78, 25, 7, "wxyz", 10);
  EXPECT_EQ(ScreenRowText(25, 78, 80), "wxy");
  EXPECT_EQ(CharAt(80, 25), 'y');
  // A text starting on the row below the screen writes nothing.
  WriteColoredAt(1, 26, 7, "no");
}

TEST_F(ScreenTest, ViaTerminalGivesTheSameCellsAndLeavesTheCursorOnTheText) {
  std::string text = "ab" + ColourCode(30) + "cd";
  WriteColoredViaTerminal(5, 4, 7, text);
  EXPECT_EQ(ScreenRowText(4, 5, 9), "abcd ");
  EXPECT_EQ(AttrAt(7, 4), 30);
  // The cursor ends on the first cell of the text, not behind it.
  EXPECT_EQ(platform::WhereX(), 5);
  EXPECT_EQ(platform::WhereY(), 4);
  WriteColoredViaTerminal(5, 5, 7, "abcdef", 3);
  EXPECT_EQ(ScreenRowText(5, 5, 9), "abc  ");
  // Three visible characters in width 6 fill columns 5-10, which leaves column 11 untouched.
  WriteColoredViaTerminal(5, 6, 7, "ab" + ColourCode(30) + "c", 6);
  EXPECT_EQ(ScreenRowText(6, 5, 11), "abc    ");
  EXPECT_EQ(AttrAt(10, 6), 30) << "padding in the last attribute";
  EXPECT_EQ(AttrAt(11, 6), 7);
}

TEST_F(ScreenTest, CentringOffsets) {
  EXPECT_FALSE(VerticalCentring);
  EXPECT_FALSE(HorizontalCentring);
  // ScreenSize counts bytes, two for each cell: 80 * 25 * 2 = 4000.
  EXPECT_EQ(ScreenSize, 4000u);

  Open(100, 30);
  EXPECT_TRUE(VerticalCentring);
  EXPECT_TRUE(HorizontalCentring);
  // The 80 x 25 area is placed in the middle with whole-number division: (30 - 25) / 2 = 2 rows
  // and (100 - 80) / 2 = 10 columns.
  EXPECT_EQ(VerticalOffset, 2);
  EXPECT_EQ(HorizontalOffset, 10);
  EXPECT_EQ(ScreenSize, 6000u);
  DrawPlainFrame(1, 1, 5, 3, 31);
  // Drawing takes positions inside the centred area, while CharAt reads real screen positions: (1,
  // 1) lands on (11, 3) and (5, 3) on (15, 5).
  EXPECT_EQ(CharAt(11, 3), '\xDA');
  EXPECT_EQ(CharAt(15, 5), '\xD9');

  // Off for one axis and back: the saved copy restores it.
  SetScreenCentring(false, true);
  EXPECT_FALSE(VerticalCentring);
  EXPECT_TRUE(HorizontalCentring);
  WriteColoredAt(1, 1, 7, "q");
  // Only the column is shifted now: 1 + 10 = 11, and row 1 stays row 1.
  EXPECT_EQ(CharAt(11, 1), 'q');
  SetScreenCentring(true, true);
  EXPECT_TRUE(VerticalCentring);

  Open(80, 24);
  // The flag can be on while the offset is 0, so a set flag does not mean that rows are shifted.
  EXPECT_TRUE(VerticalCentring);
  EXPECT_EQ(VerticalOffset, 0);
  EXPECT_FALSE(HorizontalCentring);
}

TEST_F(ScreenTest, WriteCenteredCountsColourCodes) {
  // The range 1-11 has 11 cells. Two characters leave 9, half of that is 4, so the text starts at
  // 1 + 4 = 5.
  WriteCentered(1, 11, 2, "ab");
  EXPECT_EQ(CharAt(5, 2), 'a');
  // The two bytes of the code count as length here, unlike in VisibleLength: (11 - 4) / 2 = 3, so
  // the text starts at 4.
  WriteCentered(1, 11, 3, ColourCode(30) + "ab");
  EXPECT_EQ(CharAt(4, 3), 'a');
}

TEST_F(ScreenTest, FrameAndShadow) {
  // The dots in attribute 7 make it visible which cells the shadow recolours and that it leaves
  // their characters alone.
  for (int y = 1; y <= 25; ++y) WriteColoredAt(1, static_cast<std::uint8_t>(y), 7, std::string(80, '.'));
  DrawShadowedFrame(10, 5, 20, 10, 31);
  EXPECT_EQ(ScreenRowText(5, 10, 20), "\xDA" + std::string(9, '\xC4') + "\xBF");
  EXPECT_EQ(ScreenRowText(10, 10, 20), "\xC0" + std::string(9, '\xC4') + "\xD9");
  EXPECT_EQ(CharAt(10, 7), '\xB3');
  EXPECT_EQ(CharAt(20, 7), '\xB3');
  EXPECT_EQ(AttrAt(10, 7), 31);
  // Right shadow: column 21, rows 6-10; bottom shadow: row 11, columns 12-21.
  EXPECT_EQ(AttrAt(21, 5), 7);
  for (int y = 6; y <= 10; ++y) EXPECT_EQ(AttrAt(21, y), 8) << y;
  EXPECT_EQ(CharAt(21, 6), '.') << "a shadow keeps the character";
  EXPECT_EQ(AttrAt(11, 11), 7);
  for (int x = 12; x <= 21; ++x) EXPECT_EQ(AttrAt(x, 11), 8) << x;
  EXPECT_EQ(AttrAt(22, 11), 7);
}

TEST_F(ScreenTest, NoShadowPastTheEdges) {
  // This check over the whole screen has to come first, because the next frame does leave cells in
  // attribute 8.
  DrawShadowedFrame(70, 20, 80, 23, 31);  // right edge on the last column, bottom on row 23
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) EXPECT_NE(AttrAt(x, y), 8) << x << "," << y;
  DrawShadowedFrame(10, 2, 20, 21, 31);  // row 21 is not one of the last three rows: shadow
  EXPECT_EQ(AttrAt(12, 22), 8);
  // The bottom row 23 is one of the last three, so row 24 gets no shadow. Column 32 is where it
  // would start, two columns in from the left edge.
  DrawShadowedFrame(30, 2, 40, 23, 31);
  EXPECT_NE(AttrAt(32, 24), 8);
}

TEST_F(ScreenTest, StatusLine) {
  // Each "~" switches between the normal attribute 31 and the highlight 30 and takes no cell
  // itself: "Esc" fills columns 1-3, "/" column 4, "Enter" columns 5-9. The normal attribute then
  // runs on to the edge.
  ShowStatusLine("~Esc~/~Enter~-done", 31, 30);
  EXPECT_EQ(ScreenRowText(25, 1, 12), "Esc/Enter-do");
  EXPECT_EQ(AttrAt(1, 25), 30);
  EXPECT_EQ(AttrAt(4, 25), 31);
  EXPECT_EQ(AttrAt(5, 25), 30);
  EXPECT_EQ(AttrAt(10, 25), 31);
  EXPECT_EQ(AttrAt(80, 25), 31);
  // No "~": one attribute; an odd count leaves the rest highlighted.
  ShowStatusLine("plain", 31, 30);
  EXPECT_EQ(AttrAt(1, 25), 31);
  EXPECT_EQ(AttrAt(80, 25), 31);
  EXPECT_EQ(ScreenRowText(25, 1, 6), "plain ");
  ShowStatusLine("a~b", 31, 30);
  EXPECT_EQ(AttrAt(1, 25), 31);
  EXPECT_EQ(AttrAt(2, 25), 30);
  EXPECT_EQ(AttrAt(80, 25), 30);
  // On a large screen it still goes to the real bottom row, full width.
  Open(100, 30);
  ShowStatusLine("x", 31, 30);
  EXPECT_EQ(CharAt(1, 30), 'x');
  EXPECT_EQ(AttrAt(100, 30), 31);
  // The status line ignores the offsets for its own output, but centring must still be on for
  // whatever is drawn next.
  EXPECT_TRUE(VerticalCentring);
}

TEST_F(ScreenTest, SavedScreensRestoreExactlyAndNestDeep) {
  FillScreen(177, 7);
  WriteColoredAt(3, 3, 0x4F, "keep");
  PushScreen();
  FillScreen(' ', 0x1F);
  EXPECT_EQ(CharAt(3, 3), ' ');
  PopScreen();
  EXPECT_EQ(ScreenRowText(3, 3, 6), "keep");
  EXPECT_EQ(AttrAt(3, 3), 0x4F);
  // A cell outside the text shows that the whole screen comes back, both character and attribute.
  EXPECT_EQ(CellAt(1, 1), platform::MakeCell(177, 7));
  EXPECT_EQ(ScreenStackDepth(), 0u);

  // Far more than 100 screens are kept; an empty stack ignores pops.
  for (int i = 0; i < 150; ++i) {
    // Width 3 clears leftover digits, so each saved screen shows exactly its own number.
    WriteColoredAt(1, 1, 7, std::to_string(i), 3);
    PushScreen();
  }
  EXPECT_EQ(ScreenStackDepth(), 150u);
  // Redrawing shows the top screen and leaves it on the stack. DropScreen then discards number 149
  // without showing it, so the pop brings back 148.
  RedrawSavedScreen();
  EXPECT_EQ(ScreenRowText(1, 1, 3), "149");
  EXPECT_EQ(ScreenStackDepth(), 150u);
  DropScreen();
  PopScreen();
  EXPECT_EQ(ScreenRowText(1, 1, 3), "148");
  for (int i = 0; i < 200; ++i) PopScreen();
  EXPECT_EQ(ScreenStackDepth(), 0u);
  // On an empty stack these two calls must simply return.
  DropScreen();
  RedrawSavedScreen();
}

TEST_F(ScreenTest, ScrollRegion) {
  // Row y is filled with the letter 'A' + y - 1, so row 3 holds C and row 10 holds J, and a letter
  // tells which row a cell came from.
  for (int y = 1; y <= 25; ++y) WriteColoredAt(1, static_cast<std::uint8_t>(y), 7, std::string(80, static_cast<char>('A' + y - 1)));
  ScrollScreenRegion(5, 3, 10, 10, shifttype::Up);
  // Columns 4 and 11 border the region 5-10 and keep the C of row 3, while the D of row 4 moves up
  // between them.
  EXPECT_EQ(ScreenRowText(3, 4, 11), "CDDDDDDC");
  EXPECT_EQ(ScreenRowText(9, 5, 10), "JJJJJJ");
  EXPECT_EQ(ScreenRowText(10, 5, 10), "JJJJJJ") << "the last row keeps its cells";
  EXPECT_EQ(ScreenRowText(2, 1, 80), std::string(80, 'B'));
  EXPECT_EQ(ScreenRowText(11, 1, 80), std::string(80, 'K'));

  // The rows are filled again because the first scroll has mixed their letters.
  for (int y = 1; y <= 25; ++y) WriteColoredAt(1, static_cast<std::uint8_t>(y), 7, std::string(80, static_cast<char>('A' + y - 1)));
  ScrollScreenRegion(5, 3, 10, 10, shifttype::Down);
  EXPECT_EQ(ScreenRowText(3, 5, 10), "CCCCCC") << "the first row keeps its cells";
  EXPECT_EQ(ScreenRowText(4, 5, 10), "CCCCCC");
  EXPECT_EQ(ScreenRowText(10, 4, 11), "JIIIIIIJ");
  EXPECT_EQ(ScreenRowText(11, 5, 10), "KKKKKK");
}

TEST_F(ScreenTest, ColourSettersAndMonochrome) {
  // Nine different values show which argument reaches which colour: the fourth is the list bar,
  // the sixth the field, the ninth the marked entry.
  SetWindowColours(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(FrameColour, 1);
  EXPECT_EQ(InactiveFrameColour, 2);
  EXPECT_EQ(MarkedColour, 9);
  EXPECT_EQ(FieldColour, 6);
  EXPECT_EQ(ListBarColour, 4);
  SetMessageBoxColours(10, 11, 12, 13);
  EXPECT_EQ(BoxColour, 10);
  EXPECT_EQ(BoxTextColour, 13);
  SetBackgroundColours(32, 1, 2, 3, 4);
  EXPECT_EQ(BackgroundChar, 32);
  EXPECT_EQ(HeaderRuleColour, 4);

  SetMonoColours();  // a colour display: nothing
  EXPECT_EQ(FieldColour, 6);
  Open(80, 25, false);
  EXPECT_FALSE(ColourDisplay);
  SetMonoColours();
  EXPECT_EQ(EditColour, 15);
  EXPECT_EQ(AfterEditColour, 15);
  EXPECT_EQ(FieldColour, 15);
  EXPECT_EQ(ListBarColour, 112);
}

TEST_F(ScreenTest, InitialColoursAndFrameSet) {
  EXPECT_EQ(EditColour, 3);
  EXPECT_EQ(AfterEditColour, 33);
  EXPECT_EQ(SelectedButtonColour, 79);
  EXPECT_EQ(ButtonColour, 64);
  EXPECT_EQ(BackgroundChar, 177);
  EXPECT_EQ(HeaderBoxColour, 113);
  // The length is given explicitly so that just the first seven characters are compared. The first
  // four are the corners in the order top left, top right, bottom left, bottom right, then the
  // horizontal and the vertical line.
  EXPECT_EQ(std::string(FrameChars, 7), "\xDA\xBF\xC0\xD9\xC4\xB3\xFB");
}

TEST_F(ScreenTest, CursorShapes) {
  ShowBlockCursor(true);
  EXPECT_EQ(platform::TerminalCursor(), platform::CursorShape::Block);
  // Switching the block off hides the cursor and does not bring back the underline.
  ShowBlockCursor(false);
  EXPECT_EQ(platform::TerminalCursor(), platform::CursorShape::Hidden);
  SetInsertCursor(true);
  EXPECT_EQ(platform::TerminalCursor(), platform::CursorShape::HalfBlock);
  SetInsertCursor(false);
  EXPECT_EQ(platform::TerminalCursor(), platform::CursorShape::Underline);
  HideCursor();
  EXPECT_EQ(platform::TerminalCursor(), platform::CursorShape::Hidden);
}

TEST_F(ScreenTest, ShellRunsTheCommandInterpreterAndRestoresTheScreen) {
  testing::TempDir dir;
  std::string marker = dir.file("ran");
  std::string script = dir.file("shell.sh");
  // The script leaves a marker file, the proof that the interpreter really ran.
  testing::WriteFile(script, "#!/bin/sh\necho yes > " + marker + "\n");
  ASSERT_EQ(std::system(("chmod 700 " + script).c_str()), 0);
  platform::SetEnvForTests("COMSPEC", script);
  WriteColoredAt(2, 2, 0x1F, "kept");
  std::string cwd = platform::CurrentDir();
  ShellToCommandProcessor();
  EXPECT_TRUE(testing::Exists(marker));
  EXPECT_EQ(ScreenRowText(2, 2, 5), "kept");
  EXPECT_EQ(AttrAt(2, 2), 0x1F);
  EXPECT_EQ(platform::CurrentDir(), cwd);

  // COMSPEC empty: SHELL is run instead.
  std::remove(marker.c_str());
  platform::SetEnvForTests("COMSPEC", std::nullopt);
  platform::SetEnvForTests("SHELL", script);
  ShellToCommandProcessor();
  EXPECT_TRUE(testing::Exists(marker));
  // A command interpreter that cannot be run leaves the screen as it was.
  platform::SetEnvForTests("COMSPEC", dir.file("missing"));
  ShellToCommandProcessor();
  EXPECT_EQ(ScreenRowText(2, 2, 5), "kept");
}

TEST_F(ScreenTest, SmallHelpers) {
  EXPECT_TRUE(AllBitsSet(0x0F, 0x05));
  EXPECT_FALSE(AllBitsSet(0x0A, 0x05));
  // An empty mask asks for no bits, so the answer is true even for the value 0.
  EXPECT_TRUE(AllBitsSet(0, 0));
  platform::SetProgramPath("/opt/veldra/bin/vdrupdate");
  EXPECT_EQ(GetProgramDirectory(), "/opt/veldra/bin/");
  platform::SetProgramPath("");
  int called = -1;
  // A lambda can name a static variable without capturing it, which lets the hook reach the local
  // "called".
  static int* calledPtr;
  calledPtr = &called;
  RequestHelp(3);  // no help installed: nothing
  ShowHelpHook = [](std::uint8_t topic) { *calledPtr = topic; };
  RequestHelp(7);
  EXPECT_EQ(called, 7);
}

TEST_F(ScreenTest, MisuseEndsWithNonZeroExit) {
  try {
    // KitMisuse must not return: FAIL is reached only if it does, and the exit code is checked in
    // the handler.
    KitMisuse("Picture length differs from the field length");
    FAIL();
  } catch (const FatalExit& e) {
    EXPECT_NE(e.code, 0);
  }
}

}  // namespace
}  // namespace veldra
