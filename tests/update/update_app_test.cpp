// The utility's flow with a scripted keyboard on a headless screen.
#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "foundation/vdtypes.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "tests/support/tempdir.h"
#include "ui/boxes.h"
#include "ui/screen.h"
#include "update/conversions.h"
#include "update/update_app.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

const std::string kEsc = "\x1b";
// The length is given because the first character is a zero byte, at which a plain literal would
// end.
const std::string kF1("\0\x3B", 2);  // the kit's help key: here it photographs the screen
const std::string kDown("\0\x50", 2);

// The screen as it was each time F1 was pressed.
struct Shot {
  std::vector<std::string> rows;  // rows[y - 1]
  // One attribute for each cell, found at attrs[y - 1][x - 1].
  std::vector<std::vector<std::uint8_t>> attrs;
  bool Has(const std::string& text) const {
    for (const auto& r : rows)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const auto& r : rows) s += r + "\n";
    return s;
  }
  // The rows inside the topmost box frame (single-line frame), without the
  // blank first row and the button rows at the bottom; trailing blanks cut,
  // leading ones too when the lines are centred, else the common indent.
  std::vector<std::string> BoxLines(bool centred = true) const {
    // 0xDA is the corner of a single-line frame; the title box starts with 0xD5 and is passed
    // over. The search goes from the top row down, so with the menu on the screen as well, the
    // frame that begins higher is the one read.
    std::vector<std::string> inner;
    for (std::size_t y = 0; y < rows.size(); ++y) {
      std::size_t x = rows[y].find('\xDA');
      if (x == std::string::npos) continue;
      std::size_t x2 = rows[y].find('\xBF', x);
      for (std::size_t z = y + 1; z < rows.size() && rows[z][x] != '\xC0'; ++z)
        inner.push_back(rows[z].substr(x + 1, x2 - x - 1));
      break;
    }
    // The rows cut off below number four, one at the top and three at the bottom, so fewer cannot
    // be a box. A box with two lines of text has six inner rows, and those two remain.
    if (inner.size() < 4) return {};
    inner.erase(inner.begin());
    inner.resize(inner.size() - 3);  // blank row, buttons, their shadow
    std::size_t indent = std::string::npos;
    for (auto& l : inner) {
      // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the row becomes empty.
      // Empty rows take no part in the common indent.
      l.erase(l.find_last_not_of(' ') + 1);
      if (!l.empty()) indent = std::min(indent, l.find_first_not_of(' '));
    }
    for (auto& l : inner)
      if (!l.empty()) l.erase(0, centred ? l.find_first_not_of(' ') : indent);
    return inner;
  }
};
// Global because the hook hands TakeShot nothing but a byte. SetUp empties it, so an index counts
// from the last SetUp.
std::vector<Shot> g_shots;
void TakeShot(std::uint8_t) {
  Shot s;
  for (int y = 1; y <= ScreenRows; ++y) {
    s.rows.push_back(ScreenRowText(y));
    std::vector<std::uint8_t> a;
    for (int x = 1; x <= ScreenCols; ++x) a.push_back(AttrAt(x, y));
    s.attrs.push_back(a);
  }
  g_shots.push_back(s);
}

// Another program holding a data file, for the share violations.
platform::File g_otherProgram;

class UpdateApp : public ::testing::Test {
 protected:
  // Tests also call this themselves to start afresh between runs, so it has to clear what a run
  // leaves in the globals. The environment is reset in TearDown instead; a test that depends on
  // VELDRA sets it after calling this.
  void SetUp() override {
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetBoxesForTests();
    ResetConversionsForTests();
    TerminalOutputMode = false;
    ForceMode = false;
    g_shots.clear();
    ShowHelpHook = TakeShot;
  }
  void TearDown() override {
    platform::ResetEnvForTests();
    ResetConversionsForTests();
    ShowHelpHook = nullptr;
    TerminalOutputMode = false;
  }
  std::string Screen() {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += ScreenRowText(y) + "\n";
    return s;
  }
  TempDir dir;
};

// Only the exact word /FORCE switches force mode on, while -sfi works in each of the three
// spellings tried. Both flags are globals that outlive a run, so SetUp is called before each case.
TEST_F(UpdateApp, Switches) {
  struct Case {
    std::vector<std::string> args;
    bool force;
    bool terminalMode;
  } cases[] = {
      {{"/FORCE", "/data/old"}, true, false},
      {{"/force"}, false, false},
      {{"/FORCEX"}, false, false},
      {{"-sfi"}, false, true},
      {{"-Sfi"}, false, true},
      {{"-SFI"}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    SetUp();
    platform::SetScriptedKeysForTests(kEsc);  // the question answered with Esc
    RunUpdateUtility(c.args);
    EXPECT_EQ(ForceMode, c.force) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(TerminalOutputMode, c.terminalMode) << (c.args.empty() ? "" : c.args[0]);
  }
}

// The argument after /FORCE is used as it stands, with no separator added. A path from VELDRA gets
// a slash at its end. Without the variable DataDir is empty, so the file names are relative to the
// current directory.
TEST_F(UpdateApp, DataDirectory) {
  platform::SetScriptedKeysForTests(kEsc);
  RunUpdateUtility({"/FORCE", "/data/old"});
  EXPECT_EQ(DataDir, "/data/old");  // a prefix: /data/oldMGICFILE.VDR
  SetUp();
  platform::SetEnvForTests("VELDRA", "/srv/veldra");
  platform::SetScriptedKeysForTests(kEsc);
  RunUpdateUtility({});
  EXPECT_EQ(DataDir, "/srv/veldra/");
  SetUp();
  platform::SetEnvForTests("VELDRA", std::nullopt);
  platform::SetScriptedKeysForTests(kEsc);
  RunUpdateUtility({});
  EXPECT_EQ(DataDir, "");
}

TEST_F(UpdateApp, TitleScreenAndQuestion) {
  // With no key scripted the first read gives Esc, which declines the question.
  platform::SetScriptedKeysForTests("");
  RunUpdateUtility({});
  // The lower window is cleared at the end; the title box stays.
  EXPECT_NE(ScreenRowText(2).find(" UPDATE VELDRA version 4.33 to version 6.01"), std::string::npos);
  // 213 is 0xD5, the corner of the title's double-line frame. The cast matters where char is
  // signed.
  EXPECT_EQ(static_cast<unsigned char>(ScreenRowText(1)[0]), 213);
  EXPECT_EQ(ScreenRowText(10).find_first_not_of(' '), std::string::npos);
}

TEST_F(UpdateApp, ForceRunConvertsAllFilesInOrderAndAsksForTheSteps) {
  for (const char* name : {"hatch.vdr", "MGICFILE.VDR", "fareas.vdr", "grpfile.vdr", "nodefile.vdr"})
    WriteFile(dir.file(name), "");  // present, nothing to convert
  // Replaces the empty file from the loop with one old record, the one file in this run that needs
  // converting.
  WriteFile(dir.file("hatch.vdr"), std::string(214, '\0'));
  // Yes; hatch converted (Ok); four "already updated" boxes (Continue).
  platform::SetScriptedKeysForTests("y\r\r\r\r\r\r");
  RunUpdateUtility({"/FORCE", dir.dir()});
  EXPECT_TRUE(ConversionDone);
  EXPECT_TRUE(Exists(dir.file("hatch.bak")));
  // Seven keys were scripted: the answer, five boxes and the closing steps. None left means that
  // the closing steps did appear.
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
}

TEST_F(UpdateApp, NothingConvertedShowsNoClosingSteps) {
  platform::SetEnvForTests("VELDRA", dir.path());
  // Yes, then item 2 (hatch, not found: Continue), then Esc.
  platform::SetScriptedKeysForTests(std::string("y") + std::string("\0\x50", 2) + "\r" + "\r" + kEsc);
  RunUpdateUtility({});
  EXPECT_FALSE(ConversionDone);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
}


TEST_F(UpdateApp, BoxTextsAndTheKeysThatCloseThem) {
  using Lines = std::vector<std::string>;
  // Where a box is tried with two keys, one closes it and the other does not, even if it closes a
  // different box: C closes the not-found box but not the corrupt one. Only the finish box is read
  // with its common indent, which keeps the two blanks before its steps.
  struct Case {
    const char* what;
    std::function<void()> show;
    Lines lines;
    std::string key;
    bool closes;
    bool centred = true;
  } cases[] = {
      {"corrupt", [] { ShowCorruptBox("MGICFILE.VDR"); }, {"/data/oldMGICFILE.VDR", "is corrupt"}, "A", true},
      {"corrupt", [] { ShowCorruptBox("MGICFILE.VDR"); }, {"/data/oldMGICFILE.VDR", "is corrupt"}, "C", false},
      {"too many", [] { ShowTooManyBackupsBox("HATCH.VDR"); }, {"Too many backup files for", "/data/oldHATCH.VDR"},
       "\r", true},
      {"too many", [] { ShowTooManyBackupsBox("HATCH.VDR"); }, {"Too many backup files for", "/data/oldHATCH.VDR"},
       "Y", false},
      {"updated", [] { ShowAlreadyUpdatedBox("fareas.vdr"); },
       {"/data/oldfareas.vdr", "", "has already been updated or does not need to be updated."}, "c", true},
      {"updated", [] { ShowAlreadyUpdatedBox("fareas.vdr"); },
       {"/data/oldfareas.vdr", "", "has already been updated or does not need to be updated."}, "A", false},
      {"not found", [] { ShowNotFoundBox("grpfile.vdr"); }, {"/data/oldgrpfile.vdr", "not found"}, "C", true},
      {"not found", [] { ShowNotFoundBox("grpfile.vdr"); }, {"/data/oldgrpfile.vdr", "not found"}, "N", false},
      {"share", [] { ShowShareViolationBox("nodefile.vdr"); }, {"/data/oldnodefile.vdr", "share violation"}, kEsc,
       true},
      {"share", [] { ShowShareViolationBox("nodefile.vdr"); }, {"/data/oldnodefile.vdr", "share violation"}, "C",
       false},
      {"completed", [] { ShowCompletedBox("", true); },
       {"Update procedure completed", "", "Please run VSETUP Index to complete", "update procedure"}, "O", true},
      {"completed", [] { ShowCompletedBox("", false); }, {"Update procedure completed"}, "\r", true},
      {"completed", [] { ShowCompletedBox("3 records", false); }, {"Update procedure completed", "", "3 records"},
       "C", false},
      {"completed", [] { ShowCompletedBox("3 records", true); },
       {"Update procedure completed", "", "3 records", "", "Please run VSETUP Index to complete", "update procedure"},
       "\r", true},
      {"finish", [] { ShowFinishSteps(); },
       {"Please finish the updating procedure with the following steps", "", "  Run KESTRIX", "  Run VSETUP Index"},
       "o", true, false},
      {"question", [] { AskAndConvert(); },
       {"Welcome to the VELDRA update utility", "", "Do you want to update the VELDRA version 4.33/5.x/6.x",
        "configuration files to version 6.01 format ?"},
       "n", true},
      {"question", [] { AskAndConvert(); },
       {"Welcome to the VELDRA update utility", "", "Do you want to update the VELDRA version 4.33/5.x/6.x",
        "configuration files to version 6.01 format ?"},
       "C", false},
  };
  for (const auto& c : cases) {
    SetUp();
    DataDir = "/data/old";
    // The key, then one that stays unread when the key closed the box (an
    // unread script ends in Esc, which closes every box).
    platform::SetScriptedKeysForTests(kF1 + c.key + "Z");
    c.show();
    ASSERT_EQ(g_shots.size(), 1u) << c.what;
    EXPECT_EQ(g_shots[0].BoxLines(c.centred), c.lines) << c.what << "\n" << g_shots[0].All();
    // When the key closes the box, Z is still in the script and one key is left. When it does not,
    // the box reads on through Z and none is left.
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), c.closes ? 1u : 0u) << c.what << " key " << c.key;
    EXPECT_FALSE(ConversionDone);
  }
}

TEST_F(UpdateApp, QuestionAnswers) {
  struct Case {
    std::string keys;
    bool goesOn;
  } cases[] = {{"Y", true}, {"y", true}, {"\r", true}, {"N", false}, {"n", false}, {kEsc, false},
               {"x\r", true}};
  for (const auto& c : cases) {
    SetUp();
    ForceMode = true;
    DataDir = dir.dir();  // nothing there: five "not found" boxes when it goes on
    // Each box takes one pair of F1 and Enter, so the number of shots is the number of boxes.
    // After a refusal AskAndConvert returns with the pairs unread, and there are no shots. x is
    // not an answer: it is passed over and the Enter after it says yes.
    platform::SetScriptedKeysForTests(c.keys + kF1 + "\r" + kF1 + "\r" + kF1 + "\r" + kF1 + "\r" + kF1 + "\r");
    AskAndConvert();
    EXPECT_EQ(g_shots.size(), c.goesOn ? 5u : 0u) << c.keys;
  }
}

TEST_F(UpdateApp, ForceRunAsksWithoutWelcomeAndConvertsInItsOrder) {
  platform::SetScriptedKeysForTests(kF1 + "Y" + kF1 + "\r" + kF1 + "\r" + kF1 + "\r" + kF1 + "\r" + kF1 + "\r");
  RunUpdateUtility({"/FORCE", "/data/old"});
  ASSERT_EQ(g_shots.size(), 6u);
  EXPECT_EQ(g_shots[0].BoxLines(), (std::vector<std::string>{"Do you want to update the VELDRA version 4.33/5.x/6.x",
                                                             "configuration files to version 6.01 format ?"}));
  EXPECT_FALSE(g_shots[0].Has("UPDATE VELDRA version"));  // no title screen
  const char* order[] = {"HATCH.VDR", "MGICFILE.VDR", "fareas.vdr", "grpfile.vdr", "nodefile.vdr"};
  // Shot 0 is the question, so box i is in shot i + 1. This order is not the menu's, which has the
  // Magicfile before the hatch entries.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(g_shots[i + 1].BoxLines(), (std::vector<std::string>{std::string("/data/old") + order[i], "not found"}));
  // Nothing converted: no closing steps, and every key was read.
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  EXPECT_FALSE(ConversionDone);
}

TEST_F(UpdateApp, MenuItemsAndTheirHelpLines) {
  const char* labels[] = {"Convert Magicfile names", "Convert Hatch entries", "Convert File Manager entries",
                          "Convert Group entries", "Convert Node entries"};
  const char* help[] = {"Convert the Magic filename configuration to 6.01 format",
                        "Convert the Hatch configuration to 6.01 format",
                        "Convert the File Manager configuration to 6.01 format",
                        "Convert the Groups configuration to 6.01 format",
                        "Convert the Node Manager configuration to 6.01 format"};
  // The first F1 finds item 1 chosen, and each Down moves on by one before the next F1. Esc then
  // leaves the menu without converting.
  platform::SetScriptedKeysForTests("y" + kF1 + kDown + kF1 + kDown + kF1 + kDown + kF1 + kDown + kF1 + kEsc);
  RunUpdateUtility({"/force"});  // not the switch: an interactive run
  EXPECT_FALSE(ForceMode);
  ASSERT_EQ(g_shots.size(), 5u);
  const Shot& menu = g_shots[0];
  // The window, centred on its widest label: columns 24 to 55, rows 9 to 17.
  EXPECT_NE(menu.rows[8].find("Convert -> 6.01"), std::string::npos) << menu.All();
  // The indexes start at 0: rows[8][23] is column 24 of row 9, and rows[16][54] is the opposite
  // corner, column 55 of row 17.
  EXPECT_EQ(menu.rows[8][23], '\xDA');
  EXPECT_EQ(menu.rows[16][54], '\xD9');
  for (int i = 0; i < 5; ++i) {
    // The labels are all read from the first shot, in rows 11 to 15 from column 26. The help line
    // follows the chosen item, so each text is looked up in its own shot, on row 25.
    EXPECT_EQ(menu.rows[static_cast<std::size_t>(10 + i)].substr(25, std::strlen(labels[i])), labels[i]);
    std::string status = g_shots[static_cast<std::size_t>(i)].rows[24];
    EXPECT_EQ(status.substr(0, std::strlen(help[i])), help[i]) << i;
  }
  EXPECT_FALSE(ConversionDone);
}

TEST_F(UpdateApp, TitleScreenAndColours) {
  struct Case {
    bool colour;
    int cols, rows;
    std::uint8_t frame, bottom;
    std::vector<std::uint8_t> window, box;  // the setters' values, in their order
    std::uint8_t edit, afterEdit;
  } cases[] = {
      {true, 100, 30, 113, 1, {11, 1, 30, 113, 7, 3, 7, 14, 14}, {112, 30, 16, 112}, 33, 3},
      {false, 80, 25, 112, 7, {15, 7, 15, 112, 7, 15, 7, 15, 15}, {112, 15, 7, 112}, 15, 31},
  };
  for (const auto& c : cases) {
    SetUp();
    // Set after SetUp, which resets the screen, and before the run, which lays itself out to this
    // size. The checks below therefore count from the width and from the last row instead of using
    // fixed positions.
    platform::SetTestScreenForTests(c.cols, c.rows, c.colour);
    // F1 is pressed while the question is open, so the title screen is still whole in the shot.
    // The cells checked lie outside the question's box.
    platform::SetScriptedKeysForTests(kF1 + kEsc);
    RunUpdateUtility({});
    ASSERT_EQ(g_shots.size(), 1u);
    const Shot& s = g_shots[0];
    const std::size_t w = static_cast<std::size_t>(c.cols);
    // The title box takes rows 1 to 4 over the full width: two corners with w - 2 line characters
    // between them, 98 on the wide screen and 78 on the other. The fill starts in row 5.
    EXPECT_EQ(s.rows[0], "\xD5" + std::string(w - 2, '\xCD') + "\xB8");
    EXPECT_EQ(s.rows[1].substr(0, 46), "\xB3  UPDATE VELDRA version 4.33 to version 6.01 ");
    EXPECT_EQ(s.rows[1].back(), '\xB3');
    EXPECT_EQ(s.rows[2][0], '\xB3');
    EXPECT_EQ(s.rows[2][2], ' ');
    EXPECT_EQ(s.rows[3], "\xD4" + std::string(w - 2, '\xCD') + "\xBE");
    EXPECT_EQ(s.rows[4][0], '\xB1');  // the fill below
    EXPECT_EQ(s.attrs[4][0], 7);
    EXPECT_EQ(s.rows[static_cast<std::size_t>(c.rows - 2)], std::string(w, '\xCD'));
    EXPECT_EQ(s.rows[static_cast<std::size_t>(c.rows - 1)], std::string(w, ' '));
    EXPECT_EQ(s.attrs[0][0], c.frame);
    EXPECT_EQ(s.attrs[3][w - 1], c.frame);
    EXPECT_EQ(s.attrs[1][3], 112);
    EXPECT_EQ(s.attrs[2][3], 112);
    EXPECT_EQ(s.attrs[static_cast<std::size_t>(c.rows - 2)][0], c.bottom);
    EXPECT_EQ(s.attrs[static_cast<std::size_t>(c.rows - 1)][w - 1], c.bottom);
    // Compared in the order of the table's window values, so a new colour has to go into both
    // lists at the same place.
    EXPECT_EQ((std::vector<std::uint8_t>{FrameColour, InactiveFrameColour, TitleColour, HighlightColour, LabelColour,
                                         ValueColour, StatusColour, StatusHighlightColour, MarkedColour}),
              c.window);
    EXPECT_EQ((std::vector<std::uint8_t>{BoxColour, SelectedButtonColour, ButtonColour, BoxTextColour}), c.box);
    EXPECT_EQ(EditColour, c.edit);
    EXPECT_EQ(AfterEditColour, c.afterEdit);
  }
}

TEST_F(UpdateApp, InteractiveRunEndsInAPlainWindowBelowTheTitle) {
  platform::SetEnvForTests("VELDRA", "/srv/veldra");
  platform::SetScriptedKeysForTests("N");
  RunUpdateUtility({});
  EXPECT_NE(ScreenRowText(2).find(" UPDATE VELDRA version 4.33 to version 6.01"), std::string::npos);
  for (int y = 5; y <= 25; ++y) {
    EXPECT_EQ(ScreenRowText(y), std::string(80, ' ')) << y;
    EXPECT_EQ(AttrAt(1, y), 7) << y;
  }
  // The cursor is left visible at the start of row 5, the first row below the title, so later
  // output does not overwrite the title box.
  EXPECT_EQ(platform::WhereX(), 1);
  EXPECT_EQ(platform::WhereY(), 5);
  EXPECT_NE(platform::TerminalCursor(), platform::CursorShape::Hidden);
  // The start-up's kit and setup location.
  platform::OpenMode mode = platform::DefaultOpenMode();
  EXPECT_EQ(mode.access, platform::Access::ReadWrite);
  EXPECT_EQ(mode.share, platform::Share::DenyNone);
  EXPECT_EQ(DataDir, "/srv/veldra/");
}

TEST_F(UpdateApp, SecondChoiceOfAnItemFindsItConverted) {
  platform::SetEnvForTests("VELDRA", dir.path());
  const std::string old(214 * 2, '\0');
  WriteFile(dir.file("hatch.vdr"), old);
  // Yes; item 2 (converted: Ok); item 2 again (already updated: C); Esc;
  // the closing steps (Ok).
  platform::SetScriptedKeysForTests("y" + kDown + "\r" + kF1 + "\r" + "\r" + kF1 + "c" + kEsc + kF1 + "\r");
  RunUpdateUtility({});
  ASSERT_EQ(g_shots.size(), 3u);
  EXPECT_EQ(g_shots[0].BoxLines(), (std::vector<std::string>{"Update procedure completed", "",
                                                             "Please run VSETUP Index to complete",
                                                             "update procedure"}));
  EXPECT_TRUE(g_shots[0].Has("Converting HATCH.VDR, please wait"));
  EXPECT_TRUE(g_shots[1].Has(dir.dir() + "HATCH.VDR"));
  EXPECT_TRUE(g_shots[1].Has("has already been updated or does not need to be updated."));
  EXPECT_TRUE(g_shots[2].Has("Please finish the updating procedure with the following steps"));
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  EXPECT_EQ(veldra::testing::ReadFile(dir.file("hatch.bak")), old);
  EXPECT_EQ(veldra::testing::ReadFile(dir.file("hatch.vdr")).size(), 2u * 242u);
  // The second choice finds the new layout and makes no backup; hatch.ba1 would be the sign of a
  // second one.
  EXPECT_FALSE(Exists(dir.file("hatch.ba1")));
}

TEST_F(UpdateApp, ExitCodeTellsWhetherAFileThatIsThereWasLeftUnconverted) {
  // Five boxes answered with Enter, the question with Y, the closing steps
  // with Enter when shown.
  const std::string keys = "y\r\r\r\r\r\r";
  // Missing files do not count against the run, so an empty directory gives 0. The 398 bytes of
  // the node file are one new record, so it is already updated. 215 is a multiple of neither 214
  // nor 242, hence corrupt and a code of 1.
  struct Case {
    const char* what;
    std::function<void(TempDir&)> prepare;
    int code;
  } cases[] = {
      {"nothing there", [](TempDir&) {}, 0},
      {"converted and already updated",
       [](TempDir& d) {
         WriteFile(d.file("hatch.vdr"), std::string(214, '\0'));
         WriteFile(d.file("nodefile.vdr"), std::string(398, '\0'));
       },
       0},
      {"corrupt", [](TempDir& d) { WriteFile(d.file("hatch.vdr"), std::string(215, '\0')); }, 1},
      {"no backup name left",
       [](TempDir& d) {
         // With hatch.bak and the nine digit names all in use, the old record is left unconverted,
         // which gives 1.
         WriteFile(d.file("hatch.vdr"), std::string(214, '\0'));
         WriteFile(d.file("hatch.bak"), "");
         for (char c = '1'; c <= '9'; ++c) WriteFile(d.file(std::string("hatch.ba") + c), "");
       },
       1},
  };
  for (const auto& c : cases) {
    SetUp();
    TempDir d;
    c.prepare(d);
    platform::SetScriptedKeysForTests(keys);
    EXPECT_EQ(RunUpdateUtility({"/FORCE", d.dir()}), c.code) << c.what;
  }

  // A share violation, and the same file converted on a second try from the
  // menu once the other program let go of it (F1 lets go here).
  for (bool retry : {false, true}) {
    SetUp();
    TempDir d;
    WriteFile(d.file("hatch.vdr"), std::string(214, '\0'));
    platform::SetEnvForTests("VELDRA", d.path());
    ASSERT_EQ(g_otherProgram.Open(d.file("hatch.vdr"),
                                  platform::OpenMode{platform::Access::Read, platform::Share::DenyAll}, true),
              0);
    // Takes the place of the TakeShot that SetUp installed, so it has to come after SetUp. The
    // lambda captures nothing and can reach the holder because g_otherProgram is global.
    ShowHelpHook = [](std::uint8_t) { g_otherProgram.Close(); };
    // Yes; item 2 (share violation: Enter); [F1, item 2 again (converted:
    // Enter)]; Esc; the closing steps when shown (Enter).
    platform::SetScriptedKeysForTests("y" + kDown + "\r\r" + (retry ? kF1 + "\r\r" : "") + kEsc + "\r");
    // A later success with the same file clears the earlier failure: refused gives 1, refused and
    // then converted gives 0.
    EXPECT_EQ(RunUpdateUtility({}), retry ? 0 : 1) << (retry ? "retried" : "refused");
    EXPECT_EQ(Exists(d.file("hatch.bak")), retry);
    // Without a retry no F1 is pressed and the file is still held. The next pass opens the same
    // object again, so it is let go here.
    g_otherProgram.Close();
  }
}

}  // namespace
}  // namespace veldra
