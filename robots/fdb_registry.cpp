/*
 * Keeps the table from BBS type to handler class and the base class code that handlers share.
 * CreateFdbHandler makes a handler from the registered class or returns null, so callers must test
 * the result. A handler's FindFirst stores the mask and FindNext reuses it, both reporting through
 * Status, while the search itself lies in the derived Find. The remaining functions convert dates
 * and 8.3 names between database form and plain form.
 */
#include "robots/fdb_registry.h"

#include <array>

#include "datafiles/data_access.h"
#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/unixtime.h"

namespace veldra {

namespace {

// Indexed by an 8-bit type, so no index can fall outside. An empty slot means that no class serves
// the type.
std::array<TFDBHandlerClass, 256> g_classes;

// Reads digits from a fixed column and stops at the first other character. It clears ok on failure
// and never sets it, so one flag can serve several calls and be tested once at the end.
std::uint16_t NumberAt(std::string_view text, std::size_t start, std::size_t length, bool& ok) {
  if (start >= text.size()) {
    ok = false;
    return 0;
  }
  const std::string_view part = text.substr(start, length);
  std::uint32_t v = 0;
  bool digits = false;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    digits = true;
  }
  if (!digits) ok = false;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

TFDBHandler::TFDBHandler(std::string areaPath, std::uint8_t option1, std::uint8_t option2, std::uint8_t option3)
    : AreaPath(std::move(areaPath)), Option1(option1), Option2(option2), Option3(option3) {}

TFDBHandler::~TFDBHandler() { FreeDescLines(); }

void TFDBHandler::AddEntry(std::string_view name, std::uint8_t flag, const filerecord& rec) {
  EntryName = std::string(name);
  WriteRecord = rec;
  const std::size_t before = DescLines.size();
  // The name joins the description lines so that WriteEntry can see it there.
  AddDescLine(rec.Name);
  WriteEntry(flag);
  // With the lines already at their limit the name was not added, and removing the last line would
  // lose real description text; hence the size test.
  if (DescLines.size() > before) DescLines.pop_back();
}

void TFDBHandler::FindFirst(std::string_view mask, filerecord& rec) {
  SearchMask = std::string(mask);
  Status = Find(mask, {}, rec) ? kFdbFound : kFdbNone;
}

void TFDBHandler::FindNext(filerecord& rec) {
  // Find is given the same mask again, so the derived class has to remember how far it got.
  Status = !SearchMask.empty() && Find(SearchMask, {}, rec) ? kFdbFound : kFdbNone;
}

void TFDBHandler::Notify(std::string_view, std::int32_t, std::uint8_t, std::uint16_t) {}

void TFDBHandler::AddDescLine(std::string_view text) {
  if (DescLines.size() < kFdbMaxDescLines) DescLines.push_back(ShortString(text));
}

void TFDBHandler::FreeDescLines() { DescLines.clear(); }

bool TFDBHandler::DescLineMissing(std::string_view text) const {
  for (const std::string& line : DescLines)
    if (line == text) return false;
  return true;
}

std::string TFDBHandler::DateText(std::int64_t fileTime, char separator) {
  VDDateTime dt;
  FileTimeToCalendar(fileTime, dt);
  const std::string sep(1, separator);
  return ZeroPad2(dt.Month.get()) + sep + ZeroPad2(dt.Day.get()) + sep +
         ZeroPad2(static_cast<std::uint16_t>(dt.Year.get() % 100));
}

// Takes month, day and year from columns 0, 3 and 6 without looking at the separators. Years below
// 80 fall in the 2000s and 80 to 99 in the 1900s: "03-09-05" is 2005 and "03-09-97" is 1997.
std::int64_t TFDBHandler::ParseDateText(std::string_view text) {
  bool ok = true;
  const std::uint16_t month = NumberAt(text, 0, 2, ok);
  const std::uint16_t day = NumberAt(text, 3, 2, ok);
  std::uint16_t year = NumberAt(text, 6, 4, ok);
  if (!ok || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  // Two-digit years of the old databases; a year written whole stays.
  if (year < 80)
    year = static_cast<std::uint16_t>(year + 2000);
  else if (year < 100)
    year = static_cast<std::uint16_t>(year + 1900);
  std::int64_t t = 0;
  CalendarToFileTime(MakeDateTime(year, month, day), t);
  return t;
}

std::int64_t TFDBHandler::FdbTimeToUnix(std::int64_t fileTime, std::int8_t hourOffset) {
  VDDateTime dt;
  FileTimeToCalendar(fileTime, dt);
  return CalendarToUnixTime(dt, hourOffset);
}

std::int32_t TFDBHandler::DaysSince1985(std::int64_t fileTime) {
  VDDateTime dt;
  FileTimeToCalendar(fileTime, dt);
  return DaysBetween(dt.Year.get(), dt.Month.get(), dt.Day.get(), 1985, 1, 1);
}

bool TFDBHandler::ShortNameCheck(std::string_view name) {
  if (name.empty() || name.size() > 12) return false;
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && dot + 1 >= 10) return false;
  if ((dot == std::string_view::npos && name.size() <= 8) ||
      (dot != std::string_view::npos && name.size() - dot - 1 <= 3))
    return NameCharScan(name);
  return false;
}

bool TFDBHandler::NameCharScan(std::string_view name) {
  static constexpr std::string_view kSpecial = "*+,./:;<=>?[\\]|";
  for (char c : name)
    if (kSpecial.find(c) != std::string_view::npos || c != UpCase(c)) return true;
  return false;
}

std::string TFDBHandler::UploaderName() {
  switch (Setup.UploaderName) {
    case 0:
      return "VELDRA";
    case 1:
      return Setup.SysopName.str();
    default:
      return CurFileEcho ? CurFileEcho->Tag.str() : std::string();
  }
}

void RegisterFdbHandler(std::uint8_t bbsType, TFDBHandlerClass handlerClass) {
  g_classes[bbsType] = std::move(handlerClass);
}

std::unique_ptr<TFDBHandler> CreateFdbHandler(std::uint8_t bbsType, const std::string& areaPath,
                                              std::uint8_t option1, std::uint8_t option2, std::uint8_t option3) {
  const TFDBHandlerClass& cls = g_classes[bbsType];
  if (!cls) return nullptr;
  return cls(areaPath, option1, option2, option3);
}

void ResetFdbRegistryForTests() {
  for (auto& c : g_classes) c = nullptr;
}

std::string CompactName(std::string_view name, bool dropDot) {
  std::string s(name.substr(0, 12));
  // The dot goes in by column, so this must come before the blanks are removed. "FILE    ZIP " has
  // "Z" in the ninth place, becomes "FILE    .ZIP" and then "FILE.ZIP".
  if (s.size() > 8 && s[8] != '.') s = s.substr(0, 8) + "." + s.substr(8, 3);
  RemoveChar(s, ' ');
  if (dropDot && !s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string PadName83(std::string_view name, std::uint8_t mode) {
  std::string s(name);
  const std::size_t dot = s.find('.');
  if (dot != std::string::npos && dot < 8) s.insert(dot, 8 - dot, ' ');
  // Padding to 12 also guarantees that the ninth character, which both modes touch, exists. A
  // longer name is not cut.
  if (s.size() < 12) s.append(12 - s.size(), ' ');
  if (mode == 1 && s[8] != '.') s[8] = '.';
  // Removing the ninth character gives the 11-character form without a dot: "FILE.ZIP" ends as
  // "FILE    ZIP".
  if (mode == 2) s.erase(8, 1);
  return s;
}

void CleanFdbDescription(StringRecord& description) { StripDescriptionCodes(description.text()); }

std::int64_t FdbTimeFromUnix(std::int64_t seconds) {
  VDDateTime dt;
  UnixTimeToCalendar(seconds, dt, 0);
  std::int64_t t = 0;
  CalendarToFileTime(dt, t);
  return t;
}

std::uint32_t SquishNameHash(std::string_view text) {
  std::uint32_t h = 0;
  for (char c : text) {
    // Lower-casing makes the hash the same for "AB" and "ab": 0x61, then 0x610 + 0x62 = 0x672.
    h = (h << 4) + static_cast<std::uint8_t>(LowerChar(c));
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      // The top four bits are folded in with OR, where the similar ELF hash uses XOR. Hashes must
      // match those in existing message bases, so these steps cannot be exchanged for the common
      // variant.
      h |= g >> 24;
      h |= g;
    }
  }
  // The highest bit is cleared, leaving a 31-bit value.
  return h & 0x7FFFFFFFu;
}

}  // namespace veldra
