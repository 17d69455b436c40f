// The connected systems of an area on the headless screen: the list of an
// ExportArray, the form of one entry and the way to the Node manager.
#include "setup/connected_systems.h"

#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::Node;
using testing::shots;

// Drives NodeList with scripted keys and checks both the screens it drew and the ExportArray it
// leaves behind. A test builds a table, queues its keys and then calls Run, which returns once the
// dialogue has closed; the queue must be filled first because nothing can be typed in between.
// Each F1 in a script takes a picture, so shots holds the screens in the order of the F1 keys. The
// table is edited in place, and the node records written by SetUp supply the sysop names.
const netaddress kA1 = MakeNetAddress(2, 280, 1), kA2 = MakeNetAddress(2, 280, 2), kA5 = MakeNetAddress(2, 280, 5),
                 kA9 = MakeNetAddress(2, 280, 9);

class ConnectedSystems : public testing::NodeScreenTest {
 protected:
  // Addresses 2:280/8 and 2:280/9 are left out of the node file on purpose: the last test needs
  // systems that the Node manager does not know.
  void SetUp() override {
    NodeScreenTest::SetUp();
    WriteNodes({Node(2, 280, 1, "Node One"), Node(2, 280, 2, "Node Two"), Node(2, 280, 5, "Node Five")});
  }
  // The limit of 255 keeps the maximum out of the way; the full-list test passes 3 instead.
  void Run(ExportArray& table, std::uint8_t maximum = 255) {
    NodeList(table, "Connected systems", maximum, true, 7, false);
    // A key left over means that the dialogue closed earlier than the script expected, so later
    // shots and entries would prove nothing.
    EXPECT_EQ(KeysLeft(), 0u);
  }
  // Entries count from 1, as the list numbers them. In the flags 1 is send and 2 is receive, so 3
  // is both.
  static void ExpectEntry(const ExportArray& t, int n, const netaddress& a, std::uint8_t flags) {
    EXPECT_TRUE(CompareNetAddress(t.at(n).address, a)) << n << ": " << NetAddressToStr(t.at(n).address);
    EXPECT_EQ(t.at(n).flags, flags) << n;
  }
  static int Used(const ExportArray& t) { return CountExportEntries(t, 0); }
};

TEST_F(ConnectedSystems, AnEmptyTableOpensAndEnterAddsTheFirstSystem) {
  // Entry 1 has zone 0: what stands behind it is not a list entry.
  ExportArray t = Table({{netaddress{}, 3}, {kA2, 3}});
  // The first Enter opens the form on a new entry and the second edits its address. After the
  // address, one Esc leaves the form and the last one the list.
  Keys(kF1 + kEnter + kEnter + "2:280/5" + kEnter + kF1 + kEsc + kF1 + kEsc);
  Run(t);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(shots[0].Shows("   #  Status   Node address        SysOp")) << "opens although empty";
  EXPECT_FALSE(shots[0].Shows("2:280/2"));
  EXPECT_TRUE(shots[1].Shows("Edit Address 1"));
  EXPECT_TRUE(shots[1].Shows("SysOp         Node Five")) << "the sysop is looked up as the address is typed";
  EXPECT_TRUE(shots[2].Shows("   1  SR-S--   2:280/5             Node Five"));
  ExpectEntry(t, 1, kA5, 3);
  EXPECT_EQ(t.at(2).address.zone.get(), 0) << "places after the list are cleared";
}

TEST_F(ConnectedSystems, AFullListShowsEverySystemAndRefusesAnother) {
  ExportArray t = Table({{kA1, 3}, {kA2, 1}, {kA5, 2}});
  const ExportArray before = t;
  // Ins at three of three entries brings up the message instead of a form; Enter dismisses it and
  // Esc closes the list.
  Keys(kF1 + kIns + kF1 + kEnter + kEsc);
  Run(t, 3);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("   1  SR-S--   2:280/1             Node One"));
  EXPECT_TRUE(shots[0].Shows("   2  S--S--   2:280/2             Node Two"));
  EXPECT_TRUE(shots[0].Shows("   3  -R-S--   2:280/5             Node Five"));
  EXPECT_TRUE(shots[1].Shows("It is not possible to enter more than 3 systems"));
  // The comparison takes in the unused places as well. It can hold because the three addresses are
  // already in order, so sorting moves nothing.
  EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
}

TEST_F(ConnectedSystems, StatusLettersAndTheFormShowTheFlags) {
  ExportArray t = Table({{kA1, efSend | efReceive | efPause | efStatusHold}, {kA2, efPreRelease | efMandatory | efStatusCrash},
                         {kA5, efStatusNone}});
  Keys(kF1 + kEnter + kF1 + kEsc + kEsc);
  Run(t);
  ASSERT_EQ(shots.size(), 2u);
  // The six places are send, receive, pause, message status, prerelease and mandatory. A P in the
  // third place is therefore Pause and one in the fifth PreRelease, as in ---CPM for the second
  // entry.
  EXPECT_TRUE(shots[0].Shows("   1  SRPH--   2:280/1"));
  EXPECT_TRUE(shots[0].Shows("   2  ---CPM   2:280/2"));
  EXPECT_TRUE(shots[0].Shows("   3  ---N--   2:280/5"));
  const testing::Shot& form = shots[1];
  EXPECT_TRUE(form.Shows("Send files    Yes"));
  EXPECT_TRUE(form.Shows("\xC0\xC4" "Pause       Yes"));
  EXPECT_TRUE(form.Shows("Receive files Yes"));
  EXPECT_TRUE(form.Shows("PreRelease    No"));
  EXPECT_TRUE(form.Shows("Mandatory     No"));
  EXPECT_TRUE(form.Shows("Msg status    Hold"));
  // The form was opened and left without a change, so the flags must survive the way into its
  // fields and back.
  ExpectEntry(t, 1, kA1, efSend | efReceive | efPause | efStatusHold);

  // The table of a record without flags edits only the status.
  EXPECT_EQ(ConnectedSystemLine(4, t.at(1), "Node One", false), "  4  ---H--   2:280/1             Node One");
}

TEST_F(ConnectedSystems, TheFormRebuildsTheFlagsFromItsFields) {
  ExportArray t = Table({{kA1, 3}});
  // Send off, Pause on, Mandatory on; Esc keeps what the form shows.
  Keys(kEnter + kDown + kDown + kEnter + kDown + kEnter + kDown + kDown + kDown + kEnter + kEsc + kEsc);
  Run(t);
  // The entry starts as 3; turning Send off leaves receive, and the two switched fields add their
  // bits. Pause stays set although Send is off.
  ExpectEntry(t, 1, kA1, efReceive | efPause | efMandatory);
}

TEST_F(ConnectedSystems, RedundantAndEmptyEntriesAreRemovedAgain) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::pair<netaddress, std::uint8_t>> want;
    // Tells whether the script meets the message about a redundant entry; those scripts contain an
    // F1 to picture it and an Enter to dismiss it.
    bool redundant;
  } cases[] = {
      {"an address changed to another entry's", kDown + kEnter + kEnter + "2:280/1" + kEnter + kEsc + kF1 + kEnter + kEsc,
       {{kA1, 3}}, true},
      {"a new entry with the address of another", kIns + kEnter + "2:280/2" + kEnter + kEsc + kF1 + kEnter + kEsc,
       {{kA1, 3}, {kA2, 1}}, true},
      {"a new entry left empty", kIns + kEsc + kEsc, {{kA1, 3}, {kA2, 1}}, false},
      {"an address edited to zero", kEnter + kEnter + "0:0/0" + kEnter + kEsc + kEsc, {{kA2, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shots outlive a pass of the loop, so a message pictured in one case would otherwise
    // count for the next.
    shots.clear();
    ExportArray t = Table({{kA1, 3}, {kA2, 1}});
    Keys(c.keys);
    Run(t);
    // Stops here on a wrong count, since the loop below would compare places that hold no entry.
    // In the first case the edited second entry goes and the first keeps its flags 3; in the last
    // the second entry moves up to place 1.
    ASSERT_EQ(Used(t), static_cast<int>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) ExpectEntry(t, static_cast<int>(i + 1), c.want[i].first, c.want[i].second);
    // The size is tested first so that shots[0] is not touched in the cases that take no picture.
    EXPECT_EQ(shots.size() == 1 && shots[0].Shows("Redundant entry"), c.redundant);
  }
}

TEST_F(ConnectedSystems, TheTableComesBackSortedByAddress) {
  ExportArray t = Table({{kA5, 1}});
  Keys(kIns + kEnter + "2:280/1" + kEnter + kEsc + kF1 + kEsc);
  Run(t);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("   2  SR-S--   2:280/1")) << "the list keeps the order of entry";
  ASSERT_EQ(Used(t), 2);
  ExpectEntry(t, 1, kA1, 3);
  ExpectEntry(t, 2, kA5, 1);
}

TEST_F(ConnectedSystems, TheSysopLinePicksAConfiguredNode) {
  ExportArray t = Table({});
  // The Select list opens on line 1 for a new entry; the second node.
  Keys(kIns + kDown + kEnter + kF1 + kDown + kEnter + kF1 + kEsc + kEsc);
  Run(t);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("     #  System                 SysOp"));
  // Picking a node on the SysOp line fills in the address too, though none was typed.
  EXPECT_TRUE(shots[1].Shows("Node Address  2:280/2"));
  EXPECT_TRUE(shots[1].Shows("SysOp         Node Two"));
  ExpectEntry(t, 1, kA2, 3);
}

TEST_F(ConnectedSystems, AnUnknownAddressCanBeAddedToTheNodeManager) {
  // Receiving from the system: the stronger question; Yes opens the Node
  // manager on a new node with the address, F10 saves it.
  ExportArray t = Table({});
  Keys(kIns + kEnter + "2:280/9" + kEnter + kEsc + kF1 + "Y" + kDown + kEnter + "Node Nine" + kEnter + kF10 + kF1 +
       kEsc);
  Run(t);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("VELDRA will not accept anything from systems not"));
  EXPECT_TRUE(shots[0].Shows("Add this system to the Node manager now?"));
  EXPECT_TRUE(shots[1].Shows("   1  SR-S--   2:280/9             Node Nine")) << "the new node's sysop";
  ExpectEntry(t, 1, kA9, 3);
  // SetUp wrote three nodes, so saving the new one makes four.
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_TRUE(CompareNetAddress(nodes[3].Address, kA9));

  // Sending only: the plain question; No leaves the node manager alone.
  shots.clear();
  t = Table({});
  // Four Downs lead from the address past SysOp, Send files and Pause to Receive files, where
  // Enter turns the default off. That leaves efSend and brings the milder question.
  Keys(kIns + kEnter + "2:280/8" + kEnter + kDown + kDown + kDown + kDown + kEnter + kEsc + kF1 + "N" + kEsc);
  Run(t);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Add new node to Node manager?"));
  // Answering No declines the node record, not the entry: the system stays connected.
  ExpectEntry(t, 1, MakeNetAddress(2, 280, 8), efSend);
  EXPECT_EQ(ReadNodes().size(), 4u);
}

}  // namespace
}  // namespace veldra
