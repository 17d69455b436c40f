/*
 * Drives the text and number field editors with scripted keystrokes and checks the edited value,
 * the reported last key and what stands on the simulated screen. A test queues its keys first and
 * then calls an editor, which takes them from the queue until one ends it. To look at the screen
 * in the middle of an edit, a test hooks the help call and puts an F1 in its script; the hook
 * appends to a shared list that the set-up clears. Wrong field definitions are expected as a
 * thrown exception with the message on stderr.
 */
#include "ui/picture_edit.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using namespace testing::keys;

// Members are narrowed to a byte, so they must lie in 0..255. Some are codes of keys (13, 27),
// others are switches for an extended key, such as 18, which lets End finish the edit.
CharSet Keys(std::vector<int> members) {
  CharSet set{};
  for (int m : members) set.add(static_cast<std::uint8_t>(m));
  return set;
}

// The screen row seen the moment F1 is pressed, while the editor runs.
std::vector<std::string> g_snapshots;
// The set-up clears the snapshots but not this row, so a test that installs SnapshotRow has to set
// the row as well, before its keys run.
int g_snapshotRow = 0;
// Appends instead of overwriting: the snapshot at index n belongs to the F1 number n + 1 of the
// script.
void SnapshotRow(std::uint8_t) { g_snapshots.push_back(ScreenRowText(g_snapshotRow)); }

class PictureEditTest : public ::testing::Test {
 protected:
  // Terminal, screen, messages and hook are process-wide state, so whatever an earlier test left
  // there would show up in this one.
  void SetUp() override {
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetMessagesForTests();
    g_snapshots.clear();
    ShowHelpHook = nullptr;
  }
  // The hook is a global that outlives the fixture; left set, an F1 in some later test would still
  // add snapshots.
  void TearDown() override { ShowHelpHook = nullptr; }

  // Runs the editor on text with the script; returns the last key.
  int Edit(std::string& text, int maxLength, int width, const std::string& picture,
           const CharSet& terminators, const std::string& keys, int x = 5, int y = 3) {
    // The keys must be queued before the editor starts, because the call below does not return
    // until a key has ended the edit.
    platform::SetScriptedKeysForTests(keys);
    char last = 0;
    EditPictureField(text, static_cast<std::uint8_t>(maxLength), static_cast<std::uint8_t>(width),
                     static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), terminators, last,
                     picture);
    // A remainder means the editor stopped earlier than the script intended. A script that is too
    // short is not noticed here: running out of keys acts as Esc, so it shows up as a last key of
    // 27.
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u) << "keys left over";
    // Going through unsigned char keeps codes above 127 positive: 132 for Ctrl-PgUp would come
    // back as -124 where char is signed.
    return static_cast<unsigned char>(last);
  }
};

struct EditCase {
  const char* name;
  std::string initial;
  // Also sets the window: the table runs every case with a width of maxLength + 1.
  int maxLength;
  // Either empty, for no restriction by position, or exactly maxLength characters long; any other
  // length ends the run, as a test further down shows.
  std::string picture;
  // Holds key codes and switch members side by side. Member 0, for instance, is no key here: it
  // stops the first typed key from replacing the old text, so "abc" plus "d" gives "abcd" and not
  // "d".
  std::vector<int> terminators;
  std::string keys;
  std::string expected;
  // The code the editor reports, which can differ from the member that let the key end the edit:
  // End is allowed by 18 but reported as 79.
  int lastKey;
};

TEST_F(PictureEditTest, TableOfEdits) {
  // One M per position, because the picture must be as long as the field it is used with.
  const std::string m22(22, 'M');
  // The cursor starts behind the text. With "12/34", two Lefts reach the 3 and the third jumps
  // over the slash to the 2, so typing 9 gives "19/34". Backspace works alike: two remove 4 and 3,
  // the third takes the slash together with the 2 and leaves "1". Inserting z at the start of a
  // full "abcde" makes six characters, and the last one drops out: "zabcd".
  const std::vector<EditCase> cases = {
      // The old value is shown; the first typed key replaces it.
      {"first key replaces", "2:280/1", 22, m22, {13, 27}, "5" + kEnter, "5", 13},
      {"moving first keeps the text", "abc", 10, "", {13, 27}, kLeft + "Z" + kEnter, "abZc", 13},
      {"Home first then insert", "abc", 10, "", {13, 27}, kHome + "Z" + kEnter, "Zabc", 13},
      {"Right at the end then append", "abc", 10, "", {13, 27}, kRight + "d" + kEnter, "abcd", 13},
      {"member 0 keeps the text", "abc", 10, "", {0, 13, 27}, "d" + kEnter, "abcd", 13},
      // Esc after typing restores and goes on; the next Esc ends.
      {"Esc twice", "abc", 10, "", {13, 27}, "xy" + kEsc + kEsc, "abc", 27},
      {"after a restore the first key replaces", "abc", 10, "", {13, 27},
       kLeft + "x" + kEsc + "q" + kEnter, "q", 13},
      {"Backspace first counts as a change", "abc", 10, "", {13, 27},
       kBackspace + kEsc + kEsc, "abc", 27},
      {"a deletion alone does not", "abc", 10, "", {13, 27}, kHome + kDel + kEsc, "bc", 27},
      {"Enter not a terminator does nothing", "ab", 10, "", {27}, kEnter + "c" + kEsc, "ab", 27},
      // End: a terminator with 18, otherwise a move.
      {"End with 18 ends", "abc", 10, "", {13, 18, 27}, kHome + kEnd, "abc", 79},
      {"End without 18 moves", "abc", 10, "", {13, 27}, kHome + kEnd + "d" + kEnter, "abcd", 13},
      {"Up with 5 reported as 72", "abc", 10, "", {5, 13}, kUp, "abc", 72},
      {"PgDn without 3 ignored", "abc", 10, "", {13}, kPgDn + kEnter, "abc", 13},
      {"F9 with 17", "abc", 10, "", {13, 17}, kF9, "abc", 17},
      {"F2 with 202", "abc", 10, "", {13, 202}, kF2, "abc", 202},
      {"plain 202 does not end", "", 10, "", {13, 202}, "\xca" + kEnter, "\xca", 13},
      {"Tab ends only as a terminator", "ab", 10, "", {9, 13}, "\t", "ab", 9},
      {"Tab is never typed", "ab", 10, "", {13}, "\t" + kEnter, "ab", 13},
      // Pictures.
      {"L: blank to underscore, upper case", "", 5, "LLLLL", {13}, "a b" + kEnter, "A_B", 13},
      {"Z: a letter only once", "", 3, "ZZZ", {13}, "aba" + kEnter, "AB", 13},
      {"M: no letters", "", 22, m22, {13}, "a1.b/:" + kEnter, "1./:", 13},
      {"N: digits and colon", "", 10, std::string(10, 'N'), {13}, "2:3/4." + kEnter, "2:34", 13},
      {"H: hexadecimal upper-cased", "", 4, "HHHH", {13}, "fgx0" + kEnter, "F0", 13},
      {"8: digits only", "", 4, "8888", {13}, "1.-2" + kEnter, "12", 13},
      {"9: signs and brackets", "", 6, "999999", {13}, "(-1.a)" + kEnter, "(-1.)", 13},
      {"A: path characters upper-cased", "", 8, "AAAAAAAA", {13}, "c:\\x/y" + kEnter, "C:\\XY", 13},
      {"P: paths keep case and take /", "", 8, "PPPPPPPP", {13}, "/Ab\\c?" + kEnter, "/Ab\\c", 13},
      // Insert mode in a full text pushes the last character out; at the
      // last position a typed character replaces.
      {"insert pushes out", "abcde", 5, "", {13}, kHome + "z" + kEnter, "zabcd", 13},
      {"last position replaces", "abcde", 5, "", {13},
       kHome + kRight + kRight + kRight + kRight + "z" + kEnter, "abcdz", 13},
      {"overwrite after Ins", "abc", 5, "", {13}, kHome + kIns + "z" + kEnter, "zbc", 13},
      {"Ctrl-T deletes a word", "ab cd", 10, "", {13}, kHome + kCtrlT + kEnter, "cd", 13},
      // Literals.
      {"literal stepping 99/99", "", 5, "99/99", {13}, "1234" + kEnter, "12/34", 13},
      {"literal follows two digits", "", 5, "99/99", {13}, "12" + kEnter, "12/", 13},
      {"Del, Ctrl-T, Ins do nothing with literals", "12/34", 5, "99/99", {13},
       kHome + kDel + kCtrlT + kIns + kEnter, "12/34", 13},
      {"Ins keeps overwrite off with literals", "12/34", 5, "99/99", {13},
       kHome + kIns + "7" + kEnter, "72/34", 13},
      {"Backspace over a literal", "12/34", 5, "99/99", {13},
       kBackspace + kBackspace + kBackspace + kEnter, "1", 13},
      {"Left steps over the literal", "12/34", 5, "99/99", {13},
       kLeft + kLeft + kLeft + "9" + kEnter, "19/34", 13},
      {"a full text is still replaced", "12/34", 5, "99/99", {13}, "5" + kEnter, "5", 13},
      // Length and limits.
      {"text cut to the maximum", "abcdefgh", 4, "", {13}, kEnter, "abcd", 13},
      {"no room past the maximum", "abcd", 4, "", {13}, kRight + "x" + kEnter, "abcd", 13},
      {"end of input is Esc", "abc", 10, "", {13}, "", "abc", 27},
      // Word and cursor commands, plain and extended.
      {"Ctrl-Left to the start of the word", "abc def", 10, "", {13}, kCtrlLeft + "Z" + kEnter, "abc Zdef", 13},
      {"word left twice", "abc def", 10, "", {13}, kCtrlLeft + kCtrlLeft + "Z" + kEnter, "Zabc def", 13},
      {"Ctrl-Right over the word and the blank", "abc def", 10, "", {13}, kHome + kCtrlRight + "Z" + kEnter,
       "abc Zdef", 13},
      {"Ctrl-G deletes at the cursor", "abc", 10, "", {13}, kHome + "\x07" + kEnter, "bc", 13},
      {"Ctrl-S one left", "abc", 10, "", {13}, kHome + kRight + "\x13" + "Z" + kEnter, "Zabc", 13},
      {"Ctrl-D one right", "abc", 10, "", {13}, kHome + "\x04" + "Z" + kEnter, "aZbc", 13},
      {"Ctrl-K to the start", "abc", 10, "", {13}, kLeft + "\x0b" + "Z" + kEnter, "Zabc", 13},
      {"Ctrl-K first keeps the text for the next key to replace", "abc", 10, "", {13},
       "\x0b" + std::string("Z") + kEnter, "Z", 13},
      {"Ctrl-L to the end", "abc", 10, "", {13}, kHome + "\x0c" + "Z" + kEnter, "abcZ", 13},
      {"Ctrl-Y empties", "abc", 10, "", {13}, kHome + "\x19" + "Z" + kEnter, "Z", 13},
      {"Ctrl-Y is no change: Esc ends with the empty text", "abc", 10, "", {13}, kHome + "\x19" + kEsc, "", 27},
      {"Ctrl-V overwrites", "abc", 10, "", {13}, kHome + "\x16" + "z" + kEnter, "zbc", 13},
      // Terminator members for extended keys and what they report.
      {"Shift-Tab with 15 reported as 118", "ab", 10, "", {13, 15}, kShiftTab, "ab", 118},
      {"Shift-Tab without 15 does nothing", "ab", 10, "", {13}, kShiftTab + kEnter, "ab", 13},
      {"Ctrl-End with 26", "ab", 10, "", {13, 26}, kCtrlEnd, "ab", 26},
      {"Ctrl-End without 26 does nothing", "ab", 10, "", {13}, kHome + kCtrlEnd + "Z" + kEnter, "Zab", 13},
      {"Ctrl-Home with 23", "ab", 10, "", {13, 23}, kCtrlHome, "ab", 23},
      {"Ctrl-PgUp with 21 reported as 132", "ab", 10, "", {13, 21}, kCtrlPgUp, "ab", 132},
      {"Ctrl-PgDn with 15 reported as 118", "ab", 10, "", {13, 15}, kCtrlPgDn, "ab", 118},
      {"PgUp with 2 reported as 73", "ab", 10, "", {2, 13}, kPgUp, "ab", 73},
      {"PgUp itself a terminator", "ab", 10, "", {13, 73}, kPgUp, "ab", 73},
      {"Home with 14 reported as 71", "ab", 10, "", {13, 14}, kHome, "ab", 71},
      {"Down with 24 reported as 80", "ab", 10, "", {13, 24}, kDown, "ab", 80},
      {"F10 with 16", "ab", 10, "", {13, 16}, kF10, "ab", 16},
      {"F3 is no function-key member", "ab", 10, "", {13, 201}, kF3 + kEnter, "ab", 13},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.initial;
    // One column more than the longest text leaves room for a cursor behind the last character, so
    // the window need not scroll in these cases.
    const int last = Edit(text, c.maxLength, c.maxLength + 1, c.picture, Keys(c.terminators), c.keys);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(last, c.lastKey);
  }
}

// Screen columns count from 1 and the snapshot string from 0, so substr(4, 6) is columns 5 to 10,
// the whole six-column window at x = 5.
TEST_F(PictureEditTest, WindowShowsTextThenMaskAndEndsInAfterEditColour) {
  ShowHelpHook = SnapshotRow;
  g_snapshotRow = 3;
  std::string text = "12";
  Edit(text, 5, 6, "99/99", Keys({13}), kF1 + kEnter);
  ASSERT_EQ(g_snapshots.size(), 1u);
  // While editing: the text, the literal filled in, placeholders for the rest.
  EXPECT_EQ(g_snapshots[0].substr(4, 6), "12/\xb0\xb0 ");
  // After the edit the placeholders give way to blanks, while the filled-in slash stays on the
  // screen.
  EXPECT_EQ(ScreenRowText(3, 5, 10), "12/   ");
  EXPECT_EQ(AttrAt(5, 3), AfterEditColour);
  // Column 10 is the last one of the field, 5 + 6 - 1, so the colour must cover the unused end
  // too.
  EXPECT_EQ(AttrAt(10, 3), AfterEditColour);
  EXPECT_EQ(CharAt(4, 3), ' ');  // nothing outside the field
  EXPECT_EQ(CharAt(11, 3), ' ');
}

// The mask affects the display and not the value. End is pressed before typing so that "cd" is
// appended instead of replacing "ab", and the picture upper-cases what is typed while the old
// letters stay as they were: "abCD".
TEST_F(PictureEditTest, AMaskedFieldShowsABlockForEachCharacter) {
  ShowHelpHook = SnapshotRow;
  g_snapshotRow = 3;
  std::string text = "ab";
  platform::SetScriptedKeysForTests(kF1 + kEnd + "cd" + kF1 + kEnter);
  char last = 0;
  // Called directly because the Edit helper has no parameter for the mask flag at the end.
  EditPictureField(text, 8, 8, 5, 3, Keys({13}), last, "UUUUUUUU", true);
  EXPECT_EQ(text, "abCD");
  ASSERT_EQ(g_snapshots.size(), 2u);
  // Two blocks for "ab" and six placeholders fill the eight columns; after "cd" it is four and
  // four.
  EXPECT_EQ(g_snapshots[0].substr(4, 8), "\xfe\xfe" + std::string(6, '\xb0'));
  EXPECT_EQ(g_snapshots[1].substr(4, 8), std::string(4, '\xfe') + std::string(4, '\xb0'));
  EXPECT_EQ(ScreenRowText(3, 5, 12), std::string(4, '\xfe') + "    ") << "and masked after the edit";
}

TEST_F(PictureEditTest, NarrowWindowScrollsWithTheCursor) {
  ShowHelpHook = SnapshotRow;
  g_snapshotRow = 3;
  std::string text = "abcdefgh";
  // Cursor at the end: the view shifts so that it stays inside the window.
  Edit(text, 10, 5, "", Keys({13}), kF1 + kHome + kF1 + kEnter);
  ASSERT_EQ(g_snapshots.size(), 2u);
  // The text has 8 characters and the cursor stands behind them, so a window of 5 has to begin at
  // the fifth: "efgh" and one placeholder for the cursor position.
  EXPECT_EQ(g_snapshots[0].substr(4, 5), "efgh\xb0");
  EXPECT_EQ(g_snapshots[1].substr(4, 5), "abcde");
  // Reads one column past the window; the blank there shows that no scrolled text spilled over.
  EXPECT_EQ(ScreenRowText(3, 5, 10), "abcde ");
}

TEST_F(PictureEditTest, FieldIsDrawnInEditColourWhileEditing) {
  // The snapshot list holds strings, so this hook stores the attribute of the first field column
  // as a one-character string, and the check below turns it back into an unsigned byte before
  // comparing.
  ShowHelpHook = [](std::uint8_t) { g_snapshots.push_back(std::string(1, static_cast<char>(AttrAt(5, 3)))); };
  std::string text = "ab";
  Edit(text, 4, 4, "", Keys({13}), kF1 + kEnter);
  ASSERT_EQ(g_snapshots.size(), 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(g_snapshots[0][0]), EditColour);
}

TEST_F(PictureEditTest, PictureOfTheWrongLengthEndsTheRun) {
  std::string text;
  char last = 0;
  platform::SetScriptedKeysForTests(kEnter);
  ::testing::internal::CaptureStderr();
  // A try block instead of EXPECT_THROW, because the exit code carried by the exception is checked
  // too: it must not be 0.
  try {
    EditPictureField(text, 22, 22, 1, 1, Keys({13}), last, "MMMMMMMMMM");
    ADD_FAILURE() << "no exit";
  } catch (const FatalExit& e) {
    EXPECT_NE(e.code, 0);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The message gives the field length first and the picture length second, 22 and 10 here.
  EXPECT_NE(err.find("22<->10"), std::string::npos) << err;
  EXPECT_NE(err.find("Definition-error 01: Picture-length <> String-length"), std::string::npos);
  EXPECT_NE(err.find("Program aborted"), std::string::npos);
}

// ---- number editors ----

TEST_F(PictureEditTest, NumberFieldClampsToTheMaximumAndEditsAgain) {
  double value = 12.5;
  char last = 0;
  // 150 is above the bound: the field comes back with 100, Enter takes it.
  platform::SetScriptedKeysForTests("150" + kEnter + kEnter);
  // Five digits, a point and two decimals make a field of eight columns, 10 to 17, which is the
  // range read back below.
  EditNumberField(value, 5, 2, 10, 4, Keys({13, 27}), 0, 100, last);
  EXPECT_EQ(value, 100.0);
  EXPECT_EQ(last, 13);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  EXPECT_EQ(ScreenRowText(4, 10, 17), "100.00  ");
  EXPECT_EQ(AttrAt(10, 4), AfterEditColour);
}

// Each case leaves the field by a terminator and is checked for both the stored number and its
// text with the fixed count of decimals.
TEST_F(PictureEditTest, NumberFieldTable) {
  struct Case {
    const char* name;
    double value;
    int digits, decimals;
    double minimum, maximum;
    std::string keys;
    double expected;
    std::string shown;
  };
  // Both bounds lead to the same replacement value: 5 in a range of 10 to 20 becomes 20, not 10,
  // and the field then waits for a second Enter. In the last case 7 replaces the 3, the first Esc
  // brings the 3 back and the second one leaves.
  const std::vector<Case> cases = {
      {"trailing point", 0, 5, 2, 0, 100, "5." + kEnter, 5.0, "5.00"},
      {"empty is 0", 7, 5, 2, 0, 100, "\x19" + kEnter, 0.0, "0.00"},  // Ctrl-Y empties
      {"letters refused", 0, 5, 2, 0, 100, "4a2" + kEnter, 42.0, "42.00"},
      {"old value kept by Enter", 42.25, 5, 2, 0, 100, kEnter, 42.25, "42.25"},
      {"negative minimum allows a sign", 0, 3, 1, -50, 50, "-12.5" + kEnter, -12.5, "-12.5"},
      {"below the minimum gives the maximum", 0, 3, 0, 10, 20, "5" + kEnter + kEnter, 20.0, "20"},
      {"Esc keeps the shown value", 3, 3, 0, 0, 999, "7" + kEsc + kEsc, 3.0, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so the terminal is reset here for each case of the
    // table.
    platform::ResetTerminalForTests();
    double value = c.value;
    char last = 0;
    platform::SetScriptedKeysForTests(c.keys);
    EditNumberField(value, static_cast<std::uint16_t>(c.digits), static_cast<std::uint16_t>(c.decimals),
                    2, 2, Keys({13, 27}), c.minimum, c.maximum, last);
    EXPECT_DOUBLE_EQ(value, c.expected);
    // The last column is 1 + size for a start at column 2, so exactly the characters of the
    // expected text are compared.
    EXPECT_EQ(ScreenRowText(2, 2, 1 + static_cast<int>(c.shown.size())), c.shown);
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  }
}

TEST_F(PictureEditTest, NumberFieldWithoutDigitsEndsTheRun) {
  double value = 0;
  char last = 0;
  ::testing::internal::CaptureStderr();
  // No keys are queued: the digit count has to be refused before the editor reads the keyboard.
  EXPECT_THROW(EditNumberField(value, 0, 2, 1, 1, Keys({13}), 0, 10, last), FatalExit);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Number of digits before the period must be greater than 1"), std::string::npos);
}

// NaN compares false with everything, so a plain test for "above the maximum" or "below the
// minimum" would let it through. The two checks at the end fail on NaN as well, so they prove a
// real number in 0..50.
TEST_F(PictureEditTest, NaNIsOutsideEveryBound) {
  double value = std::nan("");
  char last = 0;
  platform::SetScriptedKeysForTests(kEnter + kEnter);
  EditNumberField(value, 3, 0, 1, 1, Keys({13}), 0, 50, last);
  EXPECT_GE(value, 0.0);
  EXPECT_LE(value, 50.0);
}

// Rounding halves upwards would turn 2.5 into 3; to even it is 2, while 3.5 goes to 4. The value
// 70000 lies above the bound and comes back as 65535.
TEST_F(PictureEditTest, LongIntFieldRoundsHalvesToEven) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"2.5", 2}, {"3.5", 4}, {"65535", 65535}, {"7", 7}, {"70000", 65535}};
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    platform::ResetTerminalForTests();
    std::int32_t value = 65535;  // a full field: the first digit still replaces it
    char last = 0;
    // The second Enter is there for the case that comes back clamped. Where the first one ends the
    // edit it stays in the queue, so the keys left are not checked here.
    platform::SetScriptedKeysForTests(typed + kEnter + kEnter);
    EditLongIntField(value, 0, 65535, 3, 3, Keys({13}), last);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(ScreenRowText(3, 3, 7), (std::to_string(expected) + "     ").substr(0, 5));
  }
}

TEST_F(PictureEditTest, LongIntFieldTakesAMinimumWiderThanTheMaximum) {
  std::int32_t value = 0;
  char last = 0;
  platform::SetScriptedKeysForTests("-100" + kEnter);
  // The field must be sized by the longer of the two bounds: "-100" needs four characters, "50"
  // just two.
  EditLongIntField(value, -100, 50, 3, 3, Keys({13}), last);
  EXPECT_EQ(value, -100);
}

TEST_F(PictureEditTest, WordFieldStoresSixteenBits) {
  std::uint16_t value = 10;
  char last = 0;
  platform::SetScriptedKeysForTests("1234" + kEnter);
  EditWordField(value, 0, 65535, 3, 3, Keys({13}), last);
  EXPECT_EQ(value, 1234);
  EXPECT_EQ(last, 13);
}

// With 10 columns and 2 rows added, a field at 1, 1 lands at column 11 of row 3. Were the offset
// applied twice, it would stand at column 21 of row 5 and the row checked would be blank.
TEST_F(PictureEditTest, VerticalCentringMovesTheFieldOnce) {
  // The size has to be set first, since InitScreenUtils is what turns the centring on for a screen
  // this large, and the assertion below relies on it.
  platform::SetTestScreenForTests(100, 30);
  ResetScreenForTests();
  InitScreenUtils();
  ASSERT_TRUE(VerticalCentring);
  std::string text = "ab";
  Edit(text, 4, 4, "", Keys({13}), kEnter, 1, 1);
  // Offsets of 10 columns and 2 rows; the flag is back on afterwards.
  EXPECT_EQ(ScreenRowText(3, 11, 12), "ab");
  EXPECT_TRUE(VerticalCentring);
}

}  // namespace
}  // namespace veldra
