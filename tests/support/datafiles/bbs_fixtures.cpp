/*
 * Builds the on-disk files that tests of BBS file databases read: a compiled file-area list and,
 * for a numbered database kind, the binary files of one area. A RawRecord starts as seeded filler
 * bytes, field setters chained on it write values at fixed offsets, and the finished records are
 * joined and written out. FixtureDatabaseFiles decides the paths, BuildBbsDatabase picks the
 * builder for the kind, and the builder addresses its files by their slot in that list. The date
 * and name helpers turn one entry into the forms the formats store. InstallFileAreaList also
 * changes global state: it sets SetupDir and leaves the list open.
 */
#include "tests/support/datafiles/bbs_fixtures.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/vdtypes.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

namespace {

// Pads the text fields of the SynchroNet records; written over the first byte of such a record, it
// marks the entry deleted.
constexpr char kEtx = 3;

// A bare file name has an empty parent path, which is skipped because there is no folder to make.
void MakeParent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
}

// Used for the database files, whose folders (HDR/, IDX/, AREA1/ and so on) may not exist yet.
void WriteWhole(const std::string& path, const std::string& data) {
  MakeParent(path);
  WriteFile(path, data);
}

// Records follow one another without separators, so with records of one size, record i starts at i
// times that size.
std::string Join(const std::vector<RawRecord>& records) {
  std::string s;
  for (const RawRecord& r : records) s += r.bytes();
  return s;
}

// Pads on the left but does not cut: Digits(7, 5) is "00007", Digits(123, 2) stays "123".
std::string Digits(unsigned n, int width) {
  std::string s = std::to_string(n);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// The description's lines (split at CR).
std::vector<std::string> Lines(const std::string& text) {
  // The result has at least one line: an empty text gives one empty line, and a CR at the end
  // gives an empty last line. BuildRemoteAccess relies on this when it takes off the last line
  // end.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cr = text.find('\r', start);
    lines.push_back(text.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
    if (cr == std::string::npos) return lines;
    start = cr + 1;
  }
}

// Narrows to the 32-bit field of the records; seconds since 1970 fit until January 2038.
std::int32_t Unix(std::int64_t t) { return static_cast<std::int32_t>(t); }

}  // namespace

// ---- Raw records ----

RawRecord::RawRecord(std::size_t size, std::uint32_t seed) : bytes_(size, '\0') {
  // Unsigned arithmetic wraps modulo 2^32, so the same size and seed give the same filler on every
  // run. Bytes that a builder does not set keep this filler, and the builders count the seed up so
  // that neighbouring records differ in it.
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (char& c : bytes_) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) | 0x80);  // high bytes: never a plausible length or flag of 0
  }
}

// For a record whose bytes will be replaced as a whole, or whose unset fields must read as 0
// rather than filler.
RawRecord RawRecord::Zeroed(std::size_t size) {
  RawRecord r(size);
  std::memset(r.bytes_.data(), 0, size);
  return r;
}

// Writes a length byte and then the text, cut to cap. The rest of the field keeps its old bytes:
// Str(0, 12, "AB") sets bytes 0 to 2 and leaves 3 to 12 as filler, so a reader has to honour the
// length.
RawRecord& RawRecord::Str(std::size_t offset, std::size_t cap, std::string_view s) {
  if (s.size() > cap) s = s.substr(0, cap);
  bytes_.at(offset) = static_cast<char>(s.size());
  return Bytes(offset + 1, s);
}

// A field without a length byte: the text is cut or padded to width, so the whole field is
// overwritten. Chars(0, 7, "1234", kEtx) gives the four digits and three ETX bytes.
RawRecord& RawRecord::Chars(std::size_t offset, std::size_t width, std::string_view s, char fill) {
  std::string field(width, fill);
  field.replace(0, std::min(width, s.size()), s.substr(0, width));
  return Bytes(offset, field);
}

// The check comes first because replace would lengthen the string when the range runs past its
// end, and a record of the wrong size would shift those behind it in the file.
RawRecord& RawRecord::Bytes(std::size_t offset, std::string_view bytes) {
  if (offset + bytes.size() > bytes_.size()) throw std::out_of_range("field beyond the record");
  bytes_.replace(offset, bytes.size(), bytes);
  return *this;
}

// at() throws for an offset beyond the record; the wider integer setters go through here and are
// checked the same way.
RawRecord& RawRecord::U8(std::size_t offset, std::uint8_t v) {
  bytes_.at(offset) = static_cast<char>(v);
  return *this;
}

// Low byte first, whatever the byte order of the host: 0x1234 is stored as 34 12.
RawRecord& RawRecord::U16(std::size_t offset, std::uint16_t v) {
  U8(offset, static_cast<std::uint8_t>(v));
  return U8(offset + 1, static_cast<std::uint8_t>(v >> 8));
}

RawRecord& RawRecord::U24(std::size_t offset, std::uint32_t v) {
  U16(offset, static_cast<std::uint16_t>(v));
  return U8(offset + 2, static_cast<std::uint8_t>(v >> 16));
}

// Goes through unsigned so that the bit pattern is split as it stands; -1 becomes four FF bytes.
RawRecord& RawRecord::I32(std::size_t offset, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  U16(offset, static_cast<std::uint16_t>(u));
  return U16(offset + 2, static_cast<std::uint16_t>(u >> 16));
}

// The stored length is limited to cap, so a length byte that is still filler (0x80 or more) cannot
// make the text run into the fields behind.
std::string RawRecord::GetStr(std::size_t offset, std::size_t cap) const {
  const std::size_t n = std::min<std::size_t>(GetU8(offset), cap);
  return bytes_.substr(offset + 1, n);
}

// Returns the field as stored, padding included.
std::string RawRecord::GetChars(std::size_t offset, std::size_t width) const { return bytes_.substr(offset, width); }

// The cast keeps high bytes positive where char is signed: FF reads as 255, not -1.
std::uint8_t RawRecord::GetU8(std::size_t offset) const { return static_cast<std::uint8_t>(bytes_.at(offset)); }

std::uint16_t RawRecord::GetU16(std::size_t offset) const {
  return static_cast<std::uint16_t>(GetU8(offset) | (GetU8(offset + 1) << 8));
}

std::uint32_t RawRecord::GetU24(std::size_t offset) const {
  return GetU16(offset) | (static_cast<std::uint32_t>(GetU8(offset + 2)) << 16);
}

std::int32_t RawRecord::GetI32(std::size_t offset) const {
  return static_cast<std::int32_t>(GetU16(offset) | (static_cast<std::uint32_t>(GetU16(offset + 2)) << 16));
}

// A rest shorter than a record is left out: 250 bytes at a size of 110 give two records.
// recordSize must be above 0, as the loop advances by it.
std::vector<RawRecord> ReadRawRecords(const std::string& path, std::size_t recordSize) {
  const std::string data = ReadFile(path);
  std::vector<RawRecord> records;
  for (std::size_t at = 0; at + recordSize <= data.size(); at += recordSize)
    records.push_back(std::move(RawRecord::Zeroed(recordSize).Bytes(0, std::string_view(data).substr(at, recordSize))));
  return records;
}

// No records give an empty file, not a missing one; the builders count on that for extended
// descriptions that no entry has.
void WriteRawRecords(const std::string& path, const std::vector<RawRecord>& records) { WriteWhole(path, Join(records)); }

// A patch beyond the end first extends the data with zero bytes. Unlike WriteWhole, this makes no
// folders.
void PatchFile(const std::string& path, std::size_t offset, std::string_view bytes) {
  std::string data = ReadFile(path);
  if (offset + bytes.size() > data.size()) data.resize(offset + bytes.size(), '\0');
  data.replace(offset, bytes.size(), bytes);
  WriteFile(path, data);
}

// ---- Dates and names ----

std::int64_t FixtureTime(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date (proleptic Gregorian).
  const int y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March, so that the leap day is the last day of a year, and grouped in
  // eras of 400. The y - 399 makes the division round down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // March is month 0, January 10 and February 11.
  const int mp = (month + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp: 0 for March, 31 for April, 61 for
  // May.
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970. For
  // 1 January 1985: y 1984, era 4, yoe 384, doy 306, doe 140559, so 584388 + 140559 - 719468 =
  // 5479 days.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

namespace {

struct CivilDate {
  int year, month, day;
};

// Back from days to the civil date.
CivilDate CivilOf(std::int64_t t) {
  // Moves day 0 back to 1 March of year 0, the start of an era as FixtureTime counts them.
  std::int64_t z = t / 86400 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. With doe 140559: 140559 - 96 + 3 - 0 = 140466,
  // and 140466 / 365 is 384.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the month formula in FixtureTime: day 306 gives (1530 + 2) / 153 = 10, which is
  // January.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began in March, so they belong to the next civil
  // year.
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

}  // namespace

// Month, day and two-digit year, eight characters in all: 1 January 1985 with '/' is "01/01/85".
std::string FixtureDateText(std::int64_t t, char separator) {
  const CivilDate c = CivilOf(t);
  return Digits(static_cast<unsigned>(c.month), 2) + separator + Digits(static_cast<unsigned>(c.day), 2) + separator +
         Digits(static_cast<unsigned>(c.year % 100), 2);
}

// From the top bit down: years since 1980, month, day, hour, minute, and seconds halved, so an odd
// second is lost. Midnight of 1 January 1985 is 5 << 25 | 1 << 21 | 1 << 16 = 0x0A210000. Years
// before 1980 have no form here.
std::uint32_t FixtureDosPacked(std::int64_t t) {
  const CivilDate c = CivilOf(t);
  const auto s = static_cast<std::uint32_t>(t % 86400);
  return static_cast<std::uint32_t>(c.year - 1980) << 25 | static_cast<std::uint32_t>(c.month) << 21 |
         static_cast<std::uint32_t>(c.day) << 16 | (s / 3600) << 11 | (s / 60 % 60) << 5 | (s % 60 / 2);
}

// 2 January 1985 is 1; that year's first day and anything earlier are 0.
std::uint16_t FixtureDays1985(std::int64_t t) {
  const std::int64_t days = (t - FixtureTime(1985, 1, 1)) / 86400;
  return days <= 0 ? 0 : static_cast<std::uint16_t>(days);
}

// Counts steps of 65536 seconds, a little over 18 hours, so the time of day does not survive:
// 1000000000 / 65536 = 15258, less 33 is 15225.
std::uint16_t FixtureEzyDate(std::int64_t t) { return static_cast<std::uint16_t>(t / 65536 - 33); }

// Splits at the first dot, then cuts or pads the base to 8 and the extension to 3 characters.
// Undotted gives 11 characters, the other forms 12. Plain keeps a dot where the name had one and
// puts a space otherwise, while Dotted puts the dot even into a name without extension.
std::string FixturePadName(std::string_view name, FixturePad form) {
  const std::size_t dot = name.find('.');
  std::string base(name.substr(0, dot)), ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
  base.resize(8, ' ');
  ext.resize(3, ' ');
  if (form == FixturePad::Undotted) return base + ext;
  const bool dotted = form == FixturePad::Dotted || dot != std::string_view::npos;
  return base + (dotted ? "." : " ") + ext;
}

// ---- The compiled file-area list ----

void InstallFileAreaList(const std::string& setupDir, const FixtureBbs& bbs, const std::vector<FixtureArea>& areas) {
  // Zeroed before the fields are set, so that what is not assigned below reaches the file as 0 and
  // not as stack contents.
  FileAreaHeader h;
  ZeroRecord(h);
  h.BBSType = bbs.bbsType;
  h.SystemDir.assign(bbs.systemDir);
  h.SecondDir.assign(bbs.secondDir);
  h.FileBaseDir.assign(bbs.fileBaseDir);
  h.ListDivisor.set(bbs.listDivisor);
  // The file is the header and then one record per area in the given order, copied as they lie in
  // memory.
  std::string data(reinterpret_cast<const char*>(&h), sizeof h);
  for (const FixtureArea& a : areas) {
    FileAreaRecord r;
    ZeroRecord(r);
    r.AreaPath.assign(a.path);
    r.ListName.assign(a.listName);
    r.AreaNumber.set(a.number);
    r.BaseNumber.set(a.board);
    // Derived from the same path as AreaPath, so the two agree in the record.
    r.PathCrc.set(static_cast<std::int32_t>(StrCrc32(a.path)));
    r.ListPos1.set(a.listPos1);
    r.ListPos2.set(a.listPos2);
    r.AreaFlags = a.flags;
    data.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  // setupDir is joined without a separator and must end in one.
  WriteWhole(setupDir + "FILEAREA.VDR", data);
  // The file must be written and SetupDir set before the open below. SetupDir keeps this value
  // after the return, so later code in the test program sees it too.
  SetupDir = setupDir;
  ResetFileAreaListForTests();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) throw std::runtime_error("FILEAREA.VDR fixture does not open");
}

// ---- File databases ----

std::vector<std::string> FixtureDatabaseFiles(std::uint8_t kind, const FixtureBbs& bbs, const FixtureArea& a) {
  // The folders in bbs are joined directly to file names and must end in a separator. listName is
  // a full path prefix or file name, depending on the kind.
  const std::string& first = bbs.systemDir;
  const std::string& list = a.listName;
  const std::string n = std::to_string(a.number);
  // Five slots for every kind, with an empty string where the kind has no such file. The builders
  // index them by position, so the order here and there must change together.
  std::vector<std::string> f(5);
  switch (kind) {
    case 4: f = {list, first + "FFIDX.EZY", bbs.secondDir + "SYSINFO.BBS", "", ""}; break;
    case 6:
      f = {bbs.fileBaseDir + "HDR/FDB" + n + ".HDR", bbs.fileBaseDir + "IDX/FDB" + n + ".IDX",
           bbs.fileBaseDir + "TXT/FDB" + n + ".TXT", "", ""};
      break;
    case 7: case 14: case 33: f = {list, first + "EXTENDED.DAT", "", "", ""}; break;
    case 10: f = {list, first + "VERBOSE.DAT", "", "", ""}; break;
    case 12: {
      // Areas are grouped by the hundred from 1: area 100 is in AREA1, area 101 in AREA2 as
      // FLH00101.BBS.
      const std::string k = std::to_string((a.number - 1) / 100 + 1), nnnnn = Digits(a.number, 5);
      f = {list + "AREA" + k + "/FLH" + nnnnn + ".BBS", first + "FFIDX.BBS", "", "",
           list + "AREA" + k + "/FLT" + nnnnn + ".BBS"};
      break;
    }
    case 13: f = {list + ".DIR", "", "", "", ""}; break;
    case 19: f = {list + ".FB", list + ".FBE", first + "FILES.IDX", "", ""}; break;
    case 21: f = {list + ".DAT", list + ".IXB", list + ".EXB", list + ".DAB", ""}; break;
    case 23: f = {list + ".HDR", list + ".TXT", "", "", ""}; break;
    // The second name carries the board in six digits: board 12 gives FA000012.DAT.
    case 25: f = {first + "FA000000.DAT", first + "FA" + Digits(a.board, 6) + ".DAT", list + ".FIL", list + ".TXT", ""}; break;
    case 32: f = {list + ".FA", list + ".FAD", first + "QFILES.IDX", "", ""}; break;
    default: throw std::invalid_argument("no database kind " + std::to_string(kind));
  }
  return f;
}

namespace {

using Entries = std::vector<FixtureEntry>;
using Files = std::vector<std::string>;

// A deleted entry keeps its record and its index record; it is marked in both, by bit 32 of the
// flags at 70 and by the 1 at 15 of the index.
void BuildEzycom(const Files& f, const FixtureArea& a, const Entries& entries) {
  std::vector<RawRecord> recs, index;
  std::uint32_t seed = 10;
  for (const FixtureEntry& e : entries) {
    RawRecord r(110, seed++);
    r.Str(0, 12, e.name).Str(13, 50, e.description).I32(64, e.size).U16(68, FixtureEzyDate(e.date));
    r.U8(70, static_cast<std::uint8_t>(e.flags | (e.deleted ? 32 : 0))).Str(72, 35, e.uploader).U16(108, 0);
    recs.push_back(r);
    RawRecord x(16, seed++);
    x.Str(0, 12, FixturePadName(e.name, FixturePad::Plain)).U16(13, a.number).U8(15, e.deleted ? 1 : 0);
    index.push_back(x);
  }
  WriteRawRecords(f[0], recs);
  WriteRawRecords(f[1], index);
  RawRecord info(168, 3);
  // Counts deleted entries too.
  info.U16(46, static_cast<std::uint16_t>(entries.size()));
  WriteRawRecords(f[2], {info});
}

void BuildRemoteAccess(const Files& f, const Entries& entries) {
  std::vector<RawRecord> hdr, idx;
  std::string txt;
  std::uint32_t seed = 20;
  for (const FixtureEntry& e : entries) {
    // Taken before the text is added, so it is where this description starts; the header record
    // and the index record both store it.
    const auto offset = static_cast<std::int32_t>(txt.size());
    for (const std::string& line : Lines(e.description)) txt += line + "\r\n";
    // Line ends stand between lines, not after the last, which a NUL closes instead: "a\rb"
    // becomes a, CR, LF, b, NUL. An empty description leaves the NUL alone.
    txt.resize(txt.size() - 2);
    txt += '\0';
    RawRecord h(194, seed++);
    h.Str(0, 12, e.name).I32(13, e.size).I32(17, static_cast<std::int32_t>(e.crc)).Str(21, 35, e.uploader);
    // RemoteAccess 2.50's FILESHDRrecord: UploadDate 57, FileDate 61 and
    // LastDL 65, packed DOS date-times, as RemoteAccess and EleBBS write them.
    const auto packed = [](std::int64_t t) { return static_cast<std::int32_t>(FixtureDosPacked(t)); };
    // The upload time is one hour after the file date, so a reader that mixes up the two fields
    // gets a different value.
    h.I32(57, packed(e.date + 3600)).I32(61, packed(e.date)).I32(65, packed(e.date));
    h.U8(71, static_cast<std::uint8_t>(e.flags | (e.deleted ? 1 : 0))).I32(170, offset);
    hdr.push_back(h);
    RawRecord x(41, seed++);
    x.Str(0, 12, e.name).I32(13, packed(e.date + 3600)).I32(37, offset);
    idx.push_back(x);
  }
  WriteRawRecords(f[0], hdr);
  WriteRawRecords(f[1], idx);
  WriteWhole(f[2], txt);
}

// Renegade 4.16 and ?.?? (7, 14), Telegard 2.7 (10).
void BuildRenegade(std::uint8_t kind, const Files& f, const Entries& entries) {
  // Extended descriptions are stored in blocks of this many lines.
  const std::size_t perBlock = kind == 14 ? 9 : 4;
  std::vector<RawRecord> recs, ext;
  RawRecord header(149, 30);
  // Record 0 is a header with an empty name, and its count includes itself: three entries give 4.
  header.Str(0, 12, "").U16(79, static_cast<std::uint16_t>(entries.size() + 1));
  recs.push_back(header);
  std::uint32_t seed = 31;
  for (const FixtureEntry& e : entries) {
    RawRecord r(149, seed++);
    r.Str(0, 12, FixturePadName(e.name, FixturePad::Dotted)).Str(13, 60, e.description);
    // Renegade's ulfrec: blocks (size div 128) at 79, the bytes of the last
    // block at 78; Telegard 2.7 counts that last block into the blocks.
    const auto blocks = static_cast<std::uint16_t>(e.size / 128 + (kind == 10 ? 1 : 0));
    // A size of 1000 is 7 blocks and 104 bytes; kind 10 stores 8 blocks with the same 104. The
    // field at 74 is the block count in whole kilobytes, 0 or 1 here.
    r.U16(74, static_cast<std::uint16_t>(blocks / 8)).U8(78, static_cast<std::uint8_t>(e.size % 128));
    r.U16(79, blocks).Str(83, 36, e.uploader);
    r.Str(120, 8, FixtureDateText(e.date, '/')).U16(129, FixtureDays1985(e.date));
    if (e.extended.empty()) {
      r.I32(131, -1);
    } else {
      // The number of the block, not of the line: with 9 lines a block, the second described entry
      // stores 9 / 9 = 1. This holds because the loop below fills whole blocks, with empty lines
      // where the text is short; lines beyond the block are dropped.
      r.I32(131, static_cast<std::int32_t>(ext.size() / perBlock));
      for (std::size_t i = 0; i < perBlock; ++i)
        ext.push_back(std::move(RawRecord(51, seed++).Str(0, 50, i < e.extended.size() ? e.extended[i] : "")));
    }
    if (kind != 10) r.I32(135, 8);
    recs.push_back(r);
  }
  WriteRawRecords(f[0], recs);
  WriteRawRecords(f[1], ext);
}

void BuildType33(const Files& f, const Entries& entries) {
  std::vector<RawRecord> recs{std::move(RawRecord(127, 40).Str(0, 12, ""))}, ext;
  std::uint32_t seed = 41;
  for (const FixtureEntry& e : entries) {
    RawRecord r(127, seed++);
    r.Str(0, 12, FixturePadName(e.name, FixturePad::Dotted)).Str(13, 50, e.description).I32(70, e.size);
    r.Str(76, 36, e.uploader).I32(113, Unix(e.date));
    // Here the position counts single lines and the number of lines stands at 121: entries with 3
    // and then 2 lines store 0 and 3. -1 stands for no lines.
    r.I32(117, e.extended.empty() ? -1 : static_cast<std::int32_t>(ext.size()));
    r.U16(121, static_cast<std::uint16_t>(e.extended.size())).I32(123, 8);
    for (const std::string& line : e.extended) ext.push_back(std::move(RawRecord(51, seed++).Str(0, 50, line)));
    recs.push_back(r);
  }
  WriteRawRecords(f[0], recs);
  WriteRawRecords(f[1], ext);
}

void BuildEzyCom110(const Files& f, const FixtureArea& a, const Entries& entries) {
  std::vector<RawRecord> flh, index;
  std::string flt;
  std::uint32_t seed = 50;
  for (const FixtureEntry& e : entries) {
    const auto offset = static_cast<std::int32_t>(flt.size());
    // The length stored at 4 counts the CR but not the NUL: "abc" takes 5 bytes with length 4. An
    // empty description is one NUL with length 1.
    flt += e.description.empty() ? std::string(1, '\0') : e.description + "\r" + std::string(1, '\0');
    RawRecord r(128, seed++);
    r.I32(0, offset).U16(4, static_cast<std::uint16_t>(e.description.size() + 1));
    // This kind stores the board in both files, where BuildEzycom stores the area number in its
    // index.
    r.U8(6, static_cast<std::uint8_t>(e.flags | (e.deleted ? 32 : 0))).Str(7, 12, e.name).U16(20, a.board);
    r.I32(22, e.size).U16(26, FixtureEzyDate(e.date)).U16(28, FixtureEzyDate(e.date + 86400)).Str(35, 35, e.uploader);
    flh.push_back(r);
    RawRecord x(20, seed++);
    x.Str(0, 12, FixturePadName(e.name, FixturePad::Plain)).U16(13, a.board).U8(15, e.deleted ? 1 : 0).I32(16, e.size);
    index.push_back(x);
  }
  WriteRawRecords(f[0], flh);
  WriteRawRecords(f[1], index);
  WriteWhole(f[4], flt);
}

void BuildTag(const Files& f, const Entries& entries) {
  std::vector<RawRecord> recs;
  // The header record counts itself, as in BuildRenegade.
  recs.push_back(std::move(RawRecord(150, 60).Str(0, 12, "").U16(95, static_cast<std::uint16_t>(entries.size() + 1))));
  std::uint32_t seed = 61;
  for (const FixtureEntry& e : entries) {
    RawRecord r(150, seed++);
    r.Str(0, 12, FixturePadName(e.name, FixturePad::Dotted)).Str(13, 78, e.description);
    // The size is kept in whole blocks of 128 bytes, so the remainder is lost: 1000 is stored as
    // 7.
    r.U16(95, static_cast<std::uint16_t>(e.size / 128)).Str(97, 36, e.uploader);
    r.Str(134, 8, FixtureDateText(e.date, '/')).U16(143, FixtureDays1985(e.date));
    r.U8(145, static_cast<std::uint8_t>(e.flags | (e.deleted ? 1 : 0)));
    recs.push_back(r);
  }
  WriteRawRecords(f[0], recs);
}

void BuildTelegard30(const Files& f, const FixtureArea& a, const Entries& entries) {
  std::vector<RawRecord> fb, fbe, index;
  std::uint32_t seed = 70;
  for (const FixtureEntry& e : entries) {
    const std::string padded = FixturePadName(e.name, FixturePad::Dotted);
    RawRecord r(145, seed++);
    r.Str(0, 12, padded).Str(13, 45, e.description);
    // Number of the first extended record, which the loop below is about to add, or -1 for none.
    r.I32(59, e.extended.empty() ? -1 : static_cast<std::int32_t>(fbe.size()));
    r.I32(63, e.size).I32(67, Unix(e.date) + 3600).I32(71, Unix(e.date)).U8(79, 44).Str(84, 36, e.uploader);
    for (std::size_t i = 0; i < e.extended.size(); i += 5) {
      RawRecord x(257, seed++);
      x.Str(0, 12, padded);
      for (std::size_t j = 0; j < 5; ++j) x.Str(13 + 46 * j, 45, i + j < e.extended.size() ? e.extended[i + j] : "");
      // x is not yet in fbe, so fbe.size() is its own number and + 1 that of the next in the
      // chain. Seven lines take two records: the first points to the second, which ends the chain
      // with -1.
      x.I32(243, i + 5 < e.extended.size() ? static_cast<std::int32_t>(fbe.size() + 1) : -1);
      fbe.push_back(x);
    }
    RawRecord x(25, seed++);
    // Must come before r is added to fb, as fb.size() is then the number of r. A deleted entry is
    // marked here, by -1 in place of its area.
    x.Str(0, 12, padded).I32(13, e.deleted ? -1 : a.number).I32(17, static_cast<std::int32_t>(fb.size()));
    index.push_back(x);
    fb.push_back(r);
  }
  WriteRawRecords(f[0], fb);
  WriteRawRecords(f[1], fbe);
  WriteRawRecords(f[2], index);
}

void BuildSynchroNet(const Files& f, const Entries& entries) {
  std::vector<RawRecord> dat, ixb;
  std::string exb;
  std::uint32_t seed = 80;
  for (const FixtureEntry& e : entries) {
    RawRecord d(118, seed++);
    d.Chars(0, 7, std::to_string(e.size), kEtx).Bytes(7, "\r\n").Chars(9, 58, e.description, kEtx).Bytes(67, "\r\n");
    d.Chars(69, 30, e.uploader, kEtx).Bytes(99, "\r\n").Bytes(101, "0").Bytes(106, "\r\n").Bytes(108, "0");
    d.Bytes(111, "\r\n").Bytes(113, e.extended.empty() ? " " : "1").Bytes(114, "00").Bytes(116, "\r\n");
    // Has to follow the Chars call for the size, whose first digit it replaces.
    if (e.deleted) d.U8(0, kEtx);
    std::string block;
    for (std::size_t i = 0; i < e.extended.size(); ++i) block += (i ? "\n\r" : "") + e.extended[i];
    // One block of 512 bytes per record, even for an entry without extended text or a deleted one,
    // so that block i belongs to record i. Longer text is cut.
    block.resize(512, '\0');
    exb += block;
    // A deleted entry keeps its data record but gets no index record.
    if (!e.deleted) {
      RawRecord x(22, seed++);
      x.Chars(0, 11, FixturePadName(e.name, FixturePad::Undotted), ' ');
      // The index points to the data record by byte offset, in three bytes: the third record is at
      // 2 * 118 = 236. d is added to dat below, after this.
      x.U24(11, static_cast<std::uint32_t>(dat.size() * 118)).I32(14, Unix(e.date));
      ixb.push_back(x);
    }
    dat.push_back(d);
  }
  WriteRawRecords(f[0], dat);
  WriteRawRecords(f[1], ixb);
  WriteWhole(f[2], exb);
  WriteRawRecords(f[3], {std::move(RawRecord(4, 89).I32(0, 0x30000000))});
}

void BuildConcord(const Files& f, const Entries& entries) {
  std::vector<RawRecord> hdr;
  std::string txt;
  std::uint32_t seed = 90;
  for (const FixtureEntry& e : entries) {
    RawRecord r(30, seed++);
    r.Chars(0, 11, FixturePadName(e.name, FixturePad::Undotted), ' ').I32(11, e.size).I32(15, Unix(e.date));
    r.U16(21, static_cast<std::uint16_t>(e.flags | (e.deleted ? 1 : 0))).I32(23, static_cast<std::int32_t>(txt.size()));
    // The length includes the closing NUL: 4 for "abc". The second text behind it is not counted,
    // though it moves the next offset, which is 4 + 7 = 11 after a first "abc".
    r.U16(27, static_cast<std::uint16_t>(e.description.size() + 1)).U8(29, 7);
    hdr.push_back(r);
    txt += e.description + std::string(1, '\0') + "VELDRA" + std::string(1, '\0');
  }
  WriteRawRecords(f[0], hdr);
  WriteWhole(f[1], txt);
}

void BuildShotGun(const Files& f, const FixtureArea& a, const Entries& entries) {
  std::vector<RawRecord> fil, txt;
  std::uint32_t seed = 100;
  std::int32_t total = 0;
  for (const FixtureEntry& e : entries) {
    std::vector<std::string> lines = Lines(e.description);
    // Description and extended lines form one run of text records, counted together at 25.
    lines.insert(lines.end(), e.extended.begin(), e.extended.end());
    RawRecord r(72, seed++);
    // Text records are numbered from 1, so the first entry stores 1 where the list is still empty.
    r.Str(0, 12, e.name).I32(13, e.size).I32(17, Unix(e.date)).I32(21, static_cast<std::int32_t>(txt.size() + 1));
    r.U8(25, static_cast<std::uint8_t>(lines.size())).Str(32, 30, e.uploader).I32(63, Unix(e.date) + 3600);
    fil.push_back(r);
    for (const std::string& line : lines) txt.push_back(std::move(RawRecord(47, seed++).Str(0, 46, line)));
    total += e.size;
  }
  // The area's records stand at its record positions of the two area files.
  auto areaFile = [&](std::int32_t pos, std::uint8_t sort) {
    std::vector<RawRecord> recs;
    // Fills the positions before pos with filler records, so that the area's own is the last: pos
    // 3 gives four records. pos must not be negative, as back() needs a record.
    for (std::int32_t i = 0; i <= pos; ++i) recs.emplace_back(304, seed++);
    recs.back().U8(110, sort).U16(165, static_cast<std::uint16_t>(entries.size())).I32(167, total);
    return recs;
  };
  WriteRawRecords(f[0], areaFile(a.listPos1, 2));
  WriteRawRecords(f[1], areaFile(a.listPos2, 0));
  WriteRawRecords(f[2], fil);
  WriteRawRecords(f[3], txt);
}

void BuildType32(const Files& f, const FixtureArea& a, const Entries& entries) {
  std::vector<RawRecord> fa, index;
  std::string fad;
  std::uint32_t seed = 110;
  for (const FixtureEntry& e : entries) {
    const std::string padded = FixturePadName(e.name, FixturePad::Dotted);
    RawRecord r(96, seed++);
    // Points to the form feed that opens the entry's text, not to the description itself.
    r.Str(0, 12, padded).I32(13, static_cast<std::int32_t>(fad.size()));
    r.U16(17, static_cast<std::uint16_t>(e.description.size())).I32(19, e.size).I32(23, Unix(e.date) + 3600);
    r.I32(27, Unix(e.date)).I32(35, 44).Str(43, 36, e.uploader);
    fa.push_back(r);
    // The form feed and the 12-character name come first and are not part of the length stored at
    // 17: "abc" has length 3 but takes 16 bytes.
    fad += std::string(1, '\x0C') + padded + e.description;
    RawRecord x(21, seed++);
    // Deletion is marked in the index record alone; the main record looks the same either way.
    x.Str(0, 12, padded).I32(13, a.number).I32(17, e.deleted ? 1 : 0);
    index.push_back(x);
  }
  WriteRawRecords(f[0], fa);
  WriteWhole(f[1], fad);
  WriteRawRecords(f[2], index);
}

}  // namespace

void BuildBbsDatabase(std::uint8_t kind, const FixtureBbs& bbs, const FixtureArea& area, const Entries& entries) {
  // Throws for an unknown kind before anything is written. A kind added there needs a case below
  // as well, or the default throws.
  const Files f = FixtureDatabaseFiles(kind, bbs, area);
  switch (kind) {
    case 4: BuildEzycom(f, area, entries); break;
    case 6: BuildRemoteAccess(f, entries); break;
    case 7: case 10: case 14: BuildRenegade(kind, f, entries); break;
    case 12: BuildEzyCom110(f, area, entries); break;
    case 13: BuildTag(f, entries); break;
    case 19: BuildTelegard30(f, area, entries); break;
    case 21: BuildSynchroNet(f, entries); break;
    case 23: BuildConcord(f, entries); break;
    case 25: BuildShotGun(f, area, entries); break;
    case 32: BuildType32(f, area, entries); break;
    case 33: BuildType33(f, entries); break;
    default: throw std::invalid_argument("no database kind " + std::to_string(kind));
  }
}

// The line end follows the last line too; an empty list gives an empty file.
void WriteTextList(const std::string& path, const std::vector<std::string>& lines, std::string_view lineEnd) {
  std::string data;
  for (const std::string& line : lines) data += line + std::string(lineEnd);
  WriteWhole(path, data);
}

}  // namespace veldra::testing
