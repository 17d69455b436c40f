#pragma once
// Calendar values and seconds since 1970 with an hour offset (module UnixTime).
//
// Every year divisible by 4 is a leap year here (no century rule), as in the
// TIC path stamps and counters the suite has always written. Seconds are
// computed in 64 bits; callers narrow them only where a record stores 32 bits.
#include <cstdint>

#include "foundation/packed.h"

namespace veldra {

struct VDDateTime {
  U16le Year, Month, Day, Hour, Min, Sec;
};
VELDRA_RECORD(VDDateTime, 12);

// A VDDateTime from plain numbers (tests and callers building one in code).
VDDateTime MakeDateTime(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                        std::uint16_t hour = 0, std::uint16_t minute = 0,
                        std::uint16_t second = 0);

bool UnixIsLeapYear(std::int64_t year);

// Seconds since 1970-01-01 00:00:00 of dt read as local time of a zone that
// lies offset hours east of the reference time (1 for UTC+1).
std::int64_t CalendarToUnixTime(const VDDateTime& dt, std::int8_t offset);

// dt filled from seconds, shifted by the hour offset.
void UnixTimeToCalendar(std::int64_t seconds, VDDateTime& dt, std::int8_t offset);

}  // namespace veldra
