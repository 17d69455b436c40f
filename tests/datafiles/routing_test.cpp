#include "datafiles/routing.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::unique_ptr<RouteTable> Empty() {
  auto t = std::make_unique<RouteTable>();
  ZeroRecord(*t);
  return t;
}

void AddRoute(RouteTable& t, int k, netaddressspec mask, int via) {
  t.RouteList[k].Mask = mask;
  t.RouteList[k].ViaIndex = static_cast<std::uint8_t>(via);
}

std::string Str(const netaddress& a) { return NetAddressToStr(a); }

TEST(PackRouting, FindPackViaTakesTheViaItselfElseTheFirstMatchingMask) {
  auto t = Empty();
  t->ViaList[0] = MakeNetAddress(2, 280, 1);
  t->ViaList[1] = MakeNetAddress(2, 250, 1);
  AddRoute(*t, 0, MakeNetAddressSpec(1, 100, -1, -1), 3);   // names no used pack-via entry
  AddRoute(*t, 1, MakeNetAddressSpec(1, 100, -1, -1), 0);   // neither does 0
  AddRoute(*t, 2, MakeNetAddressSpec(2, -1, -1, -1), 1);
  AddRoute(*t, 3, MakeNetAddressSpec(2, 250, -1, -1), 2);
  AddRoute(*t, 4, MakeNetAddressSpec(1, 100, 5, 0), 2);
  AddRoute(*t, 6, MakeNetAddressSpec(3, -1, -1, -1), 2);    // behind the end of the list

  struct Case {
    netaddress dest;
    bool found;
    std::string via;
  } cases[] = {
      {MakeNetAddress(2, 250, 1), true, "2:250/1"},    // a pack-via address is packed for itself
      {MakeNetAddress(2, 250, 10), true, "2:280/1"},   // the first matching mask wins
      {MakeNetAddress(2, 999, 3, 4), true, "2:280/1"},
      {MakeNetAddress(1, 100, 5), true, "2:250/1"},    // the masks with a bad index are passed over
      {MakeNetAddress(1, 100, 6), false, "9:9/9"},
      {MakeNetAddress(3, 1, 1), false, "9:9/9"},
  };
  for (const auto& c : cases) {
    netaddress via = MakeNetAddress(9, 9, 9);
    EXPECT_EQ(FindPackVia(*t, c.dest, via), c.found) << Str(c.dest);
    EXPECT_EQ(Str(via), c.via) << Str(c.dest);
  }
}

TEST(PackRouting, DeletePackViaMovesTheLaterEntriesAndRenumbersTheirNodes) {
  auto t = Empty();
  for (int k = 0; k < 3; ++k) t->ViaList[k] = MakeNetAddress(2, static_cast<std::uint16_t>(10 + k), 1);
  AddRoute(*t, 0, MakeNetAddressSpec(2, 1, -1, -1), 1);
  AddRoute(*t, 1, MakeNetAddressSpec(2, 2, -1, -1), 2);
  AddRoute(*t, 2, MakeNetAddressSpec(2, 3, -1, -1), 1);
  AddRoute(*t, 3, MakeNetAddressSpec(2, 4, -1, -1), 3);
  AddRoute(*t, 5, MakeNetAddressSpec(2, 5, -1, -1), 2);  // after a gap: kept and moved up

  DeletePackVia(*t, 1);
  EXPECT_EQ(Str(t->ViaList[0]), "2:11/1");
  EXPECT_EQ(Str(t->ViaList[1]), "2:12/1");
  EXPECT_EQ(t->ViaList[2].zone.get(), 0);
  struct Want {
    int net, via;
  } want[] = {{2, 1}, {4, 2}, {5, 1}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t->RouteList[k].Mask.net.get(), want[k].net) << k;
    EXPECT_EQ(t->RouteList[k].ViaIndex, want[k].via) << k;
  }
  for (int k = 3; k < kMaxRoutedNodes; ++k) ASSERT_EQ(t->RouteList[k].Mask.zone.get(), 0) << k;

  // Entry 255 of a full list is cleared alone.
  auto full = Empty();
  for (int k = 0; k < kMaxPackVia; ++k) full->ViaList[k] = MakeNetAddress(1, 1, static_cast<std::uint16_t>(k + 1));
  DeletePackVia(*full, 255);
  EXPECT_EQ(full->ViaList[254].zone.get(), 0);
  EXPECT_EQ(full->ViaList[253].node.get(), 254);
  EXPECT_EQ(full->ViaList[0].node.get(), 1);
}

TEST(PackRouting, SetRoutedNodesKeepsTheOthersAndDropsWhatDoesNotFit) {
  auto t = Empty();
  for (int k = 0; k < 3; ++k) t->ViaList[k] = MakeNetAddress(2, static_cast<std::uint16_t>(10 + k), 1);
  for (int k = 0; k < 900; ++k)
    AddRoute(*t, k, MakeNetAddressSpec(2, static_cast<std::int16_t>(k + 1), -1, -1), k < 10 ? 3 : 1 + k % 2);
  std::vector<netaddressspec> masks;
  for (int k = 0; k < 310; ++k) masks.push_back(MakeNetAddressSpec(3, static_cast<std::int16_t>(k + 1), -1, -1));

  // The 10 old nodes of entry 3 go; 890 others stay, 134 of the new ones fit.
  SetRoutedNodes(*t, masks, 3);
  EXPECT_EQ(t->RouteList[0].Mask.net.get(), 11);
  EXPECT_EQ(t->RouteList[889].Mask.net.get(), 900);
  EXPECT_EQ(t->RouteList[890].Mask.zone.get(), 3);
  EXPECT_EQ(t->RouteList[890].Mask.net.get(), 1);
  EXPECT_EQ(t->RouteList[1023].Mask.net.get(), 134);
  EXPECT_EQ(t->RouteList[1023].ViaIndex, 3);

  // 900 routed nodes of other entries and 300 new ones keep the 900 and the
  // first 124 new masks.
  auto u = Empty();
  for (int k = 0; k < 900; ++k) AddRoute(*u, k, MakeNetAddressSpec(2, static_cast<std::int16_t>(k + 1), -1, -1), 1);
  masks.resize(300);
  SetRoutedNodes(*u, masks, 2);
  int own = 0;
  for (const RouteToEntry& e : u->RouteList) own += e.ViaIndex == 2;
  EXPECT_EQ(own, 124);
  EXPECT_EQ(u->RouteList[899].Mask.net.get(), 900);
  EXPECT_EQ(u->RouteList[1023].Mask.net.get(), 124);

  // A mask with zone 0 ends the given list.
  masks.assign({MakeNetAddressSpec(4, 1, -1, -1), MakeNetAddressSpec(0, 0, 0, 0), MakeNetAddressSpec(4, 2, -1, -1)});
  auto v = Empty();
  SetRoutedNodes(*v, masks, 1);
  EXPECT_EQ(v->RouteList[0].Mask.zone.get(), 4);
  EXPECT_EQ(v->RouteList[1].Mask.zone.get(), 0);
}

TEST(PackRouting, LoadAndSaveTheWholeTable) {
  TempDir dir;
  auto t = Empty();
  t->ViaList[0] = MakeNetAddress(2, 280, 1);
  AddRoute(*t, 0, MakeNetAddressSpec(2, -1, -1, -1), 1);
  const std::string name = dir.file("sub/dir/PACKFILE.VDR");
  ASSERT_TRUE(SaveRouteTable(name, *t));
  const std::string bytes = ReadFile(name);
  ASSERT_EQ(bytes.size(), 11256u);
  EXPECT_EQ(bytes.substr(2040, 9), std::string("\x02\x00\xff\xff\xff\xff\xff\xff\x01", 9));

  auto back = Empty();
  ASSERT_TRUE(LoadRouteTable(name, *back));
  EXPECT_EQ(std::memcmp(back.get(), t.get(), sizeof(RouteTable)), 0);

  // A longer file is read in its first 11256 bytes; a short or missing one
  // does not load and leaves the table as it was.
  WriteFile(name, bytes + "trailing");
  ASSERT_TRUE(LoadRouteTable(name, *back));
  EXPECT_EQ(std::memcmp(back.get(), t.get(), sizeof(RouteTable)), 0);
  auto untouched = Empty();
  untouched->ViaList[0] = MakeNetAddress(7, 7, 7);
  WriteFile(name, std::string(11000, '\x01'));
  EXPECT_FALSE(LoadRouteTable(name, *untouched));
  EXPECT_FALSE(LoadRouteTable(dir.file("none.vdr"), *untouched));
  EXPECT_EQ(Str(untouched->ViaList[0]), "7:7/7");
  EXPECT_EQ(untouched->ViaList[1].zone.get(), 0);
}

}  // namespace
}  // namespace veldra
