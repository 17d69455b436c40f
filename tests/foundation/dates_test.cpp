/*
 * Pins down the date helpers with tables of literal inputs and results: weekdays, macro texts, day
 * counts, calendar arithmetic, file times and name lookups. Moments are written as calendar fields
 * and turned into seconds by At, so most expectations can be read as dates. Tests that need the
 * current time set a fixed platform clock, which the fixture removes afterwards. Two weekday
 * numberings are in use: WeekdayOf counts from Sunday = 0, while GetWeekday and DayNameToNumber
 * count from Sunday = 1.
 */
#include "foundation/dates.h"

#include <tuple>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace veldra {
namespace {

// Calendar seconds of a UTC moment; tests run with TZ=UTC, so these are file
// times of the same local date and time.
std::int64_t At(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h = 0,
                std::uint16_t mi = 0, std::uint16_t s = 0) {
  // Offset 0 means no zone shift, so the fields are taken as they stand.
  return CalendarToUnixTime(MakeDateTime(y, mo, d, h, mi, s), 0);
}

class DatesTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a fixed clock can't reach the next test.
  void TearDown() override { platform::SetClockForTests(std::nullopt); }
};

TEST_F(DatesTest, WeekdayOf) {
  struct Case {
    // Weekdays run from 0 for Sunday to 6 for Saturday: 2023-12-31 gives 0 and 2000-01-01 gives 6.
    int y, m, d, weekday;
  } cases[] = {
      {2000, 1, 1, 6}, {2024, 3, 5, 2}, {2024, 2, 29, 4}, {1970, 1, 1, 4},
      {2023, 12, 31, 0}, {2024, 1, 1, 1}, {1900, 3, 1, 4}, {2038, 1, 19, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(WeekdayOf(c.y, c.m, c.d), c.weekday) << c.y << c.m << c.d;
}

TEST_F(DatesTest, DateMacros) {
  struct Case {
    std::uint16_t y, m, d;
    // The letter case of a name macro sets the case of its result: %MMM% gives MAR, %Mmm% Mar and
    // %mmm% mar. Doubled letters pad to two digits, single ones do not. A month outside 1 to 12 is
    // treated as January in names and numbers alike, so month 13 gives "JAN 01 1".
    std::string tmpl, result;
  } cases[] = {
      {2024, 3, 5, "%Ddd% %dd%.%mm%.%yyyy% %yy% %d%/%m%/%y%", "Tue 05.03.2024 24 5/3/2024"},
      {2024, 3, 5, "%DDD% %ddd% %MMM% %Mmm% %mmm%", "TUE tue MAR Mar mar"},
      {2024, 13, 5, "%MMM% %mm% %m%", "JAN 01 1"},
      {2024, 0, 5, "%MMM%", "JAN"},
      {2005, 12, 25, "%yy%/%YY%", "05/05"},
      {2024, 3, 5, "no macros", "no macros"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateMacros(c.y, c.m, c.d, c.tmpl), c.result) << c.tmpl;
}

TEST_F(DatesTest, TimeMacrosAndTheSharedMinuteMacro) {
  EXPECT_EQ(FormatTimeMacros(9, 5, 7, "%hh%:%mm%:%ss% %h%.%m%.%s%"), "09:05:07 9.5.7");
  // %mm% is both a date and a time macro: the first operation applied takes it.
  EXPECT_EQ(FormatTimeMacros(9, 5, 7, FormatDateMacros(2024, 3, 5, "%dd% %mm%")), "05 03");
  // The time pass fills %mm% with minute 05 and leaves %dd% alone for the date pass. In the
  // reverse order above, %mm% has already become month 03.
  EXPECT_EQ(FormatDateMacros(2024, 3, 5, FormatTimeMacros(9, 5, 7, "%dd% %mm%")), "05 05");
  const std::int64_t t = At(2024, 3, 5, 14, 7, 9);
  EXPECT_EQ(FormatFileDateMacros(t, "%yyyy%-%mm%-%dd%"), "2024-03-05");
  // Adjacent macros share no percent sign: the one that closes %hh% must not be taken as the start
  // of the next.
  EXPECT_EQ(FormatFileTimeMacros(t, "%hh%%mm%%ss%"), "140709");
}

TEST_F(DatesTest, ShortDates) {
  EXPECT_EQ(ShortDateText(DateType::European, 2024, 3, 5), "05-03-24");
  EXPECT_EQ(ShortDateText(DateType::American, 2024, 3, 5), "03-05-24");
  EXPECT_EQ(ShortDateText(DateType::Scandinavian, 2024, 3, 5), "24-03-05");
  // A value outside the known layouts gives an empty text, not a default layout.
  EXPECT_EQ(ShortDateText(static_cast<DateType>(7), 2024, 3, 5), "");
  EXPECT_EQ(FileDateText(DateType::American, At(1999, 12, 31, 23, 59, 59)), "12-31-99");
}

TEST_F(DatesTest, DaysBetween) {
  // The later date comes first. 2024 has a 29 February, so the gap is 2 days; the same dates in
  // 2023 give 1.
  EXPECT_EQ(DaysBetween(2024, 3, 1, 2024, 2, 28), 2);
  // A negative distance is reported as 0, so this form can't tell "earlier" from "same day".
  EXPECT_EQ(DaysBetween(2024, 2, 28, 2024, 3, 1), 0);
  EXPECT_EQ(DaysBetween(2024, 3, 1, 2024, 3, 1), 0);
  EXPECT_EQ(DaysBetween(2023, 3, 1, 2023, 2, 28), 1);
  // The true distance is 90 * 365 + 22 leap days = 32872, just over the limit of a signed 16-bit
  // number.
  EXPECT_EQ(DaysBetween(2060, 1, 1, 1970, 1, 1), 32767);  // saturates, never wraps negative
  // Clock times are ignored: the moments lie almost 48 hours apart, but the date changes once.
  EXPECT_EQ(DaysBetweenCalendars(MakeDateTime(2024, 1, 1, 23, 59), MakeDateTime(2023, 12, 31, 0, 1)), 1);
  // File times: date changes, either order.
  EXPECT_EQ(DaysBetweenFileTimes(At(2024, 3, 2, 0, 0, 1), At(2024, 3, 1, 23, 59, 59)), 1);
  EXPECT_EQ(DaysBetweenFileTimes(At(2024, 3, 1, 23, 59, 59), At(2024, 3, 2, 0, 0, 1)), 1);
  EXPECT_EQ(DaysBetweenFileTimes(At(2024, 3, 1, 0, 0, 0), At(2024, 3, 1, 23, 0, 0)), 0);
}

TEST_F(DatesTest, CivilDaysFollowTheGregorianLeapYears) {
  struct {
    int year, month, day;
    // Days count from 1970-01-01 and go negative before it. Year 0 exists and is a leap year here:
    // from -719529 for the last day of year -1 to -719162 for 0001-01-01 is 367, which is the 366
    // days of year 0 plus one.
    std::int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},    {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {2100, 3, 1, 47541},  {1900, 3, 1, -25508},  {1, 1, 1, -719162},   {-1, 12, 31, -719529},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    int y = 0, m = 0, d = 0;
    // The same table is run backwards, so both directions must agree on negative days and years as
    // well.
    CivilFromDays(c.days, y, m, d);
    EXPECT_EQ(std::tie(y, m, d), std::tie(c.year, c.month, c.day)) << c.days;
  }
  EXPECT_EQ(DaysFromCivil(2100, 3, 1) - DaysFromCivil(2100, 2, 28), 1);  // 2100 is no leap year
}

TEST_F(DatesTest, AddToCalendar) {
  struct Case {
    // A month step keeps the day of the month but cuts it to the length of the new month: 31
    // January 2024 plus one month is 29 February. Smaller units carry upward: 5 March plus 30 days
    // is 4 April, and 25 more hours lead to 5 April 01:00.
    VDDateTime start, span, result;
  } cases[] = {
      {MakeDateTime(2023, 12, 31), MakeDateTime(0, 1, 0), MakeDateTime(2024, 1, 31)},
      {MakeDateTime(2023, 12, 31), MakeDateTime(1, 0, 0), MakeDateTime(2024, 12, 31)},
      {MakeDateTime(2024, 1, 31), MakeDateTime(0, 1, 0), MakeDateTime(2024, 2, 29)},
      {MakeDateTime(2024, 3, 5, 23, 59, 59), MakeDateTime(0, 0, 0, 0, 0, 1),
       MakeDateTime(2024, 3, 6)},
      {MakeDateTime(2024, 3, 5), MakeDateTime(0, 0, 30, 25, 0, 0), MakeDateTime(2024, 4, 5, 1)},
  };
  for (auto& c : cases) {
    // AddToCalendar changes its argument in place, so it works on a copy of the start.
    VDDateTime dt = c.start;
    AddToCalendar(dt, c.span);
    EXPECT_EQ(CalendarToUnixTime(dt, 0), CalendarToUnixTime(c.result, 0))
        << dt.Year.get() << "-" << dt.Month.get() << "-" << dt.Day.get();
  }
}

TEST_F(DatesTest, FileTimeParts) {
  // 31 + 29 + 1 = 61 in a leap year; the count starts at 1, not 0.
  EXPECT_EQ(DayOfYear(At(2024, 3, 1)), 61);
  EXPECT_EQ(DayOfYear(At(2023, 3, 1)), 60);
  EXPECT_EQ(DayOfYear(At(2024, 1, 1)), 1);
  EXPECT_EQ(DayOfYear(At(2024, 12, 31, 23)), 366);
  EXPECT_EQ(FileTimeMonth(At(2024, 7, 31, 23, 59, 59)), 7);
  // The second argument is a zone offset in hours. Local 14:07:09 at +1 is 13:07:09 UTC, so 3600
  // is taken off 1709647629; the opposite call adds it back.
  EXPECT_EQ(FileTimeToUnix(At(2024, 3, 5, 14, 7, 9), 1), 1709644029);
  EXPECT_EQ(UnixToFileTime(1709644029, 1), At(2024, 3, 5, 14, 7, 9));
}

TEST_F(DatesTest, NowFromTheClock) {
  platform::SetClockForTests(At(2024, 3, 5, 14, 7, 9));
  VDDateTime now;
  GetNowCalendar(now);
  EXPECT_EQ(CalendarToUnixTime(now, 0), At(2024, 3, 5, 14, 7, 9));
  EXPECT_EQ(GetCurrentFileTime(), At(2024, 3, 5, 14, 7, 9));
  EXPECT_EQ(GetWeekday(), 3);
}

TEST_F(DatesTest, PathTimeStamp) {
  struct Case {
    std::int64_t now;
    std::int8_t offset;
    // The leading number is the UTC moment, the text is local time. At offset -5 the local seconds
    // 1710111900 become 1710129900, 18000 more. The day of the month is not padded.
    std::string stamp;
  } cases[] = {
      {At(2024, 3, 5, 14, 7, 9), 1, "1709644029 TUE MAR 5 14:07:09 2024 UTC+0100"},
      {At(2024, 3, 9, 8, 0, 0), 0, "1709971200 SAT MAR 9 08:00:00 2024 UTC+0000"},
      {At(2024, 3, 10, 23, 5, 0), -5, "1710129900 SUN MAR 10 23:05:00 2024 UTC-0500"},
      {At(2024, 11, 17, 1, 2, 3), 12, "1731762123 SUN NOV 17 01:02:03 2024 UTC+1200"},
  };
  for (const auto& c : cases) {
    platform::SetClockForTests(c.now);
    EXPECT_EQ(MakePathTimeStamp(c.offset), c.stamp);
  }
}

TEST_F(DatesTest, NamesAndNumbers) {
  EXPECT_EQ(MonthNameToNumber("feb"), 2);
  EXPECT_EQ(MonthNameToNumber("DEC"), 12);
  // Names match in any letter case, but only as the three-letter form; a full name gives 0 like an
  // unknown one.
  EXPECT_EQ(MonthNameToNumber("FEBRUARY"), 0);
  EXPECT_EQ(MonthNameToNumber(""), 0);
  EXPECT_EQ(DayNameToNumber("sun"), 1);
  EXPECT_EQ(DayNameToNumber("Sat"), 7);
  EXPECT_EQ(DayNameToNumber("SUNDAY"), 0);
  EXPECT_EQ(ShortMonthName(1), "Jan");
  EXPECT_EQ(ShortMonthName(12), "Dec");
  EXPECT_EQ(ShortMonthName(0), "");
  EXPECT_EQ(ShortMonthName(13), "");

  // The first run of digits counts, with a minus sign directly before it. In "x+-3" the plus sign
  // is followed by another sign, so the result is 0, and "a12b34" stops at 12.
  struct Case {
    std::string s;
    std::int32_t n;
  } cases[] = {
      {"TZ=-5ABC", -5}, {"UTC+01:00", 1}, {"none", 0}, {"", 0},
      {"x+-3", 0},      {"42", 42},       {"a12b34", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractNumber(c.s), c.n) << c.s;
}

}  // namespace
}  // namespace veldra
