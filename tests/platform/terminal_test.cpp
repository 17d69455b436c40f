// The platform terminal: key decoding, code page 437 output and the refresh
// that sends only changed cells.
#include "platform/terminal.h"
#include "tests/support/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace veldra::platform {
namespace {

using namespace testing::keys;

// Decodes bytes as a complete input with nothing after it. Flush releases what Feed holds back:
// for a single ESC, Feed returns nothing and Flush returns the Esc key. The decoder is new for
// each call, so no half-read sequence leaks into the next case.
std::string DecodeAll(std::string_view bytes) {
  KeyDecoder d;
  std::string out = d.Feed(bytes);
  return out + d.Flush();
}

// Alt arrives as ESC before the character, and both letter cases give the same key. A sequence
// without a key must be consumed up to its final byte and no further: "ESC [ 200 ~ x" still
// delivers the x. Literals such as "\x1b" "a" are written in two pieces because a hex escape would
// otherwise take the a as another digit.
TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
  struct Case {
    const char* name;
    // A std::string keeps its length, so the NUL case really feeds one byte; a plain C string
    // would look empty.
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"plain text", "ab1", "ab1"},
      {"enter stays CR", "\r", "\r"},
      {"ctrl-j stays LF", "\n", "\n"},
      {"backspace 127", "\x7f", "\b"},
      {"ctrl-h", "\b", "\b"},
      {"tab", "\t", "\t"},
      {"ctrl-z and ctrl-s", "\x1a\x13", "\x1a\x13"},
      {"up", "\x1b[A", kUp},
      {"down", "\x1b[B", kDown},
      {"right", "\x1b[C", kRight},
      {"left", "\x1b[D", kLeft},
      {"up in application mode", "\x1bOA", kUp},
      {"home xterm", "\x1b[H", kHome},
      {"end xterm", "\x1b[F", kEnd},
      {"home vt", "\x1b[1~", kHome},
      {"end vt", "\x1b[4~", kEnd},
      {"home rxvt", "\x1b[7~", kHome},
      {"insert", "\x1b[2~", kIns},
      {"delete", "\x1b[3~", kDel},
      {"page up", "\x1b[5~", kPgUp},
      {"page down", "\x1b[6~", kPgDn},
      {"F1 ss3", "\x1bOP", kF1},
      {"F4 ss3", "\x1bOS", kF4},
      {"F1 vt", "\x1b[11~", kF1},
      {"F1 linux console", "\x1b[[A", kF1},
      {"F5", "\x1b[15~", kF5},
      {"F6", "\x1b[17~", kF6},
      {"F9", "\x1b[20~", kF9},
      {"F10", "\x1b[21~", kF10},
      {"shift-tab", "\x1b[Z", kShiftTab},
      {"ctrl-left", "\x1b[1;5D", kCtrlLeft},
      {"ctrl-right", "\x1b[1;5C", kCtrlRight},
      {"ctrl-end", "\x1b[1;5F", kCtrlEnd},
      {"ctrl-home", "\x1b[1;5H", kCtrlHome},
      {"ctrl-page-down", "\x1b[6;5~", kCtrlPgDn},
      {"ctrl-page-up", "\x1b[5;5~", kCtrlPgUp},
      {"shift-F1", "\x1b[1;2P", Ext(84)},
      {"alt-z", "\x1bz", Ext(44)},
      {"alt-Z", "\x1bZ", Ext(44)},
      {"alt-x", "\x1bx", Ext(45)},
      {"alt-q", "\x1bq", Ext(16)},
      {"alt-a", "\x1b" "a", Ext(30)},
      {"alt-1", "\x1b" "1", Ext(120)},
      {"lone esc", "\x1b", "\x1b"},
      {"esc esc", "\x1b\x1b", "\x1b\x1b"},
      {"esc then enter", "\x1b\r", "\x1b\r"},
      {"unknown CSI is dropped", "\x1b[200~x", "x"},
      {"mouse-like private CSI is dropped", "\x1b[?1;2cq", "q"},
      {"NUL is Ctrl-@", std::string(1, '\0'), Ext(3)},
      {"UTF-8 e-acute to CP437 130", "\xc3\xa9", "\x82"},
      {"UTF-8 without CP437 character dropped", "\xe2\x82\xac" "a", "a"},
      {"keys in a row", "a\x1b[Ab", "a" + kUp + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, SequenceSplitOverReadsWaitsForTheRest) {
  KeyDecoder d;
  // An ESC may be the Esc key or the start of a sequence, so Feed returns nothing and Pending
  // tells the caller that something is held.
  EXPECT_EQ(d.Feed("\x1b"), "");
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(d.Feed("["), "");
  EXPECT_EQ(d.Feed("1"), "");
  EXPECT_EQ(d.Feed("5~"), kF5);
  EXPECT_FALSE(d.Pending());
  // The first byte of a two-byte UTF-8 character is held in the same way until the second one
  // completes it.
  EXPECT_EQ(d.Feed("\xc3"), "");
  EXPECT_EQ(d.Feed("\xa9"), "\x82");
  // Nothing more in time: the held ESC is the Esc key, "ESC O" is Alt-O.
  EXPECT_EQ(d.Feed("\x1b"), "");
  EXPECT_EQ(d.Flush(), "\x1b");
  // "ESC O" also begins sequences such as "ESC O P" for F1, so it is held until Flush settles it.
  EXPECT_EQ(d.Feed("\x1bO"), "");
  EXPECT_EQ(d.Flush(), Ext(24));
}

TEST(Cp437, GlyphsAndLineCharacters) {
  struct Case {
    int ch;
    const char* utf8;
  } cases[] = {
      {0, " "},       {1, "\u263A"},  {3, "\u2665"},  {16, "\u25BA"}, {24, "\u2191"}, {31, "\u25BC"},
      {'A', "A"},     {127, "\u2302"}, {130, "\u00E9"}, {176, "\u2591"}, {177, "\u2592"},
      {179, "\u2502"}, {191, "\u2510"}, {192, "\u2514"}, {196, "\u2500"}, {217, "\u2518"},
      {218, "\u250C"}, {219, "\u2588"}, {220, "\u2584"}, {223, "\u2580"}, {251, "\u221A"},
      {254, "\u25A0"}, {255, "\u00A0"},
  };
  // Codes below 32 and 127 have glyphs of their own on the PC screen; sent as raw bytes they would
  // act as terminal controls.
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(c.ch)), c.utf8) << c.ch;
  // Every character but 0 comes back from its own UTF-8 form.
  for (int ch = 1; ch < 256; ++ch) {
    std::string_view u = Cp437ToUtf8(static_cast<std::uint8_t>(ch));
    KeyDecoder d;
    // Feeds the output table back through the input decoder, so the two directions check each
    // other: 130 becomes C3 A9 and returns as 0x82. Flush is added so that a byte still held would
    // show up in the comparison.
    std::string back = d.Feed(u) + d.Flush();
    if (ch == 27 || ch == 127 || ch < 32) continue;  // control bytes are keys, not glyphs
    EXPECT_EQ(back, std::string(1, static_cast<char>(ch))) << ch;
  }
}

// Starts each test from an 80 by 25 colour screen that has already been drawn and whose output has
// been taken. What a test then finds in the output comes from its own changes; otherwise the first
// full draw would defeat the checks that something was not sent.
class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTestScreenForTests(80, 25, true);
    RefreshScreen(false);  // the first refresh draws everything
    TakeTerminalOutputForTests();
  }
  void TearDown() override { ResetTerminalForTests(); }
  void Put(int x, int y, char ch, std::uint8_t attr) {
    // Positions count from 1 and cells from 0, row by row: (10,3) is cell 2 * 80 + 9 = 169. The
    // width is fixed at the 80 columns set above.
    ScreenCells()[(y - 1) * 80 + (x - 1)] = MakeCell(static_cast<std::uint8_t>(ch), attr);
  }
};

TEST_F(Refresh, SendsOnlyChangedCellsInOneWrite) {
  // SetUp has already written once or more, so the tests compare with this count and not with
  // zero.
  int writes = TerminalWriteCountForTests();
  RefreshScreen(false);
  EXPECT_EQ(TerminalWriteCountForTests(), writes) << "nothing changed, nothing written";
  Put(10, 3, 'A', 7);
  Put(11, 3, 'B', 7);
  // Attribute 0x1F has background 1 in its high half and foreground 15 in its low half, which
  // become the codes 44 and 97. Character C4 is the horizontal line, U+2500.
  Put(40, 20, '\xC4', 0x1F);
  RefreshScreen(false);
  EXPECT_EQ(TerminalWriteCountForTests(), writes + 1);
  std::string out = TakeTerminalOutputForTests();
  // Cell (10,3) is positioned, (11,3) follows without a move; the line
  // character is sent as UTF-8 in white on blue (PC blue is ANSI 4).
  EXPECT_NE(out.find("\x1b[3;10H"), std::string::npos) << out;
  EXPECT_NE(out.find("AB"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[3;11H"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[20;40H\x1b[0;97;44m\u2500"), std::string::npos) << out;
  EXPECT_EQ(out.find(' '), std::string::npos) << "no unchanged blank was sent: " << out;
}

TEST_F(Refresh, ForcedRefreshSendsEveryCell) {
  // No cell has changed since SetUp, so an unforced refresh would send nothing here.
  RefreshScreen(true);
  std::string out = TakeTerminalOutputForTests();
  std::size_t blanks = 0;
  for (char c : out) blanks += c == ' ';
  // The screen is blank, so its 2000 cells go out as spaces; the bound accepts 1999.
  EXPECT_GE(blanks, 80u * 25u - 1);
}

TEST_F(Refresh, MonochromeSendsNoColours) {
  // Setting the screen again replaces the colour screen from SetUp.
  SetTestScreenForTests(80, 25, false);
  Put(1, 1, 'x', 0x70);  // black on grey: reverse
  Put(2, 1, 'y', 0x0F);  // bright white: bold
  RefreshScreen(false);
  std::string out = TakeTerminalOutputForTests();
  // Each attribute starts with the reset code 0, so the reverse video of the x does not carry over
  // to the y beside it.
  EXPECT_NE(out.find("\x1b[0;7mx"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[0;1my"), std::string::npos) << out;
  // Background colours are the codes 40 to 47, which would appear after a semicolon.
  EXPECT_EQ(out.find(";4"), std::string::npos) << out;
}

TEST(Screen, RowsComeFromTheTerminal) {
  SetTestScreenForTests(80, 43);
  EXPECT_EQ(TerminalRows(), 43);
  EXPECT_EQ(ScreenCellCount(), 80u * 43u);
  SetTestScreenForTests(132, 25);
  EXPECT_EQ(TerminalColumns(), 132);
  EXPECT_EQ(TerminalRows(), 25);
  // There is no fixture here to restore the terminal, so the test does it itself.
  ResetTerminalForTests();
}

TEST(ScriptedKeys, EndOfScriptReadsAsEsc) {
  SetTestScreenForTests(80, 25);
  // The length is passed because the script has a NUL inside. An extended key is read as two
  // characters, NUL and then its scan code, here 0x48 for the up arrow.
  SetScriptedKeysForTests(std::string("a\0\x48", 3));
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), '\0');
  EXPECT_EQ(ReadKey(), '\x48');
  EXPECT_EQ(ScriptedKeysLeftForTests(), 0u);
  // The script is used up, but ReadKey now answers Esc at once, so a key still counts as pressed.
  EXPECT_TRUE(KeyPressed()) << "a read would not wait";
  EXPECT_EQ(ReadKey(), '\x1b');
  EXPECT_EQ(ReadKey(), '\x1b');
  // A caller that never stops reading after the end is stopped.
  EXPECT_THROW(
      {
        for (int i = 0; i < 20000; ++i) ReadKey();
      },
      std::runtime_error);
  ResetTerminalForTests();
}

TEST(StartTerminal, RefusesWhatIsNoTerminal) {
  // The test runner's standard input is not a terminal (ctest, CI); when it
  // is, this check has nothing to prove.
  std::string message;
  // A successful start has to be undone before the skip, because GTEST_SKIP returns from the test.
  if (StartTerminal(message)) {
    EndTerminal();
    GTEST_SKIP() << "running on a terminal";
  }
  // A refusal must explain itself in message and leave the terminal inactive.
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(TerminalActive());
}

}  // namespace
}  // namespace veldra::platform
