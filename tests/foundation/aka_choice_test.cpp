#include "foundation/aka_choice.h"

#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "tests/support/foundation/fresh_setup.h"

namespace veldra {
namespace {

using AkaChoiceTest = testing::FreshSetupTest;

TEST_F(AkaChoiceTest, ChooseAka) {
  VELDRAcfg& cfg = veldra::Setup;
  cfg.Akas[0] = MakeNetAddress(2, 280, 5);
  cfg.Akas[1] = MakeNetAddress(1, 100, 1);
  cfg.Akas[2] = MakeNetAddress(21, 1, 100);
  cfg.Akas[7] = MakeNetAddress(21, 2, 100);
  cfg.AkaMatches[0].ZoneNet.zone = 3;
  cfg.AkaMatches[0].ZoneNet.net = 0;
  cfg.AkaMatches[0].AkaIndex = 1;
  cfg.AkaMatches[1].ZoneNet.zone = 3;
  cfg.AkaMatches[1].ZoneNet.net = 30;
  cfg.AkaMatches[1].AkaIndex = 2;
  cfg.AkaMatches[2].ZoneNet.zone = 4;
  cfg.AkaMatches[2].ZoneNet.net = 0;
  cfg.AkaMatches[2].AkaIndex = 200;  // corrupt: outside the list
  struct Case {
    netaddress dest;
    std::uint8_t requested;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {MakeNetAddress(1, 5, 5), 7, 7},      // requested and set
      {MakeNetAddress(1, 5, 5), 3, 1},      // requested but empty: first own address of the zone
      {MakeNetAddress(3, 30, 1), kNoAkaChoice, 2},  // exact zone and net beats the whole-zone entry
      {MakeNetAddress(3, 31, 1), kNoAkaChoice, 1},  // the whole-zone entry
      {MakeNetAddress(21, 2, 1), kNoAkaChoice, 2},  // lowest own address of the zone
      {MakeNetAddress(5, 1, 1), kNoAkaChoice, 0},   // nothing: the main address
      {MakeNetAddress(1, 5, 5), 41, 1},     // outside the list: no choice
      {MakeNetAddress(1, 5, 5), 254, 1},
      {MakeNetAddress(4, 1, 1), kNoAkaChoice, 0},   // the corrupt match is passed over
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseAka(c.dest, c.requested), c.expected) << NetAddressToStr(c.dest) << " " << int(c.requested);
}

}  // namespace
}  // namespace veldra
