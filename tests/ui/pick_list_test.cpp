// The pick list driven by the scripted keyboard: the screen is read back at
// every key the list waits for.
#include "ui/pick_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using namespace testing::keys;

// What the screen showed when the list waited for a key.
struct Shot {
  std::uint16_t top = 0, row = 0;
  std::vector<std::string> rows;  // rows[y] is screen row y
  std::vector<std::uint8_t> attrs;  // attribute of the first text column of row y
};

class ProbeList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override {
    ViewMgrOBJ::ShowLine(row, top, current, key);
    if (!current) return;
    Shot s;
    s.top = top;
    s.row = row;
    s.rows.resize(ScreenRows + 1);
    s.attrs.resize(ScreenRows + 1);
    for (int y = 1; y <= ScreenRows; ++y) {
      s.rows[y] = ScreenRowText(y);
      s.attrs[y] = AttrAt(x1 + 2, y);
    }
    shots.push_back(std::move(s));
  }
  std::vector<Shot> shots;
};

std::string Numbered(int n) { return "Line " + PadLeft(std::to_string(n), 3, '0'); }

class PickListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetTestScreenForTests(80, 25);
    ResetScreenForTests();
    ReadScreenGeometry();
    ResetBoxesForTests();
    TempDirectory = dir_.path();
  }
  void TearDown() override {
    CloseWorkFile(work_);
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetBoxesForTests();
  }
  void Fill(ProbeList& list, int lines, bool fileMode) {
    if (fileMode) {
      ASSERT_TRUE(CreateWorkFile(work_));
      list.Init(&work_, "Lines", 10);
    } else {
      list.Init(nullptr, "Lines", 10);
      list.MaxLines = 256;
    }
    for (int i = 1; i <= lines; ++i) list.AddLine(Numbered(i));
  }
  std::uint16_t RunWith(ProbeList& list, const std::string& keys, std::uint16_t start = 1) {
    platform::SetScriptedKeysForTests(keys);
    std::uint16_t line = start;
    list.Run(line);
    return line;
  }
  // Every window row shows the line of its number, and the bar is on the
  // cursor line.
  static void ExpectWindow(const ProbeList& list, const Shot& s, int count, const std::string& where) {
    SCOPED_TRACE(where);
    for (int r = 1; r <= list.Height; ++r) {
      const int n = s.top + r - 1;
      const std::string& text = s.rows[list.y1 + list.FirstRow + r];
      if (n > count) {
        EXPECT_EQ(text.find("Line"), std::string::npos) << "row " << r;
        continue;
      }
      EXPECT_NE(text.find(PadLeftSpaces(std::to_string(n), 5) + " " + Numbered(n)), std::string::npos)
          << "row " << r << ": " << text;
      const std::uint8_t attr = s.attrs[list.y1 + list.FirstRow + r];
      EXPECT_EQ(attr, r == s.row ? ListBarColour : FieldColour) << "row " << r;
    }
  }
  testing::TempDir dir_;
  WorkFile work_;
};

TEST_F(PickListTest, LayoutOnA25RowScreen) {
  struct Case {
    int lines;
    int y1, y2, height;
  } cases[] = {{3, 10, 16, 3}, {19, 2, 24, 19}, {20, 1, 24, 20}, {40, 1, 24, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ProbeList list;
    Fill(list, c.lines, false);
    EXPECT_EQ(RunWith(list, kEsc, 2), 2);
    EXPECT_EQ(list.y1, c.y1);
    EXPECT_EQ(list.y2, c.y2);
    EXPECT_EQ(list.Height, c.height);
    // Width 10 + 7 for the numbers: x1 = (77 - 17) div 2 + 1.
    EXPECT_EQ(list.x1, 31);
    EXPECT_EQ(list.x2, 51);
    EXPECT_EQ(list.WidestLabel, 10);  // the number columns only while running
    ASSERT_EQ(list.shots.size(), 1u);
    const Shot& s = list.shots[0];
    EXPECT_EQ(s.rows[c.y1][30], '\xDA');
    EXPECT_EQ(s.rows[c.y2][50], '\xD9');
    EXPECT_EQ(s.rows[c.y1 + 2].substr(31, 19), std::string(19, '\xC4'));
    EXPECT_EQ(s.rows[25].substr(0, 11), "F4-find \x18\x19 ");
    ExpectWindow(list, s, c.lines, "start");
    // The screen under the list is back.
    EXPECT_EQ(ScreenRowText(c.y1), std::string(80, ' '));
  }
}

TEST_F(PickListTest, StartLineEscAndResults) {
  struct Case {
    const char* what;
    std::uint16_t start;
    std::string keys;
    bool escZero;
    std::uint16_t result;
    std::uint16_t firstRow;
  } cases[] = {
      {"start 0 is line 1; Esc gives 0 back", 0, kEsc, false, 0, 1},
      {"start past the end is the last line", 300, kEsc, false, 300, 30},
      {"Enter picks the clamped start", 300, kEnter, false, 30, 30},
      {"Enter after moves", 1, kDown + kDown + kEnter, false, 3, 1},
      {"Esc gives 0 when asked", 5, kDown + kEsc, true, 0, 5},
      {"F9 gives 0 when asked", 5, kF9, true, 0, 5},
      {"F10 gives 0 when asked", 5, kF10, true, 0, 5},
      {"F10 gives the start line", 5, kDown + kF10, false, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeList list;
    Fill(list, 30, false);
    list.EscReturnsZero = c.escZero;
    EXPECT_EQ(RunWith(list, c.keys, c.start), c.result);
    ASSERT_FALSE(list.shots.empty());
    EXPECT_EQ(list.shots[0].top + list.shots[0].row - 1, c.firstRow);
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  }
}

TEST_F(PickListTest, WorkFileListShowsTheRightLineAfterEveryMove) {
  ProbeList list;
  Fill(list, 250, true);
  EXPECT_EQ(list.Count, 0);  // taken from the file when the list runs
  const std::vector<std::pair<std::string, std::string>> moves = {
      {"down past the window", std::string() + [] {
         std::string k;
         for (int i = 0; i < 25; ++i) k += kDown;
         return k;
       }()},
      {"page down", kPgDn + kPgDn + kPgDn + kPgDn + kPgDn},
      {"end", kEnd},
      {"ctrl-page down", kCtrlPgDn + kCtrlPgDn},
      {"up past the window", [] {
         std::string k;
         for (int i = 0; i < 30; ++i) k += kUp;
         return k;
       }()},
      {"page up", kPgUp + kPgUp + kPgUp + kPgUp + kPgUp + kPgUp + kPgUp + kPgUp},
      {"page down again", kPgDn + kPgDn + kPgDn + kPgDn + kPgDn + kPgDn + kPgDn + kPgDn},
      {"ctrl-page up", kCtrlPgUp},
      {"page down to the end", [] {
         std::string k;
         for (int i = 0; i < 14; ++i) k += kPgDn;
         return k;
       }()},
      {"home", kHome},
      {"search", "137" + kEnter},
      {"search wrapping", "100" + kEnter},
  };
  std::string keys;
  for (const auto& m : moves) keys += m.second;
  EXPECT_EQ(RunWith(list, keys + kEnter), 100);
  EXPECT_EQ(list.Count, 250);
  EXPECT_EQ(list.Height, 20);
  ASSERT_FALSE(list.shots.empty());
  int shot = 0;
  for (const Shot& s : list.shots) ExpectWindow(list, s, 250, "key " + std::to_string(shot++));
  // Spot checks of where the moves ended.
  auto cursor = [&](std::size_t i) { return list.shots[i].top + list.shots[i].row - 1; };
  EXPECT_EQ(cursor(25), 26);          // 25 downs
  EXPECT_EQ(list.shots[25].top, 7);
  EXPECT_EQ(cursor(30), 126);         // five pages on
  EXPECT_EQ(cursor(31), 126 - 0);     // End: last window row
  EXPECT_EQ(list.shots[32].top, 231);  // ctrl-page down: the last page
  EXPECT_EQ(cursor(33), 250);          // again: the last line
  const std::size_t searched = list.shots.size() - 1;
  EXPECT_EQ(cursor(searched - 1), 137);
  EXPECT_EQ(cursor(searched), 100);    // no line after 137 holds "100": wrapped
}

TEST_F(PickListTest, PageMovesAtTheEdgesAndBrowseMode) {
  struct Case {
    const char* what;
    bool browse;
    std::uint16_t start;
    std::string keys;
    std::vector<std::pair<int, int>> seen;  // top and row at each key read
    std::uint16_t result;
  } cases[] = {
      {"page keys at the edges", false, 5, kCtrlPgDn + kCtrlPgDn + kPgUp + kPgUp + kEnter,
       {{1, 5}, {11, 5}, {11, 20}, {1, 20}, {1, 1}}, 1},
      {"browse: arrows scroll, typing does not search", true, 1,
       kDown + kDown + kDown + kPgDn + "x" + kUp + kEnd + kEnter,
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {11, 1}, {11, 1}, {10, 1}, {10, 1}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeList list;
    Fill(list, 30, false);
    list.BrowseOnly = c.browse;
    EXPECT_EQ(RunWith(list, c.keys, c.start), c.result);
    std::vector<std::pair<int, int>> seen;
    for (const Shot& s : list.shots) {
      seen.emplace_back(s.top, s.row);
      // Browsing shows no bar.
      if (c.browse) {
        EXPECT_EQ(s.attrs[list.y1 + list.FirstRow + s.row], FieldColour);
      }
    }
    EXPECT_EQ(seen, c.seen);
  }
}

TEST_F(PickListTest, TypeToSearchWrapsAndAMissMovesNothing) {
  ProbeList list;
  list.Init(nullptr, "Names", 10);
  list.MaxLines = 256;
  for (const char* s : {"alpha", "Xenon", "beta", "gamma", "  xylophone", "delta"}) list.AddLine(s);
  // x finds line 2; again from there line 5 (leading blanks ignored); again wraps to 2;
  // "zz" finds nothing and shows nothing.
  EXPECT_EQ(RunWith(list, "x" + kEnter + "x" + kEnter + "x" + kEnter + "zz" + kEnter + kEnter), 2);
  ASSERT_EQ(list.shots.size(), 5u);
  EXPECT_EQ(list.shots[1].row, 2);
  EXPECT_EQ(list.shots[2].row, 5);
  EXPECT_EQ(list.shots[3].row, 2);
  EXPECT_EQ(list.shots[4].row, 2);
  EXPECT_EQ(list.shots[4].rows[25].substr(0, 11), "F4-find \x18\x19 ");
  // A line feed ends the text as a prefix search: "ga" starts "gamma" only.
  list.shots.clear();
  EXPECT_EQ(RunWith(list, "a" + std::string("\n") + kEnter), 1);  // from 1 the next start is none: wraps to 1
  EXPECT_EQ(RunWith(list, "G" + std::string("a\n") + kEnter), 4);
  // F4 opens the same prompt with an empty text; Esc there gives up.
  list.shots.clear();
  EXPECT_EQ(RunWith(list, kF4 + "DEL" + kEnter + kEnter), 6);
  EXPECT_EQ(RunWith(list, "b" + kEsc + kEnter), 1);
}

// Takes the bottom row as the search shows it while it tests the lines.
class PromptList : public ProbeList {
 public:
  bool MatchLine(std::uint16_t slot, std::string_view text, bool prefix) override {
    if (prompt.empty()) prompt = ScreenRowText(ScreenRows);
    return ViewMgrOBJ::MatchLine(slot, text, prefix);
  }
  std::string prompt;
};

TEST_F(PickListTest, SearchTextIsTypedRightAfterThePrompt) {
  PromptList list;
  list.Init(nullptr, "Names", 10);
  list.MaxLines = 256;
  for (const char* s : {"alpha", "beta"}) list.AddLine(s);
  EXPECT_EQ(RunWith(list, "b" + kEnter + kEnter), 2);
  EXPECT_EQ(list.prompt.substr(0, 31), "Enter string to search for : b ");
}

// Marks lines on Space; Ins adds and Del removes through the base's store.
class MarkingList : public ProbeList {
 public:
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override {
    keys.push_back(key);
    if (key == ' ') {
      marked.push_back(top + row - 1);
      return;  // not 255: the cursor advances
    }
    if (ExtendedKey && static_cast<std::uint8_t>(key) == scan::Ins) {
      InsertLine(row, top, "new line");
      return;
    }
    if (ExtendedKey && static_cast<std::uint8_t>(key) == scan::Del) {
      DeleteLine(row, top);
      return;
    }
    key = static_cast<char>(255);
  }
  bool HasLines() override {
    LayoutCount = Count;
    return true;
  }
  std::vector<int> marked;
  std::vector<char> keys;
};

TEST_F(PickListTest, SpaceMarksAndAdvancesInTheDirectionOfTheLastMove) {
  MarkingList list;
  list.Init(nullptr, "Marks", 10);
  list.MaxLines = 256;
  for (int i = 1; i <= 10; ++i) list.AddLine(Numbered(i));
  EXPECT_EQ(RunWith(list, "  " + kDown + kUp + "  " + kEnter, 1), 1);
  EXPECT_EQ(list.marked, (std::vector<int>{1, 2, 3, 2}));
}

// Space chooses, as in the single-choice lists of the setup screens.
class ChoosingList : public ProbeList {
 public:
  void KeyAction(std::uint16_t&, std::uint16_t&, char& key) override {
    key = key == ' ' ? key::Enter : static_cast<char>(255);
  }
};

TEST_F(PickListTest, AKeyTheHookTurnsIntoEnterPicksTheCursorLine) {
  for (bool fileMode : {false, true}) {
    SCOPED_TRACE(fileMode ? "work file" : "memory");
    CloseWorkFile(work_);
    ChoosingList list;
    Fill(list, 120, fileMode);
    const std::uint16_t picked = RunWith(list, kPgDn + kDown + " ", 1);
    EXPECT_EQ(picked, 2 + list.Height);
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
    EXPECT_EQ(RunWith(list, kDown + " " + kEsc, 4), 5) << "nothing is read after the choice";
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 1u);
  }
}

TEST_F(PickListTest, AnEmptyListThatAnswersTrueOpensAndInsReachesTheHook) {
  MarkingList list;
  list.Init(nullptr, "Empty", 20);
  list.MaxLines = 256;
  list.Header = "Column header";
  // Enter on an empty list does not pick; Ins adds the first line.
  EXPECT_EQ(RunWith(list, kEnter + kIns + kIns + kEnter), 2);
  ASSERT_GE(list.shots.size(), 3u);
  const Shot& first = list.shots[0];
  EXPECT_EQ(list.shots[0].rows[12].substr(list.x1, 13), "Column header");
  EXPECT_EQ(first.rows[14].find("Line"), std::string::npos);
  EXPECT_EQ(list.Count, 2);
  EXPECT_EQ(list.LineText(1), "new line");
  EXPECT_EQ(list.keys.size(), 3u);  // Enter, Ins, Ins
  // The box grew with its lines.
  EXPECT_EQ(list.Height, 2);
}

TEST_F(PickListTest, InsertAndDeleteInBothModes) {
  for (bool fileMode : {false, true}) {
    SCOPED_TRACE(fileMode ? "work file" : "memory");
    CloseWorkFile(work_);
    MarkingList list;
    if (fileMode) {
      ASSERT_TRUE(CreateWorkFile(work_));
      list.Init(&work_, "Edit", 10);
    } else {
      list.Init(nullptr, "Edit", 10);
      list.MaxLines = 256;
    }
    for (int i = 1; i <= 300; ++i) {
      if (!fileMode && i > 256) break;
      list.AddLine(Numbered(i));
    }
    const int count = fileMode ? 300 : 256;
    // Line 3 is deleted, a line goes in after line 4 (old 5), then End of list.
    EXPECT_EQ(RunWith(list, kDown + kDown + kDel + kDown + kIns + kEnter, 1), 5);
    EXPECT_EQ(list.Count, count);
    std::vector<std::string> expect = {Numbered(1), Numbered(2), Numbered(4), Numbered(5), "new line", Numbered(6)};
    for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(list.LineText(static_cast<int>(i) + 1), expect[i]);
    EXPECT_EQ(list.LineText(count), Numbered(count));
    if (fileMode) {
      std::uint64_t size = 0;
      ASSERT_EQ(work_.file.Size(size), 0);
      EXPECT_EQ(size, 300u * 81u);
      // The work file is ours alone.
      auto perms = std::filesystem::status(work_.name).permissions();
      EXPECT_EQ(perms & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
}

TEST_F(PickListTest, LongLinesAndWideHeaders) {
  ProbeList list;
  list.Init(nullptr, "Wide", 10);
  list.MaxLines = 256;
  list.AddLine(std::string(100, 'w'));
  EXPECT_EQ(list.LineText(1).size(), 80u);
  EXPECT_EQ(list.WidestLabel, 76);
  // With the numbers the width would pass the screen: the box stays on it.
  RunWith(list, kEsc);
  EXPECT_EQ(list.x1, 1);
  EXPECT_EQ(list.x2, 80);
  const int row = list.y1 + 3;
  EXPECT_EQ(list.shots[0].rows[row].substr(1, 8), "     1 w");
  EXPECT_EQ(list.shots[0].rows[row].substr(8, 71), std::string(71, 'w'));
  EXPECT_EQ(list.shots[0].rows[row][79], '\xB3');
  ProbeList header;
  header.Init(nullptr, "Header", 5);
  header.MaxLines = 256;
  header.NoNumbers = true;
  header.Header = std::string(79, 'h');
  header.AddLine("a");
  RunWith(header, kEsc);
  EXPECT_EQ(header.x1, 1);
  EXPECT_EQ(header.x2, 80);
  EXPECT_EQ(header.shots[0].rows[header.y1 + 1].substr(1, 78), std::string(78, 'h'));
}

TEST_F(PickListTest, EmptyListsAndAMissingWorkFile) {
  ProbeList empty;
  empty.Init(nullptr, "None", 10);
  empty.MaxLines = 256;
  // The message box takes the Enter; the start line stays.
  EXPECT_EQ(RunWith(empty, kEnter + kDown, 7), 7);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 2u);
  EXPECT_TRUE(empty.shots.empty());
  // Unchanged blanks between the words are not sent again: look for one word.
  EXPECT_NE(platform::TakeTerminalOutputForTests().find("entries"), std::string::npos);

  platform::TakeTerminalOutputForTests();
  ProbeList noFile;
  noFile.Init(nullptr, "No file", 10);  // file mode without a work file
  noFile.AddLine("lost");
  EXPECT_EQ(RunWith(noFile, kEnter + kDown, 3), 3);
  EXPECT_TRUE(noFile.shots.empty());
  EXPECT_NE(platform::TakeTerminalOutputForTests().find("display"), std::string::npos);
  EXPECT_EQ(ScreenStackDepth(), 0u);
}

}  // namespace
}  // namespace veldra
