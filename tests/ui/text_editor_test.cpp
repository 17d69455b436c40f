// The text editor driven by scripted keys on a headless 80 x 25 screen; the
// edited file on disk tells what the editor did. While the editor or one of
// its boxes waits, F1 runs the help hook, which takes a snapshot of the screen
// and runs the test's own step (breaking or mending a directory, for one).
#include "ui/text_editor.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "ui/boxes.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace testing::keys;

// Builds key sequences and long texts. A count of 0 or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// A copy of the cell buffer at one moment. The low byte of a cell is the character, the high byte
// the attribute. Positions count from 1 and the row length is fixed at 80, so (3, 2) is cell 1 *
// 80 + 2 = 82. It fits only the 80 x 25 screen that the fixture opens.
struct Snapshot {
  std::vector<std::uint16_t> cells;
  int cursorX = 0, cursorY = 0;
  char Char(int x, int y) const { return static_cast<char>(cells[(y - 1) * 80 + (x - 1)] & 0xFF); }
  std::uint8_t Attr(int x, int y) const { return static_cast<std::uint8_t>(cells[(y - 1) * 80 + (x - 1)] >> 8); }
  std::string Row(int y) const {
    std::string s;
    for (int x = 1; x <= 80; ++x) s += Char(x, y);
    return s;
  }
  // The line end after each row keeps a search from matching text that runs from one row into the
  // next.
  std::string All() const {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += Row(y) + "\n";
    return s;
  }
};

// These two are shared between the running test and OnHelp. The number of snapshots taken so far
// picks the next step, so clearing snaps also starts the steps from the beginning.
std::vector<Snapshot> snaps;
std::vector<std::function<void()>> steps;  // one per F1, in order

void OnHelp(std::uint8_t) {
  Snapshot s;
  s.cells.assign(platform::ScreenCells(), platform::ScreenCells() + platform::ScreenCellCount());
  s.cursorX = platform::WhereX();
  s.cursorY = platform::WhereY();
  // The index is taken before the snapshot is added, so the first F1 runs steps[0]. The step runs
  // last, which means the snapshot shows the screen before the step changed anything. An F1
  // without a step, or with an empty one, only takes the snapshot.
  const std::size_t n = snaps.size();
  snaps.push_back(std::move(s));
  if (n < steps.size() && steps[n]) steps[n]();
}

// Fixture that gives each test a fresh screen, fresh boxes and editor state, and its own
// directory. A test writes a file, runs the editor on it with Run or Edit, then looks at the file
// and at snaps.
class TextEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetTestScreenForTests(80, 25);
    ResetScreenForTests();
    ResetBoxesForTests();
    ResetTextEditorForTests();
    InitUserInterface();
    // Set after the resets and InitUserInterface, so that none of them can undo it.
    ShowHelpHook = OnHelp;
    snaps.clear();
    steps.clear();
  }
  void TearDown() override {
    // The external editor tests fix the clock in their own SetUp and rely on this line to release
    // it.
    platform::SetClockForTests(std::nullopt);
    ResetTextEditorForTests();
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetBoxesForTests();
  }

  // Runs the editor on name with the keys; every key must be used.
  void Run(const std::string& name, const std::string& keys, bool external = false) {
    platform::SetScriptedKeysForTests(keys);
    Editor e;
    // The corners are those of the border: the text lies inside, in columns 3-78 and rows 3-22,
    // which makes 76 columns and 20 rows.
    e.Init(dir.file(name), 2, 2, 79, 23, external);
    e.Run();
    // Leftover keys mean that the editor ended too early, or that a box the test expected never
    // came up.
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  }
  // Returns what is on disk after the edit, so an aborted edit gives back the initial text.
  std::string Edit(const std::string& initial, const std::string& keys) {
    WriteFile(dir.file("t.txt"), initial);
    Run("t.txt", keys);
    return ReadFile(dir.file("t.txt"));
  }

  TempDir dir;
};

// The keys must include the one that ends the edit, and any answer to a box, because the editor
// gets no others.
struct EditCase {
  const char* what;
  std::string initial, keys, expected;
};

void RunCases(const std::vector<EditCase>& cases,
              const std::function<std::string(const std::string&, const std::string&)>& edit) {
  for (const auto& c : cases) {
    // Ins changes this global and the change outlives an edit, so without the reset a case would
    // depend on the one before it.
    InsertMode = true;
    EXPECT_EQ(edit(c.initial, c.keys), c.expected) << c.what;
  }
}

TEST_F(TextEditorTest, TabStopsEveryEightPositions) {
  // The stops are the multiples of 8, and a tab on a stop goes on to the next one: from position 1
  // to 8 takes 7 blanks, from 8 to 16 takes 8, from 9 to 16 takes 7.
  RunCases(
           {
               {"tab at position 1 inserts 7 blanks", "", kTab + "x" + kF10, std::string(7, ' ') + "x\n"},
               {"tab at position 8 inserts 8 blanks", "", "abcdefg" + kTab + "x" + kF10,
                "abcdefg" + std::string(8, ' ') + "x\n"},
               {"tab at position 9 inserts 7 blanks", "", "abcdefgh" + kTab + "x" + kF10,
                "abcdefgh" + std::string(7, ' ') + "x\n"},
               {"tab inserts in front of the text", "ab\n", kTab + kF10, std::string(7, ' ') + "ab\n"},
           },
           [&](const std::string& i, const std::string& k) { return Edit(i, k); });
}

TEST_F(TextEditorTest, InsertAndOverwrite) {
  RunCases(
           {
               {"insert at the start", "abc\n", "X" + kF10, "Xabc\n"},
               {"overwrite replaces", "abc\n", kIns + "YZ" + kF10, "YZc\n"},
               {"overwrite past the end appends", "abc\n", kIns + kEnd + "de" + kF10, "abcde\n"},
               {"typing past the end fills with blanks", "ab\n", Repeat(kRight, 4) + "x" + kF10, "ab  x\n"},
               {"backspace deletes before the cursor", "abc\n", kEnd + kBackspace + kF10, "ab\n"},
               {"delete takes the character at the cursor", "abc\n", kDel + kF10, "bc\n"},
               {"character 127 and code page 437 are text", "", "\x7f\xb3" + kF10, "\x7f\xb3\n"},
           },
           [&](const std::string& i, const std::string& k) { return Edit(i, k); });
  // Ins carries over to the next edit.
  InsertMode = true;
  // Switching the mode is no change to the text, so Esc leaves without a question and the script
  // needs no answer.
  EXPECT_EQ(Edit("abc\n", kIns + kEsc), "abc\n");
  EXPECT_FALSE(InsertMode);
  EXPECT_EQ(Edit("abc\n", "Q" + kF10), "Qbc\n");
}

TEST_F(TextEditorTest, FullLineTakesNothingInInsertMode) {
  // 255 characters is the longest line the editor holds. A full line refuses both characters and
  // tabs in insert mode, wherever the cursor stands, rather than pushing its end out.
  const std::string full(255, 'b');
  EXPECT_EQ(Edit(full + "\n", "Z" + kRight + "Z" + kTab + kF10), full + "\n");
}

TEST_F(TextEditorTest, WordTypedAcrossColumn255Wraps) {
  // 248 characters and a blank fill positions 1-249, so "a" stands at 250 and "f" at 255. The
  // blank at the break disappears from the saved text.
  const std::string head(248, 'x');
  // "abcdef" reaches position 255: the word moves to a new line and the
  // cursor stays after the typed character.
  EXPECT_EQ(Edit("", head + " abcdefgh" + kF10), head + "\nabcdefgh\n");
  // Without a blank the line breaks at the character typed at 255.
  EXPECT_EQ(Edit("", std::string(260, 'a') + kF10), std::string(254, 'a') + "\n" + std::string(6, 'a') + "\n");
  // Overwrite mode wraps the same way.
  InsertMode = false;
  EXPECT_EQ(Edit("", head + " abcdefgh" + kF10), head + "\nabcdefgh\n");
}

TEST_F(TextEditorTest, JoinsAndDeletes) {
  // Two cases need counting. Five steps right in "abc" put the cursor at position 6, so Del first
  // fills positions 4 and 5 with blanks and then appends "def". In the join that does not fit, the
  // upper line has room for 255 - 200 = 55 characters, and the other 45 stay on a line of their
  // own.
  RunCases(
           {
               {"backspace at position 1 joins", "abc\ndef\n", kDown + kBackspace + "X" + kF10, "abcXdef\n"},
               {"del past the end joins", "abc\ndef\n", kEnd + kDel + kF10, "abcdef\n"},
               {"del joins at the cursor", "abc\ndef\n", Repeat(kRight, 5) + kDel + kF10, "abc  def\n"},
               {"ctrl-t past the end joins without leading blanks", "abc\n   def\n", kEnd + kCtrlT + kF10,
                "abcdef\n"},
               {"ctrl-t deletes a word and its blanks", "hello  world\n", kCtrlT + kF10, "world\n"},
               {"ctrl-t deletes up to the next word", "--- x\n", kCtrlT + kF10, "x\n"},
               {"nothing before the first and after the last", "abc\n",
                kBackspace + kEnd + kDel + kCtrlT + kUp + kF10, "abc\n"},
               {"a join that does not fit keeps the rest", std::string(200, 'a') + "\n" + std::string(100, 'b') + "\n",
                kDown + kBackspace + kF10, std::string(200, 'a') + std::string(55, 'b') + "\n" + std::string(45, 'b') + "\n"},
           },
           [&](const std::string& i, const std::string& k) { return Edit(i, k); });
}

TEST_F(TextEditorTest, LineOperations) {
  // The buffer keeps at least one line, so Ctrl-Y on the only line leaves an empty one, saved as a
  // single line end. Ctrl-N opens its new line above the current one and moves the cursor there.
  // In the word moves, the second and third Ctrl-Right take the cursor from inside "two" to the
  // start of "three".
  RunCases(
           {
               {"enter splits at the cursor", "abcdef\n", Repeat(kRight, 3) + kEnter + "X" + kF10, "abc\nXdef\n"},
               {"ctrl-y on the only line empties it", "abc\n", kCtrlY + kF10, "\n"},
               {"ctrl-y deletes the line", "a\nb\nc\n", kDown + kCtrlY + kF10, "a\nc\n"},
               {"ctrl-n on the first line", "abc\n", kCtrlN + "new" + kF10, "new\nabc\n"},
               {"ctrl-z saves", "abc\n", "x" + kCtrlZ, "xabc\n"},
               {"a line of blanks is saved empty", "   \nx\n", kDown + kF10, "\nx\n"},
               {"word moves", "one two\nthree\n", kCtrlRight + "X" + kCtrlRight + kCtrlRight + "Y" + kF10,
                "one Xtwo\nYthree\n"},
               {"ctrl-left to the end of the previous line", "ab\ncd\n", kDown + kCtrlLeft + "!" + kF10,
                "ab!\ncd\n"},
           },
           [&](const std::string& i, const std::string& k) { return Edit(i, k); });
}

// Fifty numbered lines in a window of twenty rows; "x" marks where the
// cursor ended.
TEST_F(TextEditorTest, PagesAndWindowMoves) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::string keys;
    int marked;
  } cases[] = {
      {"page down moves window and cursor", kDown + kPgDn, 22},
      {"page down stops at the last line", kPgDn + kPgDn + kPgDn, 50},
      {"page up near the top goes to the first line", Repeat(kDown, 5) + kPgUp, 1},
      {"page up that reaches the first line goes to it", Repeat(kDown, 25) + kPgUp, 1},
      {"page up moves window and cursor", kCtrlPgDn + kPgUp, 30},
      {"ctrl-pgdn shows the last line at the bottom", kCtrlPgDn + kCtrlHome, 31},
      {"ctrl-pgup goes to the first line", kCtrlPgDn + kCtrlPgUp, 1},
      {"ctrl-end goes to the window's last line", kCtrlEnd, 20},
      {"down scrolls at the bottom row", Repeat(kDown, 22) + kCtrlHome, 4},
      {"up scrolls at the top row", Repeat(kDown, 22) + Repeat(kUp, 20) + kCtrlEnd, 22},
  };
  for (const auto& c : cases) {
    std::string expected;
    // The moves keep the cursor in column 1, so the "x" stands in front of the line's number.
    for (int i = 1; i <= 50; ++i) expected += (i == c.marked ? "x" : "") + std::to_string(i) + "\n";
    EXPECT_EQ(Edit(text, c.keys + "x" + kF10), expected) << c.what;
  }
}

TEST_F(TextEditorTest, AbortLeavesTheFileAlone) {
  // F9 and Ctrl-X leave without asking, even after a change: the script holds no answer for a box.
  EXPECT_EQ(Edit("abc\n", "xyz" + kF9), "abc\n");
  EXPECT_EQ(Edit("abc\n", "xyz" + kEnter + kCtrlX), "abc\n");
  Run("new.txt", "typed" + kF9);
  EXPECT_FALSE(Exists(dir.file("new.txt")));
}

TEST_F(TextEditorTest, MissingFileStartsEmpty) {
  Run("new.txt", kEsc);
  EXPECT_FALSE(Exists(dir.file("new.txt")));
  // F10 writes even an unchanged text. An empty buffer is one empty line, hence the single line
  // end.
  Run("new.txt", kF10);
  EXPECT_EQ(ReadFile(dir.file("new.txt")), "\n");
  Run("sub/new.txt", "x" + kF9);  // a missing directory is a new file too
}

// Esc with nothing changed leaves at once; after a change it opens a box that takes Y, N or A. In
// the longest script below, "A" closes the first box, the next Esc opens a second, another Esc
// closes that one, and the last Esc opens the box that "Y" answers.
TEST_F(TextEditorTest, EscAsksOnlyAfterAChange) {
  // Moving over lines asks nothing: the "N" is left over.
  WriteFile(dir.file("t.txt"), "abc\ndef\n");
  // This runs the editor directly, because Run would report the leftover key as an error.
  platform::SetScriptedKeysForTests(kDown + kDown + kUp + kEsc + "N");
  Editor e;
  e.Init(dir.file("t.txt"), 2, 2, 79, 23, false);
  e.Run();
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 1u);

  EXPECT_EQ(Edit("abc\n", "x" + kEsc + kF1 + "N"), "abc\n");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].All().find("       Save changes ?       "), std::string::npos);
  EXPECT_EQ(Edit("abc\n", "x" + kEsc + "Y"), "xabc\n");
  // "Abort" goes back to editing, as Esc in the box does.
  EXPECT_EQ(Edit("abc\n", "x" + kEsc + "A" + "y" + kEsc + kEsc + kEsc + "Y"), "xyabc\n");
  // Blanks at a line's end are removed when it is left: that is a change.
  EXPECT_EQ(Edit("abc  \ndef\n", kDown + kEsc + "Y"), "abc\ndef\n");
}

TEST_F(TextEditorTest, ScreenShowsTextInfoRowAndScrollsSideways) {
  // Byte 1 is the lead byte of a colour code in the screen functions, so a line that starts with
  // it shows whether file text is drawn without being interpreted.
  WriteFile(dir.file("t.txt"), "first\n\x01raw\n");
  Run("t.txt", kDown + kF1 + Repeat(kRight, 80) + kF1 + kHome + kF1 + kF9);
  ASSERT_EQ(snaps.size(), 3u);
  const Snapshot& s = snaps[0];
  // Row gives a string that counts from 0, while columns count from 1: offset 2 is column 3, the
  // first one inside the border.
  EXPECT_EQ(s.Row(2).substr(2, 10), " L 2     C");
  EXPECT_EQ(s.Row(2).substr(20, 1), "I");
  EXPECT_EQ(s.Row(2).substr(26, 5), "99999") << "memory never runs short: the figure is at its cap";
  EXPECT_EQ(s.Row(2).substr(36, dir.file("t.txt").size()), dir.file("t.txt"));
  EXPECT_EQ(s.Row(3).substr(2, 6), "first ");
  EXPECT_EQ(s.Attr(3, 3), EditorTextColour);
  EXPECT_EQ(s.Char(3, 4), '\x01');  // a byte of the file, not a colour code
  // The row with the cursor has a colour of its own; the rows above and below it keep the text
  // colour.
  EXPECT_EQ(s.Attr(3, 4), EditorCurrentColour);
  EXPECT_EQ(s.Attr(3, 5), EditorTextColour);
  EXPECT_EQ(s.cursorX, 3);
  EXPECT_EQ(s.cursorY, 4);
  EXPECT_NE(s.Row(25).find("Alt-D-Toggle draw mode    Esc-done F2-PickList F3-import F9-abort F10-save"),
            std::string::npos);
  // Position 81 lies beyond the 76 columns: the window has scrolled.
  EXPECT_EQ(snaps[1].Row(2).substr(13, 2), "81");
  EXPECT_EQ(snaps[1].cursorX, 78);
  // With position 81 in column 78, column 3 shows position 81 - 75 = 6, just behind the five
  // letters of "first".
  EXPECT_EQ(snaps[1].Char(3, 3), ' ');
  EXPECT_EQ(snaps[2].Row(3).substr(2, 5), "first");
}

TEST_F(TextEditorTest, KeywordList) {
  // Esc closes the list and inserts nothing.
  EXPECT_EQ(Edit("ab\n", kF2 + kEsc + kF10), "ab\n");
  // "@just()" is row 106: the cursor lands between the parentheses.
  EXPECT_EQ(Edit("", kF2 + Repeat(kDown, 105) + kEnter + "x" + kF10), "@just(x)\n");
  EXPECT_EQ(Edit("", kF2 + kEnter + "!" + kF10), "@msgto!\n");
  EXPECT_STREQ(TemplateKeywords[122].keyword, "@openoutput()");
  // The advance is how far the cursor moves from the start of the inserted keyword.
  // "@openoutput()" has 13 characters, so 12 puts it between the parentheses.
  EXPECT_EQ(TemplateKeywords[122].advance, 12);
  EXPECT_STREQ(TemplateKeywords[14].typeAndDescription, "<all>    VELDRA program version");
  for (const auto& k : TemplateKeywords) {
    EXPECT_LE(std::string(k.keyword).size(), 15u) << k.keyword;
    EXPECT_LE(std::string(k.typeAndDescription).size(), 60u) << k.keyword;
  }
}

TEST_F(TextEditorTest, DrawModeWithAltD) {
  // In draw mode the function keys insert characters: the first F1 asks for no help and F10 does
  // not save. Leaving therefore takes Esc and "Y". Inside the box F1 is help again, which is why
  // there is exactly one snapshot.
  EXPECT_EQ(Edit("", kAltD + kF1 + kF10 + kEsc + kF1 + "Y"), "\xDA\xB4\n");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].Row(25).find("Alt-D-Toggle draw mode    Function key: 1-\xDA 2-\xBF"), std::string::npos);
  // Mode 5 has four keys; six presses are back at the normal keys (F1 is help).
  snaps.clear();
  EXPECT_EQ(Edit("", Repeat(kAltD, 5) + kF4 + kEsc + kF1 + "Y"), "\xD7\n");
  EXPECT_NE(snaps[0].Row(25).find("Function key: 1-\xC5 2-\xCE 3-\xD8 4-\xD7"), std::string::npos);
  EXPECT_EQ(snaps[0].Row(25).find("5-"), std::string::npos);
  snaps.clear();
  // F1 takes a snapshot and F10 saves again, which shows that the sixth press has ended draw mode.
  EXPECT_EQ(Edit("", Repeat(kAltD, 6) + kF1 + kF10), "\n");
  EXPECT_EQ(snaps.size(), 1u);
}

TEST_F(TextEditorTest, ImportInsertsAfterTheCurrentLine) {
  // The imported file has CR LF ends and the edited one LF. The result has LF throughout, so
  // imported lines take on the ends of the text they go into. The cursor finishes at the start of
  // the last imported line, where the "x" goes.
  WriteFile(dir.file("Imp.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(Edit("a\nb\n", kF3 + dir.file("Imp.txt") + kEnter + "x" + kF10), "a\none\nxtwo\nb\n");
  EXPECT_EQ(Edit("a\n", kF3 + kEnter + kF10), "a\n");  // an empty name does nothing
  EXPECT_EQ(Edit("a\n", kF3 + dir.file("none.txt") + kEnter + kF1 + kEnter + kF10), "a\n");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].All().find("Unable to open file"), std::string::npos);
}

TEST_F(TextEditorTest, LoadingKeepsLongLinesAndLineEnds) {
  // The 300 characters are split at the longest line, 255 + 45, and nothing is lost. A missing
  // last line end is added on saving. The text with the NUL needs its length of 4 spelled out,
  // because a string built from the bare literal would stop at the NUL.
  RunCases(
           {
               {"a line longer than 255 is kept in pieces", std::string(300, 'q') + "\n", kF10,
                std::string(255, 'q') + "\n" + std::string(45, 'q') + "\n"},
               {"CR LF stays CR LF", "a\r\nb\r\n", "x" + kF10, "xa\r\nb\r\n"},
               {"a last line without end", "a\nb", kF10, "a\nb\n"},
               {"NUL is a character", std::string("a\0b\n", 4), kF10, std::string("a\0b\n", 4)},
           },
           [&](const std::string& i, const std::string& k) { return Edit(i, k); });
}

TEST_F(TextEditorTest, UnreadableFileIsNotEdited) {
  ::mkdir(dir.file("adir").c_str(), 0755);
  // F1 and Enter both go to the error box. As no key is left and none is missing, the editor ends
  // without opening a text.
  Run("adir", kF1 + kEnter);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].All().find("Unable to open file"), std::string::npos);
}

// A save that cannot be written shows the error, keeps the old file and the
// text; once the cause is gone, F10 saves what was typed.
TEST_F(TextEditorTest, FailedSaveKeepsOriginalAndText) {
  // One way to make a save fail and the way to undo it. The path of the original is kept
  // separately, because one of the breakers moves the file along with its directory.
  struct Breaker {
    const char* what;
    std::function<void(const std::string& sub)> breakIt, mendIt;
    std::string original;  // where the original file is while broken
  };
  std::vector<Breaker> breakers;
  const std::string sub = dir.file("sub");
  breakers.push_back({"directory replaced by a file",
                      [](const std::string& d) {
                        // With a plain file in place of the directory, no path below it can be
                        // opened, not even by root, so this case works for every user.
                        ASSERT_EQ(std::rename(d.c_str(), (d + ".away").c_str()), 0);
                        WriteFile(d, "");
                      },
                      [](const std::string& d) {
                        // The plain file has to go first, since a directory cannot be renamed onto
                        // a file.
                        ASSERT_EQ(std::remove(d.c_str()), 0);
                        ASSERT_EQ(std::rename((d + ".away").c_str(), d.c_str()), 0);
                      },
                      sub + ".away/t.txt"});
  breakers.push_back({"write fails half-way",
                      [](const std::string&) {
                        // By default this signal ends the process when a write passes the size
                        // limit. Ignored, it lets the write fail with an error that the editor can
                        // report.
                        std::signal(SIGXFSZ, SIG_IGN);
                        // Only the soft limit drops to 4 bytes. The hard limit stays open so that
                        // the mending step can raise the soft one again. The text to save, "new
                        // old text" with its line end, has 13 bytes and breaks off after 4.
                        struct rlimit lim{4, RLIM_INFINITY};
                        ::setrlimit(RLIMIT_FSIZE, &lim);
                      },
                      [](const std::string&) {
                        struct rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
                        ::setrlimit(RLIMIT_FSIZE, &lim);
                      },
                      sub + "/t.txt"});
  // Root passes the permission check, so the save would succeed and the case would fail. The
  // read-only directory blocks new and replaced names, not writing into an existing file, so this
  // case expects a save that needs a new name there.
  if (::geteuid() != 0)
    breakers.push_back({"read-only directory",
                        [](const std::string& d) { ::chmod(d.c_str(), 0555); },
                        [](const std::string& d) { ::chmod(d.c_str(), 0755); }, sub + "/t.txt"});
  for (const auto& b : breakers) {
    ::mkdir(sub.c_str(), 0755);
    WriteFile(sub + "/t.txt", "old text\n");
    // Starts the count of steps again for this breaker.
    snaps.clear();
    std::string originalWhileBroken;
    // Three presses of F1 use these steps: the first, while editing, breaks the directory; the
    // second, in the error box, only takes a snapshot; the third, back in the text, mends it. The
    // steps refer to variables of this loop round, so they may run only during the Run call below.
    steps = {[&] { b.breakIt(sub); }, nullptr,
             [&] {
               // Read before mending, because for the moved directory this path exists only while
               // it is broken.
               originalWhileBroken = ReadFile(b.original);
               b.mendIt(sub);
             }};
    Run("sub/t.txt", "new " + kF1 + kF10 + kF1 + kEnter + kF1 + kF10);
    ASSERT_EQ(snaps.size(), 3u) << b.what;
    const std::string box = snaps[1].All();
    EXPECT_NE(box.find("Unable to save changes"), std::string::npos) << b.what;
    EXPECT_NE(box.find("Error "), std::string::npos) << b.what;
    EXPECT_EQ(originalWhileBroken, "old text\n") << b.what;
    // The second F10 saves the text typed before the failure, so the failed save has cost nothing.
    EXPECT_EQ(ReadFile(sub + "/t.txt"), "new old text\n") << b.what;
    std::remove((sub + "/t.txt").c_str());
    ::rmdir(sub.c_str());
  }
}

// ---- the external editor ----

class ExternalEditorTest : public TextEditorTest {
 protected:
  void SetUp() override {
    TextEditorTest::SetUp();
    // The clock stands still, so an external editor seems to take no time at all unless the test
    // calls TakesFiveSeconds.
    platform::SetClockForTests(1000000);
    // The script writes the number of its arguments and the first one to "args" beside itself,
    // then appends a line to the edited file. A test can thus see both how it was called and that
    // it ran.
    WriteFile(dir.file("ed.sh"),
              "printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n"
              "echo edited >> \"$1\"\n"
              "exit 0\n");
    WriteFile(dir.file("ed3.sh"), "echo edited >> \"$1\"\nexit 3\n");
    ExternalEditor = "/bin/sh \"" + dir.file("ed.sh") + "\"";
  }
  // The editor takes 5 seconds of the fixed clock.
  void TakesFiveSeconds() {
    // The clock counts seconds and jumps by 5 once the external editor is back, well past the one
    // second below which a return counts as quick.
    SetAfterExternalEditorHookForTests([] { platform::SetClockForTests(1000005); });
  }
};

TEST_F(ExternalEditorTest, StatusIsExitCodeTimes128PlusQuickReturn) {
  // The status is the exit code times 128, plus 32768 if less than 1000 ms passed: 3 * 128 = 384,
  // and 384 + 32768 = 33152 at 999 ms but not at 1000. Exit code 0 at once gives 32768, so a quick
  // return is not a plain success. The largest code gives 255 * 128 + 32768 = 65408, which still
  // fits 16 bits.
  struct Case {
    int exitCode;
    std::uint64_t ms;
    std::uint16_t status;
  } cases[] = {{0, 5000, 0}, {3, 5000, 384}, {3, 999, 33152}, {0, 0, 32768}, {3, 1000, 384}, {255, 10, 65408}};
  for (const auto& c : cases) EXPECT_EQ(ExternalEditorStatus(c.exitCode, c.ms), c.status) << c.exitCode;
}

TEST_F(ExternalEditorTest, FileNameIsOneArgumentAndSuccessEndsTheEdit) {
  TakesFiveSeconds();
  // A shell would split this name at the blanks, end the command at the semicolon and run the part
  // in parentheses if it were passed on unquoted. The count of 1 in "args" shows that it arrives
  // whole.
  const std::string name = "my file; rm -rf x $(id).txt";
  WriteFile(dir.file(name), "text\n");
  // The empty script shows that success brings up neither a box nor the internal editor.
  Run(name, "", true);
  EXPECT_EQ(ReadFile(dir.file("args")), "1\n" + dir.file(name) + "\n");
  EXPECT_EQ(ReadFile(dir.file(name)), "text\nedited\n");
  EXPECT_TRUE(snaps.empty());
}

TEST_F(ExternalEditorTest, ScriptExiting3AsksForTheInternalEditor) {
  ExternalEditor = "/bin/sh \"" + dir.file("ed3.sh") + "\"";
  TakesFiveSeconds();
  WriteFile(dir.file("t.txt"), "text\n");
  Run("t.txt", kF1 + "N", true);
  ASSERT_EQ(snaps.size(), 1u);
  std::string screen = snaps[0].All();
  EXPECT_NE(screen.find("Unable to execute external editor"), std::string::npos);
  EXPECT_NE(screen.find("ed3.sh\" (384)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Use internal editor?"), std::string::npos);

  // Back at once: 32768 more. "Yes" goes on with the internal editor.
  SetAfterExternalEditorHookForTests(nullptr);
  snaps.clear();
  Run("t.txt", kF1 + "Y" + "X" + kF10, true);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_NE(snaps[0].All().find("(33152)"), std::string::npos);
  // Each of the two runs of the script has added a line, as its exit code does not undo its work.
  // The internal editor has loaded the file after that, so its "X" is saved together with both
  // lines.
  EXPECT_EQ(ReadFile(dir.file("t.txt")), "Xtext\nedited\nedited\n");
}

TEST_F(ExternalEditorTest, NotUsedWhenNotAllowedOrNotConfigured) {
  WriteFile(dir.file("t.txt"), "text\n");
  // The first edit does not allow the external editor; the second allows it, but the command is
  // blank. Both fall back to the internal one without a question, and each letter goes in at the
  // start, which gives "ba".
  Run("t.txt", "a" + kF10, false);
  ExternalEditor = "   ";
  Run("t.txt", "b" + kF10, true);
  EXPECT_EQ(ReadFile(dir.file("t.txt")), "batext\n");
  EXPECT_FALSE(Exists(dir.file("args")));
}

TEST_F(ExternalEditorTest, ProgramThatCannotStart) {
  TakesFiveSeconds();
  ExternalEditor = dir.file("no-such-editor");
  WriteFile(dir.file("t.txt"), "text\n");
  Run("t.txt", kF1 + "N", true);
  ASSERT_EQ(snaps.size(), 1u);
  // The shell reports a command it cannot find with exit code 127, and 127 * 128 = 16256. The five
  // seconds keep the 32768 for a quick return out of the figure.
  EXPECT_NE(snaps[0].All().find("no-such-editor (16256)"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.file("t.txt")), "text\n");
}

}  // namespace
}  // namespace veldra
