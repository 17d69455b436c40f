#pragma once
// Conversions between the date and number encodings of the message-base
// formats (msg_fields.h) and the system's file times (seconds since 1970,
// local time). They all live here so that every driver converts alike.
//
// TDateTime follows the Gregorian calendar (unlike the TIC counters of
// foundation/unixtime.h, whose every fourth year is a leap year): these values
// come from and go to other programs' files.
#include <cstdint>
#include <string_view>

#include "msgbase/msg_fields.h"

namespace veldra {

// ---- Calendar dates as TDateTime ----
// The date and time, or 0.0 when it is no valid date or time of day.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
struct CalendarParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The calendar date and time (to the nearest second) of a value.
CalendarParts DecodeDateTime(TDateTime t);
// Whole days from earlier to later, cut towards zero (the packs' age test).
std::int32_t WholeDaysBetween(TDateTime later, TDateTime earlier);

// 1970-01-01 plus seconds / 86400 days: the file time as a local date-time.
TDateTime SecondsToDateTime(std::int64_t seconds);
// The current local date and time.
TDateTime CurrentDateTime();

// ---- FTS-0001 date texts ("05 Mar 24  14:07:09") ----
// The date of an FTS-0001 date text (the time of day is not used, so more
// than 8 characters are enough): 0.0 when ReadFtsDate refuses it. The packs
// age messages by it.
TDateTime FtscDateToDateTime(std::string_view text);
// The seconds since 1970 (local) of an FTS-0001 date text with its time of
// day, as the tosser stores them; 0 when ReadFtsDate refuses it or the time
// falls outside 1970 to 2038.
std::int32_t FtsDateTextToFileTime(std::string_view text);

// ---- Packed DOS date and time ----
// Packs the parts without checking them (seconds are halved, rounded down).
DosDateTime PackDosDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second);
// The local date and time of a file time, packed; a year before 1980 becomes
// 1980 with month and day kept, one after 2107 becomes 2107.
DosDateTime FileTimeToDosDateTime(std::int64_t fileTime);
// The file time of a packed local date and time; false (fileTime unchanged)
// when it is no valid date or time (DosTimeToDateTime's test).
bool DosDateTimeToFileTime(DosDateTime packed, std::int64_t& fileTime);
DosDateTime DosDateTimeNow();
SquishStamp SquishStampNow();
// The date half only; 0.0 when the month is not 1-12, the day is 0 or the
// date does not exist.
TDateTime DosDateToDateTime(DosDateTime packed);
// Date and time; 0.0 when either is not valid (31 February, hour 24, minute
// or second 60 and above).
TDateTime DosTimeToDateTime(DosDateTime packed);
// The calendar time packed; years before 1980 become 1980 (month and day
// kept), years after 2107 become 2107.
DosDateTime DateTimeToDosTime(TDateTime t);

// ---- Microsoft Binary Format singles ----
// The value rounded to the nearest integer (cut to the 32-bit range); 0 when
// the exponent byte is 0.
std::int32_t MbfToLong(const Mbf32& m);
// Exact up to 2^24, lower bits dropped above; 0 for 0; negative numbers are
// not encoded and give the value 1.
Mbf32 LongToMbf(std::int32_t value);

// ---- For tests ----

// 1-12 for the first three characters of text ("JAN" ... "DEC", any case of
// the letters), 0 when they name no month.
std::uint16_t MonthFromName(std::string_view text);
// Reads an FTS-0001 date text: the day from characters 1-2, the month named
// by characters 4-6, the year from characters 8-9 (below 80 is 20xx, else
// 19xx) and, withTime, the hour, minute and second from characters 12-13,
// 15-16 and 18-19. Each number is two decimal digits, of which the first
// may be a blank (" 5 Mar 24": some writers put no leading zero); a digit
// followed by a blank is no number. False (parts unchanged) when the text
// is too short for them, a number or the month is not one, or the date or
// the time of day does not exist.
bool ReadFtsDate(std::string_view text, bool withTime, CalendarParts& parts);

}  // namespace veldra
