#include "update/conversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

std::string DataDir;
bool ConversionDone = false;

namespace {

using platform::File;
using K = CopyKind;

unsigned g_failAtRecord = 0;

constexpr FieldMap kMagicMap[] = {
    {0, 1, 0, K::AsIs, 0},       {1, 13, 1, K::Text, 12},     {14, 13, 14, K::Text, 40},
    {27, 13, 55, K::Text, 40},   {40, 61, 96, K::Text, 60},   {101, 61, 157, K::Text, 60},
    {162, 1, 218, K::AsIs, 0},   {163, 1, 219, K::AsIs, 0},   {164, 1, 220, K::AsIs, 0},
    {205, 2295, 261, K::AsIs, 0},
};

constexpr FieldMap kHatchMap[] = {
    {0, 13, 0, K::Text, 40},     {13, 80, 41, K::Text, 79},   {93, 13, 121, K::Text, 12},
    {106, 21, 134, K::Text, 20}, {127, 81, 155, K::Text, 80}, {208, 1, 236, K::AsIs, 0},
    {209, 1, 237, K::AsIs, 0},
};

// The fileecho and group maps differ only in the two money fields, which a
// fileecho loses (they moved to the group templates) and a group keeps.
#define VELDRA_FILEECHO_MAP(MONEY)                                                                       \
  {0, 41, 0, K::Text, 40}, {41, 13, 41, K::Text, 12}, {54, 56, 54, K::Text, 55}, {110, 1, 110, K::AsIs, 0}, \
      {111, 2, 111, K::AsIs, 0}, {113, 1, 113, K::AsIs, 0}, {114, 1, 114, K::AsIs, 0},                    \
      {115, 1, 115, K::AsIs, 0}, {116, 61, 116, K::Text, 60}, {177, 2, 177, K::AsIs, 0},                   \
      {179, 2, 179, K::AsIs, 0}, {181, 1, 181, K::AsIs, 0}, {182, 1, 182, K::AsIs, 0},                     \
      {183, 2, 183, K::AsIs, 0}, {185, 1, 185, K::AsIs, 0}, {186, 1, 186, K::AsIs, 0},                     \
      {187, 9, 187, K::Text, 8}, {196, 6, 196, MONEY, 0}, {202, 1, 204, K::AsIs, 0},                       \
      {203, 1, 205, K::AsIs, 0}, {204, 6, 206, MONEY, 0}, {210, 1, 214, K::AsIs, 0},                       \
      {211, 2, 215, K::AsIs, 0}, {213, 2, 217, K::AsIs, 0}, {215, 2, 219, K::AsIs, 0},                     \
      {217, 2, 221, K::AsIs, 0}, {219, 2, 223, K::AsIs, 0}, {221, 2, 225, K::AsIs, 0},                     \
      {223, 1, 227, K::AsIs, 0}, {224, 1, 228, K::AsIs, 0}, {225, 1, 229, K::AsIs, 0},                     \
      {240, 2295, 244, K::AsIs, 0}

constexpr FieldMap kFileEchoMap[] = {VELDRA_FILEECHO_MAP(K::Zero)};
constexpr FieldMap kGroupMap[] = {VELDRA_FILEECHO_MAP(K::Real6), {2535, 26, 2539, K::Text, 25}};
#undef VELDRA_FILEECHO_MAP

constexpr FieldMap kNodeMap[] = {
    {0, 8, 0, K::AsIs, 0},        {8, 36, 8, K::Text, 35},      {44, 21, 44, K::Text, 20},
    {65, 32, 65, K::AsIs, 0},     {97, 14, 97, K::AsIs, 0},     {111, 21, 111, K::Text, 20},
    {132, 1, 132, K::AsIs, 0},    {133, 1, 133, K::AsIs, 0},    {134, 8, 134, K::AsIs, 0},
    {142, 1, 142, K::AsIs, 0},    {143, 32, 143, K::AsIs, 0},   {175, 6, 175, K::Real6, 0},
    {181, 6, 183, K::Real6, 0},   {187, 6, 191, K::Real6, 0},   {193, 1, 199, K::AsIs, 0},
    {194, 1, 200, K::AsIs, 0},    {195, 6, 201, K::Real6, 0},   {201, 2, 209, K::AsIs, 0},
    {203, 61, 211, K::Text, 60},  {264, 6, 272, K::Real6, 0},   {270, 9, 280, K::Text, 8},
    {279, 61, 289, K::Text, 60},  {340, 5, 350, K::AsIs, 0},
};

const ConversionSpec kSpecs[] = {
    {"MGICFILE.VDR", "MGICFILE.VDR", "MGICFILE.BAK", "MGICFILE.BA", 2500, 2556, kMagicMap},
    {"hatch.vdr", "HATCH.VDR", "hatch.bak", "hatch.ba", 214, 242, kHatchMap},
    {"fareas.vdr", "fareas.vdr", "fareas.bak", "fareas.ba", 2535, 2539, kFileEchoMap},
    {"grpfile.vdr", "grpfile.vdr", "grpfile.bak", "grpfile.ba", 2561, 2565, kGroupMap},
    {"nodefile.vdr", "nodefile.vdr", "nodefile.bak", "nodefile.ba", 388, 398, kNodeMap},
};

void StoreDouble(std::uint8_t* p, double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// True when every string length byte of every record lies within its field:
// the file can be read in that layout. `useNew` picks the new or old side.
bool LayoutPlausible(const ConversionSpec& spec, const std::string& data, bool useNew) {
  std::size_t size = useNew ? spec.newSize : spec.oldSize;
  if (data.size() % size != 0) return false;
  for (std::size_t rec = 0; rec < data.size(); rec += size) {
    for (const auto& f : spec.map) {
      if (f.kind != K::Text) continue;
      std::size_t off = useNew ? f.newOff : f.oldOff;
      std::size_t cap = useNew ? f.newCap : f.width - 1u;
      if (static_cast<std::uint8_t>(data[rec + off]) > cap) return false;
    }
  }
  return true;
}

std::string ErrorText(int code) { return platform::DosErrorText(code); }

// A name is taken when anything has it, a link to nothing included.
bool NameTaken(const std::string& path) {
  platform::FileInfo info;
  if (platform::StatPath(path, info) == 0) return true;
  std::string dir = platform::DirPart(path);
  std::vector<std::string> names;
  if (platform::ListDirectory(dir.empty() ? "." : dir, names) != 0) return false;
  return std::binary_search(names.begin(), names.end(), platform::NamePart(path));
}

}  // namespace

const ConversionSpec& ConversionSpecFor(ConversionKind kind) { return kSpecs[static_cast<int>(kind)]; }

void ResetConversionsForTests() {
  DataDir.clear();
  ConversionDone = false;
  g_failAtRecord = 0;
}

void SetConversionWriteFaultForTests(unsigned failAtRecord) { g_failAtRecord = failAtRecord; }

double Real6ToDouble(const std::uint8_t b[6]) {
  if (b[0] == 0) return 0.0;
  std::uint64_t fraction = 0;
  for (int i = 1; i <= 5; ++i) fraction |= static_cast<std::uint64_t>(b[i]) << (8 * (i - 1));
  std::uint64_t sign = (b[5] >> 7) & 1;
  fraction &= (std::uint64_t{1} << 39) - 1;
  std::uint64_t bits = (sign << 63) | (static_cast<std::uint64_t>(b[0] + 894) << 52) | (fraction << 13);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

void ConvertRecord(const ConversionSpec& spec, const std::uint8_t* oldRec, std::uint8_t* newRec) {
  std::memset(newRec, 0, spec.newSize);
  for (const auto& f : spec.map) {
    const std::uint8_t* src = oldRec + f.oldOff;
    std::uint8_t* dst = newRec + f.newOff;
    switch (f.kind) {
      case K::AsIs:
        std::memcpy(dst, src, f.width);
        break;
      case K::Text: {
        // A length byte beyond the old field is clamped to it: nothing behind
        // the old field is ever read.
        std::size_t len = src[0];
        std::size_t oldCap = f.width - 1u;
        if (len > oldCap) len = oldCap;
        if (len > f.newCap) len = f.newCap;
        dst[0] = static_cast<std::uint8_t>(len);
        std::memcpy(dst + 1, src + 1, len);
        break;
      }
      case K::Real6:
        StoreDouble(dst, Real6ToDouble(src));
        break;
      case K::Zero:
        StoreDouble(dst, 0.0);
        break;
    }
  }
}

ConversionOutcome ConvertDataFile(ConversionKind kind, ConversionUi& ui) {
  const ConversionSpec& spec = ConversionSpecFor(kind);
  const std::string shown = spec.shownName;
  const std::string path = DataDir + spec.fileName;

  // The name is matched exactly: on this platform "HATCH.VDR" is another file.
  platform::FileInfo info;
  if (platform::StatPath(path, info) != 0 || !info.isRegular) {
    ui.NotFound(shown);
    return ConversionOutcome::NotFound;
  }

  // The length alone decides, as the directory search gives it, except where
  // it fits both layouts: then the contents are read below.
  const bool fitsNew = info.size % spec.newSize == 0;
  const bool fitsOld = info.size % spec.oldSize == 0;
  if (fitsNew && !(fitsOld && info.size != 0)) {
    ui.AlreadyUpdated(shown);
    return ConversionOutcome::AlreadyUpdated;
  }
  if (!fitsOld) {
    ui.Corrupt(shown);
    return ConversionOutcome::Corrupt;
  }

  File data;
  int r = data.Open(path, platform::OpenMode{platform::Access::Read, platform::Share::DenyAll});
  if (r != 0) {
    ui.BackupFailed(shown, ErrorText(r));
    return ConversionOutcome::BackupFailed;
  }

  // Hold the file's lock for the whole conversion, so no other program of the
  // suite writes it meanwhile; one that holds it already is a share violation.
  if (data.TryLock(platform::Share::DenyAll) != 0) {
    ui.ShareViolation(shown);
    return ConversionOutcome::ShareViolation;
  }
  std::string old;
  std::uint64_t size = 0;
  if ((r = data.Size(size)) != 0) throw RunTimeError(r, ErrorText(r) + " reading " + path, path);
  old.resize(static_cast<std::size_t>(size));
  if ((r = data.ReadAt(0, old.data(), old.size())) != 0) throw RunTimeError(r, ErrorText(r) + " reading " + path, path);
  if (old.size() % spec.oldSize != 0) {
    // Changed before the lock was ours.
    ui.Corrupt(shown);
    return ConversionOutcome::Corrupt;
  }

  if (old.size() % spec.newSize == 0) {
    // A length that fits both layouts is taken as converted, unless it cannot
    // be read in the new layout while the old one fits.
    bool convertAnyway = !old.empty() && !LayoutPlausible(spec, old, true) && LayoutPlausible(spec, old, false);
    if (!convertAnyway) {
      ui.AlreadyUpdated(shown);
      return ConversionOutcome::AlreadyUpdated;
    }
  }

  // The backup is a second name for the old data, made without replacing
  // anything; only a name that is taken moves on to the next digit.
  std::vector<std::string> names{spec.backupName};
  for (char d = '1'; d <= '9'; ++d) names.push_back(std::string(spec.backupStem) + d);
  std::string backup;
  for (const auto& name : names) {
    std::string candidate = DataDir + name;
    if (NameTaken(candidate)) continue;
    r = platform::LinkNoReplace(path, candidate);
    if (r != 0 && !NameTaken(candidate)) {
      // No hard links here: a complete copy under the name, never replacing.
      r = platform::CopyFileData(path, candidate, false);
    }
    if (r == 0) {
      backup = candidate;
      break;
    }
    if (NameTaken(candidate)) continue;  // taken meanwhile
    ui.BackupFailed(shown, ErrorText(r));
    return ConversionOutcome::BackupFailed;
  }
  if (backup.empty()) {
    ui.TooManyBackups(shown);
    return ConversionOutcome::TooManyBackups;
  }

  ConversionDone = true;
  ui.Status("Converting " + shown + ", please wait");

  const std::size_t count = old.size() / spec.oldSize;
  r = platform::ReplaceFileAtomically(path, [&](File& out) -> int {
    constexpr std::size_t kBlock = 256;
    std::vector<std::uint8_t> buf(kBlock * spec.newSize);
    for (std::size_t i = 0; i < count; i += kBlock) {
      std::size_t n = std::min(kBlock, count - i);
      for (std::size_t j = 0; j < n; ++j) {
        if (g_failAtRecord != 0 && i + j + 1 == g_failAtRecord) return platform::kDosDiskWrite;
        ConvertRecord(spec, reinterpret_cast<const std::uint8_t*>(old.data()) + (i + j) * spec.oldSize,
                      buf.data() + j * spec.newSize);
      }
      int w = out.Write(buf.data(), n * spec.newSize);
      if (w != 0) return w;
    }
    return 0;
  });
  if (r != 0) {
    // Normally the data file still holds the whole old file, and the backup
    // name is taken back so that nothing of this attempt remains. A failure
    // after the new file took the name (the directory sync) keeps the backup:
    // it is then the only copy of the old data.
    std::string now;
    if (platform::ReadWholeFile(path, now) == 0 && now == old) platform::RemoveFile(backup);
    throw RunTimeError(r, ErrorText(r) + " writing " + path, path);
  }
  ui.Completed();
  return ConversionOutcome::Converted;
}

}  // namespace veldra
