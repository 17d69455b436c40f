/*
 * Converts dates among day counts (TDateTime), packed DOS fields, FTS-0001 texts and file times,
 * and integers to and from Microsoft binary singles. Most date paths go through separate calendar
 * parts: a source is split into year to second, tested or clamped, then built up in the target
 * form. EncodeDateTime decides what is a valid date, and the readers of DOS values rest on it; its
 * 0.0 means no date. Packing refuses nothing but moves the year into the DOS range. No state is
 * kept, so the order of calls is free.
 */
#include "msgbase/msg_dates.h"

#include <cmath>
#include <limits>

#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/strings.h"
#include "platform/clock.h"

namespace veldra {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr std::int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a TDateTime
constexpr unsigned kDosFirstYear = 1980;
// The packed year has seven bits counted from 1980, so 2107 is the last one it can hold.
constexpr unsigned kDosLastYear = 1980 + 127;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table and must be 1 to 12; IsValidCalendarDate tests it before it calls
  // here.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Two decimal digits; some writers put a blank for the leading zero of a
// number (" 5 Mar 24"), which is taken as the zero.
bool FtsNumber(std::string_view text, std::size_t at, int& value) {
  if (at + 2 > text.size()) return false;
  const char high = text[at] == ' ' ? '0' : text[at], low = text[at + 1];
  if (high < '0' || high > '9' || low < '0' || low > '9') return false;
  value = (high - '0') * 10 + (low - '0');
  return true;
}

// Clamps the year first, because PackDosDateTime masks it to seven bits: 1979 would wrap to 127
// and stand for 2107. The all-zero parts of a value that DecodeDateTime refuses pack to 0.
DosDateTime PackCalendar(int year, int month, int day, int hour, int minute, int second) {
  unsigned y = year < static_cast<int>(kDosFirstYear)  ? kDosFirstYear
               : year > static_cast<int>(kDosLastYear) ? kDosLastYear
                                                        : static_cast<unsigned>(year);
  return PackDosDateTime(y, static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(hour),
                         static_cast<unsigned>(minute), static_cast<unsigned>(second));
}

bool IsValidCalendarDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!IsValidCalendarDate(year, month, day)) return {};
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return {};
  const double date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
  // The time is added also to day numbers below 0: 06:00 on day -1 is -0.75. DecodeDateTime
  // matches this by taking the floor, where cutting towards zero would give the wrong day.
  return TDateTime{date + (hour * 3600 + minute * 60 + second) / kSecondsPerDay};
}

CalendarParts DecodeDateTime(TDateTime t) {
  CalendarParts p;
  // Dates far outside the calendar's years are no dates at all.
  if (!std::isfinite(t.days) || std::fabs(t.days) > 3e6) return p;
  std::int64_t days = static_cast<std::int64_t>(std::floor(t.days));
  std::int64_t secs = std::llround((t.days - static_cast<double>(days)) * kSecondsPerDay);
  // Rounding to the nearest second can reach a full day: a fraction of 0.999999 is 86399.91
  // seconds, rounds to 86400 and becomes 00:00 of the next day instead of hour 24.
  if (secs >= 86400) {
    ++days;
    secs -= 86400;
  }
  CivilFromDays(days - kUnixEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(secs / 3600);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.second = static_cast<int>(secs % 60);
  return p;
}

std::int32_t WholeDaysBetween(TDateTime later, TDateTime earlier) {
  const double d = std::trunc(later.days - earlier.days);
  // Written as a negation so that a NaN difference also ends here and never reaches the cast,
  // which is undefined for it.
  if (!(d > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (d > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(d);
}

TDateTime SecondsToDateTime(std::int64_t seconds) {
  return TDateTime{static_cast<double>(kUnixEpochDays) + static_cast<double>(seconds) / kSecondsPerDay};
}

TDateTime CurrentDateTime() {
  const platform::LocalTime now = platform::NowLocal();
  return EncodeDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

std::uint16_t MonthFromName(std::string_view text) { return MonthNameToNumber(text.substr(0, 3)); }

bool ReadFtsDate(std::string_view text, bool withTime, CalendarParts& parts) {
  CalendarParts p;
  if (!FtsNumber(text, 0, p.day) || !FtsNumber(text, 7, p.year)) return false;
  if (withTime && (!FtsNumber(text, 11, p.hour) || !FtsNumber(text, 14, p.minute) || !FtsNumber(text, 17, p.second)))
    return false;
  // The year test above needs at least nine characters, so the three of the month lie inside the
  // text here.
  p.month = MonthFromName(text.substr(3, 3));
  // 79 gives 2079 and 80 gives 1980. The century must be added before the date test, which needs
  // the full year to judge 29 February.
  p.year += p.year < 80 ? 2000 : 1900;
  if (p.month == 0 || !IsValidCalendarDate(p.year, p.month, p.day)) return false;
  if (p.hour > 23 || p.minute > 59 || p.second > 59) return false;
  parts = p;
  return true;
}

TDateTime FtscDateToDateTime(std::string_view text) {
  CalendarParts p;
  if (!ReadFtsDate(text, false, p)) return {};
  return EncodeDateTime(p.year, p.month, p.day);
}

std::int32_t FtsDateTextToFileTime(std::string_view text) {
  CalendarParts p;
  if (!ReadFtsDate(text, true, p)) return 0;
  const auto part = [](int v) { return static_cast<std::uint16_t>(v); };
  std::int64_t t = 0;
  CalendarToFileTime(MakeDateTime(part(p.year), part(p.month), part(p.day), part(p.hour), part(p.minute),
                                  part(p.second)),
                     t);
  // A date past what the field holds (2038 on) is no date of it.
  if (t < 0 || t > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(t);
}

DosDateTime PackDosDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
  // 2024-03-05 14:07:09 gives year 44, month 3, day 5, hour 14, minute 7 and half-seconds 4,
  // together 0x586570E4; it reads back as second 8. Values too large for their field lose their
  // upper bits.
  const std::uint32_t v = ((year - kDosFirstYear) & 0x7F) << 25 | (month & 0x0F) << 21 | (day & 0x1F) << 16 |
                          (hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F);
  return DosDateTime::Of(v);
}

DosDateTime FileTimeToDosDateTime(std::int64_t fileTime) {
  VDDateTime dt;
  FileTimeToCalendar(fileTime, dt);
  return PackCalendar(dt.Year, dt.Month, dt.Day, dt.Hour, dt.Min, dt.Sec);
}

bool DosDateTimeToFileTime(DosDateTime packed, std::int64_t& fileTime) {
  if (!DosTimeToDateTime(packed).IsSet()) return false;
  const auto part = [](unsigned v) { return static_cast<std::uint16_t>(v); };
  const VDDateTime dt = MakeDateTime(part(packed.Year()), part(packed.Month()), part(packed.Day()),
                                     part(packed.Hour()), part(packed.Minute()), part(packed.Second()));
  CalendarToFileTime(dt, fileTime);
  return true;
}

DosDateTime DosDateTimeNow() {
  const platform::LocalTime now = platform::NowLocal();
  return PackCalendar(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

SquishStamp SquishStampNow() { return SquishStamp::FromDos(DosDateTimeNow()); }

TDateTime DosDateToDateTime(DosDateTime packed) {
  // The time bits are not looked at, so a date beside an impossible time of day still counts.
  return EncodeDateTime(static_cast<int>(packed.Year()), static_cast<int>(packed.Month()),
                        static_cast<int>(packed.Day()));
}

TDateTime DosTimeToDateTime(DosDateTime packed) {
  return EncodeDateTime(static_cast<int>(packed.Year()), static_cast<int>(packed.Month()),
                        static_cast<int>(packed.Day()), static_cast<int>(packed.Hour()),
                        static_cast<int>(packed.Minute()), static_cast<int>(packed.Second()));
}

DosDateTime DateTimeToDosTime(TDateTime t) {
  const CalendarParts p = DecodeDateTime(t);
  return PackCalendar(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

std::int32_t MbfToLong(const Mbf32& m) {
  const int exponent = m.b[3];
  if (exponent == 0) return 0;
  const std::uint32_t mantissa = m.b[0] | (m.b[1] << 8) | ((m.b[2] & 0x7Fu) << 16);
  // The exponent is biased by 129 and the leading 1 of the mantissa is not stored; its bit holds
  // the sign. Bytes 00 00 20 84 give 1.25 x 2^3 = 10.
  double value = std::ldexp(1.0 + mantissa / 8388608.0, exponent - 129);
  if (m.b[2] & 0x80) value = -value;
  // The limits are tested before the rounding, so the cast below gets only values that fit.
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::llround(value));
}

Mbf32 LongToMbf(std::int32_t value) {
  Mbf32 m{};
  if (value == 0) return m;
  std::uint32_t n = value < 0 ? 1u : static_cast<std::uint32_t>(value);
  int shifts = 0;
  for (std::uint32_t v = n; v > 1; v >>= 1) ++shifts;
  // Moves the highest set bit to bit 23. From 2^24 on this shifts right and drops bits: 16777217
  // is stored as 16777216.
  const std::uint32_t aligned = shifts < 23 ? n << (23 - shifts) : n >> (shifts - 23);
  // Removes the leading 1, which is implied; the cleared bit is the sign bit of the third byte, so
  // the result is positive.
  const std::uint32_t mantissa = aligned & 0x7FFFFFu;
  m.b[0] = static_cast<std::uint8_t>(mantissa);
  m.b[1] = static_cast<std::uint8_t>(mantissa >> 8);
  m.b[2] = static_cast<std::uint8_t>(mantissa >> 16);
  m.b[3] = static_cast<std::uint8_t>(shifts + 129);
  return m;
}

std::int32_t Mbf32::get() const { return MbfToLong(*this); }
void Mbf32::set(std::int32_t value) { *this = LongToMbf(value); }

}  // namespace veldra
