/*
 * Converts between calendar fields and seconds since 1970 by way of whole days. One direction adds
 * up the time of day, days, months and years; the other takes out four-year runs, then single
 * years, then looks up the month. Both rest on the same leap year rule, so the tables and
 * constants must change together with it.
 */
#include "foundation/unixtime.h"

namespace veldra {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kCommonYearSeconds = 31536000;
constexpr std::int64_t kLeapYearSeconds = 31622400;
// Any four consecutive years hold exactly one leap year under this rule.
constexpr std::int64_t kFourYearSeconds = 3 * kCommonYearSeconds + kLeapYearSeconds;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Entry m - 1 is also the zero-based day of the year on which the month after m begins.
constexpr int kDaysToMonthEnd[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kLeapDaysToMonthEnd[12] = {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// Far beyond any year a 16-bit field can hold; keeps the arithmetic in range.
constexpr std::int64_t kSecondsLimit = std::int64_t{1} << 50;

int MonthLength(std::int64_t year, int month) {
  return month == 2 && UnixIsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

std::int64_t YearSeconds(std::int64_t year) {
  return UnixIsLeapYear(year) ? kLeapYearSeconds : kCommonYearSeconds;
}

}  // namespace

VDDateTime MakeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                        std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
  VDDateTime dt;
  dt.Year = year;
  dt.Month = month;
  dt.Day = day;
  dt.Hour = hour;
  dt.Min = minute;
  dt.Sec = second;
  return dt;
}

bool UnixIsLeapYear(std::int64_t year) { return year % 4 == 0; }

std::int64_t CalendarToUnixTime(const VDDateTime& dt, std::int8_t offset) {
  const std::int64_t year = dt.Year.get();
  std::int64_t s = dt.Sec.get() + 60 * std::int64_t{dt.Min.get()} +
                   3600 * std::int64_t{dt.Hour.get()} - 3600 * std::int64_t{offset};
  if (dt.Day.get() > 1) s += kSecondsPerDay * (dt.Day.get() - 1);
  // Months past December run on into the following years.
  for (int k = 1; k < dt.Month.get(); ++k)
    s += kSecondsPerDay * MonthLength(year + (k - 1) / 12, (k - 1) % 12 + 1);
  if (year > 1970) {
    // Counts the leap years from 1970 up to the year before: 1973 gives 493 - 492 = 1, for 1972.
    // The leap day of the year itself comes from the month loop.
    std::int64_t leapYears = (year - 1) / 4 - 1969 / 4;
    s += kCommonYearSeconds * (year - 1970) + kSecondsPerDay * leapYears;
  }
  return s;
}

void UnixTimeToCalendar(std::int64_t seconds, VDDateTime& dt, std::int8_t offset) {
  // Clamped before the hour shift and the negation below, which could overflow near the 64-bit
  // limits.
  if (seconds > kSecondsLimit) seconds = kSecondsLimit;
  if (seconds < -kSecondsLimit) seconds = -kSecondsLimit;
  std::int64_t s = seconds + 3600 * std::int64_t{offset};
  std::int64_t year = 1970;
  // Whole four-year runs first, so that large values need no long loop; a
  // time before 1970 steps back into the years before it.
  if (s >= 0) {
    std::int64_t runs = s / kFourYearSeconds;
    year += 4 * runs;
    s -= runs * kFourYearSeconds;
  } else {
    // Rounds up so that s ends at 0 or more: -1 takes one run, giving 1966 and 126230399, which
    // the year loop brings to the last second of 1969.
    std::int64_t runs = (-s + kFourYearSeconds - 1) / kFourYearSeconds;
    year -= 4 * runs;
    s += runs * kFourYearSeconds;
  }
  while (s >= YearSeconds(year)) {
    s -= YearSeconds(year);
    ++year;
  }
  const std::int64_t days = s / kSecondsPerDay;
  const int* toMonthEnd = UnixIsLeapYear(year) ? kLeapDaysToMonthEnd : kDaysToMonthEnd;
  // Day 59 of a common year passes the ends 31 and 59, giving 1 March; in a leap year it is 29
  // February.
  int month = 1;
  while (month < 12 && toMonthEnd[month - 1] <= days) ++month;
  const std::int64_t before = month > 1 ? toMonthEnd[month - 2] : 0;
  s -= kSecondsPerDay * days;
  dt.Year = static_cast<std::uint16_t>(year);
  dt.Month = static_cast<std::uint16_t>(month);
  dt.Day = static_cast<std::uint16_t>(days - before + 1);
  dt.Hour = static_cast<std::uint16_t>(s / 3600);
  dt.Min = static_cast<std::uint16_t>((s % 3600) / 60);
  dt.Sec = static_cast<std::uint16_t>(s % 60);
}

}  // namespace veldra
