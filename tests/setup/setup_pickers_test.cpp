// The pickers of the setup screens over a loaded setup, driven by scripted
// keys; F1 takes a shot of the window while it waits.
#include "setup/setup_pickers.h"

#include "tests/support/setup/setup_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::shots;
using testing::Times;

// Fills the tables with gaps on purpose, so the tests meet both set entries and refused ones. The
// arrays count from 0, but uplinks, origin lines and archivers are answered counting from 1, with
// 0 for the extra first row: Uplinks[1] is answered as 2. AKAs keep their index, so Main is 0 and
// the extra row is -1.
class Pickers : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    VELDRAcfg& s = veldra::Setup;
    s.Akas[0] = MakeNetAddress(2, 201, 329);
    s.Akas[3] = MakeNetAddress(2, 201, 329, 7);
    s.Akas[25] = MakeNetAddress(21, 1, 100);
    s.Uplinks[1].Address = MakeNetAddress(2, 201, 0);   // uplink 2
    s.Uplinks[19].Address = MakeNetAddress(3, 3, 3);    // uplink 20
    s.OriginLines[0].assign("First origin");
    s.OriginLines[4].assign("Fifth origin");
    s.Programs.Archivers[0].PackProgram.assign("zip");
    s.Programs.Archivers[0].Extension.assign("ZIP");
    s.Programs.Archivers[2].PackProgram.assign("arj");
    s.Programs.Archivers[2].Extension.assign("ARJ");
    s.Programs.Archivers[5].Extension.assign("LZH");  // no program: not defined
  }
};

// Home reaches the extra row that modes 1 and 2 put above Main, answered as -1. A refused Enter
// leaves the window open with the cursor in place: Down to Aka 1, Enter refused, two more Downs,
// and Enter answers 3. Right moves 20 entries on, so Aka 1 leads to Aka 21 and four Downs to Aka
// 25.
TEST_F(Pickers, PickAkaModesStartAndRefusals) {
  struct Case {
    const char* name;
    std::int8_t current;
    std::uint8_t mode;
    std::string keys;
    std::int8_t want;
  } cases[] = {
      {"mode 2: Setup first", 0, 2, kHome + kEnter, -1},
      {"mode 1: Match first", 3, 1, kHome + kEnter, -1},
      {"starts on the current set AKA", 3, 2, kEnter, 3},
      {"an unset current starts on the first item", 7, 0, kEnter, 0},
      {"Enter on an unset AKA does nothing", 0, 0, kDown + kEnter + kDown + kDown + kEnter, 3},
      {"right column", 0, 0, kDown + kRight + Times(kDown, 4) + kEnter, 25},
      {"Esc gives the value given, set or not", 7, 2, kDown + kEsc, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys(c.keys);
    EXPECT_EQ(PickAka(c.current, c.mode, 0), c.want);
  }
}

TEST_F(Pickers, AddressWindowLayout) {
  Keys(kF1 + kEsc);
  PickAka(0, 2, 0);
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  // Mode 2 adds a row: the window starts on row 1.
  EXPECT_NE(s.Row(1).find("Addresses"), std::string::npos);
  // With the extra row, Aka n of the left column stands on row 3 + n and Aka n of the right one on
  // row n - 17, so Aka 20 and Aka 40 share row 23.
  EXPECT_EQ(s.Row(2).substr(10, 5), "Setup");
  EXPECT_EQ(s.Row(3).substr(10, 30), "Main   2:201/329              ");
  EXPECT_EQ(s.Row(6).substr(10, 30), "Aka 3  2:201/329.7            ");
  EXPECT_EQ(s.Row(4).substr(40, 6), "Aka 21") << "beside Aka 1";
  EXPECT_EQ(s.Row(8).substr(40, 30), "Aka 25 21:1/100               ");
  EXPECT_EQ(s.Row(23).substr(10, 6), "Aka 20");
  EXPECT_EQ(s.Row(23).substr(40, 6), "Aka 40");
}

// AKA n is bit n % 8 of byte n / 8: Aka 25 is bit 1 of byte 3, hence 0x02. The bit of an unset AKA
// is neither shown nor changed, so the one given for Aka 40 must come back as it was.
TEST_F(Pickers, SeenByAkasToggleTheBitsOfSetAkas) {
  SeenByList set = {0, 0, 0, 0, 0, 0};
  set[5] = 0x01;  // AKA 40, not set: never shown marked
  // Main on, Aka 1 (unset) nothing, Aka 3 on, Aka 25 on, off and on, shot.
  Keys(kEnter + kDown + kEnter + kDown + kDown + kEnter + kUp + kUp + kRight + Times(kDown, 4) + kEnter + kEnter +
       kEnter + kF1 + kEsc);
  PickSeenByAkas(set, 0);
  EXPECT_EQ(set[0], 0x09);  // bits 0 and 3
  EXPECT_EQ(set[3], 0x02);  // bit 25
  EXPECT_EQ(set[5], 0x01);
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  // The mark stands left of the label.
  EXPECT_EQ(s.Row(3).substr(9, 5), "\xFBMain");
  // The high byte of a screen cell holds its colour.
  EXPECT_EQ(static_cast<std::uint8_t>(s.Cell(10, 3) >> 8), MarkedColour);
  EXPECT_EQ(s.Row(4)[9], ' ') << "Aka 1";
  EXPECT_EQ(s.Row(6)[9], '\xFB') << "Aka 3";
  // The literal is split because the A would otherwise be read as a further digit of the hex
  // escape.
  EXPECT_EQ(s.Row(8).substr(39, 7), "\xFB" "Aka 25");
  EXPECT_EQ(s.Row(23)[39], ' ') << "Aka 40 is not set";
}

// Mode 0 lists the archivers alone, mode 1 adds NONE as 0, and mode 2 also adds EAC as 11, which
// is why 11 is out of range in mode 1. The cursor does stop on undefined rows and only Enter is
// refused there: from 3, Up and Enter do nothing, then Down and Enter answer 3. Archiver 6 has an
// extension but no program, so it counts as undefined.
TEST_F(Pickers, PickArchiverModes) {
  // EAC can be picked only while the converter has a program.
  veldra::Setup.Programs.Converter.Program.assign("convert");
  struct Case {
    const char* name;
    std::uint8_t current, mode;
    std::string keys;
    std::uint8_t want;
  } cases[] = {
      {"mode 0 from 0 starts on archiver 1", 0, 0, kEnter, 1},
      {"mode 0 never gives 0", 0, 0, kHome + kEnter + kEsc, 1},
      {"mode 0 skips undefined archivers", 3, 0, kUp + kEnter + kDown + kEnter, 3},
      {"mode 1 from 0 starts on NONE", 0, 1, kEnter, 0},
      {"mode 1 out of range starts on NONE", 11, 1, kEnter, 0},
      {"mode 1 archiver 3", 1, 1, kDown + kDown + kEnter, 3},
      {"mode 1 undefined 6 is refused", 0, 1, Times(kDown, 6) + kEnter + kEsc, 0},
      {"mode 2 EAC last", 0, 2, kEnd + kEnter, 11},
      {"mode 2 starts on EAC", 11, 2, kEnter, 11},
      {"Esc gives the value given", 6, 1, kEsc, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys(c.keys);
    EXPECT_EQ(PickArchiver(c.current, c.mode, 0), c.want);
  }
  // Esc still answers 2, although archiver 2 is undefined itself.
  veldra::Setup.Programs.Converter.Program.assign("");
  Keys(kEnd + kEnter + kEsc);
  EXPECT_EQ(PickArchiver(2, 2, 0), 2) << "an undefined EAC is refused";

  Keys(kF1 + kEsc);
  PickArchiver(0, 2, 0);
  ASSERT_EQ(shots.size(), 1u);
  std::string labels;
  // Gathers the label column from the rows that have the window's frame at index 35, passing over
  // blank ones. An undefined archiver shows its extension if it has one, as LZH does, else its
  // number; EAC is listed even without a program.
  for (int y = 1; y <= 25; ++y) {
    const std::string cell = shots[0].Row(y).substr(37, 4);
    if (cell.find_first_not_of(' ') != std::string::npos && shots[0].Row(y)[35] == '\xB3') labels += cell + "|";
  }
  EXPECT_EQ(labels, "NONE|ZIP |2   |ARJ |4   |5   |LZH |7   |8   |9   |10  |EAC |");
}

TEST_F(Pickers, ArchiverNames) {
  // The dots tell blanks that were written from cells left alone: the undefined archiver 2 clears
  // its four cells, while 12 draws nothing.
  FillScreen('.', 7);
  const std::pair<std::uint8_t, const char*> cases[] = {{0, "NONE"}, {1, "ZIP "}, {2, "    "}, {11, "EAC "},
                                                        {12, "...."}};
  for (const auto& [value, text] : cases) {
    ShowArchiverName(10, 5, 7, value);
    EXPECT_EQ(ScreenRowText(5, 10, 13), text) << int(value);
    FillScreen('.', 7);
  }
}

TEST_F(Pickers, PickUplinkAndOriginLine) {
  struct Case {
    const char* name;
    std::uint8_t current;
    std::string keys;
    std::uint8_t want;
  } uplinks[] = {
      {"Anyone", 2, kHome + kEnter, 0},
      {"starts on the current", 2, kEnter, 2},
      {"unset uplink 1 is refused", 0, kDown + kEnter + kDown + kEnter, 2},
      {"uplink 20 is the last", 0, kEnd + kEnter, 20},
      {"Esc", 9, kEsc, 9},
  };
  for (const Case& c : uplinks) {
    SCOPED_TRACE(std::string("uplink: ") + c.name);
    Keys(c.keys);
    EXPECT_EQ(PickAreaMgrUplink(c.current), c.want);
  }
  const Case origins[] = {
      {"random", 5, kHome + kEnter, 0},
      {"starts on the current", 5, kEnter, 5},
      {"empty line 2 is refused", 0, kDown + kDown + kEnter + kUp + kEnter, 1},
      {"Esc", 3, kEsc, 3},
  };
  for (const Case& c : origins) {
    SCOPED_TRACE(std::string("origin: ") + c.name);
    Keys(c.keys);
    EXPECT_EQ(PickOriginLine(c.current, 0), c.want);
  }
  Keys(kF1 + kEsc);
  PickAreaMgrUplink(0);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("AreaMgr uplinks"));
  EXPECT_TRUE(shots[0].Shows(" - Anyone"));
  EXPECT_TRUE(shots[0].Shows(" 2 2:201/0"));
  EXPECT_TRUE(shots[0].Shows("20 3:3/3"));
  // The call passes no topic, so 27 comes from the picker itself.
  EXPECT_EQ(shots[0].topic, 27);
}

// Sunday is bit 0 and Saturday bit 6, so Monday and Friday make 2 + 32 = 34. All is the value 128
// alone: choosing it drops the day bits, and choosing a day drops it, giving 1 and not 129. The
// picker changes the variable in place, so Esc closes the window and keeps the changes, unlike the
// pickers that return a value.
TEST_F(Pickers, DaysOfWeek) {
  struct Case {
    const char* name;
    std::uint8_t start;
    std::string keys;
    std::uint8_t want;
    const char* text;
  } cases[] = {
      {"Monday and Friday", 0, kDown + kEnter + Times(kDown, 4) + kEnter + kEsc, 34, "-M---F-"},
      {"All", 34, kEnd + kEnter + kEsc, 128, "SMTWTFS"},
      {"All again clears it", 128, kEnd + kEnter + kF10, 0, "-------"},
      {"a day clears All", 128, kEnter + kEsc, 1, "S------"},
      {"Sunday off again", 1, kEnter + kEsc, 0, "-------"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t days = c.start;
    Keys(c.keys);
    PickDaysOfWeek(days, 0);
    EXPECT_EQ(days, c.want);
    EXPECT_EQ(DaysOfWeekString(days), c.text);
    DaysOfWeekText(days, 1, 20, 7);
    EXPECT_EQ(ScreenRowText(20, 1, 7), c.text);
  }
  std::uint8_t days = 34;
  Keys(kF1 + kEsc);
  PickDaysOfWeek(days, 0);
  ASSERT_EQ(shots.size(), 1u);
  // The day of bit n stands on row 9 + n, with the mark in the cell before its name.
  EXPECT_EQ(shots[0].Row(9).substr(34, 8), " Sunday ");
  EXPECT_EQ(shots[0].Row(10).substr(34, 8), "\xFEMonday ");
  EXPECT_EQ(shots[0].Row(14).substr(34, 8), "\xFE" "Friday ");
}

}  // namespace
}  // namespace veldra
