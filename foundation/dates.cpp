/*
 * Works out date differences, sums, weekdays and date texts. File times first become a local
 * calendar record through LocalCalendar; differences and sums then run on second counts taken with
 * offset 0, so both sides share one scale. The macro formatters replace markers in a copy of the
 * template, and the short dates are built on them. The last path stamp, held per thread, is the
 * only state kept between calls. DaysFromCivil and CivilFromDays stand apart and work on plain day
 * numbers.
 */
#include "foundation/dates.h"

#include <cstdlib>
#include <cstring>

#include "foundation/dos_calls.h"
#include "foundation/strings.h"
#include "platform/clock.h"

namespace veldra {

namespace {

// Days of a common year before each month, index 0 = January; DayOfYear adds the leap day itself.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

VDDateTime LocalCalendar(std::int64_t t) {
  VDDateTime dt;
  FileTimeToCalendar(t, dt);
  return dt;
}

// Clamps before narrowing, so 40000 days gives 32767 instead of wrapping to a negative count.
std::int16_t SaturateDays(std::int64_t days) {
  if (days > 32767) return 32767;
  if (days < -32768) return -32768;
  return static_cast<std::int16_t>(days);
}

// Signs count anywhere in a run, not just at its head, so '12-05' is one run.
bool IsNumberRunChar(char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

std::int16_t DaysBetween(std::uint16_t y1, std::uint16_t m1, std::uint16_t d1, std::uint16_t y2,
                         std::uint16_t m2, std::uint16_t d2) {
  std::int64_t first = CalendarToUnixTime(MakeDateTime(y1, m1, d1), 0);
  std::int64_t second = CalendarToUnixTime(MakeDateTime(y2, m2, d2), 0);
  if (second >= first) return 0;
  return SaturateDays((first - second) / 86400);
}

std::int16_t DaysBetweenCalendars(const VDDateTime& a, const VDDateTime& b) {
  return DaysBetween(a.Year, a.Month, a.Day, b.Year, b.Month, b.Day);
}

// The swap puts the later time first, since DaysBetween gives 0 for a first date that is earlier.
// Only the dates are passed on: 23:59 and 00:01 of the next day are 1 apart.
std::int16_t DaysBetweenFileTimes(std::int64_t t1, std::int64_t t2) {
  if (t2 > t1) std::swap(t1, t2);
  return DaysBetweenCalendars(LocalCalendar(t1), LocalCalendar(t2));
}

// Adds the fixed-length parts as seconds, then walks the months and years one by one, because
// their length depends on where they fall. dt is written only at the end, so the start date stays
// readable throughout.
void AddToCalendar(VDDateTime& dt, const VDDateTime& span) {
  // The factors are widened to 64 bits because 24856 days or more in seconds no longer fit a
  // signed 32-bit value.
  std::int64_t s = CalendarToUnixTime(dt, 0) + span.Sec.get() + 60 * std::int64_t{span.Min.get()} +
                   3600 * std::int64_t{span.Hour.get()} + 86400 * std::int64_t{span.Day.get()};
  std::int64_t year = dt.Year.get();
  int month = dt.Month.get();
  for (int i = 0; i < span.Month.get(); ++i) {
    if (month >= 12) {
      month = 1;
      ++year;
    } else {
      ++month;
    }
    // The length added is that of the month just entered: 31 January plus one month adds 28 days
    // in a common year and gives 28 February.
    int days = month == 2 ? (UnixIsLeapYear(year) ? 29 : 28)
                          : 31 - ((month == 4 || month == 6 || month == 9 || month == 11) ? 1 : 0);
    s += 86400 * std::int64_t{days};
  }
  // Goes on from the year the month loop reached, and adds 366 days for each leap year entered,
  // 365 for others.
  for (int i = 0; i < span.Year.get(); ++i) {
    ++year;
    s += 31536000 + (UnixIsLeapYear(year) ? 86400 : 0);
  }
  UnixTimeToCalendar(s, dt, 0);
}

void GetNowCalendar(VDDateTime& dt) { dt = LocalCalendar(platform::NowSeconds()); }

std::int64_t GetCurrentFileTime() { return platform::NowSeconds(); }

std::uint16_t GetWeekday() {
  return static_cast<std::uint16_t>(platform::NowLocal().weekday + 1);
}

std::uint16_t FileTimeMonth(std::int64_t t) { return LocalCalendar(t).Month; }

// 1 March 2024 gives 1 + 59, plus 1 for the leap day, so 61. January and February dates come
// before the leap day and take no correction.
std::uint16_t DayOfYear(std::int64_t t) {
  VDDateTime dt = LocalCalendar(t);
  int month = dt.Month.get();
  int day = dt.Day.get() + kDaysBeforeMonth[(month >= 1 && month <= 12 ? month : 1) - 1];
  if (dt.Year.get() % 4 == 0 && month > 2) ++day;
  return static_cast<std::uint16_t>(day);
}

// Reads the file time on the local calendar and counts that wall-clock time with the given offset;
// UnixToFileTime goes the opposite way.
std::int64_t FileTimeToUnix(std::int64_t t, std::int8_t offset) {
  return CalendarToUnixTime(LocalCalendar(t), offset);
}

std::int64_t UnixToFileTime(std::int64_t seconds, std::int8_t offset) {
  VDDateTime dt;
  UnixTimeToCalendar(seconds, dt, offset);
  std::int64_t t = 0;
  CalendarToFileTime(dt, t);
  return t;
}

std::string MakePathTimeStamp(std::int8_t offset) {
  VDDateTime now;
  GetNowCalendar(now);
  // Every outgoing TIC of a second asks for the same stamp.
  struct LastStamp {
    bool valid = false;
    VDDateTime at;
    std::int8_t offset = 0;
    std::string text;
  };
  // One stamp per thread, so the cache needs no lock. It is reused only while both the calendar
  // second and the offset are unchanged.
  thread_local LastStamp last;
  if (last.valid && last.offset == offset && std::memcmp(&last.at, &now, sizeof now) == 0) return last.text;
  const int weekday = WeekdayOf(now.Year, now.Month, now.Day);
  // A month outside 1-12 is taken as January to keep the index into MonthNames in range.
  const int month = now.Month.get() >= 1 && now.Month.get() <= 12 ? now.Month.get() : 1;
  std::string r = std::to_string(CalendarToUnixTime(now, offset));
  r += ' ';
  r += DayNames[static_cast<std::size_t>(weekday)];
  r += ' ';
  r += MonthNames[static_cast<std::size_t>(month - 1)];
  r += ' ' + NumToStr(now.Day) + ' ';
  r += ZeroPad2(now.Hour) + ':' + ZeroPad2(now.Min) + ':' + ZeroPad2(now.Sec);
  r += ' ' + NumToStr(now.Year) + " UTC";
  // The sign is written apart from the digits, so -5 becomes '-0500' and 0 becomes '+0000'.
  r += offset >= 0 ? '+' : '-';
  r += ZeroPad2(static_cast<std::uint16_t>(std::abs(int{offset}))) + "00";
  last = LastStamp{true, now, offset, r};
  return r;
}

// Zeller-style congruence. 5 March 2024 has c = 20 and y = 24, so w = 5 + 2 + 24 + 6 + 5 - 40 = 2,
// a Tuesday.
int WeekdayOf(int year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (month == 1 || month == 2) {
    --year;
    month += 12;
  }
  const int c = year / 100;
  const int y = year % 100;
  // The extra 0.0001 keeps the product just above a whole number where 2.6 would land on it, as in
  // April (5.2 - 0.2), so the cast cannot lose one.
  const int w = day + static_cast<int>(2.6001 * (month - 2) - 0.2) + y + y / 4 + c / 4 - 2 * c;
  // w can be negative: 1 March 2000 gives -32, whose remainder -4 becomes 3, a Wednesday.
  return ((w % 7) + 7) % 7;
}

// Counts years from March, in eras of 400 years or 146097 days. 1970-01-01 becomes year 1969, era
// 4, yoe 369 and doy 306; doe is then 135080, and 584388 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365; without that, the last days of a cycle would
  // fall into the next year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they get one year back.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// %y% gives the full year just as %yyyy% does; only %yy% is cut to two digits. The month is forced
// into 1-12 before the weekday and name lookups use it.
std::string FormatDateMacros(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                             std::string_view tmpl) {
  if (month < 1 || month > 12) month = 1;
  std::string s(tmpl);
  const int weekday = WeekdayOf(year, month, day);
  ReplaceNoCase(s, "%ddd%", DayNames[static_cast<std::size_t>(weekday)], true);
  ReplaceNoCase(s, "%dd%", ZeroPad2(day), false);
  ReplaceNoCase(s, "%mmm%", MonthNames[month - 1u], true);
  ReplaceNoCase(s, "%mm%", ZeroPad2(month), false);
  ReplaceNoCase(s, "%yyyy%", NumToStr(year), false);
  ReplaceNoCase(s, "%yy%", ZeroPad2(year % 100), false);
  ReplaceNoCase(s, "%d%", NumToStr(day), false);
  ReplaceNoCase(s, "%m%", NumToStr(month), false);
  ReplaceNoCase(s, "%y%", NumToStr(year), false);
  return s;
}

// %mm% and %m% mean minutes here but months in FormatDateMacros, so a template passed through both
// loses them to whichever runs first.
std::string FormatTimeMacros(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                             std::string_view tmpl) {
  std::string s(tmpl);
  ReplaceNoCase(s, "%hh%", ZeroPad2(hour), false);
  ReplaceNoCase(s, "%mm%", ZeroPad2(minute), false);
  ReplaceNoCase(s, "%ss%", ZeroPad2(second), false);
  ReplaceNoCase(s, "%h%", NumToStr(hour), false);
  ReplaceNoCase(s, "%m%", NumToStr(minute), false);
  ReplaceNoCase(s, "%s%", NumToStr(second), false);
  return s;
}

std::string FormatFileDateMacros(std::int64_t t, std::string_view tmpl) {
  VDDateTime dt = LocalCalendar(t);
  return FormatDateMacros(dt.Year, dt.Month, dt.Day, tmpl);
}

std::string FormatFileTimeMacros(std::int64_t t, std::string_view tmpl) {
  VDDateTime dt = LocalCalendar(t);
  return FormatTimeMacros(dt.Hour, dt.Min, dt.Sec, tmpl);
}

std::string ShortDateText(DateType type, std::uint16_t year, std::uint16_t month,
                          std::uint16_t day) {
  switch (type) {
    case DateType::European: return FormatDateMacros(year, month, day, "%dd%-%mm%-%yy%");
    case DateType::American: return FormatDateMacros(year, month, day, "%mm%-%dd%-%yy%");
    case DateType::Scandinavian: return FormatDateMacros(year, month, day, "%yy%-%mm%-%dd%");
  }
  return {};
}

std::string FileDateText(DateType type, std::int64_t t) {
  VDDateTime dt = LocalCalendar(t);
  return ShortDateText(type, dt.Year, dt.Month, dt.Day);
}

// Matches the whole three-letter name in any case: 'tue' gives 3, 'Tuesday' gives 0.
std::uint16_t DayNameToNumber(std::string_view s) {
  const std::string u = UpperStr(s);
  for (std::size_t i = 0; i < DayNames.size(); ++i)
    if (u == DayNames[i]) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

std::string ShortMonthName(int month) {
  if (month < 1 || month > 12) return {};
  const std::string_view upper = MonthNames[static_cast<std::size_t>(month - 1)];
  return std::string(upper.substr(0, 1)) + LowerStr(upper.substr(1));
}

std::uint16_t MonthNameToNumber(std::string_view s) {
  const std::string u = UpperStr(s);
  for (std::size_t i = 0; i < MonthNames.size(); ++i)
    if (u == MonthNames[i]) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

// In 'UTC+01:00' the run starts at the plus and stops at the colon, so '+01' is converted.
std::int32_t ExtractNumber(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size() && !IsNumberRunChar(s[start])) ++start;
  std::size_t end = start;
  while (end < s.size() && IsNumberRunChar(s[end])) ++end;
  return StrToNum(s.substr(start, end - start));
}

}  // namespace veldra
