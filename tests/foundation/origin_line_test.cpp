/*
 * Checks that GetOriginLine returns the configured line for a number counted from 1, draws among
 * the set lines for 0, and otherwise falls back to the version line.
 */
#include "foundation/origin_line.h"

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "platform/clock.h"
#include "tests/support/foundation/fresh_setup.h"

namespace veldra {
namespace {

class OriginLineTest : public testing::FreshSetupTest {
 protected:
  // Passing nullopt drops the fixed time set by the test, so it cannot leak into later ones.
  void TearDown() override {
    FreshSetupTest::TearDown();
    platform::SetClockForTests(std::nullopt);
  }
};

TEST_F(OriginLineTest, OriginLines) {
  EXPECT_EQ(GetOriginLine(0), "VELDRA 6.1.7-20ec2bd");
  EXPECT_EQ(GetOriginLine(5), "VELDRA 6.1.7-20ec2bd");
  veldra::Setup.OriginLines[19] = "Line twenty";
  veldra::Setup.OriginLines[2] = "Line three";
  EXPECT_EQ(GetOriginLine(5), "VELDRA 6.1.7-20ec2bd");
  EXPECT_EQ(GetOriginLine(20), "Line twenty");
  EXPECT_EQ(GetOriginLine(21), "VELDRA 6.1.7-20ec2bd");
  veldra::Setup.OriginLines[2] = "";
  for (std::int64_t t = 0; t < 20; ++t) {  // whatever the draws, the one set line
    platform::SetClockForTests(1700000000 + t * 7919);
    EXPECT_EQ(GetOriginLine(0), "Line twenty");
  }
}

}  // namespace
}  // namespace veldra
