/*
 * Checks that a zone lookup gives the 1-based place of the first matching entry, or 0 and an empty
 * string for a zone that is not listed.
 */
#include "foundation/zone_domains.h"

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "tests/support/foundation/fresh_setup.h"

namespace veldra {
namespace {

using ZoneDomainsTest = testing::FreshSetupTest;

TEST_F(ZoneDomainsTest, FirstEntryOfTheZone) {
  VELDRAcfg& cfg = veldra::Setup;
  cfg.ZoneDomains[0].Zone = 1;
  cfg.ZoneDomains[0].Domain = "fidonet";
  cfg.ZoneDomains[3].Zone = 21;
  cfg.ZoneDomains[3].Domain = "fsxnet";
  cfg.ZoneDomains[5].Zone = 21;
  cfg.ZoneDomains[5].Domain = "later";
  // Zone 21 stands at indexes 3 and 5; the first one wins, and 3 + 1 = 4.
  EXPECT_EQ(FindZoneDomain(21), 4);
  EXPECT_EQ(GetZoneDomain(21), "fsxnet");
  EXPECT_EQ(FindZoneDomain(3), 0);
  EXPECT_EQ(GetZoneDomain(3), "");
  EXPECT_EQ(FindZoneDomain(0), 2);  // the first empty entry
}

}  // namespace
}  // namespace veldra
