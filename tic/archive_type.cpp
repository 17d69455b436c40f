/*
 * Finds out which archiver made a file and whether the archive carries a mark, and derives file
 * names for numbered copies and converted archives. GetArchiveType matches the first bytes against
 * the archiver table, then picks the check for the mark by the extension the table gives that
 * archiver. For ZIP this is a walk over the headers, which WindowReader lets run on an open file
 * or on bytes in memory alike. The naming functions work on the name alone and open no file.
 */
#include "tic/archive_type.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/setup_record.h"
#include "foundation/strings.h"
#include "tic/processor_setup.h"

namespace veldra {

namespace {
constexpr std::array<std::string_view, 7> kNumberedCopyExtensions = {"ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ", "RAR"};
}  // namespace

// The comparison is exact, so the extension must already be in upper case.
bool TakesNumberedCopies(std::string_view upperExt) {
  return std::find(kNumberedCopyExtensions.begin(), kNumberedCopyExtensions.end(), upperExt) !=
         kNumberedCopyExtensions.end();
}

std::string FirstNumberedCopyName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string ext = UpperStr(name.substr(dot + 1));
  if (!TakesNumberedCopies(ext)) return {};
  // Only the extension is put in upper case and loses its last letter: "disk.zip" gives
  // "disk.ZI1". A name without a dot, or with an extension not in the list, has given an empty
  // string above.
  return std::string(name.substr(0, dot + 1)) + ext.substr(0, ext.size() - 1) + "1";
}

namespace {

// The values are as Le32 reads them: the bytes 50 4B 03 04 in the file give 0x04034B50.
constexpr std::uint32_t kZipLocal = 0x04034B50;
constexpr std::uint32_t kZipCentral = 0x02014B50;
constexpr std::uint32_t kZipEnd = 0x06054B50;

// Reads small pieces at increasing offsets through a window, so that the
// walk over a large archive costs few reads.
class WindowReader {
 public:
  using Source = std::function<std::size_t(std::uint64_t pos, void* out, std::size_t n)>;
  explicit WindowReader(Source source) : source_(std::move(source)), window_(64 * 1024) {}

  // n bytes at pos; false when the file has fewer.
  bool Get(std::uint64_t pos, void* out, std::size_t n) {
    // The window is refilled from pos itself when the piece is not wholly inside it. With 65536
    // bytes held from 0, a read of 26 bytes at 65530 loads a new window starting at 65530. A piece
    // may therefore be no longer than the window.
    if (pos < start_ || pos + n > start_ + have_) {
      start_ = pos;
      have_ = source_(pos, window_.data(), window_.size());
    }
    // Still short after the refill means that the source ended or failed; nothing is copied to out
    // then.
    if (pos + n > start_ + have_) return false;
    std::memcpy(out, window_.data() + (pos - start_), n);
    return true;
  }

 private:
  Source source_;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;
  std::size_t have_ = 0;
};

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened before the shift, as a value of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The first extra field of a header at pos: a mark, or where the walk goes on.
enum class ExtraResult { Mark, Go, End };
ExtraResult CheckFirstExtra(WindowReader& in, std::uint64_t pos, std::uint32_t extraLength) {
  if (extraLength == 0) return ExtraResult::Go;
  std::uint8_t id[2];
  if (!in.Get(pos, id, 2)) return ExtraResult::End;
  // Only the low three bits of the field's id decide: 0x0007 is a mark, while 0x5455 leaves 5 and
  // the walk goes on.
  return (Le16(id) & 7) == 7 ? ExtraResult::Mark : ExtraResult::Go;
}

// Goes from header to header without unpacking anything. Each round moves pos on by at least 4, so
// the walk ends at a mark or where the source has no more bytes, which counts as no mark.
bool WalkZip(WindowReader& in) {
  std::uint64_t pos = 0;
  std::uint8_t b[42];
  for (;;) {
    if (!in.Get(pos, b, 4)) return false;
    const std::uint32_t sig = Le32(b);
    if (sig == kZipLocal) {
      // The signature is not read again, so offsets in b are 4 less than in the header: b + 22 is
      // the name length at header offset 26.
      if (!in.Get(pos + 4, b, 26)) return false;
      const std::uint64_t extraAt = pos + 30 + Le16(b + 22);
      const std::uint32_t extraLength = Le16(b + 24);
      const ExtraResult r = CheckFirstExtra(in, extraAt, extraLength);
      if (r != ExtraResult::Go) return r == ExtraResult::Mark;
      // A header at 0 with an 8-byte name, no extra field and 100 bytes of data leads to 30 + 8 +
      // 0 + 100 = 138. The sum is made in 64 bits, so a large size does not wrap.
      pos = extraAt + extraLength + Le32(b + 14);
    } else if (sig == kZipCentral) {
      if (!in.Get(pos + 4, b, 42)) return false;
      const std::uint64_t extraAt = pos + 46 + Le16(b + 24);
      const std::uint32_t extraLength = Le16(b + 26);
      const ExtraResult r = CheckFirstExtra(in, extraAt, extraLength);
      if (r != ExtraResult::Go) return r == ExtraResult::Mark;
      pos = extraAt + extraLength;
    } else if (sig == kZipEnd) {
      if (!in.Get(pos + 4, b, 18)) return false;
      pos += 22 + Le16(b + 16);
    } else {
      pos += 4;
    }
  }
}

std::string ArchiverExtension(std::size_t type) {
  // Archiver numbers count from 1 and the table from 0; numbers outside 1 to 10, such as 0 and
  // 255, give an empty string.
  return type >= 1 && type <= 10 ? UpperStr(ArchiverExtensions[type - 1]) : std::string();
}

bool HasUc2Mark(platform::File& file) {
  static constexpr std::uint8_t kMark[8] = {0xDB, 0x3A, 0x0F, 0x20, 0x02, 0x20, 0x13, 0x45};
  std::uint64_t size = 0;
  if (file.Size(size) != 0) return false;
  std::uint8_t tail[1024];
  // At most the last 1024 bytes are searched: a file of 5000 bytes is read from 3976. A smaller
  // file is read whole, so size - want cannot drop below zero.
  const std::size_t want = size < sizeof tail ? static_cast<std::size_t>(size) : sizeof tail;
  std::size_t got = 0;
  // Fewer than 8 bytes must be turned away here, since got - sizeof kMark below is unsigned and
  // would wrap.
  if (file.ReadAt(size - want, tail, want, &got) != 0 || got < sizeof kMark) return false;
  const std::size_t lastStart = std::min<std::size_t>(1016, got - sizeof kMark);
  for (std::size_t i = 0; i <= lastStart; ++i)
    if (std::memcmp(tail + i, kMark, sizeof kMark) == 0) return true;
  return false;
}

}  // namespace

bool ZipHasAvMark(platform::File& file) {
  WindowReader in([&file](std::uint64_t pos, void* out, std::size_t n) {
    std::size_t got = 0;
    // A failed read is passed on as no bytes, which ends the walk without a mark.
    return file.ReadAt(pos, out, n, &got) == 0 ? got : 0;
  });
  return WalkZip(in);
}

bool ZipBytesHaveAvMark(std::string_view bytes) {
  WindowReader in([bytes](std::uint64_t pos, void* out, std::size_t n) -> std::size_t {
    // Lengths taken from headers can carry pos past the end, so this test must come before the
    // subtraction below.
    if (pos >= bytes.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, bytes.size() - static_cast<std::size_t>(pos));
    std::memcpy(out, bytes.data() + pos, got);
    return got;
  });
  return WalkZip(in);
}

namespace {

// The archiver of the file's first bytes (at most 2048 are looked at): 1-10,
// 0 or 255 (ArchiveTypeBySignature over ArchiverTable; no table gives 0).
std::uint8_t MatchArchiveSignature(const std::uint8_t* head, std::size_t size, std::string_view fileName) {
  if (!ArchiverTable) return 0;
  return ArchiveTypeBySignature(*ArchiverTable, head, size, fileName);
}

}  // namespace

std::uint16_t GetArchiveType(const std::string& fileName) {
  platform::File file;
  if (file.Open(fileName, platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}) != 0) return 0;
  return GetArchiveType(fileName, file);
}

std::uint16_t GetArchiveType(const std::string& fileName, platform::File& file) {
  if (!file.IsOpen()) return 0;
  std::uint8_t head[kSignatureBytes];
  std::size_t got = 0;
  if (file.ReadAt(0, head, sizeof head, &got) != 0) return 0;
  const std::uint8_t type = MatchArchiveSignature(head, got, fileName);
  // The extension comes from the table and not from the file name, so a ZIP archive named "x.dat"
  // is checked too. Types 0 and 255 give an empty extension and are returned as they are.
  const std::string ext =
      type >= 1 && type <= 10 ? UpperStr(TrimCopy(ArchiverTable->Archivers[type - 1].Extension.view())) : "";
  std::uint16_t result = type;
  if (ext == "ZIP") {
    if (ZipHasAvMark(file)) result = 5 + kAvMarked;
  } else if (ext == "ARJ") {
    // head is filled only up to got, so the length is tested before the flag byte is read.
    if (got > 8 && (head[8] & 0x40)) result = 2 + kAvMarked;
  } else if (ext == "RAR") {
    if (got > 11 && (head[10] & 0x20)) result = type + kAvMarked;
  } else if (ext == "UC2") {
    if (HasUc2Mark(file)) result = type + kAvMarked;
  }
  return result;
}

std::string ConvertedArchiveName(const std::string& fileName, std::uint16_t sourceType, std::uint16_t targetType) {
  // Only the low byte is the archiver number; higher bits of the type are dropped.
  const std::size_t source = sourceType & 0xFF, target = targetType & 0xFF;
  if (target < 1 || target > 10) return fileName;
  const std::string targetExt = ArchiverExtensions[target - 1];
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return fileName + "." + targetExt;
  const std::string kept = fileName.substr(0, dot + 1);
  std::string ext = fileName.substr(dot + 1);

  const std::string extUpper = UpperStr(ext);
  // Empty table entries are skipped, so a name that ends in a dot does not count as having a known
  // extension.
  const bool knownExtension = std::any_of(ArchiverExtensions.begin(), ArchiverExtensions.end(),
                                          [&](const std::string& e) { return !e.empty() && UpperStr(e) == extUpper; });
  if (knownExtension) return kept + targetExt;

  const std::string sourceExt = ArchiverExtension(source);
  // Past the end of a short or empty extension this gives a zero character, which matches no
  // ordinary letter.
  auto at = [](const std::string& s, std::size_t i) { return i < s.size() ? UpCase(s[i]) : '\0'; };
  // Each of the first three characters is replaced only if it stands for the source archiver at
  // that place, so a copy number survives. With ZIP as 5 and ARJ as 2, "ZI1" going to ARJ becomes
  // "AR1" here, and "JR1" going to ZIP becomes "ZI1".
  for (std::size_t i = 0; i < 3 && i < ext.size(); ++i) {
    const char c = UpCase(ext[i]);
    const bool standsForSource = (c == at(sourceExt, i)) || (source == 3 && c == at(UpperStr(LzhAlias), i)) ||
                                 (source == 4 && c == at(UpperStr(ArchiverExtensions[0]), i)) ||
                                 (source == 2 && i == 0 && c == 'J');
    if (standsForSource && i < targetExt.size()) ext[i] = targetExt[i];
  }
  // Turns that "AR1" into "JR1". Otherwise ARC and ARJ copies would share the same extension, as
  // both begin with AR; the J is read back as ARJ by the source == 2 case above.
  if (target == 2 && !ext.empty() && UpCase(ext[0]) == 'A' && UpperStr(ext) != "ARJ") ext[0] = 'J';
  return kept + ext;
}

}  // namespace veldra
