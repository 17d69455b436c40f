/*
 * Checks origin lines, zone domains, address parsing, the choice of an own address and the code
 * derived from a destination address. The tests write straight into the global Setup through Cfg
 * and then call functions that read it. The fixture therefore resets Setup before and after each
 * test and releases the clock, so no test depends on another's settings.
 */
#include "foundation/origins.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "platform/clock.h"

namespace veldra {
namespace {

VELDRAcfg& Cfg() { return veldra::Setup; }

std::string Text(const netaddress& a) {
  return std::to_string(a.zone.get()) + ":" + std::to_string(a.net.get()) + "/" + std::to_string(a.node.get()) +
         "." + std::to_string(a.point.get());
}

class OriginsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSetupForTests(); }
  void TearDown() override {
    ResetSetupForTests();
    platform::SetClockForTests(std::nullopt);
  }
};

// Numbers count from 1, so OriginLines[19] is asked for as 20. An unset line, as with 5, gives the
// version line.
TEST_F(OriginsTest, OriginLines) {
  EXPECT_EQ(GetOriginLine(0), "VELDRA 6.1.7-20ec2bd");
  EXPECT_EQ(GetOriginLine(5), "VELDRA 6.1.7-20ec2bd");
  Cfg().OriginLines[19] = "Line twenty";
  Cfg().OriginLines[2] = "Line three";
  EXPECT_EQ(GetOriginLine(5), "VELDRA 6.1.7-20ec2bd");
  EXPECT_EQ(GetOriginLine(20), "Line twenty");
  EXPECT_EQ(GetOriginLine(21), "VELDRA 6.1.7-20ec2bd");
  Cfg().OriginLines[2] = "";
  for (std::int64_t t = 0; t < 20; ++t) {  // whatever the draws, the one set line
    platform::SetClockForTests(1700000000 + t * 7919);
    EXPECT_EQ(GetOriginLine(0), "Line twenty");
  }
}

TEST_F(OriginsTest, ZoneDomainsAndFlags) {
  Cfg().ZoneDomains[0].Zone = 1;
  Cfg().ZoneDomains[0].Domain = "fidonet";
  Cfg().ZoneDomains[3].Zone = 21;
  Cfg().ZoneDomains[3].Domain = "fsxnet";
  Cfg().ZoneDomains[5].Zone = 21;
  Cfg().ZoneDomains[5].Domain = "later";
  // The result is the index plus one, leaving 0 free for "not found". Entry 3 therefore gives 4,
  // and the later entry for zone 21 is never reached.
  EXPECT_EQ(FindZoneDomain(21), 4);
  EXPECT_EQ(GetZoneDomain(21), "fsxnet");
  EXPECT_EQ(FindZoneDomain(3), 0);
  EXPECT_EQ(GetZoneDomain(3), "");
  EXPECT_EQ(FindZoneDomain(0), 2);  // the first empty entry
  // The second argument holds the wanted bits: 7 contains both bits of 5, while 4 lacks the lowest
  // one.
  EXPECT_TRUE(HasAllFlags(7, 5));
  EXPECT_FALSE(HasAllFlags(4, 5));
  EXPECT_TRUE(HasAllFlags(0, 0));
}

TEST_F(OriginsTest, ParseNodeAddress) {
  const netaddress def = MakeNetAddress(9, 99, 999, 9999);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2:280/5.1", "2:280/5.1"},    {"280/5", "9:280/5.0"},    {"5", "9:99/5.0"},
      {":/.", "9:99/999.9999"},      {"2:abc/5", "2:99/5.0"},   {"", "9:99/999.0"},
      {"70000:1/2", "9:1/2.0"},      {"2:65535/65536.3", "2:65535/999.3"},
      {"2: 280/5", "2:99/5.0"},      {"-1:2/3", "9:2/3.0"},     {"2:280/5.x", "2:280/5.9999"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Text(ParseNodeAddress(text, def)), expected) << text;
}

// Unlike FindZoneDomain, ChooseAka returns a plain index, and 0 is the main address. A usable
// request wins even when its zone differs from the destination's. Next come the match entries,
// then the first own address of the zone. That last step ignores the net: 21:2/1 gets entry 2
// (21:1/100), not entry 7 (21:2/100).
TEST_F(OriginsTest, ChooseAka) {
  Cfg().Akas[0] = MakeNetAddress(2, 280, 5);
  Cfg().Akas[1] = MakeNetAddress(1, 100, 1);
  Cfg().Akas[2] = MakeNetAddress(21, 1, 100);
  Cfg().Akas[7] = MakeNetAddress(21, 2, 100);
  Cfg().AkaMatches[0].ZoneNet.zone = 3;
  Cfg().AkaMatches[0].ZoneNet.net = 0;
  Cfg().AkaMatches[0].AkaIndex = 1;
  Cfg().AkaMatches[1].ZoneNet.zone = 3;
  Cfg().AkaMatches[1].ZoneNet.net = 30;
  Cfg().AkaMatches[1].AkaIndex = 2;
  Cfg().AkaMatches[2].ZoneNet.zone = 4;
  Cfg().AkaMatches[2].ZoneNet.net = 0;
  Cfg().AkaMatches[2].AkaIndex = 200;  // corrupt: outside the list
  struct Case {
    netaddress dest;
    std::uint8_t requested;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {MakeNetAddress(1, 5, 5), 7, 7},      // requested and set
      {MakeNetAddress(1, 5, 5), 3, 1},      // requested but empty: first own address of the zone
      {MakeNetAddress(3, 30, 1), 255, 2},   // exact zone and net beats the whole-zone entry
      {MakeNetAddress(3, 31, 1), 255, 1},   // the whole-zone entry
      {MakeNetAddress(21, 2, 1), 255, 2},   // lowest own address of the zone
      {MakeNetAddress(5, 1, 1), 255, 0},    // nothing: the main address
      {MakeNetAddress(1, 5, 5), 41, 1},     // outside the list: no choice
      {MakeNetAddress(1, 5, 5), 254, 1},
      {MakeNetAddress(4, 1, 1), 255, 0},    // the corrupt match is passed over
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseAka(c.dest, c.requested), c.expected) << Text(c.dest) << " " << int(c.requested);
}

// The high word holds the net difference and the low word the node difference, both absolute:
// 2:281/6 seen from 2:280/5 gives 1 and 1. When the net or the node is the same, other parts are
// paired instead, as the cases spell out.
TEST_F(OriginsTest, AddressFileCode) {
  Cfg().Akas[0] = MakeNetAddress(2, 280, 5);
  struct Case {
    netaddress dest;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {MakeNetAddress(2, 281, 6), 0x00010001},
      {MakeNetAddress(2, 280, 7), 0x01160111},    // same net: |2-280|, |280-7|
      {MakeNetAddress(1, 300, 5), 0x012A0113},    // same node: |2-300|, |280-5|
      {MakeNetAddress(2, 280, 5, 3), 0x00000115},  // point: |5-5|, |3-280|
      {MakeNetAddress(2, 1, 65535, 0), 0x0117FFFA},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressFileCode(c.dest), c.expected) << Text(c.dest);
}

}  // namespace
}  // namespace veldra
