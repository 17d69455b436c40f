/*
 * Checks a decimal counter with one digit per element: setting it from an integer, adding to it,
 * and printing it with and without commas.
 */
#include "foundation/turboint.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(TurboInt, AddsAndFormats) {
  TurboInt t;
  TurboIntFromInt(t, 0);
  EXPECT_EQ(TurboIntToGroupedStr(t), "0");
  EXPECT_EQ(TurboIntToStr(t), "0");
  for (int i = 0; i < 3; ++i) TurboIntAddInt(t, 999999999);
  EXPECT_EQ(TurboIntToGroupedStr(t), "2,999,999,997");  // past the 32-bit range
  EXPECT_EQ(TurboIntToStr(t), "2999999997");
  TurboIntFromInt(t, 1234567);
  EXPECT_EQ(TurboIntToGroupedStr(t), "1,234,567");
  TurboIntFromInt(t, 999);
  EXPECT_EQ(TurboIntToGroupedStr(t), "999");
  TurboIntFromInt(t, 4294967295u);
  EXPECT_EQ(TurboIntToGroupedStr(t), "4,294,967,295");
}

TEST(TurboInt, WrapsAtThirteenDigits) {
  TurboInt t{};
  for (auto& d : t.digit) d = 9;
  EXPECT_EQ(TurboIntToGroupedStr(t), "9,999,999,999,999");
  // The carry runs through all thirteen nines and is dropped behind the last digit.
  TurboIntAddInt(t, 1);
  EXPECT_EQ(TurboIntToStr(t), "0");
}

}  // namespace
}  // namespace veldra
