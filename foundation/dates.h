#pragma once
// The date toolkit (module DateUnit): day arithmetic, weekdays, the TIC path
// stamp, date and time macros, short dates and month names. "Now" comes from
// platform/clock.h; file times are seconds since 1970 read in the local zone.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unixtime.h"

namespace veldra {

// Index 0 = Sunday.
inline constexpr std::array<std::string_view, 7> DayNames = {"SUN", "MON", "TUE", "WED",
                                                             "THU", "FRI", "SAT"};
// Index 0 = January.
inline constexpr std::array<std::string_view, 12> MonthNames = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// "Jan" ... "Dec" for 1-12, "" for any other number.
std::string ShortMonthName(int month);

// Order of day, month and year in short dates; the setup stores it as a byte.
enum class DateType : std::uint8_t { European = 0, American = 1, Scandinavian = 2 };

// Whole days by which the first date lies after the second; 0 when the
// second is not earlier.
std::int16_t DaysBetween(std::uint16_t y1, std::uint16_t m1, std::uint16_t d1, std::uint16_t y2,
                         std::uint16_t m2, std::uint16_t d2);
// Date changes between two file times, whichever is later; never negative.
std::int16_t DaysBetweenFileTimes(std::int64_t t1, std::int64_t t2);

void GetNowCalendar(VDDateTime& dt);
std::int64_t GetCurrentFileTime();
std::uint16_t GetWeekday();  // 1-7, 1 = Sunday
std::uint16_t DayOfYear(std::int64_t t);  // 1-366
std::int64_t FileTimeToUnix(std::int64_t t, std::int8_t offset);
std::int64_t UnixToFileTime(std::int64_t seconds, std::int8_t offset);

// '1709644029 TUE MAR 5 14:07:09 2024 UTC+0100' for now.
std::string MakePathTimeStamp(std::int8_t offset);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's algorithms). Unlike the TIC counters of unixtime.h these
// follow the Gregorian leap years: they serve other programs' dates and the
// machine's own clock.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// %ddd% %dd% %mmm% %mm% %yyyy% %yy% %d% %m% %y%, in that order, any case.
std::string FormatDateMacros(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                             std::string_view tmpl);
// %hh% %mm% %ss% %h% %m% %s%.
std::string FormatTimeMacros(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                             std::string_view tmpl);
std::string FormatFileDateMacros(std::int64_t t, std::string_view tmpl);
std::string FormatFileTimeMacros(std::int64_t t, std::string_view tmpl);

std::string FileDateText(DateType type, std::int64_t t);

std::uint16_t MonthNameToNumber(std::string_view s);  // 1-12, 0 when unknown
// The first run of '+', '-' and digits read as a number ('UTC+01:00' is 1).
std::int32_t ExtractNumber(std::string_view s);

// ---- For tests ----

std::int16_t DaysBetweenCalendars(const VDDateTime& a, const VDDateTime& b);
void AddToCalendar(VDDateTime& dt, const VDDateTime& span);
std::uint16_t FileTimeMonth(std::int64_t t);
int WeekdayOf(int year, int month, int day);  // 0-6, 0 = Sunday
// '' for a type outside the three DateType values.
std::string ShortDateText(DateType type, std::uint16_t year, std::uint16_t month,
                          std::uint16_t day);
std::uint16_t DayNameToNumber(std::string_view s);    // 1-7, 0 when unknown

}  // namespace veldra
