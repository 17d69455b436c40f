/*
 * Checks that a timer counts seconds of the platform clock, which is set by hand here and released
 * at the end.
 */
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace veldra {
namespace {

TEST(Timer, ElapsedFollowsTheClockOverMidnight) {
  // Ten seconds before midnight, so 75 seconds later is the next day.
  const std::int64_t start = platform::FromLocal(2024, 3, 5, 23, 59, 50);
  platform::SetClockForTests(start);
  Timer_Obj timer;
  platform::SetClockForTests(start + 75);
  EXPECT_EQ(timer.Elapsed(), 75);  // midnight passed once
  timer.Start();
  EXPECT_EQ(timer.Elapsed(), 0);
  platform::SetClockForTests(std::nullopt);
}

}  // namespace
}  // namespace veldra
