/*
 * Supplies the default archivers of a setup record, rewrites its path fields with forward slashes
 * and applies the rules behind its stored option values. Default entries are expanded from two
 * constant tables into whole ArcRecords, and the signatures placed there are what
 * ArchiveTypeBySignature later compares with the first bytes of a file, slot by slot. The
 * functions keep no state between calls and work on the record or values passed in; only the time
 * zone lookup also reads the environment and the clock.
 */
#include "foundation/setup_record.h"

#include <cstring>

#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace veldra {

namespace {

struct DefaultArc {
  const char* pack;
  const char* unpack;
  const char* packParams;
  const char* unpackParams;
  const char* commentParams;
  std::uint16_t offset;
  const char* ext;
  const char* signature;
};

// Signature of LHA archives: bytes 2-6 ("-lh5-"), the first two pairs blank.
constexpr const char* kLhaSignature = "      2D 6C 68 35 2D";

// The position in the table is the archive type less one. Both tables keep the same format in the
// same slot, so type 5 means ZIP whichever set of programs is used; reordering one table alone
// would break that.
constexpr DefaultArc kFirstTable[8] = {
    {"PKARC", "PKUNARC", "-a", "-x", "-x @1 <@2", 0, "ARC", "1A"},
    {"ARJ", "ARJ", "a", "e -c -y", "c @1 -z@2", 0, "ARJ", "60 EA"},
    {"LHA", "LHA", "a /tm", "e /cm", "", 0, "LHA", kLhaSignature},
    {"PAK", "PAK", "a /L /ST", "e /WA", "h @1 <@2", 0, "PAK", "1A 0A"},
    {"PKZIP", "PKUNZIP", "-a", "-o -ed", "-z @1 <@2", 0, "ZIP", "50 4B 03 04"},
    {"SQZ", "SQZ", "a", "e -o1", "", 0, "SQZ", "48 4C 53 51 5A"},
    {"RAR", "RAR", "a -std -y -r", "x -std -y", "c @1 =@2", 0, "RAR", "52 61 72 21 1A 07 00"},
    {"JAR16", "JAR16", "a", "x", "", 14, "J", "1A 4A 61 72 1B 00"},
};

// Entries taken from kFirstTable are shared, so an edit there changes both default sets.
constexpr DefaultArc kSecondTable[8] = {
    {"ARC", "ARC", "a5", "xw", "", 0, "ARC", "1A"},
    kFirstTable[1],
    {"LH32", "LH32", "a /i", "x /o", "", 0, "LHA", kLhaSignature},
    kFirstTable[3],
    {"ZIP", "UNZIP", "-9jk", "-ojC", "-z @1 <@2", 0, "ZIP", "50 4B 03 04"},
    kFirstTable[5],
    kFirstTable[6],
    kFirstTable[7],
};

ArcRecord MakeArcRecord(const DefaultArc& d) {
  ArcRecord r;
  // Clears the bytes behind each string and reserved_187, which no assignment below sets, so that
  // no stray memory reaches the setup file.
  ZeroRecord(r);
  r.PackProgram = d.pack;
  r.UnpackProgram = d.unpack;
  r.PackParams = d.packParams;
  r.UnpackParams = d.unpackParams;
  r.CommentParams = d.commentParams;
  r.SignatureOffset = d.offset;
  r.Extension = d.ext;
  r.Signature = d.signature;
  return r;
}

// The value of one hexadecimal digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Pair k (from 1) of a signature is characters 3k-2 and 3k-1. A pair that
// holds a blank matches any byte; a pair that is not hexadecimal matches none.
bool SignatureMatches(const ArcRecord& arc, const std::uint8_t* head, std::size_t size) {
  std::string_view sig = arc.Signature.view();
  // Without this test a blank signature would match every file, because each blank pair is skipped
  // below.
  if (sig.find_first_not_of(' ') == std::string_view::npos) return false;
  std::size_t offset = arc.SignatureOffset.get();
  if (offset > kSignatureBytes) offset = 0;
  const std::size_t have = size < kSignatureBytes ? size : kSignatureBytes;
  // Pair 3 of "50 4B 03 04" is sig[6] and sig[7], compared with byte offset + 2. The bound drops
  // an incomplete pair at the end.
  for (std::size_t k = 1; 3 * k - 1 <= sig.size(); ++k) {
    const char hi = sig[3 * k - 3];
    const char lo = sig[3 * k - 2];
    if (hi == ' ' || lo == ' ') continue;
    const std::size_t at = offset + k - 1;
    // Must come before head[at] is read. With offset 14 and an 18-byte file, pairs 1 to 4 use
    // bytes 14 to 17 and pair 5 fails here.
    if (at >= have) return false;
    const int h = HexValue(hi), l = HexValue(lo);
    if (h < 0 || l < 0 || head[at] != static_cast<std::uint8_t>(h * 16 + l)) return false;
  }
  return true;
}

// A whole number, optionally signed, at the start of text; 0 when none.
long LeadingNumber(std::string_view text, bool& found) {
  found = false;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    found = true;
    // Further digits are consumed but ignored, so v stays at or below 999999999 and fits a 32-bit
    // long.
    if (v < 100000000) v = v * 10 + (text[i] - '0');
    ++i;
  }
  return negative ? -v : v;
}

std::int16_t ClampHours(long v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

}  // namespace

PStr<60>& SetupPathAt(VELDRAcfg& cfg, const SetupPathField& field) {
  // Every entry of the path list names a PStr<60> member at that offset.
  auto* base = reinterpret_cast<unsigned char*>(&cfg);
  return *reinterpret_cast<PStr<60>*>(base + field.offset);
}

void SetupPathsToUnix(VELDRAcfg& cfg) {
  for (const auto& f : kSetupPathFields) {
    PStr<60>& p = SetupPathAt(cfg, f);
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p.data[i] == '\\') p.data[i] = '/';
  }
}

ArcRecord DefaultArchiver(DefaultArchiverTable table, int i) {
  const DefaultArc* t = table == DefaultArchiverTable::Programs ? kFirstTable : kSecondTable;
  // Slots outside 1-8 have no default and give a zero-filled record instead of reading past the
  // table.
  if (i < 1 || i > 8) {
    ArcRecord empty;
    ZeroRecord(empty);
    return empty;
  }
  return MakeArcRecord(t[i - 1]);
}

void ApplyDefaultArchivers(ExternalProgramRec& programs, DefaultArchiverTable table) {
  for (int i = 1; i <= 8; ++i) programs.Archivers[i - 1] = DefaultArchiver(table, i);
}

std::uint8_t ArchiveTypeBySignature(const ExternalProgramRec& programs, const std::uint8_t* head,
                                    std::size_t size, std::string_view fileName) {
  for (int i = 0; i < 10; ++i)
    if (SignatureMatches(programs.Archivers[i], head, size)) return static_cast<std::uint8_t>(i + 1);
  const bool picture = fileName.find(".JPG") != std::string_view::npos ||
                       fileName.find(".GIF") != std::string_view::npos;
  if (!programs.GeneralUnpacker.Program.empty() && !picture) return kUnknownArchive;
  return 0;
}

std::uint32_t DuplicateKey(std::uint8_t mode, std::string_view fileName, std::string_view tag,
                           std::string_view crcText) {
  const std::uint32_t n = StrCrc32(fileName);
  // A name without a dot gives npos, so the whole name is used. FILE.ZIP and FILE.ARJ share this
  // value, which makes modes 6 and 7 ignore the extension.
  const std::uint32_t s = StrCrc32(fileName.substr(0, fileName.find('.')));
  const std::uint32_t t = StrCrc32(tag);
  std::string_view hex = crcText;
  while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
  while (!hex.empty() && hex.back() == ' ') hex.remove_suffix(1);
  const std::uint32_t c = (!hex.empty() && hex.size() <= 8 && IsHexText(hex)) ? HexToLong(hex) : 0;
  switch (mode) {
    case 1: return n + t;
    case 2: return c;
    case 3: return c + t;
    case 4: return c + n;
    case 5: return c + n + t;
    case 6: return s;
    case 7: return s + t;
    case 8: return c + s;
    case 9: return c + s + t;
    default: return n;
  }
}

ConverterVerdict ConverterOutcome(std::uint8_t code, std::uint8_t limitA, std::uint8_t limitB) {
  if (code == 0) return ConverterVerdict::ImportConverted;
  // Each limit opens the band of its own verdict, A for a possible virus and B for an unchanged
  // import, and the higher band runs up to 255. With A=10 and B=20, code 5 is left out, 15 is a
  // possible virus and 25 is imported unchanged; with the limits swapped, 15 is imported unchanged
  // and 25 is a possible virus. Equal limits take the second branch, where the unchanged band is
  // empty.
  if (limitA < limitB) {
    if (code < limitA) return ConverterVerdict::LeaveOut;
    if (code < limitB) return ConverterVerdict::PossibleVirus;
    return ConverterVerdict::ImportUnchanged;
  }
  if (code < limitB) return ConverterVerdict::LeaveOut;
  if (code < limitA) return ConverterVerdict::ImportUnchanged;
  return ConverterVerdict::PossibleVirus;
}

std::string ResponseListLine(std::uint8_t style, std::string_view path, bool sendAndDelete) {
  std::string p(path);
  switch (style) {
    case 0: return (sendAndDelete ? "-" : "+") + p;
    case 1: return sendAndDelete ? "^" + p : p;
    case 2: return sendAndDelete ? "-" + p : p;
    case 3:
      for (char& ch : p)
        if (ch == '\\') ch = '/';
      return (sendAndDelete ? "-" : "+") + p;
    default: return p;
  }
}

std::uint16_t EffectiveMinFreeSpaceKB(std::uint16_t minFreeSpaceKB) {
  return minFreeSpaceKB < 100 ? 100 : minFreeSpaceKB;
}

namespace {

// The machine's own offset from UTC now, in whole hours (toward zero).
std::int16_t LocalUtcOffsetHours() {
  const std::int64_t now = platform::NowSeconds();
  const platform::LocalTime lt = platform::ToLocal(now);
  // Reads the local wall clock as if it were UTC, so the difference from now is the offset,
  // daylight saving included. At 12:00 UTC a clock showing 14:00 gives 7200 / 3600 = 2; one
  // showing 08:30 gives -12600 / 3600 = -3.
  const std::int64_t asUtc =
      DaysFromCivil(lt.year, lt.month, lt.day) * 86400 + lt.hour * 3600 + lt.minute * 60 + lt.second;
  return ClampHours(static_cast<long>((asUtc - now) / 3600));
}

}  // namespace

std::optional<std::int16_t> TimeZoneOffsetFromEnvironment() {
  bool found = false;
  const std::string tzutc = platform::GetEnv("TZUTC");
  // TZUTC holds hours and minutes as one number and already has our sign: "-0330" becomes -330 /
  // 100 = -3. Once set, it decides alone; text without a number gives 0 and TZ is not consulted.
  if (!tzutc.empty()) return ClampHours(LeadingNumber(tzutc, found) / 100);
  const std::string tz = platform::GetEnv("TZ");
  if (tz.empty()) return std::nullopt;
  // TZ names the zone first ("CET-1", "EST5EDT") and gives the hours to add
  // to local time to reach UTC, so its sign is the opposite of ours. A zone
  // given by name alone ("Europe/Berlin") says it through the local clock.
  if (tz.find_first_of("0123456789") == std::string::npos) return LocalUtcOffsetHours();
  return ClampHours(-static_cast<long>(ExtractNumber(tz)));
}

}  // namespace veldra
