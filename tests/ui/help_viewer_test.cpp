// Help index, help topics and the text viewer, driven by the scripted
// keyboard; the screen is read back each time the viewer waits for a key.
#include "ui/help_viewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "ui/boxes.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;
using namespace testing::keys;

struct Shot {
  std::vector<std::string> rows;    // rows[y] is screen row y
  std::vector<std::uint8_t> attrs;  // attribute of column 2 of row y
};

std::string Numbered(int n) { return "Line " + PadLeft(std::to_string(n), 3, '0'); }

std::string NumberedFile(int lines, const std::string& end) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += Numbered(i) + " of the file" + end;
  return s;
}

std::string HelpIndex(std::uint16_t version, const std::vector<std::int32_t>& offsets, std::size_t size = 802) {
  HelpHeader h;
  ZeroRecord(h);
  h.version = version;
  for (std::size_t i = 0; i < offsets.size(); ++i) h.offsets[i] = offsets[i];
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes.resize(size, '\0');
  return bytes;
}

class HelpViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetTestScreenForTests(80, 25);
    ResetScreenForTests();
    ReadScreenGeometry();
    ResetHelpViewerForTests();
    oldDir_ = platform::CurrentDir();
    ASSERT_EQ(platform::ChangeDir(dir_.path()), 0);
    SetViewerKeyProbeForTests([this] {
      Shot s;
      s.rows.resize(26);
      s.attrs.resize(26);
      for (int y = 1; y <= 25; ++y) {
        s.rows[y] = ScreenRowText(y);
        s.attrs[y] = AttrAt(2, y);
      }
      shots.push_back(std::move(s));
    });
  }
  void TearDown() override {
    platform::ChangeDir(oldDir_);
    ResetHelpViewerForTests();
    platform::ResetTerminalForTests();
    ResetScreenForTests();
  }
  void View(const std::string& content, const std::string& keys, bool helpMode = false, std::int32_t offset = 0) {
    WriteFile(dir_.file("view.txt"), content);
    TextFile f;
    f.Assign(dir_.file("view.txt"));
    ASSERT_EQ(f.Reset(), 0);
    shots.clear();
    platform::SetScriptedKeysForTests(keys);
    ViewTextFile(f, offset, "Viewer", helpMode);
    f.Close();
  }
  // The number of the line in the first text row of a full-screen window,
  // after checking that the 22 rows hold consecutive lines.
  static int TopLine(const Shot& s) {
    int first = std::atoi(s.rows[2].substr(6, 3).c_str());
    for (int r = 0; r < 22; ++r) {
      const int n = first + r;
      const std::string& row = s.rows[2 + r];
      if (n > 300) {
        EXPECT_EQ(row.substr(1, 78), std::string(78, ' '));
      } else {
        EXPECT_EQ(row.substr(1, 20), PadRight(Numbered(n) + " of the file", 20, ' ')) << "row " << r;
      }
    }
    return first;
  }
  testing::TempDir dir_;
  std::string oldDir_;
  std::vector<Shot> shots;
};

TEST_F(HelpViewerTest, HelpIndexHeader) {
  struct Case {
    std::string bytes;
    HelpIndexResult result;
  } cases[] = {
      {HelpIndex(9, {}, 801), HelpIndexResult::Corrupt},
      {"", HelpIndexResult::Corrupt},
      {HelpIndex(8, {}), HelpIndexResult::WrongVersion},
      {HelpIndex(9, {10, 20}), HelpIndexResult::Ok},
      {HelpIndex(9, {10, 20}, 900), HelpIndexResult::Ok},
  };
  for (const Case& c : cases) {
    HelpHeader h;
    EXPECT_EQ(ParseHelpIndex(c.bytes.data(), c.bytes.size(), h), c.result) << c.bytes.size();
  }
  HelpHeader h;
  std::string bytes = HelpIndex(9, {10, 20, -5});
  bytes.replace(2 + 4 * 199, 4, std::string("\x40\x00\x00\x00", 4));
  ASSERT_EQ(ParseHelpIndex(bytes.data(), bytes.size(), h), HelpIndexResult::Ok);
  EXPECT_EQ(HelpTopicOffset(h, 1), 10);
  EXPECT_EQ(HelpTopicOffset(h, 2), 20);
  EXPECT_EQ(HelpTopicOffset(h, 3), 0);  // a negative offset reads from the start
  EXPECT_EQ(HelpTopicOffset(h, 200), 64);
  EXPECT_EQ(HelpTopicOffset(h, 201), 0);
  EXPECT_EQ(HelpTopicOffset(h, 0), 0);
}

TEST_F(HelpViewerTest, ABadHelpIndexLeavesHelpOffAndF1DoesNothing) {
  struct Case {
    const char* what;
    std::string index;  // empty: no index file
    bool textFile;
    const char* message;  // a word of the box; nullptr: no box
  } cases[] = {
      {"801 bytes", HelpIndex(9, {}, 801), true, "corrupt"},
      {"version 8", HelpIndex(8, {}), true, "incorrect"},
      {"no index", "", true, "found"},
      {"no help text", HelpIndex(9, {}), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RemoveFile(dir_.file("HELP.IDX"));
    platform::RemoveFile(dir_.file("HELP.TXT"));
    if (!c.index.empty()) WriteFile(dir_.file("HELP.IDX"), c.index);
    if (c.textFile) WriteFile(dir_.file("HELP.TXT"), "Topic one\n");
    platform::TakeTerminalOutputForTests();
    platform::SetScriptedKeysForTests(kEnter + "xy");
    OpenHelpFile(dir_.file("HELP.IDX"), "HELP.TXT");
    EXPECT_FALSE(HelpOpen);
    const std::string output = platform::TakeTerminalOutputForTests();
    if (c.message) {
      EXPECT_NE(output.find("HELP.IDX"), std::string::npos);
      EXPECT_NE(output.find(c.message), std::string::npos);
      EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 2u);  // the box took Enter
    } else {
      EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 3u);
    }
    RequestHelp(0);
    ShowHelp(1);
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), c.message ? 2u : 3u);
  }
}

TEST_F(HelpViewerTest, HelpTopicsAndF1) {
  const std::string text = "General help\nmore general\n\fTopic two\n    indented\n    \xB2 shaded\n";
  const std::int32_t topic2 = static_cast<std::int32_t>(text.find("\f"));
  WriteFile(dir_.file("HELP.IDX"), HelpIndex(9, {0, topic2}));
  WriteFile(dir_.file("HELP.TXT"), text);
  OpenHelpFile(dir_.file("HELP.IDX"), "HELP.TXT");
  ASSERT_TRUE(HelpOpen);
  struct Case {
    std::uint8_t topic, current;
    bool viaF1;
    const char* firstLine;
  } cases[] = {
      {2, 0, false, "=============================================================================="},
      {0, 0, false, "General help"},
      {201, 2, false, "General help"},
      {0, 2, false, "=============================================================================="},
      {0, 2, true, "=============================================================================="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.topic) * 10 + c.current);
    CurrentHelpTopic = c.current;
    shots.clear();
    platform::SetScriptedKeysForTests(kEsc);
    if (c.viaF1)
      RequestHelp(0);
    else
      ShowHelp(c.topic);
    ASSERT_EQ(shots.size(), 1u);
    const Shot& s = shots[0];
    // A short topic sits in a centred window: the first text row is y1 + 1.
    int y = 1;
    while (y < 25 && s.rows[y][0] != '\xDA') ++y;
    ASSERT_LT(y, 25);
    EXPECT_NE(s.rows[y].find(" Help "), std::string::npos);
    EXPECT_EQ(TrimCopy(s.rows[y + 1].substr(1, 78)), c.firstLine);
    if (std::string(c.firstLine)[0] == '=') {
      EXPECT_EQ(s.rows[y + 2].substr(1, 9), "indented ");
      EXPECT_EQ(s.rows[y + 3].substr(1, 6), "    \xB2 ");
    }
  }
  EXPECT_EQ(ScreenStackDepth(), 0u);
  CloseHelpFile();
  EXPECT_FALSE(HelpOpen);
}

TEST_F(HelpViewerTest, FileOfFiveLinesIsCentredAndHelpModeMatters) {
  const std::string text = "one\n    four blanks\n\ffeed\n    \xB2 shaded\nfive";
  for (bool help : {false, true}) {
    SCOPED_TRACE(help);
    View(text, kEsc, help);
    ASSERT_EQ(shots.size(), 1u);
    const Shot& s = shots[0];
    EXPECT_EQ(s.rows[8][0], '\xDA');
    EXPECT_EQ(s.rows[14][0], '\xC0');
    EXPECT_EQ(s.rows[9].substr(1, 3), "one");
    EXPECT_EQ(s.rows[10].substr(1, 15), help ? "four blanks    " : "    four blanks");
    EXPECT_EQ(s.rows[11].substr(1, 78), std::string(78, '='));
    EXPECT_EQ(s.rows[12].substr(1, 6), "    \xB2 ");
    EXPECT_EQ(s.rows[13].substr(1, 4), "five");
    EXPECT_EQ(s.rows[25].substr(0, 42), "F-find F3-again P-print document Esc-exit ");
  }
  // Nothing from the offset on: a box, and no viewer.
  View(text, kEnter, false, 1000);
  EXPECT_TRUE(shots.empty());
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
}

// Paging through 300 lines with five pages (110 lines) held at a time, for
// each kind of line end.
TEST_F(HelpViewerTest, PagingAcrossBlocks) {
  struct Step {
    std::string key;
    int top;  // the line in the first row after it
  } steps[] = {
      {kPgDn, 23}, {kPgDn, 45}, {kPgDn, 67}, {kPgDn, 89},
      {kPgDn, 111},  // the next block
      {kDown, 112}, {kUp, 111},
      {kUp, 110},    // back over the block's start
      {kPgUp, 88}, {kPgUp, 66},  // a backward reload
      {kUp, 65}, {kHome, 1}, {kUp, 1},
      {kEnd, 279}, {kDown, 279}, {kPgDn, 279}, {" ", 279},
      {kPgUp, 257}, {kHome, 1}, {kEnter, 23}, {" ", 45},
      {kDown + kDown + kDown + kDown + kDown, 50},
      {kPgDn, 72}, {kPgDn, 94},  // the window passes the block's end
      {kPgDn, 116}, {kPgUp, 94}, {kPgUp, 72},
      {"x", 72},  // other keys do nothing
  };
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(std::string("line end ") + (end[0] == '\n' ? "LF" : end[1] ? "CRLF" : "CR"));
    std::string keys;
    for (const Step& s : steps) keys += s.key;
    View(NumberedFile(300, end), keys);
    ASSERT_GE(shots.size(), 1u);
    EXPECT_EQ(TopLine(shots[0]), 1);
    std::size_t shot = 1;
    for (const Step& s : steps) {
      // Keys that are more than one key leave a shot per key.
      std::size_t keysIn = 0;
      for (std::size_t i = 0; i < s.key.size(); ++i, ++keysIn)
        if (s.key[i] == '\0') ++i;
      shot += keysIn;
      ASSERT_LE(shot, shots.size());
      EXPECT_EQ(TopLine(shots[shot - 1]), s.top) << "after step to " << s.top;
    }
  }
}

TEST_F(HelpViewerTest, SearchFindsInTheNextBlockAndEscStopsALongSearch) {
  // "LINE 115" is the fifth line of the second block: shown from the
  // block's first line with the hit highlighted. F3 then scans the rest of
  // the file, and the end of the script (Esc) stops it quietly.
  View(NumberedFile(300, "\n"), "F" + std::string("line 115") + kEnter + kF3);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(TopLine(shots[1]), 111);
  EXPECT_EQ(shots[1].attrs[6], ViewerFoundColour);
  EXPECT_EQ(shots[1].attrs[5], ViewerTextColour);
  EXPECT_EQ(shots[1].rows[25].substr(0, 6), "F-find");
  EXPECT_EQ(TopLine(shots[2]), 111);
  EXPECT_EQ(shots[2].attrs[6], ViewerTextColour);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
}

TEST_F(HelpViewerTest, SearchInTheBlockAgainAndNotFound) {
  const std::string text = NumberedFile(60, "\n");
  // F3 before any search does nothing; "LINE 04" finds 40 (moved to the middle),
  // F3 finds 41 to 49 in the window; F then Esc keeps the text; then a miss.
  std::string keys = kF3 + "f" + "Line 04" + kEnter + kF3 + "F" + kEsc + kF3 + "F" + "nothing" + kEnter + kEnter;
  View(text, keys);
  ASSERT_EQ(shots.size(), 7u);
  EXPECT_EQ(TopLine(shots[1]), 1);
  const int top = TopLine(shots[2]);
  EXPECT_EQ(top, 40 - 11);
  EXPECT_EQ(shots[2].attrs[2 + 40 - top], ViewerFoundColour);
  EXPECT_EQ(shots[3].attrs[2 + 41 - top], ViewerFoundColour);
  EXPECT_EQ(shots[3].attrs[2 + 40 - top], ViewerTextColour);
  EXPECT_EQ(TopLine(shots[5]), top);
  EXPECT_EQ(shots[5].attrs[2 + 42 - top], ViewerFoundColour);
  // The miss: a box took the Enter, the hit is gone and the block is the same.
  EXPECT_EQ(TopLine(shots[6]), top);
  for (int y = 2; y <= 23; ++y) EXPECT_EQ(shots[6].attrs[y], ViewerTextColour);
}

TEST_F(HelpViewerTest, PrintWritesLpt1InTheCurrentDirectory) {
  const std::string text = "first\r\nsecond " + std::string(300, 'L') + "\nthird";
  View(text, "p");
  EXPECT_EQ(ReadFile(dir_.file("LPT1")), "first\nsecond " + std::string(300, 'L') + "\nthird\n");
  // An existing LPT1 is added to, never emptied.
  View("again\n", "P");
  EXPECT_EQ(ReadFile(dir_.file("LPT1")), "first\nsecond " + std::string(300, 'L') + "\nthird\nagain\n");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[1].rows[11].substr(1, 5), "again");
}

TEST_F(HelpViewerTest, ConfirmToggleAndColours) {
  EXPECT_TRUE(ConfirmToggle(5, 3, 30, "Yes", 6));
  EXPECT_EQ(ScreenRowText(3, 5, 11), "Yes    ");
  WriteColoredAt(1, 4, 7, std::string(30, 'x'));
  EXPECT_TRUE(ConfirmToggle(2, 4, 7, "", 3));
  EXPECT_EQ(ScreenRowText(4, 1, 20), "x" + std::string(17, ' ') + "xx");
  SetViewerColours(1, 2, 3, 4);
  EXPECT_EQ(ViewerFrameColour, 1);
  EXPECT_EQ(ViewerTitleColour, 2);
  EXPECT_EQ(ViewerTextColour, 3);
  EXPECT_EQ(ViewerFoundColour, 4);
}

}  // namespace
}  // namespace veldra
