// The node pick list over node files written through the keyed files, the
// summary of a connected-systems table on the headless screen, and the
// fileecho picker over FAREAS.
#include "setup/node_picker.h"

#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using testing::Echo;
using testing::Exists;
using namespace testing::keys;
using testing::Node;
using testing::ReadFile;
using testing::shots;

// The pick list tests work on globals that BuildNodePickList fills: NodePickListOpen,
// NodePickCount and NodePickWork. The list must still be open when PickLines reads its work file,
// because FreeNodePickList deletes that file.
class NodePicker : public testing::NodeScreenTest {
 protected:
  // Reads the work file as records of 81 bytes placed back to back, each with its string at the
  // start. A file of 243 bytes gives lines at offsets 0, 81 and 162; a tail shorter than a record
  // is left out by the loop condition.
  static std::vector<std::string> PickLines() {
    std::vector<std::string> lines;
    const std::string bytes = ReadFile(NodePickWork.name);
    for (std::size_t at = 0; at + 81 <= bytes.size(); at += 81) lines.push_back(testing::StrAt(bytes, at));
    return lines;
  }
};

TEST_F(NodePicker, EachNodeHasItsOwnLineAndSysop) {
  // Zone 21 is written first, yet the list must come out as 1, 2, 21. That is the order of the
  // zone numbers: sorted as text, "21:" would come before "2:" because '1' is lower than ':'.
  WriteNodes({Node(21, 234, 5, "Bob Twenty-one"), Node(1, 234, 5, "Alice One"), Node(2, 280, 1, "Carl")});
  bool available = false;
  BuildNodePickList(available);
  ASSERT_TRUE(available);
  ASSERT_TRUE(NodePickListOpen);
  EXPECT_EQ(NodePickCount, 3);
  // The sysop starts at the same place in each line: 9 characters and 16 blanks, or 10 characters
  // and 15 blanks, both make 25.
  EXPECT_EQ(PickLines(), (std::vector<std::string>{"  1:234/5" + std::string(16, ' ') + "Alice One",
                                                   "  2:280/1" + std::string(16, ' ') + "Carl",
                                                   "  21:234/5" + std::string(15, ' ') + "Bob Twenty-one"}));
  EXPECT_EQ(NodePickSysop(MakeNetAddress(1, 234, 5)), "Alice One");
  EXPECT_EQ(NodePickSysop(MakeNetAddress(21, 234, 5)), "Bob Twenty-one");
  // Net and node are those of two listed systems and only the zone differs, so the zone must take
  // part in the match.
  EXPECT_EQ(NodePickSysop(MakeNetAddress(2, 234, 5)), "");
  EXPECT_EQ(NodePickSysop(MakeNetAddress(1, 234, 5, 1)), "") << "a point of the node is another system";
  EXPECT_TRUE(NodeIsListed(MakeNetAddress(2, 280, 1)));
  // The text "2:280/10" begins with the listed "2:280/1"; a lookup that compared only the start of
  // a line would accept it.
  EXPECT_FALSE(NodeIsListed(MakeNetAddress(2, 280, 10)));
  EXPECT_EQ(NodePickLineOf(MakeNetAddress(21, 234, 5)), 3);
  EXPECT_EQ(NodePickLineOf(MakeNetAddress(3, 3, 3)), 1);
  EXPECT_EQ(NodePickLineOf(netaddress{}), 1);

  // The name is copied before the list is freed, because the check for the deleted file needs it
  // afterwards.
  const std::string work = NodePickWork.name;
  FreeNodePickList();
  EXPECT_FALSE(NodePickListOpen);
  EXPECT_FALSE(Exists(work));
  EXPECT_EQ(NodePickSysop(MakeNetAddress(1, 234, 5)), "") << "no list, no names";
}

TEST_F(NodePicker, NoNodeFilesNoListAndNoTemporaryFile) {
  // Starts as true, unlike in the test above, so that a build which cleared the flag would be
  // noticed.
  bool available = true;
  BuildNodePickList(available);
  EXPECT_FALSE(NodePickListOpen);
  EXPECT_TRUE(available) << "kept when the files are not there";
  EXPECT_FALSE(NodePickWork.file.IsOpen());
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(dir.path(), names), 0);
  EXPECT_TRUE(names.empty());
}

TEST_F(NodePicker, SummaryRowsInShortFormWithStatusColours) {
  using Flags = std::uint8_t;
  // The second value of a pair holds the status bits that choose the colour; the last entry
  // combines 3 and 8 to show which of them wins.
  std::vector<std::pair<netaddress, Flags>> entries = {
      {MakeNetAddress(2, 280, 1), 3},     {MakeNetAddress(2, 280, 2), 1},
      {MakeNetAddress(2, 280, 2, 7), 2},  {MakeNetAddress(2, 281, 9), 0},
      {MakeNetAddress(21, 1, 1), 3 | 8},
  };
  // Wraps onto further rows: one blank per address, 61 columns a row.
  for (int n = 100; n < 130; ++n) entries.push_back({MakeNetAddress(21, 1, static_cast<std::uint16_t>(n)), 3});
  ExportArray t = Table(entries);
  // The zone alone decides that an entry counts as empty. This one, 2:281/9, must leave neither
  // text nor a gap in the row.
  t.entries[3].address.zone = 0;  // a zero entry among them is passed over
  // Fills the five rows with 'x' first, so that a column the summary fails to blank can be seen.
  WriteColoredAt(5, 10, 7, std::string(61, 'x'));
  for (int y = 11; y <= 14; ++y) WriteColoredAt(5, static_cast<std::uint8_t>(y), 7, std::string(61, 'x'));
  ShowConnectedSystemsSummary(t, 5, 10, 255, true);
  const std::string row1 = ScreenRowText(10, 5, 65);
  // An address repeats only what differs from the one before it: 2:280/2 becomes "2", its point 7
  // becomes ".7", and 21:1/1 is written in full because the zone changes.
  EXPECT_EQ(row1.substr(0, 31), "2:280/1 2 .7 21:1/1 100 101 102") << row1;
  EXPECT_EQ(AttrAt(5, 10), SummaryColour(3));
  EXPECT_EQ(AttrAt(13, 10), SummaryColour(1));
  EXPECT_EQ(AttrAt(15, 10), SummaryColour(2));
  // The address starts at column 18, after 8 + 2 + 3 columns from column 5. Its flags are 11, and
  // bit 8 takes precedence over the colour of 3.
  EXPECT_EQ(AttrAt(18, 10), SummaryColour(8));
  EXPECT_NE(SummaryColour(8), SummaryColour(3));
  // Row 1 holds up to "1xx " ending at or before column 60; the rest blank.
  EXPECT_EQ(row1.find('x'), std::string::npos);
  EXPECT_EQ(row1.back(), ' ');
  const std::string row2 = ScreenRowText(11, 5, 65);
  EXPECT_EQ(row2.find("1"), 0u) << row2;
  // Row 1 uses 20 columns before 100 and then 4 for each number, so 100 to 109 fill 60 of the 61.
  // Row 2 takes fifteen numbers, 110 to 124, and the last starts at 14 * 4 = 56.
  EXPECT_EQ(row2.substr(56, 5), "124  ") << row2;
  EXPECT_EQ(ScreenRowText(12, 5, 65), "125 126 127 128 129 " + std::string(41, ' '));
  EXPECT_EQ(ScreenRowText(13, 5, 65), std::string(61, ' ')) << "the rest of the five rows is blanked";
  EXPECT_EQ(ScreenRowText(14, 5, 65), std::string(61, ' '));

  // Without colours, or with few entries, the count limits what is shown.
  ShowConnectedSystemsSummary(t, 5, 10, 2, false);
  EXPECT_EQ(ScreenRowText(10, 5, 65), "2:280/1 2 " + std::string(51, ' '));
  EXPECT_EQ(AttrAt(13, 10), SummaryColour(1));
  // Without colours this address has the colour of status 1, although its flags are 3 and the
  // coloured call above showed it as such.
  EXPECT_EQ(AttrAt(5, 10), SummaryColour(1));
}

TEST_F(NodePicker, SummaryKeepsToFourRows) {
  std::vector<std::pair<netaddress, std::uint8_t>> entries;
  // Zones run from 1 to 255: zone 0 would be passed over as empty, and a new zone each time keeps
  // the addresses from being shortened.
  for (int n = 0; n < 255; ++n)
    entries.push_back({MakeNetAddress(static_cast<std::uint16_t>(n + 1), 1, 1), 3});  // each in full
  ShowConnectedSystemsSummary(Table(entries), 1, 1, 255, false);
  for (int y = 1; y <= 4; ++y) EXPECT_NE(ScreenRowText(y, 1, 61).find(":1/1 "), std::string::npos) << y;
  EXPECT_EQ(ScreenRowText(5, 1, 61), std::string(61, ' '));
  for (int y = 1; y <= 4; ++y) {
    const std::string row = ScreenRowText(y, 1, 61);
    // Index 59 is the last place for a character, as index 60 must hold the blank after it. A row
    // left wholly blank gives npos and fails here too.
    EXPECT_LE(row.find_last_not_of(' '), 59u) << "an address and its blank fit the 61 columns: " << row;
  }
}

class FileEchoPicker : public testing::NodeScreenTest {
 protected:
  void SetUp() override {
    NodeScreenTest::SetUp();
    WriteKeyed<TFAreasFile>(std::vector<FileMGRrec>{Echo("NODEDIFF", 2, "Nodelist differences"),
                                                    Echo("FIDONEWS", 1, "The FidoNet newsletter"),
                                                    Echo("LINUX-SW", 12, "Linux software")});
  }
  // The keys are queued before Pick, which consumes them while it runs. The tag is a copy that
  // Pick may change, and the result is what it holds afterwards.
  std::string Pick(bool withAll, std::string tag, bool allAllowed, const std::string& keys) {
    SelectFileEcho list;
    list.Init(withAll);
    Keys(keys);
    list.Pick(tag, allAllowed);
    EXPECT_EQ(KeysLeft(), 0u);
    list.Clear();
    return tag;
  }
};

TEST_F(FileEchoPicker, PicksByLineFromTheTagGiven) {
  // withAll puts the line for all fileechos at the top, and allAllowed says whether it may be
  // chosen. If it may not, the first Enter is refused and the list waits for another choice; if it
  // may, the tag becomes empty.
  struct Case {
    const char* name;
    bool withAll;
    std::string tag;
    bool allAllowed;
    std::string keys;
    std::string want;
  } cases[] = {
      {"opens on the tag", false, "LINUX-SW", false, kEnter, "LINUX-SW"},
      {"an unknown tag opens on line 1", false, "NOSUCH", false, kEnter, "FIDONEWS"},
      {"Esc keeps the tag", false, "FIDONEWS", false, kDown + kEsc, "FIDONEWS"},
      {"all allowed: the first line is all", true, "NODEDIFF", true, kHome + kEnter, ""},
      {"all not allowed: picked again", true, "NODEDIFF", false, kHome + kEnter + kHome + kDown + kEnter, "FIDONEWS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pick(c.withAll, c.tag, c.allAllowed, c.keys), c.want);
  }
}

TEST_F(FileEchoPicker, LayoutFollowsTheGroupFirstSwitch) {
  Pick(true, "", true, kF1 + kEsc);
  veldra::Setup.AreasByGroup = true;
  Pick(true, "", true, kF1 + kEsc);
  // One shot per layout: the first with the group behind the description, the second with the
  // group in front.
  ASSERT_EQ(shots.size(), 2u);
  const std::string dashes(30, '-');
  EXPECT_TRUE(shots[0].Shows("   Fileecho" + std::string(23, ' ') + "Description" + std::string(20, ' ') + "Group"));
  EXPECT_TRUE(shots[0].Shows("  <all fileechos>" + std::string(16, ' ') + dashes + " -----"));
  // The group is right-aligned under its five dashes here, while in the group-first layout below
  // it is left-aligned.
  EXPECT_TRUE(shots[0].Shows("  LINUX-SW" + std::string(22, ' ') + " Linux software" + std::string(16, ' ') + "    12"));
  EXPECT_TRUE(shots[1].Shows("   Group Fileecho" + std::string(23, ' ') + "Description"));
  EXPECT_TRUE(shots[1].Shows("  ----- <all fileechos>" + std::string(16, ' ') + dashes));
  EXPECT_TRUE(shots[1].Shows("  12    LINUX-SW" + std::string(22, ' ') + " Linux software"));
  EXPECT_EQ(shots[1].Row(25).rfind("Esc/Enter-done", 0), 0u);
}

TEST_F(FileEchoPicker, TheWorkFileGoesWithTheList) {
  SelectFileEcho list;
  list.Init(false);
  ASSERT_TRUE(list.WorkFileCreated);
  std::vector<std::string> names;
  platform::ListDirectory(dir.path(), names);
  EXPECT_EQ(names.size(), 3u) << "FAREAS.IDX, FAREAS.VDR and the list";
  list.Clear();
  // Emptied so that the second count cannot include names from the first listing.
  names.clear();
  platform::ListDirectory(dir.path(), names);
  EXPECT_EQ(names.size(), 2u);
  // Without FAREAS the list is empty.
  std::remove(dir.file("FAREAS.IDX").c_str());
  // Only the index is removed, and that is enough for an empty list. F1 and Enter go to the
  // message, and the tag passed in comes back unchanged.
  EXPECT_EQ(Pick(false, "X", false, kF1 + kEnter), "X");
  EXPECT_TRUE(shots.back().Shows("There are no entries to display"));
}

}  // namespace
}  // namespace veldra
