/*
 * Maps a BBS kind to the files of an area's database, and converts what such files and text lists
 * hold: dates, padded names and entry lines. The date conversions meet in one 64-bit file time,
 * mostly by way of calendar fields. Whole days are counted between stamps taken with offset 0, and
 * only the finished date is turned into a local midnight. The text-list part builds the start of
 * an entry line, recognises continuation lines and supplies the fixed headers, whose columns have
 * to match the entry widths.
 */
#include "reports/bbs_formats.h"

#include <algorithm>

#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"

namespace veldra {

namespace {

constexpr std::int64_t kDaySeconds = 86400;

std::string Decimal(std::uint32_t n, int width) { return PadLeft(std::to_string(n), width, '0'); }

// The digits of s as a number; false for an empty text or anything else in it.
bool DigitsValue(std::string_view s, std::uint32_t& value) {
  if (s.empty()) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // DateTextToFileTime passes at most four characters, so the value stays below 10000 and cannot
    // overflow.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}

std::int64_t LocalMidnight(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  std::int64_t t = 0;
  CalendarToFileTime(MakeDateTime(year, month, day), t);
  return t;
}

// The hour offset of the setup, by which the TIC path lines are stamped.
std::int8_t ProcessorHourOffset() {
  // The clamp stops the cast from wrapping: an offset of 200 becomes 127, not -56.
  return static_cast<std::int8_t>(std::clamp<int>(Setup.TimeZoneOffset.get(), -128, 127));
}

// month must be 1 to 12, as it indexes the table; DosPackedToFileTime tests it first. February has
// 29 days in 2000 but 28 in 2100, which 100 divides and 400 does not.
std::uint16_t DaysInMonth(std::uint16_t year, std::uint16_t month) {
  static constexpr std::uint16_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Unix seconds of a calendar day, to count whole days without the local zone.
std::int64_t DayStamp(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  return CalendarToUnixTime(MakeDateTime(year, month, day), 0);
}

}  // namespace

// These are the kinds for which BbsDatabaseFiles fills in files; a kind added here needs a case
// there too.
bool IsDatabaseKind(std::uint8_t kind) {
  switch (kind) {
    case bkEzycom: case bkRemoteAccess: case bkRenegade: case bkTelegard27: case bkEzyCom110:
    case bkTag: case bkRenegadeNew: case bkTelegard30: case bkSynchroNet: case bkConcord:
    case bkShotGun: case bkType32: case bkType33:
      return true;
    default:
      return false;
  }
}

bool IsTextListKind(std::uint8_t kind) {
  switch (kind) {
    case bkPCBoard: case bkSpitFire: case bkTriBBS: case bkTBBS: case bkTriBBS10: case bkType28:
    case bkType30:
      return true;
    default:
      return false;
  }
}

// RemoteAccess file names come from the file-base directory and the area number, while every other
// database kind builds at least one name from ListName.
bool DatabaseNeedsListName(std::uint8_t kind) { return IsDatabaseKind(kind) && kind != bkRemoteAccess; }

namespace {

// "AREA<k>/" + name + the area number in five digits + ".BBS" (EzyCom 1.10).
std::string EzyCom110AreaFile(const FileAreaRecord& area, std::string_view prefix) {
  // k = (area - 1) div 100 + 1, with div toward zero: area 0 is in AREA1.
  const int n = area.AreaNumber.get();
  // Area 100 is still in AREA1 and area 101 is the first in AREA2: with the prefix "FLH" it gives
  // AREA2/FLH00101.BBS.
  const int k = (n - 1) / 100 + 1;
  return area.ListName.str() + "AREA" + std::to_string(k) + "/" + std::string(prefix) +
         Decimal(static_cast<std::uint32_t>(n), 5) + ".BBS";
}

}  // namespace

std::string EzyCom110SysInfoName(const FileAreaHeader& hdr) { return hdr.SecondDir.str() + "SYSINFO.BBS"; }
std::string EzyCom110CountName(const FileAreaRecord& area) { return area.ListName.str() + "FLCOUNT.BBS"; }
std::string ProBoardIndexName(const FileAreaHeader& hdr) { return hdr.SystemDir.str() + "FILESIDX.PB"; }

// Each slot pairs a file name with its record size, where 1 means single bytes. Slots a kind does
// not use keep their default, so EzyCom 1.10 fills 0, 1 and 4 and leaves a gap, and an unknown
// kind gets a set with nothing filled in.
BbsFileSet BbsDatabaseFiles(std::uint8_t kind, const FileAreaHeader& hdr, const FileAreaRecord& area) {
  const std::string first = hdr.SystemDir.str(), second = hdr.SecondDir.str(), base = hdr.FileBaseDir.str();
  const std::string list = area.ListName.str();
  const std::string number = std::to_string(area.AreaNumber.get());
  BbsFileSet f;
  switch (kind) {
    case bkEzycom:
      f[0] = {list, sizeof(EzyFileRec)};
      f[1] = {first + "FFIDX.EZY", sizeof(EzyIndexRec)};
      f[2] = {second + "SYSINFO.BBS", sizeof(SysInfoRec)};
      break;
    case bkRemoteAccess:
      f[0] = {base + "HDR/FDB" + number + ".HDR", sizeof(RaHeaderRec)};
      f[1] = {base + "IDX/FDB" + number + ".IDX", sizeof(RaIndexRec)};
      f[2] = {base + "TXT/FDB" + number + ".TXT", 1};
      break;
    case bkRenegade:
    case bkRenegadeNew:
      f[0] = {list, sizeof(RenegadeRec)};
      f[1] = {first + "EXTENDED.DAT", sizeof(ExtendedLineRec)};
      break;
    case bkTelegard27:
      f[0] = {list, sizeof(RenegadeRec)};
      f[1] = {first + "VERBOSE.DAT", sizeof(ExtendedLineRec)};
      break;
    case bkEzyCom110:
      f[0] = {EzyCom110AreaFile(area, "FLH"), sizeof(EzyHeaderRec)};
      f[1] = {first + "FFIDX.BBS", sizeof(EzyBoardIndexRec)};
      f[4] = {EzyCom110AreaFile(area, "FLT"), 1};
      break;
    case bkTag:
      f[0] = {list + ".DIR", sizeof(TagRec)};
      break;
    case bkTelegard30:
      f[0] = {list + ".FB", sizeof(Tg3FileRec)};
      f[1] = {list + ".FBE", sizeof(Tg3ExtRec)};
      f[2] = {first + "FILES.IDX", sizeof(Tg3IndexRec)};
      break;
    case bkSynchroNet:
      f[0] = {list + ".DAT", sizeof(SyncDataRec)};
      f[1] = {list + ".IXB", sizeof(SyncIndexRec)};
      f[2] = {list + ".EXB", sizeof(SyncExtBlock)};
      f[3] = {list + ".DAB", sizeof(SyncStampRec)};
      break;
    case bkConcord:
      f[0] = {list + ".HDR", sizeof(ConcordRec)};
      f[1] = {list + ".TXT", 1};
      break;
    case bkShotGun:
      f[0] = {first + "FA000000.DAT", sizeof(ShotgunAreaRec)};
      // Base number 12 gives FA000012.DAT; base number 0 gives the same file as slot 0.
      f[1] = {first + "FA" + Decimal(area.BaseNumber.get(), 6) + ".DAT", sizeof(ShotgunAreaRec)};
      f[2] = {list + ".FIL", sizeof(ShotgunFileRec)};
      f[3] = {list + ".TXT", sizeof(ShotgunLineRec)};
      break;
    case bkType32:
      f[0] = {list + ".FA", sizeof(Type32Rec)};
      f[1] = {list + ".FAD", 1};
      f[2] = {first + "QFILES.IDX", sizeof(Type32IndexRec)};
      break;
    case bkType33:
      f[0] = {list, sizeof(Type33Rec)};
      f[1] = {first + "EXTENDED.DAT", sizeof(ExtendedLineRec)};
      break;
    default:
      break;
  }
  return f;
}

// ---------------------------------------------------------------------------

bool DateTextToFileTime(std::string_view text, std::int64_t& t) {
  // Month, day and year are taken from positions 0, 3 and 6, whatever separates them. Seven
  // characters are enough because the year may be a single digit: "01-02-5" is 2 January 2005. On
  // false, t is left as it was.
  if (text.size() < 7) return false;
  std::uint32_t month = 0, day = 0, year = 0;
  if (!DigitsValue(text.substr(0, 2), month) || !DigitsValue(text.substr(3, 2), day) ||
      !DigitsValue(text.substr(6, 4), year))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Four-digit years occur in lists written by hand; only two-digit ones are
  // windowed.
  if (year < 80) year += 2000;
  else if (year < 100) year += 1900;
  // By now 79 has become 2079 and 80 has become 1980, while 1997 stays as written.
  t = LocalMidnight(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                    static_cast<std::uint16_t>(day));
  return true;
}

// The month comes first: 5 March 2004 with '-' gives 03-05-04. The century is dropped, so only
// years from 1980 to 2079 come back unchanged through DateTextToFileTime.
std::string FileTimeToDateText(std::int64_t t, char separator) {
  VDDateTime dt;
  FileTimeToCalendar(t, dt);
  return ZeroPad2(dt.Month.get()) + separator + ZeroPad2(dt.Day.get()) + separator +
         ZeroPad2(static_cast<std::uint16_t>(dt.Year.get() % 100));
}

std::uint16_t FileTimeToDays1985(std::int64_t t) {
  VDDateTime dt;
  FileTimeToCalendar(t, dt);
  // 1 January 1985 is day 0 and 1 February 1985 is day 31. Earlier dates also give 0, and the cap
  // at 65535 keeps late ones from wrapping in 16 bits.
  const std::int64_t days = (DayStamp(dt.Year.get(), dt.Month.get(), dt.Day.get()) - DayStamp(1985, 1, 1)) / kDaySeconds;
  if (days <= 0) return 0;
  return days > 65535 ? 65535 : static_cast<std::uint16_t>(days);
}

std::int64_t Days1985ToFileTime(std::uint16_t days) {
  VDDateTime dt;
  // The calendar date is worked out with offset 0 before the local midnight is taken, so a clock
  // change in the local zone cannot shift the day.
  UnixTimeToCalendar(DayStamp(1985, 1, 1) + static_cast<std::int64_t>(days) * kDaySeconds, dt, 0);
  return LocalMidnight(dt.Year.get(), dt.Month.get(), dt.Day.get());
}

std::uint16_t FileTimeToEzyDate(std::int64_t t) {
  // Floor division, so that times before 1970 keep their order as well.
  std::int64_t q = t / 65536;
  // Division rounds toward zero: t = -1 gives q = 0, which is lowered to -1, while -65536 divides
  // exactly and stays at -1.
  if (t < 0 && q * 65536 != t) --q;
  return static_cast<std::uint16_t>(q - 33);
}

// Gives the start of the 65536-unit step, so the low 16 bits are lost: 2228300 is stored as word 1
// and comes back as 2228224.
std::int64_t EzyDateToFileTime(std::uint16_t word) { return (static_cast<std::int64_t>(word) + 33) * 65536; }

// Reading and writing must use the same hour offset, or a stored time would shift on its way back.
std::int64_t UnixTime32::fileTime() const { return UnixToFileTime(raw.get(), ProcessorHourOffset()); }
void UnixTime32::setFileTime(std::int64_t t) {
  raw.set(static_cast<std::int32_t>(FileTimeToUnix(t, ProcessorHourOffset())));
}

std::uint32_t FileTimeToDosPacked(std::int64_t t) {
  VDDateTime dt;
  FileTimeToCalendar(t, dt);
  // The year has 7 bits, so 1980 + 127 = 2107 is the last that fits. Only the year is clamped: a
  // day in 1975 keeps its month and day but moves to 1980.
  const std::uint32_t year = std::clamp<std::uint32_t>(dt.Year.get(), 1980, 2107) - 1980;
  // Seconds are stored halved to fit 5 bits, so 59 comes back as 58.
  return year << 25 | (dt.Month.get() & 0x0Fu) << 21 | (dt.Day.get() & 0x1Fu) << 16 | (dt.Hour.get() & 0x1Fu) << 11 |
         (dt.Min.get() & 0x3Fu) << 5 | ((dt.Sec.get() / 2u) & 0x1Fu);
}

bool DosPackedToFileTime(std::uint32_t packed, std::int64_t& t) {
  const auto part = [packed](int shift, std::uint32_t mask) {
    return static_cast<std::uint16_t>((packed >> shift) & mask);
  };
  const std::uint16_t year = static_cast<std::uint16_t>(1980 + part(25, 0x7F)), month = part(21, 0x0F),
                      day = part(16, 0x1F), hour = part(11, 0x1F), minute = part(5, 0x3F),
                      second = static_cast<std::uint16_t>(part(0, 0x1F) * 2);
  // The month test has to come before DaysInMonth uses it as an index. A packed value of 0 fails
  // here, since its month is 0.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  // The bit fields can hold more than a clock shows: hour 31, minute 63, second 62.
  if (hour > 23 || minute > 59 || second > 59) return false;
  CalendarToFileTime(MakeDateTime(year, month, day, hour, minute, second), t);
  return true;
}

std::int64_t DosPackedTime32::fileTime() const {
  std::int64_t t = 0;
  if (DosPackedToFileTime(raw.get(), t)) return t;
  // A value that is no valid packed date is passed on as a signed number: 0 gives 0 and 0xFFFFFFFF
  // gives -1.
  return static_cast<std::int32_t>(raw.get());
}

// ---------------------------------------------------------------------------

std::string PadFileName83(std::string_view name, PadForm form) {
  if (name.size() > 12) name = name.substr(0, 12);
  const std::size_t dot = name.find('.');
  // The base is filled to 8 characters so that the dot lands at index 8: "AB.C" becomes "AB", six
  // blanks, ".C" and two blanks. Without an extension index 8 holds a blank, which Dotted turns
  // into a dot. Undotted removes index 8 and leaves 11 characters.
  std::string padded(name.substr(0, dot));
  if (padded.size() < 8) padded.append(8 - padded.size(), ' ');
  if (dot != std::string_view::npos) padded += name.substr(dot);
  if (padded.size() < 12) padded.append(12 - padded.size(), ' ');
  padded.resize(12);
  if (form == PadForm::Dotted && padded[8] != '.') padded[8] = '.';
  if (form == PadForm::Undotted) padded.erase(8, 1);
  return padded;
}

std::string UnpadFileName83(std::string_view padded, bool dropTrailingDot) {
  std::string s(padded);
  // Restores the dot of an undotted name before the blanks go, while index 8 still marks the
  // extension: "README  TXT" becomes "README.TXT". A padded name without an extension ends up as
  // "README.", which is what dropTrailingDot is for.
  if (s.size() > 8 && s[8] != '.') s.insert(8, 1, '.');
  std::string name;
  for (char c : s)
    if (c != ' ') name += c;
  if (dropTrailingDot && !name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// ---------------------------------------------------------------------------

std::string TextEntryLead(std::uint8_t kind, std::string_view name, std::int32_t size, std::int64_t fileDate,
                          std::string_view areaPath) {
  std::string line;
  // The name column below is added to this as well: path "/F/" and name "A.ZIP" give "/F/A.ZIP
  // A.ZIP" and padding.
  if (kind == bkTBBS) line = std::string(areaPath) + std::string(name) + " ";
  if (kind == bkType30) {
    line += name;
  } else {
    line += name;
    // Measured on the name and not on the line, which may already hold the TBBS path. A longer
    // name is not cut and pushes the later columns right.
    if (name.size() < 12) line.append(12 - name.size(), ' ');
  }
  // A plain list has neither size nor date: the date's local time is not
  // worked out for it.
  const auto date = [&] { return FileTimeToDateText(fileDate, '-'); };
  const std::string digits = std::to_string(size);
  switch (kind) {
    case bkPCBoard:
    case bkType28:
      // These widths fit kPCBoardListHeader: the size ends at index 20, the date starts at 23 and
      // the description at 33.
      line += PadLeftSpaces(digits, 9) + "  " + date() + "  ";
      break;
    case bkSpitFire:
      line += PadLeftSpaces(NumToStrSep(size), 9) + "  " + date() + "  ";
      break;
    case bkTriBBS:
      line += PadLeftSpaces(digits, 10) + "  " + date() + "  ";
      break;
    case bkTriBBS10:
      line += PadLeftSpaces(digits, 9) + " " + date() + " ";
      break;
    default:
      line += ' ';
      break;
  }
  return line;
}

bool IsContinuationLine(std::string_view line, char contChar, std::uint8_t indent) {
  if (line.size() < static_cast<std::size_t>(indent) + 1) return false;
  const std::size_t first = line.find_first_not_of(' ');
  // A line of blanks continues an entry only when the blank itself is the mark.
  if (first == std::string_view::npos) return contChar == ' ';
  if (first == indent && line[first] == contChar) return true;
  // With a blank mark the character at indent must be blank too: for indent 30, text starting at
  // index 31 continues the entry and text at index 30 does not.
  return contChar == ' ' && first > indent;
}

namespace {

// The five frame lines: rules of double horizontal lines with single-line
// joints where the columns of the title line meet them.
constexpr std::size_t kFrameWidth = 78;
// Indexes of the inner bars in the title line: 12 characters after the first bar put the next at
// 13, 7 more put one at 21 and 10 more one at 32. They have to change together with that text.
constexpr std::size_t kJoints[] = {13, 21, 32};
constexpr char kBar = '\xB3';

std::string FrameRule(char left, char joint, char right) {
  std::string s(kFrameWidth, '\xCD');
  s.front() = left;
  s.back() = right;
  // A joint of 0 leaves the rule unbroken, as at the top, where no columns meet it.
  if (joint)
    for (std::size_t j : kJoints) s[j] = joint;
  return s;
}

// The strings are built on the first call and live until the program ends, which the views in
// kType28ListFrame rely on. n must be 0 to 4.
const std::string& FrameLine(int n) {
  static const std::string lines[5] = {
      FrameRule('\xD5', 0, '\xB8'),
      std::string(1, kBar) + std::string(kFrameWidth - 2, ' ') + kBar,
      FrameRule('\xC6', '\xD1', '\xB5'),
      std::string(1, kBar) + " File Name  " + kBar + "  Size " + kBar + "   Date   " + kBar +
          "    File Description                        " + kBar,
      FrameRule('\xD4', '\xCF', '\xBE'),
  };
  return lines[n];
}

}  // namespace

const std::array<std::string_view, 2> kPCBoardListHeader = {
    "Filename       Size      Date    Description of File Contents",
    "============ ========  ========  ============================================",
};

// Filled at run time during static initialization, so initializers elsewhere must not count on it
// being ready.
const std::array<std::string_view, 5> kType28ListFrame = {FrameLine(0), FrameLine(1), FrameLine(2), FrameLine(3),
                                                           FrameLine(4)};

}  // namespace veldra
