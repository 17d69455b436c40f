// The file-area and group pick lists over fixtures of FILEAREA.VDR (laid
// out at its documented offsets) and of the group file, driven by scripted
// keys; F1 takes a shot of the list while it waits.
#include "setup/pick_lists.h"

#include <cstring>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "tests/support/byte_fields.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using namespace testing::keys;
using testing::shots;
using testing::Times;
using testing::WriteFile;

// An area's path depends only on its number: area 4 has "/files/4/". The tests can therefore work
// out the path and the CRC expected for a choice without reading the list file.
std::string AreaPath(std::uint16_t n) { return "/files/" + std::to_string(n) + "/"; }

// Header: highest area at 251. Record: path at 0, name at 61, number at 213,
// path CRC at 217.
std::string AreaList(std::uint16_t highest, const std::vector<std::pair<std::uint16_t, std::string>>& areas) {
  // The header takes 512 bytes and the records of 230 bytes follow it, so four areas make 512 + 4
  // * 230 = 1432 bytes. Only the areas passed in get a record, while highest sets how far the list
  // runs.
  ByteRecord h(512);
  h.U8(0, 4).Str(1, "/bbs/").U16(251, highest);
  std::string out = h.bytes();
  for (const auto& [number, name] : areas) {
    const std::string path = AreaPath(number);
    ByteRecord r(230);
    r.Str(0, path).Str(61, name).U16(213, number).U32(217, StrCrc32(path));
    out += r.bytes();
  }
  return out;
}

class PickLists : public testing::NodeScreenTest {
 protected:
  // Areas 1, 3, 6 to 10 and 12 have no record and appear as "(empty)", which gives the tests both
  // kinds of line next to each other.
  void WriteAreas() {
    WriteFile(dir.file("FILEAREA.VDR"), AreaList(12, {{2, "Second"}, {4, "Fourth"}, {5, "Fifth"}, {11, "Eleventh"}}));
  }
  // The screen column (from 1) of the list's mark, the row of window line r.
  static int MarkColumn(const testing::Shot& s) { return static_cast<int>(s.Row(ListTop(s)).find('\xDA')) + 3; }
  // Finds the window by its top left corner, so the tests do not depend on where it is placed.
  // Returns 0 when no corner is on the screen.
  static int ListTop(const testing::Shot& s) {
    for (int y = 1; y <= 25; ++y)
      if (s.Row(y).find('\xDA') != std::string::npos) return y;
    return 0;
  }
  static char MarkOnLine(const testing::Shot& s, int line) {
    return s.Row(ListTop(s) + 2 + line)[static_cast<std::size_t>(MarkColumn(s) - 1)];
  }
};

TEST_F(PickLists, F2SelectsEveryAreaOrNone) {
  WriteAreas();
  FileAreasArray set{};
  // A partly filled set, so that the first F2 has to select the rest instead of clearing.
  set.bits[0] = 0xFF;  // areas 1-8
  std::string path;
  std::int32_t crc = 0;
  Keys(kF2 + kF1 + kEsc);
  SelectFileAreas(path, crc, set, true, 7);
  // Looks at the whole bit array, not just at the 12 areas of the list: F2 also covers numbers
  // beyond the highest area.
  EXPECT_TRUE(std::all_of(std::begin(set.bits), std::end(set.bits), [](std::uint8_t b) { return b == 0xFF; }))
      << "all 64000";
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].topic, 7);
  EXPECT_EQ(MarkOnLine(shots[0], 12), '\xFB') << "the marks follow at once";
  // Starts with everything selected, and the same key now clears it all.
  Keys(kF2 + kEsc);
  SelectFileAreas(path, crc, set, true, 7);
  EXPECT_TRUE(std::all_of(std::begin(set.bits), std::end(set.bits), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(KeysLeft(), 0u);
}

TEST_F(PickLists, SpaceMarksNamedAreasAndOnlyDeselectsEmptyOnes) {
  WriteAreas();
  FileAreasArray set{};
  // Area n is bit (n - 1) % 8 of byte (n - 1) / 8, so area 3 is bit 2 of the first byte, 0x04.
  set.bits[0] = 0x04;  // area 3, which has no name
  std::string path = "unchanged";
  std::int32_t crc = 0;
  // Line 1 (empty, not selected), 2 (named), 3 (empty, selected), then Esc.
  Keys(" " + kF1 + " " + " " + kF1 + kEsc);
  SelectFileAreas(path, crc, set, true, 0);
  // Space also moves down a line, so the three presses meet areas 1, 2 and 3. Area 1 stays clear,
  // area 2 is set and area 3 is cleared, which leaves bit 1, or 0x02.
  EXPECT_EQ(set.bits[0], 0x02) << "area 2 alone; Esc keeps the marks";
  EXPECT_EQ(path, "unchanged");
  ASSERT_EQ(shots.size(), 2u);
  const testing::Shot& s = shots[0];
  const int top = ListTop(s);
  EXPECT_NE(s.Row(top).find("File areas"), std::string::npos);
  EXPECT_EQ(s.Row(top + 1).substr(static_cast<std::size_t>(MarkColumn(s) - 2), 18), "   #     File area");
  EXPECT_EQ(s.Row(top + 3).substr(static_cast<std::size_t>(MarkColumn(s) - 1), 16), "  1     (empty) ");
  EXPECT_EQ(s.Row(25).rfind("Space-select F2-(de)select all Esc/Enter-done \x18\x19", 0), 0u) << s.Row(25);
  EXPECT_EQ(MarkOnLine(s, 1), ' ');
  EXPECT_EQ(MarkOnLine(s, 3), '\xFB');
  EXPECT_EQ(static_cast<std::uint8_t>(s.Cell(MarkColumn(s), top + 5) >> 8), MarkedColour);
  EXPECT_EQ(MarkOnLine(shots[1], 2), '\xFB');
  EXPECT_EQ(MarkOnLine(shots[1], 3), ' ');
}

TEST_F(PickLists, OneAreaIsChosenByItsPath) {
  WriteAreas();
  FileAreasArray set{};
  // The path decides where the list opens, and the CRC counts only when the path is empty. A case
  // with want 0 expects both to stay as they were, be it because of Esc or because the chosen line
  // has no record.
  struct Case {
    const char* name;
    std::string path;
    std::int32_t crc;
    std::string keys;
    std::uint16_t want;  // 0: unchanged
  } cases[] = {
      {"opens on the area of the path", AreaPath(4), 0, kEnter, 4},
      {"a path wins over the CRC", AreaPath(5), static_cast<std::int32_t>(StrCrc32(AreaPath(2))), kEnter, 5},
      {"the CRC alone", "", static_cast<std::int32_t>(StrCrc32(AreaPath(11))), kEnter, 11},
      {"Space chooses", AreaPath(2), 0, kDown + kDown + " ", 4},
      {"other keys do nothing", AreaPath(2), 0, kF2 + kIns + kDown + kDown + kEnter, 4},
      {"an area without a record changes nothing", AreaPath(2), 0, kDown + kEnter, 0},
      {"Esc changes nothing", AreaPath(4), 0, kDown + kEsc, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    std::int32_t crc = c.crc;
    Keys(c.keys);
    SelectFileAreas(path, crc, set, false, 0);
    EXPECT_EQ(KeysLeft(), 0u);
    if (c.want == 0) {
      EXPECT_EQ(path, c.path);
      EXPECT_EQ(crc, c.crc);
    } else {
      // The path and the CRC must change together; a caller that keeps both would otherwise hold
      // two different areas.
      EXPECT_EQ(path, AreaPath(c.want));
      EXPECT_EQ(crc, static_cast<std::int32_t>(StrCrc32(AreaPath(c.want))));
    }
  }
  // None of the cases pressed F1, so this is the only shot. It shows the list for a single choice,
  // where the number follows the frame directly without a column for marks.
  Keys(kF1 + kEsc);
  std::string path;
  std::int32_t crc = 0;
  SelectFileAreas(path, crc, set, false, 0);
  ASSERT_EQ(shots.size(), 1u);
  const int top = ListTop(shots[0]);
  EXPECT_NE(shots[0].Row(top).find("Select file area"), std::string::npos);
  EXPECT_NE(shots[0].Row(top + 1).find("\xB3 File area"), std::string::npos) << shots[0].Row(top + 1);
  EXPECT_NE(shots[0].Row(top + 3).find("\xB3 1     (empty)"), std::string::npos) << shots[0].Row(top + 3);
}

TEST_F(PickLists, WithoutAnAreaListNothingIsShown) {
  FileAreasArray set{};
  std::string path;
  std::int32_t crc = 0;
  // Both keys are meant for the message; had a list opened instead, the shot would not show its
  // text.
  Keys(kF1 + kEnter);
  SelectFileAreas(path, crc, set, true, 0);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("FILEAREA.VDR file not found"));
  EXPECT_EQ(KeysLeft(), 0u);
}

TEST_F(PickLists, GroupLines) {
  // The number is padded to 8 columns and the name to 25, 33 in all. A group without a name gets
  // 25 dashes in place of the name.
  EXPECT_EQ(GroupListLine(3, "Linux"), "3       Linux                    ");
  EXPECT_EQ(GroupListLine(200, ""), "200     " + std::string(25, '-'));
}

TEST_F(PickLists, GroupsAreMarkedWithSpaceEnterAndF2) {
  WriteGroups();
  // SelectGroups works on the loaded GroupList and does not fill it, as the test without groups
  // shows.
  LoadGroupList(true);
  GroupArray set{};
  // Group 200 is far from the lines touched below and has to survive them.
  set.add(200);
  // From group 1 (the first with a name): Space marks 1, Enter marks 2 and
  // stays, Space clears 2.
  Keys(kF1 + " " + kEnter + " " + kF1 + kEsc);
  // Returns false because this form ends with Esc; the marks are kept in the set all the same. The
  // tildes in the key text do not appear in the bottom row, which reads "F9-pick".
  EXPECT_FALSE(SelectGroups(set, 9, "~F9~-pick"));
  GroupArray want{};
  want.add(1);
  want.add(200);
  EXPECT_EQ(std::memcmp(&set, &want, sizeof set), 0) << ByteSetToStr(set);
  ASSERT_EQ(shots.size(), 2u);
  const testing::Shot& s = shots[0];
  const int top = ListTop(s);
  EXPECT_NE(s.Row(top).find("Select groups"), std::string::npos);
  EXPECT_EQ(s.Row(top + 1).substr(static_cast<std::size_t>(MarkColumn(s) - 2), 21), "   Group   Group name");
  EXPECT_EQ(s.Row(top + 3).substr(static_cast<std::size_t>(MarkColumn(s) + 1), 33),
            "0       " + std::string(25, '-'));
  EXPECT_EQ(s.Row(top + 4).substr(static_cast<std::size_t>(MarkColumn(s) + 1), 12), "1       Fido");
  EXPECT_EQ(s.Row(25).rfind("F9-pick Space-select F2-(de)select all Esc-done \x18\x19", 0), 0u) << s.Row(25);
  EXPECT_EQ(MarkOnLine(shots[1], 2), '\xFB');
  EXPECT_EQ(MarkOnLine(shots[1], 3), ' ');

  Keys(kF2 + kEnter + kF2 + kEsc);
  EXPECT_FALSE(SelectGroups(set, 0, ""));
  EXPECT_TRUE(ByteSetIsEmpty(set)) << "F2 with something missing selects all, again none; Enter in between toggles";
  // The set is empty at this point, so a single F2 fills it.
  Keys(kF2 + kEsc);
  SelectGroups(set, 0, "");
  EXPECT_TRUE(ByteSetIsFull(set));
}

TEST_F(PickLists, OneGroupIsChosenBySpaceOnlyWhereAllowed) {
  WriteGroups();
  LoadGroupList(true);
  // Without acceptAny, Space chooses only a group without a name or the current one; on group 7,
  // four lines below group 3, it does nothing and the Enter after it makes the choice. Enter takes
  // a line whether it is named or not.
  struct Case {
    const char* name;
    bool acceptAny;
    std::string keys;
    bool chosen;
    std::uint8_t want;
  } cases[] = {
      {"Space on another named group is ignored", false, Times(kDown, 4) + " " + kEnter, true, 7},
      {"Space on a free group chooses it", false, kDown + " ", true, 4},
      {"Space on the current group chooses it", false, " ", true, 3},
      {"with AcceptAny Space takes a named group", true, Times(kDown, 4) + " ", true, 7},
      {"Enter chooses any line", false, kUp + kUp + kEnter, true, 1},
      {"Esc leaves the group", false, kDown + kEsc, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since the list opens on this group and the moves count from it.
    std::uint8_t group = 3;
    Keys(c.keys);
    EXPECT_EQ(SelectGroups(group, c.acceptAny, 0, ""), c.chosen);
    EXPECT_EQ(group, c.want);
    EXPECT_EQ(KeysLeft(), 0u);
  }
}

TEST_F(PickLists, WithoutGroupsNothingOpensAndTheFormSaysSo) {
  GroupArray set{};
  std::uint8_t group = 4;
  // No keys are queued for these two calls, so they must return without waiting for one.
  EXPECT_FALSE(SelectGroups(set, 0, ""));
  EXPECT_FALSE(SelectGroups(group, true, 0, ""));
  EXPECT_EQ(group, 4);
  Keys(kF1 + kEnter);
  // Unlike SelectGroups, this one tells the user why nothing opens, and F1 and Enter are for its
  // message.
  PickGroupSet(set, 0);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("There are no groups defined"));
  EXPECT_EQ(KeysLeft(), 0u);
  EXPECT_TRUE(GroupList.empty());
}

TEST_F(PickLists, PickGroupSetReleasesTheGroupFile) {
  WriteGroups();
  GroupArray set{};
  Keys(kDown + kDown + " " + kEsc);  // from group 1, the first with a name
  PickGroupSet(set, 0);
  EXPECT_TRUE(set.has(3));
  // A second open of the file succeeds only if PickGroupSet has closed its own, which it opened by
  // itself: LoadGroupList is not called here.
  TGroupFile other;
  EXPECT_TRUE(other.Open(dir.path())) << "nothing holds the group file afterwards";
}

}  // namespace
}  // namespace veldra
