#include "foundation/delay.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace veldra {
namespace {

// Under the fixed test clock the wait advances the clock: it ends after the
// seconds value has changed count times, which from the middle of a second
// is between count - 1 and count whole seconds.
TEST(Delay, WaitsForTheSecondsToChange) {
  const std::int64_t start = platform::FromLocal(2024, 3, 5, 23, 59, 50);
  platform::SetClockForTests(start, 500);
  DelaySeconds(0);
  EXPECT_EQ(platform::NowSeconds(), start);
  DelaySeconds(3);
  const std::int64_t waited = platform::NowSeconds() - start;
  EXPECT_GE(waited, 2);
  EXPECT_LE(waited, 3);
  platform::SetClockForTests(std::nullopt);
}

}  // namespace
}  // namespace veldra
