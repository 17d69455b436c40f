// The fileechos of one node on the headless screen, over FAREAS written and
// read back through the keyed files.
#include "setup/node_fileechos.h"

#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using testing::Echo;
using namespace testing::keys;
using testing::ReadFile;
using testing::shots;
using testing::Times;

// Checks how one node's links to the fileechos are listed, edited and removed. A test writes
// FAREAS with WriteAreas, queues keys, and calls Run, which opens the list for kNode and requires
// that the queued keys were used up; the areas are then read back and FlagsIn looks up a system's
// entry. Being connected means having an entry in the link table, whatever its flags, and kOther
// serves to show that another system's entry is not disturbed. The last test reaches the same list
// through the Node manager.
const netaddress kNode = MakeNetAddress(2, 280, 1), kOther = MakeNetAddress(2, 280, 2);

class NodeFileEchos : public testing::NodeScreenTest {
 protected:
  static FileMGRrec Linked(const std::string& tag, const std::vector<std::pair<netaddress, std::uint8_t>>& links) {
    FileMGRrec r = Echo(tag, 0, "About " + tag);
    r.Links = Table(links);
    return r;
  }
  void WriteAreas(const std::vector<FileMGRrec>& areas) { WriteKeyed<TFAreasFile>(areas); }
  std::vector<FileMGRrec> Areas() { return ReadKeyed<TFAreasFile>(); }
  std::string Data() { return ReadFile(dir.file("FAREAS.VDR")); }
  std::int64_t DataTime() {
    platform::FileInfo info;
    EXPECT_EQ(platform::StatPath(dir.file("FAREAS.VDR"), info), 0);
    return info.mtime;
  }
  void Run() {
    EditNodeFileEchos(kNode, 19);
    EXPECT_EQ(KeysLeft(), 0u);
  }
  // Keeps two states apart that both lack flags: an entry with flags 0 is still a connection,
  // while 255 reports that there is no entry.
  static std::uint8_t FlagsIn(const FileMGRrec& r, const netaddress& a) {
    std::uint8_t f = 0;
    return FindExportEntry(r.Links, a, f) ? f : 255;  // 255: not connected
  }
};

TEST_F(NodeFileEchos, EveryFileechoIsListedWithItsMark) {
  WriteAreas({Linked("AFILES", {{kOther, 3}}), Linked("BFILES", {{kNode, 3}, {kOther, 1}}), Linked("CFILES", {})});
  Keys(kF1 + kEsc);
  Run();
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  EXPECT_TRUE(s.Shows("   Fileecho            Comment"));
  EXPECT_TRUE(s.Shows("   AFILES              About AFILES"));
  EXPECT_TRUE(s.Shows(std::string(" ") + kEntryMarkChar + " BFILES              About BFILES"));
  EXPECT_TRUE(s.Shows("   CFILES"));
  EXPECT_EQ(s.Row(25).rfind("ENTER-edit Del-disconnect", 0), 0u) << s.Row(25);
}

TEST_F(NodeFileEchos, AFormLeftUnchangedWritesNothing) {
  WriteAreas({Linked("AFILES", {{kOther, 3}}), Linked("BFILES", {{kNode, efReceive | efStatusHold}})});
  // Comparing the bytes alone would miss a rewrite with the same content; a fixed time in the past
  // makes such a write visible.
  ASSERT_EQ(platform::SetModTime(dir.file("FAREAS.VDR"), 1000000000), 0);
  const std::string before = Data();
  // The connected fileecho's form shows its flags; the other starts all off.
  Keys(kEnter + kF1 + kEsc + kDown + "e" + kF1 + kEsc + kUp + kDel + kF1 + kEsc);
  Run();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(shots[0].Shows("Send files    No"));
  EXPECT_TRUE(shots[1].Shows("Receive files Yes"));
  EXPECT_TRUE(shots[1].Shows("Msg status    Hold"));
  EXPECT_FALSE(shots[2].Shows(std::string(1, kEntryMarkChar) + " AFILES")) << "Del on AFILES changed nothing";
  EXPECT_TRUE(Data() == before);
  EXPECT_EQ(DataTime(), 1000000000);
}

TEST_F(NodeFileEchos, EditsConnectChangeAndKeepTheNode) {
  // The keys walk the form's fields in the order send, pause, receive, pre-release, mandatory, and
  // Enter toggles the one under the cursor. In the last case one Down reaches pause, two more
  // pre-release and another mandatory, which adds three flags to the 3 for send and receive. In
  // the second case both flags go off and the entry remains with 0.
  struct Case {
    const char* name;
    std::vector<std::pair<netaddress, std::uint8_t>> links;
    std::string keys;
    std::uint8_t want;
  } cases[] = {
      {"Receive files alone connects with flags 2", {{kOther, 1}}, kEnter + kDown + kDown + kEnter + kEsc, efReceive},
      {"every field off keeps the node with flags 0", {{kNode, efSend | efReceive}},
       kEnter + kEnter + kDown + kDown + kEnter + kEsc, 0},
      {"pause, pre-release and mandatory", {{kNode, 3}},
       kEnter + kDown + kEnter + kDown + kDown + kEnter + kDown + kEnter + kEsc,
       efSend | efReceive | efPause | efPreRelease | efMandatory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shots.clear();
    WriteAreas({Linked("AFILES", c.links)});
    Keys(c.keys + kF1 + kEsc);
    Run();
    const auto areas = Areas();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(FlagsIn(areas[0], kNode), c.want);
    // Only for a case whose first link is another system: its entry must come through with the
    // same flags when the node is added beside it.
    if (!c.links.empty() && !CompareNetAddress(c.links[0].first, kNode)) {
      EXPECT_EQ(FlagsIn(areas[0], c.links[0].first), c.links[0].second) << "the other system is kept";
    }
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(shots[0].Shows(std::string(" ") + kEntryMarkChar + " AFILES"));
  }
}

TEST_F(NodeFileEchos, ScrolledEnterAndDelActOnTheLineUnderTheCursor) {
  std::vector<FileMGRrec> areas;
  for (int i = 1; i <= 40; ++i) {
    char tag[16];
    // Two digits keep the tags in the same order as text and as numbers, so index i of the areas
    // read back is AREA(i + 1).
    std::snprintf(tag, sizeof tag, "AREA%02d", i);
    areas.push_back(Linked(tag, {{kNode, 3}}));
  }
  WriteAreas(areas);
  // Down to AREA30: Del disconnects it; Enter on AREA31 turns Send off there.
  Keys(Times(kDown, 29) + kDel + kDown + kEnter + kEnter + kEsc + kF1 + kEsc);
  Run();
  const auto after = Areas();
  ASSERT_EQ(after.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    // Index 29 is AREA30, which Del removed. Index 30 is AREA31, where turning send off leaves 2
    // of the 3. The other 38 must still have 3, so an action that hit the wrong line after
    // scrolling would show up twice.
    const std::uint8_t want = i == 29 ? 255 : i == 30 ? efReceive : 3;
    EXPECT_EQ(FlagsIn(after[static_cast<std::size_t>(i)], kNode), want) << after[static_cast<std::size_t>(i)].Tag.str();
  }
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("   AREA30"));
  EXPECT_TRUE(shots[0].Shows(std::string(" ") + kEntryMarkChar + " AREA31"));
}

TEST_F(NodeFileEchos, DelDisconnectsEvenAMandatoryLink) {
  WriteAreas({Linked("AFILES", {{kNode, 3 | efMandatory}, {kOther, 3}})});
  Keys(kDel + kEsc);
  Run();
  const auto areas = Areas();
  EXPECT_EQ(FlagsIn(areas[0], kNode), 255);
  EXPECT_EQ(FlagsIn(areas[0], kOther), 3);
}

TEST_F(NodeFileEchos, AFullTableRefusesTheNode) {
  // Both places are taken by other systems, so turning receive on for kNode would need a third.
  // The box appears when the form is left, and the file must stay as it was.
  veldra::Setup.MaxLinksPerArea = 2;
  WriteAreas({Linked("AFILES", {{kOther, 3}, {MakeNetAddress(2, 280, 3), 3}})});
  const std::string before = Data();
  Keys(kEnter + kDown + kDown + kEnter + kEsc + kF1 + kEnter + kEsc);
  Run();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("It is not possible to enter more than 2 systems"));
  EXPECT_TRUE(Data() == before);
}

TEST_F(NodeFileEchos, WithoutFareasTheListIsEmpty) {
  Keys(kEnter);  // the box of an empty list
  Run();
  // Opening the list must not create the file.
  EXPECT_FALSE(platform::IsRegularFile(dir.file("FAREAS.VDR")));
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// F7 of the Node manager lists the fileechos of the node on the form, both
// while browsing and while editing.
TEST_F(NodeFileEchos, F7OfTheNodeManagerListsTheNodesFileechos) {
  WriteNodes({testing::Node(2, 280, 1, "Node One")});
  WriteAreas({Linked("AFILES", {{kNode, 3}}), Linked("BFILES", {})});
  // The first string opens the list while browsing, the second after Enter has started editing,
  // which takes one more Esc to leave.
  for (const std::string& keys : {kF7 + kF1 + kEsc + kEsc, kEnter + kF7 + kF1 + kEsc + kEsc + kEsc}) {
    shots.clear();
    Keys(keys);
    EditNode(0, "");
    EXPECT_EQ(KeysLeft(), 0u);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(shots[0].Shows("Connected fileechos"));
    EXPECT_TRUE(shots[0].Shows(std::string(" ") + kEntryMarkChar + " AFILES"));
    EXPECT_TRUE(shots[0].Shows("   BFILES"));
  }
}

}  // namespace
}  // namespace veldra
