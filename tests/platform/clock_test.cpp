/*
 * Checks the conversion between seconds and local time, the clock that tests can set, and the
 * system clock used otherwise. A clock set by one test is shared state, so the fixture takes it
 * back after each.
 */
#include "platform/clock.h"

#include <ctime>

#include <gtest/gtest.h>

namespace veldra::platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  // Without this the last test could compare a fixed time with std::time.
  void TearDown() override { SetClockForTests(std::nullopt); }
};

// Tests run with TZ=UTC, so local time is UTC here.
TEST_F(ClockTest, LocalTimeRoundTripsAndCarriesTheWeekday) {
  const std::int64_t t = FromLocal(2024, 2, 29, 23, 59, 58);
  EXPECT_EQ(t, 1709251198);
  const LocalTime lt = ToLocal(t);
  EXPECT_EQ(lt.year, 2024);
  EXPECT_EQ(lt.month, 2);
  EXPECT_EQ(lt.day, 29);
  EXPECT_EQ(lt.hour, 23);
  EXPECT_EQ(lt.second, 58);
  EXPECT_EQ(lt.weekday, 4);  // a Thursday
  EXPECT_EQ(FromLocal(2024, 2, 30, 0, 0, 0), FromLocal(2024, 3, 1, 0, 0, 0)) << "days past the month's end carry";
}

TEST_F(ClockTest, FixedClockStandsStillAndSleepsAdvanceIt) {
  SetClockForTests(1709251198, 750);
  EXPECT_EQ(NowSeconds(), 1709251198);
  EXPECT_EQ(NowLocal().millisecond, 750);
  const std::uint64_t before = MonotonicMs();
  SleepMs(1500);  // no real wait
  EXPECT_EQ(MonotonicMs() - before, 1500u);
  // 1709251198.750 plus 1.5 seconds is 1709251200.250: the milliseconds carry into the seconds,
  // and the date moves to 1 March.
  EXPECT_EQ(NowSeconds(), 1709251200);
  EXPECT_EQ(NowLocal().millisecond, 250);
  EXPECT_EQ(NowLocal().day, 1) << "into the next day";
  SetClockForTests(-1, 500);  // before 1970: seconds round down
  // The time set is half a second before 1970; cutting towards zero would give 0 here.
  EXPECT_EQ(NowSeconds(), -1);
  EXPECT_EQ(NowLocal().millisecond, 500);
}

TEST_F(ClockTest, RealClockIsTheSystemClock) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = NowSeconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)));
  const std::uint64_t a = MonotonicMs();
  const std::uint64_t b = MonotonicMs();
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace veldra::platform
