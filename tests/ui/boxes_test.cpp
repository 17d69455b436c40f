// Message boxes, windows, the ready-made dialogs, the work file and the kit
// start-up, driven by scripted keys on a headless screen. While a box waits,
// F1 runs the help hook, which takes a snapshot of the screen.
#include "ui/boxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/errors.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "ui/fields.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using namespace testing::keys;

// Holds a copy of the screen as 16-bit cells, the character in the low byte and the colour
// attribute in the high byte. Coordinates count from 1, so at 80 columns the cell (30, 9) is index
// 8 * 80 + 29 = 669. The readers check no bounds: a test must have fed F1 before it looks at a
// cell.
struct Snapshot {
  std::vector<std::uint16_t> cells;
  int cursorX = 0, cursorY = 0, cols = 80;
  int taken = 0;
  char Char(int x, int y) const { return static_cast<char>(cells[(y - 1) * cols + (x - 1)] & 0xFF); }
  std::uint8_t Attr(int x, int y) const { return static_cast<std::uint8_t>(cells[(y - 1) * cols + (x - 1)] >> 8); }
  // Takes the row first, unlike Char and Attr, and includes both ends: Text(11, 35, 44) yields ten
  // characters.
  std::string Text(int y, int from, int to) const {
    std::string s;
    for (int x = from; x <= to; ++x) s += Char(x, y);
    return s;
  }
};
// Filled by the help hook while a box waits and read by the tests after it has closed. Open clears
// it; tests that show boxes in a loop clear it again for each case, so that no case reads an
// earlier picture.
Snapshot snap;

// Copies the cells instead of keeping a pointer, because closing the box puts the old screen back.
// The help topic passed in is ignored.
void TakeSnapshot(std::uint8_t) {
  snap.cells.assign(platform::ScreenCells(), platform::ScreenCells() + platform::ScreenCellCount());
  snap.cursorX = platform::WhereX();
  snap.cursorY = platform::WhereY();
  snap.cols = platform::TerminalColumns();
  ++snap.taken;
}

class BoxesTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(80, 25); }
  void TearDown() override {
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetBoxesForTests();
  }
  // The test screen is set before InitUserInterface, since the colours in use follow the colour
  // flag given here; StartUp relies on this for the monochrome set. A test may call Open again to
  // get another screen size.
  static void Open(int cols, int rows, bool colour = true) {
    platform::SetTestScreenForTests(cols, rows, colour);
    ResetScreenForTests();
    ResetBoxesForTests();
    InitUserInterface();
    ShowHelpHook = TakeSnapshot;
    snap = Snapshot{};
  }
  // Loads the whole script before the box runs, so the order of keys matters: F1 goes after the
  // keys whose effect is to be seen and before the key that closes the box.
  static void Keys(const std::string& keys) { platform::SetScriptedKeysForTests(keys); }
};

TEST_F(BoxesTest, MessageBoxGeometry) {
  // The dots mark every cell the box leaves alone, which makes the frame's edge, the shadow and
  // the restored screen visible to the checks below.
  FillScreen('.', 7);
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  box.AddLine("0123456789");
  box.AddButton("Ok");
  Keys(kF1 + "\r");
  EXPECT_EQ(box.Run(), 'O');
  box.Done();
  // Stops the test here if the hook did not run, because the reads below would index an empty
  // vector.
  ASSERT_EQ(snap.taken, 1);
  // Widest line 10: columns 30 to 50; 1 line + 6 rows: rows 9 to 15.
  EXPECT_EQ(snap.Char(30, 9), '\xDA');
  // The right edge lies widest line + 10 columns from the left one: (80 - 20) / 2 = 30, and 30 +
  // 20 = 50. The top row comes from the height in the same way, (25 - 7) / 2 = 9.
  EXPECT_EQ(snap.Char(50, 15), '\xD9');
  EXPECT_EQ(snap.Char(29, 9), '.');
  EXPECT_EQ(snap.Attr(31, 10), BoxColour);
  // Text starts five columns right of the frame's left edge and two rows below its top.
  EXPECT_EQ(snap.Text(11, 35, 44), "0123456789");
  EXPECT_EQ(snap.Attr(35, 11), BoxTextColour);
  EXPECT_EQ(snap.Attr(51, 12), 8) << "shadow";
  // One button of width 6: gap (20 - 6) div 2 = 7, at column 38 on row 13.
  EXPECT_EQ(snap.Text(13, 38, 43), "  Ok  ");
  EXPECT_EQ(snap.Attr(38, 13), SelectedButtonColour);
  // The button has a shadow of its own made of half blocks: a lower half just right of the label,
  // and upper halves on the row below, shifted one column to the right.
  EXPECT_EQ(snap.Char(44, 13), '\xDC');
  // The mask keeps the box's background and sets the foreground to 0, so the half blocks are black
  // on the box colour.
  EXPECT_EQ(snap.Attr(44, 13), BoxColour & 0xF0);
  EXPECT_EQ(snap.Text(14, 39, 44), std::string(6, '\xDF'));
  // Closed: the screen is back.
  EXPECT_EQ(CharAt(30, 9), '.');
  EXPECT_EQ(ScreenStackDepth(), 0u);
}

TEST_F(BoxesTest, TwoButtonsAndSelectionMoves) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bNY"));
  box.AddLine(std::string(30, 'x'));
  box.AddButton("Yes");
  box.AddButton("No");
  // Tab moves from Yes to No, F1 takes the picture with No selected, and Enter then returns that
  // button's first letter.
  Keys("\t" + kF1 + "\r");
  EXPECT_EQ(box.Run(), 'N') << "Enter answers the selected button";
  EXPECT_EQ(snap.Attr(44, 13), SelectedButtonColour) << "after Tab";
  EXPECT_EQ(snap.Attr(29, 13), ButtonColour);
}

// Buttons share the width of the longest label + 4, here 7. The box runs from column 20 to 60, and
// the gap is (40 - 2 * 7) div 3 = 8, so the first button starts at 20 + 8 + 1 = 29 and the second
// at 29 + 7 + 8 = 44.
TEST_F(BoxesTest, ButtonPositionsWithTwoButtons) {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  box.AddLine(std::string(30, 'x'));
  box.AddButton("Yes");
  box.AddButton("No");
  Keys(kF1 + "\x1b");
  // Esc comes back as itself and not as the letter of the selected button, so a caller can tell
  // the two apart.
  EXPECT_EQ(box.Run(), '\x1b');
  const int y = 13;  // rows 9..15 for one line with buttons; buttons on y2 - 2
  EXPECT_EQ(snap.Text(y, 29, 35), "  Yes  ");
  EXPECT_EQ(snap.Text(y, 44, 50), "  No   ");
  EXPECT_EQ(snap.Attr(29, y), SelectedButtonColour);
  EXPECT_EQ(snap.Attr(44, y), ButtonColour);
  EXPECT_EQ(snap.Char(36, y), '\xDC');
  EXPECT_EQ(snap.Char(51, y), '\xDC');
}

TEST_F(BoxesTest, AskYesNo) {
  struct Case {
    const char* name;
    std::string keys;
    bool answer;
  } cases[] = {
      {"y", "y", true},
      {"Y", "Y", true},
      {"n", "n", false},
      {"Esc", "\x1b", false},
      {"Enter answers Yes first", "\r", true},
      {"Tab to No", kTab + "\r", false},
      {"Tab wraps to Yes", kTab + kTab + "\r", true},
      {"Right to No", kRight + "\r", false},
      {"Left wraps to No", kLeft + "\r", false},
      {"Shift-Tab wraps to No", kShiftTab + "\r", false},
      {"other keys ignored", "q1 \r", true},
      {"no input left", "", false},
  };
  // With an empty script the question has to end with false instead of waiting for a key.
  for (const auto& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(AskYesNo("Really?/Second line"), c.answer) << c.name;
    // No key may be left over: this shows that ignored keys were read and that the box did not
    // close before the last one.
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u) << c.name;
    EXPECT_EQ(ScreenStackDepth(), 0u) << c.name;
  }
}

TEST_F(BoxesTest, ExtendedKeyActsAsItsScanCode) {
  // Left (75) is "K": it ends a box whose keys hold "K".
  MSGboxOBJ box;
  // The set mixes characters and scan codes in one range, so a caller that allows a capital letter
  // may also allow an extended key with the same number.
  box.Init(MakeCharSet("K"));
  box.AddLine("line");
  box.AddButton("Ok");
  Keys(kLeft);
  EXPECT_EQ(box.Run(), 'K');
}

// A slash splits the text into lines, and two in a row give an empty line. A leading slash is
// dropped and turns the splitting off, so "/a/b" shows as the single line "a/b".
TEST_F(BoxesTest, InfoBoxLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"/a/b", {"a/b"}},
      {"a//b", {"a", "", "b"}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) {
    snap = Snapshot{};
    Keys(kF1 + "\r");
    ShowInfoBox(c.text);
    // The expected frame is worked out from the text. For "a//b" there are three lines, so the
    // height is 9 and the top row (25 - 9) / 2 = 8; the widest line is 1, so the columns run from
    // (80 - 11) / 2 = 34 to 45.
    int height = static_cast<int>(c.lines.size()) + 6;
    int y1 = (25 - height) / 2;
    std::size_t widest = 0;
    for (const auto& l : c.lines) widest = std::max(widest, l.size());
    int x1 = (80 - (static_cast<int>(widest) + 10)) / 2;
    int x2 = x1 + static_cast<int>(widest) + 10;
    EXPECT_EQ(snap.Char(x1, y1), '\xDA') << c.text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      std::string inside = snap.Text(y1 + static_cast<int>(i) + 2, x1 + 1, x2 - 1);
      // Shorter lines are centred within the widest. The 4 is the margin inside the frame, one
      // less than the five columns from the frame itself because the text was cut at x1 + 1.
      std::size_t at = static_cast<std::size_t>(4 + (widest - c.lines[i].size()) / 2);
      EXPECT_EQ(inside.substr(at, c.lines[i].size()), c.lines[i]) << c.text << " " << i;
      // The first non-blank must sit exactly at the start of the line, which also proves nothing
      // else stands left of it; an empty line must be blank throughout, hence npos.
      EXPECT_EQ(inside.find_first_not_of(' '), c.lines[i].empty() ? std::string::npos : at) << c.text << " " << i;
    }
  }
}

TEST_F(BoxesTest, WarningBoxClosesWithEnterEscAndO) {
  for (std::string key : {"\r", "\x1b", "o", "O"}) {
    snap = Snapshot{};
    Keys(kF1 + key);
    ShowWarningBox("Disk full");
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u) << key;
    // Three lines: rows 8..16; lines on rows 10, 11, 12.
    EXPECT_EQ(snap.Text(10, 35, 42), "WARNING!");
    EXPECT_EQ(snap.Text(12, 35, 43), "Disk full");
    // Buttons stand two rows above the bottom edge, and with rows 8 to 16 that is row 14.
    EXPECT_NE(snap.Text(14, 1, 80).find(" Ok "), std::string::npos);
  }
  Keys(kF1 + "\r");
  ShowErrorBox("Bad");
  EXPECT_NE(snap.Text(10, 1, 80).find("ERROR!"), std::string::npos);
}

TEST_F(BoxesTest, MessageBoxLimits) {
  MSGboxOBJ box;
  // Starts with no allowed keys, so what the set holds later was put there by AddButton.
  box.Init(CharSet{});
  // Lines beyond 15 and buttons beyond 5 are dropped without an error. The long line added
  // afterwards is refused too, as the list is already full.
  for (int i = 0; i < 20; ++i) box.AddLine("line");
  for (int i = 0; i < 8; ++i) box.AddButton("B" + std::to_string(i));
  box.AddLine(std::string(100, 'w'));
  EXPECT_EQ(box.LineCount, 15);
  EXPECT_EQ(box.ButtonCount, 5);
  MSGboxOBJ wide;
  wide.Init(CharSet{});
  wide.AddLine(std::string(100, 'w'));
  wide.AddButton(std::string(40, 'b'));
  EXPECT_EQ(wide.Lines[0].size(), 70u);
  // The width is taken from the line after it was cut to 70. With the 10 columns of margin and
  // frame the box is then as wide as an 80-column screen allows.
  EXPECT_EQ(wide.WidestLine, 70) << "the box fits what it shows";
  EXPECT_EQ(wide.Buttons[0].size(), 25u);
  // AddButton also allows the label's first letter as an answer, even though the caller's set was
  // empty.
  EXPECT_TRUE(wide.Keys.has('b'));
}

TEST_F(BoxesTest, TerminalOutputModeLeavesTheCursorOnTheSelectedButton) {
  TerminalOutputMode = true;
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  box.AddLine(std::string(30, 'x'));
  box.AddButton("Yes");
  box.AddButton("No");
  Keys("\t" + kF1 + "\r");
  box.Run();
  // Column 44 is where the second button starts, by the same sum as in
  // ButtonPositionsWithTwoButtons, so the cursor follows the selection.
  EXPECT_EQ(snap.cursorX, 44);
  EXPECT_EQ(snap.cursorY, 13);
  EXPECT_EQ(snap.Attr(44, 13), SelectedButtonColour);
}

// ---- windows ----

class WindowTest : public BoxesTest {
 protected:
  // The base SetUp must come first, as the window is drawn on the screen it opens. Items are
  // numbered from 1 in the order added and placed relative to the window's corner, so Alpha at (2,
  // 1) appears at column 12, row 6. They form two columns: 1, 3, 5 on the left and 2, 4 on the
  // right. Gamma alone has a help topic, 4.
  void SetUp() override {
    BoxesTest::SetUp();
    w.Init(10, 5, 50, 12, "Title");
    w.AddItem(2, 1, "Alpha", "help ~a~", 0);
    w.AddItem(20, 1, "Beta", "", 0);
    w.AddItem(2, 2, "Gamma", "", 4);
    w.AddItem(20, 2, "Delta", "", 0);
    w.AddItem(2, 3, "Epsilon", "", 0);
    w.Show();
  }
  // Closes the window while its screen still exists; the base resets the screen afterwards.
  void TearDown() override {
    w.Done();
    BoxesTest::TearDown();
  }
  // Run changes the item number through its reference, so the value returned here is the outcome:
  // the chosen item, 0 after Esc, or 254 and 255 for F9 and F10.
  std::uint8_t Run(std::uint8_t start, const std::string& keys) {
    Keys(keys);
    std::uint8_t current = start;
    w.Run(current);
    return current;
  }
  WindowBox w;
};

TEST_F(WindowTest, EndingKeys) {
  EXPECT_EQ(Run(2, "\x1b"), 0);
  EXPECT_EQ(w.LastKey, 27);
  EXPECT_EQ(w.LastResult, 0);
  EXPECT_EQ(Run(2, kF3), 2);
  EXPECT_EQ(w.LastKey, 61);
  // F3 has scan code 61, which is also the character "=", and this ending key is matched by number
  // alone.
  EXPECT_EQ(Run(3, "="), 3) << "the character 61 ends it too";
  EXPECT_EQ(w.LastKey, 61);
  EXPECT_EQ(Run(2, "\r"), 2);
  EXPECT_EQ(w.LastKey, 13);
  EXPECT_EQ(Run(2, kF9 + kF10 + "xyz\x1b"), 0) << "F9 and F10 not allowed: ignored";
  w.AllowF9F10 = true;
  EXPECT_EQ(Run(2, kF9), 254);
  EXPECT_EQ(Run(2, kF10), 255);
  EXPECT_EQ(w.LastResult, 255);
  // The letter C and the scan code of F9 are both 67, but here the two are kept apart, unlike F3
  // and "=".
  EXPECT_EQ(Run(2, "C\r"), 2) << "the letter C is not F9";
}

// A start below the first item becomes the last one, and a start above the count becomes item 1.
// The help topic follows the item entered: 0 for Alpha, 4 for Gamma.
TEST_F(WindowTest, StartItemIsBounded) {
  EXPECT_EQ(Run(0, "\r"), 5);
  EXPECT_EQ(Run(9, "\r"), 1);
  EXPECT_EQ(CurrentHelpTopic, 0);
  Run(3, "\r");
  EXPECT_EQ(CurrentHelpTopic, 4);
}

TEST_F(WindowTest, MovingBetweenItems) {
  struct Case {
    const char* name;
    std::uint8_t start;
    std::string keys;
    std::uint8_t item;
  } cases[] = {
      {"right along the row", 1, kRight, 2},
      {"right stays at the row's end", 2, kRight, 2},
      {"left along the row", 2, kLeft, 1},
      {"left stays at the row's start", 1, kLeft, 1},
      {"down the column", 1, kDown, 3},
      {"down to the column's end", 1, kDown + kDown, 5},
      {"down past the last of a column: next item", 2, kDown + kDown, 5},
      {"down past the last item: item 1", 5, kDown, 1},
      {"tab is down", 1, "\t", 3},
      {"up past the first: the last item", 1, kUp, 5},
      {"up the column", 5, kUp, 3},
      {"up without an earlier one in the column: previous item", 2, kUp, 1},
      {"shift-tab is up", 3, kShiftTab, 1},
      {"home", 4, kHome, 1},
      {"page up", 4, kPgUp, 1},
      {"end", 1, kEnd, 5},
      {"page down", 1, kPgDn, 5},
  };
  // Enter ends each run without moving, so the result is the item reached by the keys before it.
  // From Beta, for example, Down goes to Delta, the last of its column, and a second Down to item
  // 5.
  for (const auto& c : cases) EXPECT_EQ(Run(c.start, c.keys + "\r"), c.item) << c.name;
}

TEST_F(WindowTest, DrawingAndHighlight) {
  // Frame, title right-aligned on the top border, labels padded to the widest.
  EXPECT_EQ(CharAt(10, 5), '\xDA');
  EXPECT_EQ(ScreenRowText(5, 42, 50), "\xC4 Title \xBF") << "ends one column before the corner";
  EXPECT_EQ(AttrAt(43, 5), TitleColour);
  // The label takes 7 columns because Epsilon, the longest, has 7 letters.
  EXPECT_EQ(ScreenRowText(6, 12, 18), "Alpha  ");
  EXPECT_EQ(AttrAt(12, 6), LabelColour);
  Keys(kF1 + "\r");
  std::uint8_t current = 1;
  w.Run(current);
  EXPECT_EQ(snap.Attr(12, 6), HighlightColour);
  EXPECT_EQ(snap.Attr(18, 6), HighlightColour) << "highlight over the item's width";
  // The help text goes to the bottom row without its tildes, and what stood between them gets the
  // highlight colour: the "a" at column 6.
  EXPECT_EQ(snap.Text(25, 1, 6), "help a");
  EXPECT_EQ(snap.Attr(6, 25), StatusHighlightColour);
  EXPECT_EQ(AttrAt(12, 6), LabelColour) << "unhighlighted at the end";
  // Inactive: another frame colour and no title.
  w.InactiveFrameCol = 0x17;
  w.Deactivate();
  EXPECT_EQ(AttrAt(10, 5), 0x17);
  // A sub-title on the left with a rule between the two titles.
  w.SubTitle = "Sub";
  w.Activate();
  EXPECT_EQ(ScreenRowText(5, 10, 17), "\xDA Sub \xC4\xC4");
}

TEST_F(WindowTest, F1AsksForTheItemsTopicElseTheBoxs) {
  // Static so that the hook's lambda can reach it without a capture. The start value -1 cannot be
  // a topic, as topics are unsigned bytes.
  static int topic;
  topic = -1;
  ShowHelpHook = [](std::uint8_t t) { topic = t; };
  // Alpha's topic is 0, which counts as none, so the box's 9 is used; Gamma's own 4 takes
  // precedence over it.
  w.SetHelpTopic(9);
  Run(1, kF1 + "\r");
  EXPECT_EQ(topic, 9);
  Run(3, kF1 + "\r");
  EXPECT_EQ(topic, 4);
}

TEST_F(WindowTest, HotKeys) {
  struct Call {
    void* entry;
    int x, y, a;
  };
  static std::vector<Call> calls;
  calls.clear();
  int entry = 0;
  w.CurEntry = &entry;
  // Scan code 62 is F4 and 63 below is F5. The last argument is the mode, and the 99 is an
  // attribute that Run replaces with the window's value colour while HandleKey passes it on.
  w.AddKey(0, 62, 7, 8, 99, [](void* e, std::uint8_t x, std::uint8_t y, std::uint8_t a) { calls.push_back({e, x, y, a}); }, 0);
  w.AddKey(0, 63, 1, 1, 1, [](void* e, std::uint8_t, std::uint8_t, std::uint8_t) { calls.push_back({e, -1, -1, -1}); }, 1);
  Run(1, kF4 + "\r");
  EXPECT_TRUE(calls.empty()) << "hot keys off";
  w.HotKeysOn = true;
  Run(1, kF4 + kF5 + "\r");
  ASSERT_EQ(calls.size(), 1u) << "only mode 0 keys run";
  EXPECT_EQ(calls[0].entry, &entry);
  EXPECT_EQ(calls[0].x, 7);
  EXPECT_EQ(calls[0].y, 8);
  EXPECT_EQ(calls[0].a, w.ValueCol);
  EXPECT_TRUE(w.HotKeyRan);
  // HandleKey runs every match with the hot key's own attribute.
  calls.clear();
  w.HandleKey(0, 62, &entry);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].a, 99);
  // Two keys are already there, so 18 of these fit before the limit of 20. The null procedure is
  // never called, as the keys are only counted.
  for (int i = 0; i < 30; ++i) w.AddKey('a', 0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(w.HotKeys.size(), 20u);
  w.ClearKeys();
  EXPECT_TRUE(w.HotKeys.empty());
}

TEST_F(WindowTest, ExitKeyPairMakesTheCharacterInert) {
  w.ExitKeys.add('X');
  // "X" is 88, so the partner is 167. Having both in the set means that only the scan code 88 ends
  // the run, not the character.
  w.ExitKeys.add(static_cast<std::uint8_t>(255 - 'X'));
  EXPECT_EQ(Run(2, "X\x1b"), 0) << "X alone does nothing";
  EXPECT_EQ(Run(2, Ext('X')), 2) << "as a scan code it ends the run";
  EXPECT_EQ(w.LastKey, 'X');
}

TEST(BoxCentre, FiveItemsWidestTwenty) {
  BoxOBJ box;
  box.Init(1, 1, 30, 10, "t");
  for (int i = 0; i < 5; ++i)
    box.AddItem(2, static_cast<std::uint8_t>(i + 1), i == 2 ? std::string(20, 'L') : "l", "", 0);
  // The 24 columns from 28 to 51 hold the label of 20, a blank on each side and the frame. The
  // items move along: the first keeps its offset of (2, 1) from the new corner.
  box.Centre();
  EXPECT_EQ(box.x1, 28);
  EXPECT_EQ(box.y1, 9);
  EXPECT_EQ(box.x2, 51);
  EXPECT_EQ(box.y2, 17);
  EXPECT_EQ(box.Item(1).x, 30);
  EXPECT_EQ(box.Item(1).y, 10);
  for (int i = 0; i < 120; ++i) box.AddItem(1, 1, "x", "", 0);
  EXPECT_EQ(box.ItemCount, 100);
}

// Window positions are given for 80 x 25 and shifted by half the extra room: (100 - 80) / 2 = 10
// columns and (30 - 25) / 2 = 2 rows.
TEST_F(BoxesTest, WindowIsCentredOnALargeScreen) {
  Open(100, 30);
  WindowBox w;
  w.Init(1, 1, 20, 5, "");
  w.Show();
  EXPECT_EQ(CharAt(11, 3), '\xDA');
  EXPECT_EQ(CharAt(30, 7), '\xD9');
  w.Done();
}

// ---- ready-made dialogs ----

TEST_F(BoxesTest, InputBox) {
  std::string value = "";
  Keys("abc\r");
  EXPECT_TRUE(InputBox("Name", value, 10, ""));
  EXPECT_EQ(value, "abc");
  value = "keep";
  // The first Esc brings back the old text, the second leaves the box.
  Keys("xyz\x1b\x1b");
  EXPECT_FALSE(InputBox("Name", value, 10, ""));
  EXPECT_EQ(value, "keep");
  EXPECT_EQ(ScreenStackDepth(), 0u);

  // Width 70: the window spans columns 8 to 72.
  FillScreen('.', 7);
  static char frameAt8 = 0, frameAt72 = 0;
  // Replaces the snapshot hook for this test and reads the two corners while the window is open.
  ShowHelpHook = [](std::uint8_t) {
    frameAt8 = CharAt(8, 11);
    frameAt72 = CharAt(72, 15);
  };
  value.clear();
  Keys(kF1 + "\r");
  InputBox("Long", value, 70, "");
  EXPECT_EQ(frameAt8, '\xDA');
  EXPECT_EQ(frameAt72, '\xD9');
  EXPECT_EQ(CharAt(8, 11), '.');
}

TEST_F(BoxesTest, PleaseWait) {
  FillScreen('.', 7);
  auto window = ShowPleaseWait("one/two");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->x1, 36);
  EXPECT_EQ(window->y1, 10);
  EXPECT_EQ(ScreenRowText(12, 38, 40), "one");
  EXPECT_EQ(ScreenRowText(13, 38, 40), "two");
  // Closing also empties the caller's pointer, which is what lets the second call below do
  // nothing.
  ClosePleaseWait(window);
  EXPECT_FALSE(window);
  EXPECT_EQ(CharAt(38, 12), '.');
  ClosePleaseWait(window);  // nothing to close
}

TEST_F(BoxesTest, WorkFile) {
  testing::TempDir dir;
  TempDirectory = dir.path();
  WorkFile work;
  ASSERT_TRUE(CreateWorkFile(work));
  // rfind from position 0 tests for a prefix. The directory was given without a slash, so the
  // slash was added on the way.
  EXPECT_EQ(work.name.rfind(dir.path() + "/", 0), 0u) << work.name;
  EXPECT_EQ(work.name.substr(work.name.size() - 4), ".TMP");
  struct stat st;
  ASSERT_EQ(::stat(work.name.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must let the owner alone read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  WorkFile second;
  ASSERT_TRUE(CreateWorkFile(second));
  EXPECT_NE(second.name, work.name);
  // Copied before the close, so that the check does not depend on what closing leaves in the
  // struct.
  std::string name = work.name;
  CloseWorkFile(work);
  EXPECT_FALSE(testing::Exists(name));
  CloseWorkFile(work);  // not open: nothing
  CloseWorkFile(second);

  // A directory that does not exist: the warning, then false.
  TempDirectory = dir.file("missing") + "/";
  WorkFile failed;
  Keys(kF1 + "\r");
  EXPECT_FALSE(CreateWorkFile(failed));
  EXPECT_EQ(snap.taken, 1);
  std::string shown;
  for (int y = 1; y <= 25; ++y) shown += snap.Text(y, 1, 80);
  EXPECT_NE(shown.find("Unable to create temporary file"), std::string::npos);
  EXPECT_NE(shown.find("Some functions may not be available."), std::string::npos);
}

TEST_F(BoxesTest, StartUp) {
  // Each setting is first moved away from its start-up value, so the checks show that
  // InitUserInterface sets it and does not merely find it right.
  platform::SetDefaultOpenMode(platform::OpenMode{platform::Access::Read, platform::Share::DenyAll});
  PushScreen();
  TerminalOutputMode = true;
  DefaultAddress = MakeNetAddress(2, 280, 1);
  InitUserInterface();
  EXPECT_EQ(platform::DefaultOpenMode().access, platform::Access::ReadWrite);
  EXPECT_EQ(platform::DefaultOpenMode().share, platform::Share::DenyNone);
  EXPECT_EQ(EditColour, 15);
  EXPECT_EQ(AfterEditColour, 31);
  EXPECT_EQ(FieldColour, 31);
  EXPECT_EQ(ScreenStackDepth(), 0u);
  EXPECT_FALSE(TerminalOutputMode);
  EXPECT_EQ(DefaultAddress.zone.get(), 0);
  EXPECT_EQ(DefaultAddress.net.get(), 0);
  // Monochrome display (NO_COLOR): the mono colour set.
  Open(80, 25, false);
  EXPECT_FALSE(ColourDisplay);
  EXPECT_EQ(FieldColour, 15);
  EXPECT_EQ(ListBarColour, 112);
  EXPECT_EQ(AfterEditColour, 31);
}

TEST_F(BoxesTest, RecordFileExtensions) {
  EXPECT_EQ(DataFileExtension, "DAT");
  EXPECT_EQ(IndexFileExtension, "IDX");
  SetRecordFileExtensions("TEXT", "IX");
  // Extensions are cut to three characters, while a shorter one is kept as it is.
  EXPECT_EQ(DataFileExtension, "TEX");
  EXPECT_EQ(IndexFileExtension, "IX");
}

// The screens take their texts from the message table when they show them,
// so a changed text shows at once and the reset brings back the built-in
// one. (The built-in texts themselves are seen on the screens: " Ok " in the
// warning box, "Yes"/"No " in the Boolean field, the viewer's legend.)
TEST_F(BoxesTest, ShownTextsComeFromTheMessageTable) {
  MsgOk = "Fine";
  Keys(kF1 + "\r");
  ShowInfoBox("Hello");
  EXPECT_NE(snap.Text(13, 1, 80).find(" Fine "), std::string::npos) << snap.Text(13, 1, 80);
  ResetMessagesForTests();
  Keys(kF1 + "\r");
  ShowInfoBox("Hello");
  EXPECT_NE(snap.Text(13, 1, 80).find(" Ok "), std::string::npos) << snap.Text(13, 1, 80);
}

}  // namespace
}  // namespace veldra
