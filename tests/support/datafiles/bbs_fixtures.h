#pragma once
// Fixtures of BBS file lists and file databases for tests, written byte by
// byte at the offsets that the formats document, without the reader's record
// types: a record starts as garbage, so a reader that trusts the bytes behind
// a string or in an unnamed field is caught, and then each named field is put
// where the format says. The compiled file-area list that names the area is
// written beside them.
//
// Dates: tests run in UTC, so a file time is the Unix time of the same
// calendar moment (FixtureTime).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veldra::testing {

// ---- Raw records ----

class RawRecord {
 public:
  // size bytes of garbage (a fixed sequence per seed).
  explicit RawRecord(std::size_t size, std::uint32_t seed = 1);
  static RawRecord Zeroed(std::size_t size);

  // A length byte and the characters (cut at cap); the bytes behind stay.
  RawRecord& Str(std::size_t offset, std::size_t cap, std::string_view s);
  // width characters without a length byte, the rest filled with fill.
  RawRecord& Chars(std::size_t offset, std::size_t width, std::string_view s, char fill);
  RawRecord& Bytes(std::size_t offset, std::string_view bytes);
  RawRecord& U8(std::size_t offset, std::uint8_t v);
  RawRecord& U16(std::size_t offset, std::uint16_t v);
  RawRecord& U24(std::size_t offset, std::uint32_t v);
  RawRecord& I32(std::size_t offset, std::int32_t v);

  std::string GetStr(std::size_t offset, std::size_t cap) const;  // length clamped to cap
  std::string GetChars(std::size_t offset, std::size_t width) const;
  std::uint8_t GetU8(std::size_t offset) const;
  std::uint16_t GetU16(std::size_t offset) const;
  std::uint32_t GetU24(std::size_t offset) const;
  std::int32_t GetI32(std::size_t offset) const;

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// The records of a file of fixed-size records (a partial tail is dropped).
std::vector<RawRecord> ReadRawRecords(const std::string& path, std::size_t recordSize);
void WriteRawRecords(const std::string& path, const std::vector<RawRecord>& records);
// Overwrites bytes of an existing file at offset.
void PatchFile(const std::string& path, std::size_t offset, std::string_view bytes);

// ---- Dates and names, computed here on their own ----

// Seconds since 1970 of a UTC calendar time (the file time in tests).
std::int64_t FixtureTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// 'MM-DD-YY' of a file time with the separator given.
std::string FixtureDateText(std::int64_t t, char separator);
std::uint16_t FixtureDays1985(std::int64_t t);
std::uint16_t FixtureEzyDate(std::int64_t t);
// The packed DOS date-time of a file time (years 1980 to 2107): year - 1980
// in bits 25-31, month 21-24, day 16-20, hour 11-15, minute 5-10, seconds /
// 2 in 0-4.
std::uint32_t FixtureDosPacked(std::int64_t t);

enum class FixturePad { Plain, Dotted, Undotted };
std::string FixturePadName(std::string_view name, FixturePad form);

// ---- The compiled file-area list ----

struct FixtureArea {
  std::string path;      // the area path
  std::string listName;  // the file-list or database name
  std::uint16_t number = 1;
  std::uint16_t board = 0;  // second number: EzyCom 1.10 board, ShotGun FA file
  std::uint8_t flags = 0;   // bit 1: the BBS database is not used
  std::int32_t listPos1 = 0, listPos2 = 0;
};

struct FixtureBbs {
  std::uint8_t bbsType = 0;
  std::string systemDir, secondDir, fileBaseDir;  // with trailing "/"
  std::uint16_t listDivisor = 0;
};

// Writes setupDir + "FILEAREA.VDR" for the areas and opens it as the list
// of the run (SetupDir is set to setupDir).
void InstallFileAreaList(const std::string& setupDir, const FixtureBbs& bbs, const std::vector<FixtureArea>& areas);

// ---- File databases ----

// One entry as a fixture gives it. Each builder writes it the way its kind
// stores one (names padded, dates encoded, descriptions split) and keeps
// only what the kind keeps.
struct FixtureEntry {
  FixtureEntry() = default;
  FixtureEntry(std::string name_, std::int32_t size_, std::int64_t date_, std::string description_,
               std::vector<std::string> extended_ = {})
      : name(std::move(name_)), size(size_), date(date_), description(std::move(description_)),
        extended(std::move(extended_)) {}

  std::string name;
  std::int32_t size = 0;
  std::int64_t date = 0;            // file time
  std::string description;          // the first line, or the whole text for
                                    // kinds that keep it in one piece
  std::vector<std::string> extended;  // further lines, for kinds with extended records
  bool deleted = false;             // marked deleted (or flagged) the kind's way
  std::uint8_t flags = 0;           // more flag bits, OR-ed in
  std::string uploader = "Up Loader";
  std::uint32_t crc = 0;
};

// Writes every file of the kind for the area (FixtureBbs gives the
// directories), creating directories as needed. Kinds: 4, 6, 7, 10, 12, 13,
// 14, 19, 21, 23, 25, 32, 33.
void BuildBbsDatabase(std::uint8_t kind, const FixtureBbs& bbs, const FixtureArea& area,
                      const std::vector<FixtureEntry>& entries);

// The paths BuildBbsDatabase writes, file 1 to 5 ('' for a slot not used).
std::vector<std::string> FixtureDatabaseFiles(std::uint8_t kind, const FixtureBbs& bbs, const FixtureArea& area);

// A text file of lines, each ended by lineEnd.
void WriteTextList(const std::string& path, const std::vector<std::string>& lines, std::string_view lineEnd = "\r\n");

}  // namespace veldra::testing
