// The Pack manager on the headless screen over PACKFILE.VDR, read back at
// its documented layout and through the netmail router's FindPackVia.
#include "setup/pack_manager.h"

#include <csignal>
#include <cstring>

#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/crash_child.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::Node;
using testing::ReadFile;
using testing::shots;
using testing::WriteFile;

// A test writes a RouteTable as PACKFILE.VDR, queues its keys, runs the manager and reads the file
// again. The keys must be queued before Run, which expects the editor to have used them all.
class PackManager : public testing::NodeScreenTest {
 protected:
  // The saver is a global, so a replacement left in place would also handle the saves of later
  // tests.
  void TearDown() override {
    SetRouteTableSaverForTests(nullptr);
    NodeScreenTest::TearDown();
  }
  std::string File() const { return dir.file("PACKFILE.VDR"); }
  // The routed nodes in table order, each with its pack-via place.
  static std::unique_ptr<RouteTable> Build(const std::vector<std::pair<netaddress, int>>& vias,
                                           const std::vector<std::pair<netaddressspec, int>>& routes) {
    // The table starts zeroed because a zone of 0 marks the end of the used entries. ViaIndex
    // counts from 1: a mask with index 2 belongs to ViaList[1]. The order of routes is kept as
    // given, since the first matching mask decides the route.
    auto t = std::make_unique<RouteTable>();
    ZeroRecord(*t);
    for (std::size_t i = 0; i < vias.size(); ++i) t->ViaList[i] = vias[i].first;
    for (std::size_t i = 0; i < routes.size(); ++i) {
      t->RouteList[i].Mask = routes[i].first;
      t->RouteList[i].ViaIndex = static_cast<std::uint8_t>(routes[i].second);
    }
    return t;
  }
  void Write(const RouteTable& t) { WriteFile(File(), std::string(reinterpret_cast<const char*>(&t), sizeof t)); }
  // Uses EXPECT because a function that returns a value cannot contain a fatal ASSERT; the table
  // is returned even when loading failed.
  std::unique_ptr<RouteTable> Read() {
    auto t = std::make_unique<RouteTable>();
    ZeroRecord(*t);
    EXPECT_TRUE(LoadRouteTable(File(), *t));
    return t;
  }
  // Keys left over mean that the editor ended earlier than the script assumed.
  void Run() {
    EditPackManager();
    EXPECT_EQ(KeysLeft(), 0u);
  }
  // Returns the pack-via address the router finds for a system, or "-" when no mask matches.
  static std::string Via(const RouteTable& t, const netaddress& a) {
    netaddress via{};
    return FindPackVia(t, a, via) ? NetAddressToStr(via) : "-";
  }
  static std::string Masks(const RouteTable& t) {
    std::string s;
    for (const RouteToEntry& e : t.RouteList) {
      if (e.Mask.zone.get() == 0) break;
      s += NetAddressSpecToStr(e.Mask, veldra::Setup.Akas[0]) + "@" + std::to_string(e.ViaIndex) + " ";
    }
    return s;
  }
};

const netaddress kV1 = MakeNetAddress(2, 280, 1), kV2 = MakeNetAddress(2, 280, 2), kV3 = MakeNetAddress(2, 280, 3);
const netaddressspec kNet281 = MakeNetAddressSpec(2, 281, -1, -1), kNet282 = MakeNetAddressSpec(2, 282, -1, -1),
                     kNode281 = MakeNetAddressSpec(2, 281, 7, 0), kZone2 = MakeNetAddressSpec(2, -1, -1, -1);

TEST_F(PackManager, TheListShowsEachPackViaWithItsMasks) {
  WriteNodes({Node(2, 280, 1, "Node One")});
  // The masks of entry 1 stand first and third in the table, with one of entry 2 between them. The
  // list has to gather them by their pack-via number.
  Write(*Build({{kV1, 1}, {kV2, 2}}, {{kNet281, 1}, {kZone2, 2}, {kNode281, 1}}));
  // F1 takes the list, Enter opens the form of entry 1, and Esc leads from the form to its masks,
  // where the third shot is taken. The last two Esc leave the masks and the list.
  Keys(kF1 + kEnter + kF1 + kEsc + kF1 + kEsc + kEsc);
  Run();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(shots[0].Shows("   #  Pack Via            Routed nodes"));
  EXPECT_TRUE(shots[0].Shows("   1  2:280/1             2:281/* 7 "));
  EXPECT_TRUE(shots[0].Shows("   2  2:280/2             2:* "));
  EXPECT_TRUE(shots[1].Shows("Edit entry 1"));
  EXPECT_TRUE(shots[1].Shows("SysOp        Node One"));
  EXPECT_TRUE(shots[2].Shows("   #  Routed nodes"));
  EXPECT_TRUE(shots[2].Shows("   1  2:281/*"));
  EXPECT_TRUE(shots[2].Shows("   2  2:281/7"));
}

TEST_F(PackManager, LeavingWithoutChangesLeavesTheFileAsItWas) {
  Write(*Build({{kV1, 1}, {kV2, 2}}, {{kNet281, 1}, {kZone2, 2}, {kNode281, 1}}));
  // An old fixed time makes a rewrite visible even if it stored the same bytes.
  ASSERT_EQ(platform::SetModTime(File(), 1000000000), 0);
  const std::string before = ReadFile(File());
  // Through the form and the masks of entry 1, a mask opened and left.
  Keys(kEnter + kEsc + kEnter + kEsc + kEsc + kEsc);
  Run();
  EXPECT_TRUE(ReadFile(File()) == before);
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(File(), info), 0);
  EXPECT_EQ(info.mtime, 1000000000) << "not even rewritten";
}

TEST_F(PackManager, DeletingPackViaTwoOfThreeRenumbersTheThird) {
  Write(*Build({{kV1, 1}, {kV2, 2}, {kV3, 3}}, {{kNet281, 1}, {kNet282, 2}, {kZone2, 3}}));
  // Moves to entry 2 and deletes it; the shot shows the list before Esc saves it.
  Keys(kDown + kDel + kF1 + kEsc);
  Run();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("   2  2:280/3             2:* "));
  const auto t = Read();
  EXPECT_TRUE(CompareNetAddress(t->ViaList[1], kV3));
  EXPECT_EQ(t->ViaList[2].zone.get(), 0);
  // The mask of the deleted entry goes with it, and the mask 2:* of entry 3 now carries number 2.
  // Had it kept 3, it would point at an empty place in ViaList.
  EXPECT_EQ(Masks(*t), "2:281/*@1 2:*@2 ");
}

TEST_F(PackManager, NewMasksTakeMissingPartsFromTheMainAddress) {
  struct Case {
    const char* typed;
    netaddressspec want;
  } cases[] = {
      {"*", MakeNetAddressSpec(2, -1, -1, -1)},
      {"281/7", MakeNetAddressSpec(2, 281, 7, 0)},
      {"2:281/7", MakeNetAddressSpec(2, 281, 7, 0)},
      {"1:*", MakeNetAddressSpec(1, -1, -1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case starts without a file, so the new system becomes entry 1 and its mask the first in
    // the table.
    platform::RemoveFile(File());
    // A new pack-via system: its address, then straight to its masks.
    Keys(kIns + "2:280/7" + kEnter + kEsc + kIns + c.typed + kEnter + kEsc + kEsc);
    Run();
    const auto t = Read();
    EXPECT_TRUE(CompareNetAddress(t->ViaList[0], MakeNetAddress(2, 280, 7)));
    // Compares the whole stored mask, so the parts behind a "*" must all be -1, while a mask that
    // names a node must have point 0.
    EXPECT_EQ(std::memcmp(&t->RouteList[0].Mask, &c.want, sizeof c.want), 0)
        << NetAddressSpecToStr(t->RouteList[0].Mask, veldra::Setup.Akas[0]);
    EXPECT_EQ(t->RouteList[0].ViaIndex, 1);
  }
}

TEST_F(PackManager, RedundantAndEmptyEntriesAreRemovedAgain) {
  Write(*Build({{kV1, 1}}, {{kNet281, 1}}));
  const std::string before = ReadFile(File());
  struct Case {
    const char* name;
    std::string keys;
    bool redundant;
  } cases[] = {
      // The masks are shown first, then the entry goes with them.
      {"a pack-via address that exists", kIns + "2:280/1" + kEnter + kEsc + kIns + "2:283/*" + kEnter + kEsc + kF1 +
                                              kEnter + kEsc,
       true},
      {"a new entry left with Esc", kIns + kEsc + kEsc + kEsc, false},
      {"a redundant mask", kEnter + kEsc + kIns + "2:281/*" + kEnter + kF1 + kEnter + kEsc + kEsc, true},
      {"a new mask left empty", kEnter + kEsc + kIns + kEnter + kEsc + kEsc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shots.clear();
    Keys(c.keys);
    Run();
    // Entries dropped again must leave no trace: the file has to match byte for byte, not just in
    // its routes.
    EXPECT_TRUE(ReadFile(File()) == before);
    EXPECT_EQ(shots.size() == 1 && shots[0].Shows("Redundant entry"), c.redundant);
  }
}

TEST_F(PackManager, EditedMasksKeepTheirPlaceInTheRoutingOrder) {
  // 2:281/7 is matched by a mask of entry 1 and one of entry 2; entry 1's
  // comes first in the table and wins.
  Write(*Build({{kV1, 1}, {kV2, 2}}, {{kNet281, 1}, {kZone2, 2}, {kNet282, 1}}));
  ASSERT_EQ(Via(*Read(), MakeNetAddress(2, 281, 7)), "2:280/1");
  // A mask added to entry 1 and one of its masks changed.
  Keys(kEnter + kEsc + kIns + "2:283/*" + kEnter + kUp + kEnter + "2:284/*" + kEnter + kEsc + kEsc);
  Run();
  const auto t = Read();
  EXPECT_EQ(Masks(*t), "2:281/*@1 2:284/*@1 2:283/*@1 2:*@2 ");
  EXPECT_EQ(Via(*t, MakeNetAddress(2, 281, 7)), "2:280/1");
  EXPECT_EQ(Via(*t, MakeNetAddress(2, 282, 7)), "2:280/2") << "the changed mask is gone";
  // Reaches entry 1 only because the added mask stands before 2:*, which matches this address as
  // well.
  EXPECT_EQ(Via(*t, MakeNetAddress(2, 283, 7)), "2:280/1");
}

TEST_F(PackManager, ReplaceRoutedNodesKeepsTheOrder) {
  // Entries 1 and 2 alternate and entry 3 has no masks, so one table serves for replacing,
  // appending and removing.
  auto t = Build({{kV1, 1}, {kV2, 2}, {kV3, 3}}, {{kZone2, 2}, {kNet281, 1}, {kNet282, 2}, {kNode281, 1}});
  const std::vector<netaddressspec> none, two = {kNet282, kNode281};
  ReplaceRoutedNodes(*t, two, 1);
  // The new masks go where the first old mask of entry 1 stood, in second place, and its other old
  // mask in fourth place disappears.
  EXPECT_EQ(Masks(*t), "2:*@2 2:282/*@1 2:281/7@1 2:282/*@2 ");
  ReplaceRoutedNodes(*t, std::vector<netaddressspec>{kNet281}, 3);
  EXPECT_EQ(Masks(*t), "2:*@2 2:282/*@1 2:281/7@1 2:282/*@2 2:281/*@3 ") << "an entry without masks gets them last";
  ReplaceRoutedNodes(*t, none, 2);
  // An empty list removes both masks of entry 2 and closes the gaps they leave.
  EXPECT_EQ(Masks(*t), "2:282/*@1 2:281/7@1 2:281/*@3 ");
  EXPECT_EQ(RoutedNodesOf(*t, 1).size(), 2u);
  // A full table keeps its first 1024 masks.
  auto full = Build({{kV1, 1}, {kV2, 2}}, {});
  // Fills the table with nets from 1000 upward. Only the first mask belongs to entry 1.
  for (int i = 0; i < kMaxRoutedNodes; ++i) {
    full->RouteList[i].Mask = MakeNetAddressSpec(2, static_cast<std::int16_t>(1000 + i), -1, -1);
    full->RouteList[i].ViaIndex = i == 0 ? 1 : 2;
  }
  ReplaceRoutedNodes(*full, two, 1);
  EXPECT_EQ(full->RouteList[0].Mask.net.get(), 282);
  EXPECT_EQ(full->RouteList[1].Mask.net.get(), 281);
  // One mask is replaced by two, so 1025 masks compete for 1024 places and the last is dropped.
  // The final place now holds what was one place earlier, net 1000 + 1022 = 2022.
  EXPECT_EQ(full->RouteList[kMaxRoutedNodes - 1].Mask.net.get(), 1000 + kMaxRoutedNodes - 2);
}

TEST_F(PackManager, ADamagedFileIsShownReadOnlyAndKept) {
  auto t = Build({{kV1, 1}}, {{kNet281, 1}});
  const std::string whole(reinterpret_cast<const char*>(t.get()), sizeof *t);
  // One file is cut short and the other is a single byte too long; the size has to match exactly
  // in both directions.
  for (const std::string& bytes : {whole.substr(0, 5000), whole + "x"}) {
    SCOPED_TRACE(bytes.size());
    shots.clear();
    WriteFile(File(), bytes);
    // F1 and Enter go to the message. Ins and Del must then have no effect on the list, and the
    // second F1 shows that it is still displayed.
    Keys(kF1 + kEnter + kIns + kDel + kF1 + kEsc);
    Run();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_TRUE(shots[0].Shows("PACKFILE.VDR is damaged"));
    EXPECT_TRUE(ReadFile(File()) == bytes);
  }
}

TEST_F(PackManager, AFailedSaveKeepsTheOldFileAndSaysSo) {
  Write(*Build({{kV1, 1}}, {{kNet281, 1}}));
  const std::string before = ReadFile(File());
  // Stands in for the real saver: it writes 100 bytes and reports error 5 from inside the atomic
  // replacement, which then leaves the old file in place. The false result is what makes the
  // manager show its message.
  SetRouteTableSaverForTests([](const std::string& name, const RouteTable& table) {
    platform::ReplaceFileAtomically(name, [&](platform::File& f) {
      f.Write(&table, 100);
      return 5;  // the write fails half way
    });
    return false;
  });
  // Del empties the table and Esc starts the save; F1 and Enter are for the message that follows.
  Keys(kDel + kEsc + kF1 + kEnter);
  Run();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Unable to write PACKFILE.VDR"));
  EXPECT_TRUE(ReadFile(File()) == before);
}

TEST_F(PackManager, AKillDuringTheSaveLeavesTheOldOrTheNewFile) {
  auto old = Build({{kV1, 1}}, {{kNet281, 1}});
  // Step 0 dies after 4000 bytes of the replacement have been written, step 1 just after the
  // replacement is complete.
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    Write(*old);
    const std::string before = ReadFile(File());
    // The kill has to hit a separate process, so the saver is replaced inside it and the test
    // itself keeps its own. The assertion also shows that the kill was reached; without it, step 0
    // would pass even if no save had begun.
    ASSERT_TRUE(testing::KilledIn([&] {
      SetRouteTableSaverForTests([step](const std::string& name, const RouteTable& table) {
        platform::ReplaceFileAtomically(name, [&](platform::File& f) {
          const int r = f.Write(&table, step == 0 ? 4000 : sizeof table);
          if (step == 0) std::raise(SIGKILL);
          return r;
        });
        std::raise(SIGKILL);
        return true;
      });
      Keys(kDel + kEsc);
      EditPackManager();
    }));
    const std::string after = ReadFile(File());
    // Checked for both steps: a file of any other size would be a mixture or a torn write.
    ASSERT_EQ(after.size(), sizeof(RouteTable));
    if (step == 0) {
      EXPECT_TRUE(after == before);
    } else {
      EXPECT_EQ(Read()->ViaList[0].zone.get(), 0) << "the new, empty table";
    }
  }
}

}  // namespace
}  // namespace veldra
