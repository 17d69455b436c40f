/*
 * Checks the conversion between calendar dates and seconds since 1970, both ways. Going to seconds
 * takes the offset off and coming back adds it, so a round trip needs the same offset twice. Both
 * directions treat every fourth year as a leap year, centuries included, so from March 2100 on the
 * seconds are one day ahead of the usual calendar.
 */
#include "foundation/unixtime.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

struct Moment {
  std::uint16_t y, mo, d, h, mi, s;
};

// The text in what tells which table row failed, as the rows share these checks.
void ExpectCalendar(const VDDateTime& dt, const Moment& m, const std::string& what) {
  EXPECT_EQ(dt.Year.get(), m.y) << what;
  EXPECT_EQ(dt.Month.get(), m.mo) << what;
  EXPECT_EQ(dt.Day.get(), m.d) << what;
  EXPECT_EQ(dt.Hour.get(), m.h) << what;
  EXPECT_EQ(dt.Min.get(), m.mi) << what;
  EXPECT_EQ(dt.Sec.get(), m.s) << what;
}

TEST(UnixTime, LeapYearsAreEveryFourthYear) {
  EXPECT_TRUE(UnixIsLeapYear(1972));
  EXPECT_TRUE(UnixIsLeapYear(2000));
  EXPECT_TRUE(UnixIsLeapYear(1900));  // no century rule
  EXPECT_TRUE(UnixIsLeapYear(2100));
  EXPECT_FALSE(UnixIsLeapYear(2023));
  EXPECT_FALSE(UnixIsLeapYear(1970));
}

TEST(UnixTime, KnownMomentsBothWays) {
  // The offset is in hours ahead of UTC. The same clock time at 1 and at -5 lies 6 * 3600 = 21600
  // seconds apart, the later one at -5.
  struct Case {
    Moment m;
    std::int8_t offset;
    std::int64_t seconds;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, 0},
      {{1970, 1, 1, 0, 0, 0}, 1, -3600},
      {{1970, 1, 1, 1, 0, 0}, 1, 0},
      {{2000, 3, 1, 0, 0, 0}, 0, 951868800},
      {{1972, 12, 31, 12, 0, 0}, 0, 94651200},
      {{1972, 2, 29, 0, 0, 0}, 0, 68169600},
      {{2038, 1, 19, 3, 14, 7}, 0, 2147483647},
      {{2024, 3, 5, 14, 7, 9}, 1, 1709644029},
      {{2024, 3, 5, 14, 7, 9}, -5, 1709665629},
      // Past 2038: 64-bit seconds; 2100 is a leap year under this rule.
      {{2038, 1, 19, 3, 14, 8}, 0, 2147483648LL},
      {{2100, 3, 1, 0, 0, 0}, 0, 4107628800LL},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.seconds);
    VDDateTime dt = MakeDateTime(c.m.y, c.m.mo, c.m.d, c.m.h, c.m.mi, c.m.s);
    EXPECT_EQ(CalendarToUnixTime(dt, c.offset), c.seconds) << what;
    VDDateTime back;
    UnixTimeToCalendar(c.seconds, back, c.offset);
    ExpectCalendar(back, c.m, what);
  }
}

TEST(UnixTime, RoundTripsAcrossYearsAndMonthEnds) {
  // The step is 37 days and 1:01:11 hours, so date and time of day both shift from sample to
  // sample. The range runs past February 2100.
  for (std::int64_t s = 0; s < 4200000000LL; s += 86400LL * 37 + 3671) {
    VDDateTime dt;
    UnixTimeToCalendar(s, dt, 0);
    ASSERT_EQ(CalendarToUnixTime(dt, 0), s);
    ASSERT_GE(dt.Month.get(), 1);
    ASSERT_LE(dt.Month.get(), 12);
    ASSERT_GE(dt.Day.get(), 1);
    ASSERT_LE(dt.Day.get(), 31);
  }
}

TEST(UnixTime, TimesBefore1970StepBack) {
  VDDateTime dt;
  UnixTimeToCalendar(-1, dt, 0);
  ExpectCalendar(dt, {1969, 12, 31, 23, 59, 59}, "-1");
  // The seconds are not negative here; the offset alone takes the time an hour below the start of
  // 1970.
  UnixTimeToCalendar(0, dt, -1);
  ExpectCalendar(dt, {1969, 12, 31, 23, 0, 0}, "0 at -1");
}

TEST(UnixTime, OddCalendarValuesStayInRange) {
  // Day 0 and month 0 add nothing; a month past December runs into the next year.
  EXPECT_EQ(CalendarToUnixTime(MakeDateTime(1970, 0, 0), 0), 0);
  EXPECT_EQ(CalendarToUnixTime(MakeDateTime(1970, 13, 1), 0),
            CalendarToUnixTime(MakeDateTime(1971, 1, 1), 0));
  EXPECT_EQ(CalendarToUnixTime(MakeDateTime(1960, 1, 1), 0), 0);  // years before 1971 add nothing
  VDDateTime dt;
  // Adding 127 hours to the largest value would not fit 64 bits, so only the month's range is
  // checked.
  UnixTimeToCalendar(INT64_MAX, dt, 127);  // no overflow, some date
  EXPECT_GE(dt.Month.get(), 1);
  EXPECT_LE(dt.Month.get(), 12);
}

}  // namespace
}  // namespace veldra
