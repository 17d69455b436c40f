/*
 * Checks the 32-bit code computed from a destination and the main address in Setup, which must be
 * set before the call.
 */
#include "foundation/address_file_code.h"

#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "tests/support/foundation/fresh_setup.h"

namespace veldra {
namespace {

using AddressFileCodeTest = testing::FreshSetupTest;

TEST_F(AddressFileCodeTest, AddressFileCode) {
  veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 5);
  struct Case {
    netaddress dest;
    std::uint32_t expected;
  };
  // The high word normally holds the net difference and the low word the node difference, both
  // without sign: for 2:1/65535 they are 279 (0x0117) and 65530 (0xFFFA).
  const std::vector<Case> cases = {
      {MakeNetAddress(2, 281, 6), 0x00010001},
      {MakeNetAddress(2, 280, 7), 0x01160111},    // same net: |2-280|, |280-7|
      {MakeNetAddress(1, 300, 5), 0x012A0113},    // same node: |2-300|, |280-5|
      {MakeNetAddress(2, 280, 5, 3), 0x00000115},  // point: |5-5|, |3-280|
      {MakeNetAddress(2, 1, 65535, 0), 0x0117FFFA},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressFileCode(c.dest), c.expected) << NetAddressToStr(c.dest);
}

}  // namespace
}  // namespace veldra
