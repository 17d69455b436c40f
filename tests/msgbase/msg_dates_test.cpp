/*
 * Checks the conversions between TDateTime, a count of days in which 1.0 is 1899-12-31 and the
 * fraction is the time of day, and the date forms of message bases, then a four-byte floating
 * number format. The table tests convert each row and compare the result, dates as text through
 * Parts or by IsSet() where none may come out. One moment, 2024-03-05 14:07:09, recurs in the
 * text, Unix, packed DOS and clock cases, so their expected values confirm each other.
 */
#include "msgbase/msg_dates.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace veldra {
namespace {

TDateTime Date(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) { return EncodeDateTime(y, m, d, hh, mm, ss); }

std::string Parts(TDateTime t) {
  const CalendarParts p = DecodeDateTime(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

TEST(MsgDates, DayCountsOfTheCalendar) {
  EXPECT_EQ(Date(1899, 12, 31).days, 1.0);
  EXPECT_EQ(Date(1970, 1, 1).days, 25569.0);
  EXPECT_EQ(Date(2000, 3, 1).days - Date(2000, 2, 28).days, 2.0);  // 2000 is a leap year
  EXPECT_EQ(Date(2100, 3, 1).days - Date(2100, 2, 28).days, 1.0);  // 2100 is not
  EXPECT_DOUBLE_EQ(Date(1970, 1, 2, 12).days, 25570.5);
  EXPECT_EQ(Parts(Date(2024, 3, 5, 14, 7, 9)), "2024-03-05 14:07:09");
  // The last second of a day has no exact binary fraction; decoding must still give 59 seconds and
  // not carry into the next day.
  EXPECT_EQ(Parts(Date(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
  // Values outside the calendar give an unset result and are not carried over: 29 February 2023
  // does not become 1 March, nor hour 24 the next day.
  EXPECT_FALSE(Date(2023, 2, 29).IsSet());
  EXPECT_FALSE(Date(2024, 13, 1).IsSet());
  EXPECT_FALSE(Date(2024, 1, 1, 24).IsSet());
  EXPECT_FALSE(Date(2024, 1, 1, 0, 60).IsSet());
  // The gap is 3 days and 23 hours. The part day is cut toward zero, so the swapped arguments
  // below give -3, not -4.
  EXPECT_EQ(WholeDaysBetween(Date(2024, 3, 5, 1), Date(2024, 3, 1, 2)), 3);
  EXPECT_EQ(WholeDaysBetween(Date(2024, 3, 1, 2), Date(2024, 3, 5, 1)), -3);
  EXPECT_EQ(WholeDaysBetween(TDateTime{1e300}, TDateTime{}), 2147483647);
}

TEST(MsgDates, SecondsAndNow) {
  EXPECT_EQ(SecondsToDateTime(0).days, 25569.0);
  EXPECT_DOUBLE_EQ(SecondsToDateTime(86400 + 43200).days, 25570.5);
  EXPECT_EQ(Parts(SecondsToDateTime(1709647629)), "2024-03-05 14:07:09");
  platform::SetClockForTests(1709647629);
  EXPECT_EQ(Parts(CurrentDateTime()), "2024-03-05 14:07:09");
  // High word, the date: 44 years after 1980 in the top 7 bits, month 3, day 5, giving 0x5865. Low
  // word, the time: hour 14, minute 7, and 9 seconds halved to 4, giving 0x70E4.
  EXPECT_EQ(DosDateTimeNow().get(), 0x586570E4u);
  const SquishStamp s = SquishStampNow();
  EXPECT_EQ(s.get(), 0x70E45865u);  // the date in the low word
  EXPECT_EQ(s.ToDos().get(), 0x586570E4u);
  // The fixed clock is global, so it is released for later tests. A failed EXPECT does not leave
  // the test, so this line is still reached.
  platform::SetClockForTests(std::nullopt);
}

TEST(MsgDates, MonthNamesAndFtsDates) {
  struct {
    const char* name;
    int month;
  } months[] = {{"Jan", 1}, {"jan 80", 1}, {"DECEMBER", 12}, {"sEp", 9}, {"Ja", 0}, {"", 0}, {"Xyz", 0}};
  for (const auto& m : months) EXPECT_EQ(MonthFromName(m.name), m.month) << m.name;

  // Two-digit years from 80 on belong to the 1900s and lower ones to the 2000s, so 80 is 1980 and
  // 79 is 2079.
  struct {
    const char* text;
    const char* date;  // nullptr: no date
  } cases[] = {
      {"01 Jan 80  00:00:00", "1980-01-01 00:00:00"},
      {"01 Jan 79  12:34:56", "2079-01-01 00:00:00"},  // the time is not used
      {"05 mar 99  14:07:09", "1999-03-05 00:00:00"},
      {"29 Feb 00  00:00:00", "2000-02-29 00:00:00"},
      {"01 Jan 80 ", "1980-01-01 00:00:00"},
      {"1 Jan 80  00:00:00", nullptr},  // a one-digit day
      {" 1 Jan 80  00:00:00", "1980-01-01 00:00:00"},  // a blank for the leading zero
      {"29 Feb 99  00:00:00", nullptr},
      {"31 Apr 24  00:00:00", nullptr},
      {"00 Jan 24  00:00:00", nullptr},
      {"01 Foo 24  00:00:00", nullptr},
      {"01 Jan 2x  00:00:00", nullptr},
      {"01 Jan 80", "1980-01-01 00:00:00"},
      {"01 Jan 8", nullptr},  // not longer than 8 characters
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const TDateTime t = FtscDateToDateTime(c.text);
    if (c.date)
      EXPECT_EQ(Parts(t), c.date) << c.text;
    else
      EXPECT_FALSE(t.IsSet()) << c.text;
  }
}

// The tosser's file time and the packs' message age come from the same
// reading: both take or refuse a text alike, the time only adds its parts.
TEST(MsgDates, FtsDatesWithTheirTimeOfDay) {
  // A text with a good date but a bad or incomplete time still has a date in the middle column,
  // yet ReadFtsDate refuses it whole when the time is asked for.
  struct {
    const char* text;
    const char* date;      // FtscDateToDateTime; nullptr: no date
    const char* dateTime;  // ReadFtsDate with the time
  } cases[] = {
      {"05 Mar 24  14:07:09", "2024-03-05 00:00:00", "2024-03-05 14:07:09"},
      {" 5 Mar 24  14:07:09", "2024-03-05 00:00:00", "2024-03-05 14:07:09"},
      {"05 Mar 24   4:07:09", "2024-03-05 00:00:00", "2024-03-05 04:07:09"},
      {"05 Mar 24  14:07", "2024-03-05 00:00:00", nullptr},  // no seconds
      {"05 Mar 24  24:00:00", "2024-03-05 00:00:00", nullptr},
      {"05 Mar 24  14:60:00", "2024-03-05 00:00:00", nullptr},
      {"05 Mar 24  14:07:6x", "2024-03-05 00:00:00", nullptr},
      {"5  Mar 24  14:07:09", nullptr, nullptr},
      {"Tue  5 Mar 24 14:07", nullptr, nullptr},  // another writer's layout
      {"31 Feb 24  14:07:09", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const TDateTime date = FtscDateToDateTime(c.text);
    EXPECT_EQ(date.IsSet() ? Parts(date) : "none", c.date ? c.date : "none") << c.text;
    CalendarParts p;
    const bool read = ReadFtsDate(c.text, true, p);
    EXPECT_EQ(read ? Parts(EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second)) : "none",
              c.dateTime ? c.dateTime : "none")
        << c.text;
  }
  EXPECT_EQ(FtsDateTextToFileTime("01 Jan 39  00:00:00"), 0);  // past what 32 bits hold
  EXPECT_EQ(FtsDateTextToFileTime(" 5 Mar 24  14:07:09"), FtsDateTextToFileTime("05 Mar 24  14:07:09"));
}

TEST(MsgDates, DosDatesAndTimes) {
  // Hour 24, minute 60 and second 60 still fit their bit fields, so such a stamp keeps a valid
  // date while its time is refused. Seconds are stored in units of two, which is why 9 comes back
  // as 8.
  struct {
    DosDateTime packed;
    const char* date;      // DosDateToDateTime; nullptr: no date
    const char* dateTime;  // DosTimeToDateTime
  } cases[] = {
      {PackDosDateTime(2024, 3, 5, 14, 7, 9), "2024-03-05 00:00:00", "2024-03-05 14:07:08"},
      {PackDosDateTime(1984, 2, 29, 0, 0, 0), "1984-02-29 00:00:00", "1984-02-29 00:00:00"},
      {PackDosDateTime(1981, 2, 29, 0, 0, 0), nullptr, nullptr},
      {PackDosDateTime(2024, 13, 1, 0, 0, 0), nullptr, nullptr},
      {PackDosDateTime(2024, 0, 1, 0, 0, 0), nullptr, nullptr},
      {PackDosDateTime(2024, 1, 0, 0, 0, 0), nullptr, nullptr},
      {PackDosDateTime(2024, 1, 2, 24, 0, 0), "2024-01-02 00:00:00", nullptr},
      {PackDosDateTime(2024, 1, 2, 0, 60, 0), "2024-01-02 00:00:00", nullptr},
      {PackDosDateTime(2024, 1, 2, 0, 0, 60), "2024-01-02 00:00:00", nullptr},
      {DosDateTime::Of(0), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const TDateTime d = DosDateToDateTime(c.packed), dt = DosTimeToDateTime(c.packed);
    if (c.date)
      EXPECT_EQ(Parts(d), c.date) << std::hex << c.packed.get();
    else
      EXPECT_FALSE(d.IsSet()) << std::hex << c.packed.get();
    if (c.dateTime)
      EXPECT_EQ(Parts(dt), c.dateTime) << std::hex << c.packed.get();
    else
      EXPECT_FALSE(dt.IsSet()) << std::hex << c.packed.get();
  }
  const DosDateTime p = PackDosDateTime(2024, 3, 5, 14, 7, 9);
  EXPECT_EQ(p.get(), 0x586570E4u);
  EXPECT_EQ(p.Year() * 10000 + p.Month() * 100 + p.Day(), 20240305u);
  EXPECT_EQ(p.Hour() * 10000 + p.Minute() * 100 + p.Second(), 140708u);

  EXPECT_EQ(DateTimeToDosTime(Date(2024, 3, 5, 14, 7, 9)), p);
  // Years outside 1980 to 2107, the range of the 7-bit year, are moved to the nearer end while
  // month, day and time stay.
  EXPECT_EQ(DateTimeToDosTime(Date(1975, 6, 7, 10, 11, 13)), PackDosDateTime(1980, 6, 7, 10, 11, 12));
  EXPECT_EQ(DateTimeToDosTime(Date(2200, 1, 2)), PackDosDateTime(2107, 1, 2, 0, 0, 0));
  EXPECT_EQ(FileTimeToDosDateTime(1709647629), p);  // tests run in UTC
  EXPECT_EQ(FileTimeToDosDateTime(0).Year(), 1980u);
  // And back: to the second, seconds even; no time for an impossible value.
  std::int64_t t = 7;
  ASSERT_TRUE(DosDateTimeToFileTime(p, t));
  EXPECT_EQ(t, 1709647628);
  for (const DosDateTime bad : {PackDosDateTime(2024, 13, 1, 0, 0, 0), PackDosDateTime(2024, 2, 30, 0, 0, 0),
                                PackDosDateTime(2024, 3, 5, 24, 0, 0), DosDateTime::Of(0)}) {
    // A refused value must leave the output alone, so t still holds the result of the good
    // conversion above.
    EXPECT_FALSE(DosDateTimeToFileTime(bad, t));
    EXPECT_EQ(t, 1709647628);
  }
}

TEST(MsgDates, MbfNumbers) {
  // The last byte is the exponent plus 0x80. The other three are a fraction from 0.5 up to 1,
  // lowest byte first, with its top bit replaced by the sign. 100 is 0.78125 times 2 to the 7th:
  // exponent 0x87, and the fraction's top byte 0xC8 without its top bit is 0x48.
  struct {
    std::int32_t value;
    std::uint8_t bytes[4];
  } cases[] = {
      {0, {0, 0, 0, 0}},          {1, {0, 0, 0, 0x81}},       {2, {0, 0, 0, 0x82}},
      {3, {0, 0, 0x40, 0x82}},    {100, {0, 0, 0x48, 0x87}},  {16777216, {0, 0, 0, 0x99}},
      {65535, {0, 0xFF, 0x7F, 0x90}},
  };
  for (const auto& c : cases) {
    const Mbf32 m = LongToMbf(c.value);
    EXPECT_EQ(std::memcmp(m.b, c.bytes, 4), 0) << c.value;
    EXPECT_EQ(MbfToLong(m), c.value) << c.value;
  }
  EXPECT_EQ(MbfToLong(LongToMbf(-5)), 1);  // negative numbers are not encoded
  // 2 to the 24th plus 1 needs 25 bits, but the fraction holds 24, so the last 1 is lost.
  EXPECT_EQ(MbfToLong(LongToMbf(16777217)), 16777216);
  EXPECT_EQ(MbfToLong(Mbf32{{0xFF, 0xFF, 0xFF, 0}}), 0);          // exponent 0
  EXPECT_EQ(MbfToLong(Mbf32{{0, 0, 0x80, 0x81}}), -1);            // the sign bit
  EXPECT_EQ(MbfToLong(Mbf32{{0, 0, 0x40, 0x80}}), 1);             // 0.75 rounds up
  EXPECT_EQ(MbfToLong(Mbf32{{0, 0, 0, 0xFF}}), 2147483647);       // far too big
  EXPECT_EQ(MbfToLong(Mbf32{{0, 0, 0x80, 0xFF}}), -2147483647 - 1);
  Mbf32 field{};
  field.set(100);
  EXPECT_EQ(field.get(), 100);
}

}  // namespace
}  // namespace veldra
