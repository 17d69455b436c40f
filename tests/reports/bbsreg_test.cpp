/*
 * Checks the registry that turns an 8-bit BBS type into a new adder object. RegisterBbsAutoAdders
 * empties and fills it at start-up, and CreateAutoAdder gives null for a type without an entry.
 * The registry outlives a single test, so the fixture resets it after each one.
 */
#include "reports/bbsreg.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "reports/bbs_concord.h"
#include "reports/bbs_maximus.h"
#include "reports/bbs_pcboard.h"
#include "reports/bbs_proboard.h"
#include "reports/bbs_quickbbs.h"
#include "reports/bbs_ra.h"
#include "reports/bbs_renegade.h"
#include "reports/bbs_shotgun.h"
#include "reports/bbs_spitfire.h"
#include "reports/bbs_tag.h"
#include "reports/bbs_tribbs.h"
#include "tests/support/foundation/log_capture.h"

namespace veldra {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetAutoAdderRegistryForTests(); }
};

TEST_F(RegistryTest, StartUpRegistersEachPackageUnderItsTypesAndNothingElse) {
  struct Entry {
    int type;
    const std::type_info& cls;
  };
  // Several types may share a class: 6, 15 and 34 give the RA adder, 7 and 14 the Renegade one.
  const Entry expected[] = {
      {5, typeid(TAutoAdder_ProBoard)},  {6, typeid(TAutoAdder_RA)},        {7, typeid(TAutoAdder_Renegade)},
      {8, typeid(TAutoAdder_PCBoard)},   {9, typeid(TAutoAdder_SpitFire)},  {13, typeid(TAutoAdder_TAG)},
      {14, typeid(TAutoAdder_Renegade)}, {15, typeid(TAutoAdder_RA)},       {20, typeid(TAutoAdder_TriBBS)},
      {22, typeid(TAutoAdder_Maximus)},  {23, typeid(TAutoAdder_Concord)},  {24, typeid(TAutoAdder_QuickBBS)},
      {25, typeid(TAutoAdder_ShotGun)},  {34, typeid(TAutoAdder_RA)},
  };
  RegisterAutoAdder(200, &MakeAutoAdder<TAutoAdder_RA>);  // emptied by the start-up call
  RegisterBbsAutoAdders();
  testing::LogCapture log;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int type = 0; type < 256; ++type) {
    auto adder = CreateAutoAdder(static_cast<std::uint8_t>(type));
    const Entry* want = nullptr;
    for (const Entry& e : expected)
      if (e.type == type) want = &e;
    if (!want) {
      EXPECT_EQ(adder, nullptr) << type;
      continue;
    }
    ASSERT_NE(adder, nullptr) << type;
    // Applied to a reference to a polymorphic object, typeid gives the class really made; applied
    // to the pointer it would give the pointer's type.
    const TBBSAutoAdder& made = *adder;
    EXPECT_EQ(typeid(made), want->cls) << type;
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(RegistryTest, TheLaterRegistrationOfATypeWins) {
  RegisterAutoAdder(22, &MakeAutoAdder<TAutoAdder_RA>);
  RegisterAutoAdder(22, &MakeAutoAdder<TAutoAdder_Maximus>);
  auto adder = CreateAutoAdder(22);
  ASSERT_NE(adder, nullptr);
  const TBBSAutoAdder& made = *adder;
  EXPECT_EQ(typeid(made), typeid(TAutoAdder_Maximus));
  // The start-up call is not made in this test, so type 23 has no entry.
  EXPECT_EQ(CreateAutoAdder(23), nullptr);
}

}  // namespace
}  // namespace veldra
