#include "update/conversions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "foundation/errors.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "update/old_records.h"
#include "update/real6.h"

namespace veldra {

std::string DataDir;
bool ConversionDone = false;

namespace {

using platform::File;
using platform::FileInfo;
using K = CopyKind;

unsigned g_failAtRecord = 0;

// The byte maps are built from the members of the old and new records, so a
// field that moves in either layout moves in its map too, and a pair of
// fields that do not fit each other (a text copied into a shorter one, an
// as-is copy between fields of different width) fails the build.

template <typename Old, typename New>
constexpr FieldMap AsIsField(std::size_t oldOff, std::size_t newOff) {
  static_assert(sizeof(Old) == sizeof(New), "an as-is copy keeps the width");
  return {static_cast<std::uint16_t>(oldOff), static_cast<std::uint16_t>(sizeof(Old)),
          static_cast<std::uint16_t>(newOff), K::AsIs, 0};
}

template <typename Old, typename New>
constexpr FieldMap TextField(std::size_t oldOff, std::size_t newOff) {
  static_assert(sizeof(Old) == Old::capacity + 1 && sizeof(New) == New::capacity + 1, "texts are PStr fields");
  static_assert(Old::capacity <= New::capacity, "a text never moves into a shorter field");
  return {static_cast<std::uint16_t>(oldOff), static_cast<std::uint16_t>(sizeof(Old)),
          static_cast<std::uint16_t>(newOff), K::Text, static_cast<std::uint8_t>(New::capacity)};
}

template <typename Old, typename New>
constexpr FieldMap RealField(std::size_t oldOff, std::size_t newOff) {
  static_assert(std::is_same_v<Old, Real6> && std::is_same_v<New, F64le>, "a 6-byte real becomes a double");
  return {static_cast<std::uint16_t>(oldOff), static_cast<std::uint16_t>(sizeof(Old)),
          static_cast<std::uint16_t>(newOff), K::Real6, 0};
}

// Old and New name the two records wherever these are used.
#define VELDRA_AS_IS(o, n) AsIsField<decltype(Old::o), decltype(New::n)>(offsetof(Old, o), offsetof(New, n))
#define VELDRA_TEXT(o, n) TextField<decltype(Old::o), decltype(New::n)>(offsetof(Old, o), offsetof(New, n))
#define VELDRA_REAL(o, n) RealField<decltype(Old::o), decltype(New::n)>(offsetof(Old, o), offsetof(New, n))

// The end of field n of New: where the field after it begins.
#define VELDRA_END(n) (offsetof(New, n) + sizeof(New::n))

// Rows ascend and do not overlap on either side, and stay inside both
// records; the old bytes they carry plus the ones left behind make up the
// whole old record.
template <std::size_t N>
constexpr bool MapFits(const std::array<FieldMap, N>& map, std::size_t oldSize, std::size_t newSize,
                       std::size_t notCarried) {
  std::size_t oldEnd = 0, newEnd = 0, carried = 0;
  for (const FieldMap& f : map) {
    const std::size_t newWidth = f.kind == K::Real6 || f.kind == K::Zero ? sizeof(F64le)
                                 : f.kind == K::Text                    ? f.newCap + 1u
                                                                        : f.width;
    if (f.oldOff < oldEnd || f.newOff < newEnd) return false;
    oldEnd = f.oldOff + f.width;
    newEnd = f.newOff + newWidth;
    carried += f.width;
  }
  return oldEnd <= oldSize && newEnd <= newSize && carried + notCarried == oldSize;
}

constexpr std::array kMagicMap = [] {
  using Old = OldMagicRec;
  using New = MagicFileMgrRec;
  return std::array{
      VELDRA_AS_IS(Kind, Kind),
      VELDRA_TEXT(Name, Name),
      VELDRA_TEXT(AreaTag, AreaTag),
      VELDRA_TEXT(TargetTag, TargetTag),
      VELDRA_TEXT(Path, Path),
      VELDRA_TEXT(Path2, Path2),
      VELDRA_AS_IS(KeepCount, KeepCount),
      VELDRA_AS_IS(Weekdays, Weekdays),
      VELDRA_AS_IS(SpareByte, SpareByte),
      VELDRA_AS_IS(Links, Links),
  };
}();
static_assert(MapFits(kMagicMap, sizeof(OldMagicRec), sizeof(MagicFileMgrRec), sizeof(OldMagicRec::reserved_165)));

constexpr std::array kHatchMap = [] {
  using Old = OldHatchRec;
  using New = HatchMGRrec;
  return std::array{
      VELDRA_TEXT(Tag, Tag),
      VELDRA_TEXT(FileSpec, FileSpec),
      VELDRA_TEXT(Replaces, Replaces),
      VELDRA_TEXT(Magic, Magic),
      VELDRA_TEXT(Desc, Desc),
      VELDRA_AS_IS(Weekdays, Weekdays),
      VELDRA_AS_IS(HatchDupes, HatchDupes),
  };
}();
static_assert(MapFits(kHatchMap, sizeof(OldHatchRec), sizeof(HatchMGRrec), sizeof(OldHatchRec::reserved_210)));

// The fileecho map, placed at the given offsets of the records that hold it.
// The two money fields moved to the group templates: a fileecho gets 0.0 in
// them, a template keeps its values.
constexpr auto FileEchoMap(bool keepsMoney, std::size_t oldBase, std::size_t newBase) {
  using Old = OldFileEchoRec;
  using New = FileMGRrec;
  std::array map{
      VELDRA_TEXT(Tag, Tag),
      VELDRA_TEXT(ForwardName, ForwardName),
      VELDRA_TEXT(Comment, Comment),
      VELDRA_AS_IS(Group, Group),
      VELDRA_AS_IS(Options, Options),
      VELDRA_AS_IS(KeepCount, KeepCount),
      VELDRA_AS_IS(HatchOption, HatchOption),
      VELDRA_AS_IS(Uplink, Uplink),
      VELDRA_TEXT(DestDir, DestDir),
      VELDRA_AS_IS(FilesIn, FilesIn),
      VELDRA_AS_IS(KBytesIn, KBytesIn),
      VELDRA_AS_IS(StatYear, StatYear),
      VELDRA_AS_IS(StatMonth, StatMonth),
      VELDRA_AS_IS(SpareWord, SpareWord),
      VELDRA_AS_IS(UseAka, UseAka),
      VELDRA_AS_IS(DescMode, DescMode),
      VELDRA_TEXT(Banner, Banner),
      VELDRA_REAL(FileCost, FileCost),
      VELDRA_AS_IS(CostUnit, CostUnit),
      VELDRA_AS_IS(CostShare, CostShare),
      VELDRA_REAL(CostAddPercent, CostAddPercent),
      VELDRA_AS_IS(AcceptTicCost, AcceptTicCost),
      VELDRA_AS_IS(Options2, Options2),
      VELDRA_AS_IS(SpareWords, SpareWords),
      VELDRA_AS_IS(RaidLevel, RaidLevel),
      VELDRA_AS_IS(RaidFlag1, RaidFlag1),
      VELDRA_AS_IS(RaidFlag2, RaidFlag2),
      VELDRA_AS_IS(RaidFlag3, RaidFlag3),
      VELDRA_AS_IS(Links, Links),
  };
  for (FieldMap& f : map) {
    if (f.kind == K::Real6 && !keepsMoney) f.kind = K::Zero;
    f.oldOff = static_cast<std::uint16_t>(f.oldOff + oldBase);
    f.newOff = static_cast<std::uint16_t>(f.newOff + newBase);
  }
  return map;
}

constexpr auto kFileEchoMap = FileEchoMap(false, 0, 0);
static_assert(MapFits(kFileEchoMap, sizeof(OldFileEchoRec), sizeof(FileMGRrec),
                      sizeof(OldFileEchoRec::reserved_226)));

constexpr auto kGroupMap = [] {
  using Old = OldGroupRec;
  using New = GrpFileMgrRec;
  const auto echo = FileEchoMap(true, offsetof(Old, Template), offsetof(New, Template));
  std::array<FieldMap, echo.size() + 1> map{};
  std::copy(echo.begin(), echo.end(), map.begin());
  map.back() = VELDRA_TEXT(GrpName, GrpName);
  return map;
}();
static_assert(MapFits(kGroupMap, sizeof(OldGroupRec), sizeof(GrpFileMgrRec), sizeof(OldFileEchoRec::reserved_226)));

constexpr std::array kNodeMap = [] {
  using Old = OldNodeRec;
  using New = NodeMGRrec;
  // The fourteen flag bytes at 97 and the five at 340 are single fields now.
  static_assert(VELDRA_END(AllowAutoAdd) - offsetof(New, SpareByte) == sizeof(Old::Flags97));
  static_assert(VELDRA_END(SpareFlag) - offsetof(New, InetSend) == sizeof(Old::Flags340));
  return std::array{
      VELDRA_AS_IS(Address, Address),
      VELDRA_TEXT(SysopName, SysopName),
      VELDRA_TEXT(EchoPassword, EchoPassword),
      VELDRA_AS_IS(AuthGroups, AuthGroups),
      AsIsField<decltype(Old::Flags97), decltype(Old::Flags97)>(offsetof(Old, Flags97), offsetof(New, SpareByte)),
      VELDRA_TEXT(MgrPassword, MgrPassword),
      VELDRA_AS_IS(RemoteMaint, RemoteMaint),
      VELDRA_AS_IS(PackMode, PackMode),
      VELDRA_AS_IS(RouteVia, RouteVia),
      VELDRA_AS_IS(Billing, Billing),
      VELDRA_AS_IS(BillGroups, BillGroups),
      VELDRA_REAL(Credit, Credit),
      VELDRA_REAL(WarnLevel, WarnLevel),
      VELDRA_REAL(StopLevel, StopLevel),
      VELDRA_AS_IS(BillPeriod, BillPeriod),
      VELDRA_AS_IS(BillDay, BillDay),
      VELDRA_REAL(AddPercent, AddPercent),
      VELDRA_AS_IS(LastBill, LastBill),
      VELDRA_TEXT(HoldDir, HoldDir),
      VELDRA_REAL(MemberFee, MemberFee),
      VELDRA_TEXT(PktPassword, PktPassword),
      VELDRA_TEXT(InetAddress, InetAddress),
      AsIsField<decltype(Old::Flags340), decltype(Old::Flags340)>(offsetof(Old, Flags340), offsetof(New, InetSend)),
  };
}();
static_assert(MapFits(kNodeMap, sizeof(OldNodeRec), sizeof(NodeMGRrec), sizeof(OldNodeRec::reserved_345)));

#undef VELDRA_AS_IS
#undef VELDRA_TEXT
#undef VELDRA_REAL
#undef VELDRA_END

template <typename Old, typename New>
constexpr ConversionSpec Spec(const char* file, const char* shown, const char* backup, const char* stem,
                              std::span<const FieldMap> map) {
  return {file, shown, backup, stem, sizeof(Old), sizeof(New), map};
}

const ConversionSpec kSpecs[] = {
    Spec<OldMagicRec, MagicFileMgrRec>("MGICFILE.VDR", "MGICFILE.VDR", "MGICFILE.BAK", "MGICFILE.BA", kMagicMap),
    Spec<OldHatchRec, HatchMGRrec>("hatch.vdr", "HATCH.VDR", "hatch.bak", "hatch.ba", kHatchMap),
    Spec<OldFileEchoRec, FileMGRrec>("fareas.vdr", "fareas.vdr", "fareas.bak", "fareas.ba", kFileEchoMap),
    Spec<OldGroupRec, GrpFileMgrRec>("grpfile.vdr", "grpfile.vdr", "grpfile.bak", "grpfile.ba", kGroupMap),
    Spec<OldNodeRec, NodeMGRrec>("nodefile.vdr", "nodefile.vdr", "nodefile.bak", "nodefile.ba", kNodeMap),
};

[[noreturn]] void ThrowFileError(int code, const char* doing, const std::string& path) {
  throw RunTimeError(code, platform::DosErrorText(code) + " " + doing + " " + path, path);
}

void StoreDouble(std::uint8_t* p, double d) {
  F64le v;
  v.set(d);
  std::memcpy(p, v.b, sizeof v.b);
}

// Files are read through one buffer of about this size, in whole records,
// so a conversion needs the same memory for a file of any length.
constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

std::size_t RecordsPerBlock(std::size_t recordSize) { return std::max<std::size_t>(1, kReadBufferBytes / recordSize); }

// Hands the first `count` records of `in` to `each`, a block at a time; stops
// at the first non-zero result of a read or of `each`, and returns it.
int ForEachBlock(File& in, std::size_t recordSize, std::uint64_t count,
                 const std::function<int(const std::uint8_t*, std::size_t, std::uint64_t)>& each) {
  const std::size_t perBlock = RecordsPerBlock(recordSize);
  std::vector<std::uint8_t> buf(perBlock * recordSize);
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, count - done));
    int r = in.ReadAt(done * recordSize, buf.data(), n * recordSize);
    if (r == 0) r = each(buf.data(), n, done);
    if (r != 0) return r;
    done += n;
  }
  return 0;
}

// True when every string length byte of every record lies within its field:
// the file can be read in that layout. `useNew` picks the new or old side.
bool LayoutPlausible(File& in, const ConversionSpec& spec, std::uint64_t size, bool useNew, const std::string& path) {
  const std::size_t recordSize = useNew ? spec.newSize : spec.oldSize;
  constexpr int kImplausible = -1;
  int r = ForEachBlock(in, recordSize, size / recordSize, [&](const std::uint8_t* recs, std::size_t n, std::uint64_t) {
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& f : spec.map) {
        if (f.kind != K::Text) continue;
        const std::size_t off = useNew ? f.newOff : f.oldOff;
        const std::size_t cap = useNew ? f.newCap : f.width - 1u;
        if (recs[i * recordSize + off] > cap) return kImplausible;
      }
    }
    return 0;
  });
  if (r == kImplausible) return false;
  if (r != 0) ThrowFileError(r, "reading", path);
  return true;
}

// A backup name that a killed run made: a hard link to the very data file.
// It holds exactly the old data, so it serves again.
bool IsLinkTo(const std::string& path, const FileInfo& data) {
  FileInfo info;
  return platform::LinkStatPath(path, info) == 0 && info.isRegular && platform::SameFile(info, data);
}

}  // namespace

const ConversionSpec& ConversionSpecFor(ConversionKind kind) { return kSpecs[static_cast<int>(kind)]; }

void ResetConversionsForTests() {
  DataDir.clear();
  ConversionDone = false;
  g_failAtRecord = 0;
}

void SetConversionWriteFaultForTests(unsigned failAtRecord) { g_failAtRecord = failAtRecord; }

bool IsRefusal(ConversionOutcome outcome) {
  switch (outcome) {
    case ConversionOutcome::Corrupt:
    case ConversionOutcome::ShareViolation:
    case ConversionOutcome::TooManyBackups:
    case ConversionOutcome::BackupFailed: return true;
    case ConversionOutcome::NotFound:
    case ConversionOutcome::AlreadyUpdated:
    case ConversionOutcome::Converted: return false;
  }
  return true;
}

namespace {

// Builds one new record from one old record by the byte map.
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
      case K::Real6: {
        Real6 r;
        std::memcpy(r.b, src, sizeof r.b);
        StoreDouble(dst, Real6ToDouble(r));
        break;
      }
      case K::Zero:
        StoreDouble(dst, 0.0);
        break;
    }
  }
}

}  // namespace

ConversionOutcome ConvertDataFile(ConversionKind kind, ConversionUi& ui) {
  const ConversionSpec& spec = ConversionSpecFor(kind);
  const std::string shown = spec.shownName;
  const std::string path = DataDir + spec.fileName;

  // The name is matched exactly: on this platform "HATCH.VDR" is another file.
  FileInfo info;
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
    ui.BackupFailed(shown, platform::DosErrorText(r));
    return ConversionOutcome::BackupFailed;
  }

  // Hold the file's lock for the whole conversion, so no other program of the
  // suite writes it meanwhile; one that holds it already is a share violation.
  if (data.TryLock(platform::Share::DenyAll) != 0) {
    ui.ShareViolation(shown);
    return ConversionOutcome::ShareViolation;
  }
  // With the lock ours, no other conversion of this file is running: a work
  // file of its rewrite is what a killed run left. Removing one is tidying
  // only, so a failure to do so stops nothing.
  (void)platform::RemoveStaleReplaceFiles(path);

  FileInfo opened;
  std::uint64_t size = 0;
  if ((r = platform::StatOpenFile(data, opened)) != 0 || (r = data.Size(size)) != 0) ThrowFileError(r, "reading", path);
  if (size % spec.oldSize != 0) {
    // Changed before the lock was ours.
    ui.Corrupt(shown);
    return ConversionOutcome::Corrupt;
  }
  if (size % spec.newSize == 0) {
    // A length that fits both layouts is taken as converted, unless it cannot
    // be read in the new layout while the old one fits.
    bool convertAnyway =
        size != 0 && !LayoutPlausible(data, spec, size, true, path) && LayoutPlausible(data, spec, size, false, path);
    if (!convertAnyway) {
      ui.AlreadyUpdated(shown);
      return ConversionOutcome::AlreadyUpdated;
    }
  }

  // The backup is a second name for the old data, made without replacing
  // anything; only a name that is taken moves on to the next digit. A name
  // that already is a second name of this very file (a run killed after
  // making it) serves again, so killed runs do not use up the names.
  std::vector<std::string> names{spec.backupName};
  for (char d = '1'; d <= '9'; ++d) names.push_back(std::string(spec.backupStem) + d);
  std::string backup;
  bool madeBackup = false;
  for (const auto& name : names) {
    const std::string candidate = DataDir + name;
    if (IsLinkTo(candidate, opened)) {
      backup = candidate;
      break;
    }
  }
  for (std::size_t i = 0; backup.empty() && i < names.size(); ++i) {
    const std::string candidate = DataDir + names[i];
    if (platform::NameInUse(candidate)) continue;
    r = platform::LinkNoReplace(path, candidate);
    if (r != 0 && !platform::NameInUse(candidate)) {
      // No hard links here: a complete copy under the name, never replacing.
      r = platform::CopyFileData(path, candidate, false);
    }
    if (r == 0) {
      backup = candidate;
      madeBackup = true;
      break;
    }
    if (platform::NameInUse(candidate)) continue;  // taken meanwhile
    ui.BackupFailed(shown, platform::DosErrorText(r));
    return ConversionOutcome::BackupFailed;
  }
  if (backup.empty()) {
    ui.TooManyBackups(shown);
    return ConversionOutcome::TooManyBackups;
  }

  ConversionDone = true;
  ui.Status("Converting " + shown + ", please wait");

  // Record by record through one block of old records and one of new ones.
  std::vector<std::uint8_t> out(RecordsPerBlock(spec.oldSize) * spec.newSize);
  r = platform::ReplaceFileAtomically(path, [&](File& newFile) -> int {
    return ForEachBlock(data, spec.oldSize, size / spec.oldSize,
                        [&](const std::uint8_t* olds, std::size_t n, std::uint64_t first) -> int {
                          for (std::size_t j = 0; j < n; ++j) {
                            if (g_failAtRecord != 0 && first + j + 1 == g_failAtRecord) return platform::kDosDiskWrite;
                            ConvertRecord(spec, olds + j * spec.oldSize, out.data() + j * spec.newSize);
                          }
                          return newFile.Write(out.data(), n * spec.newSize);
                        });
  });
  if (r != 0) {
    // Normally the data file is still the file we opened, whole, and a backup
    // name made by this run is taken back so that nothing of this attempt
    // remains. A failure after the new file took the name (the directory
    // sync) keeps the backup: it is then the only copy of the old data.
    FileInfo now;
    if (madeBackup && platform::StatPath(path, now) == 0 && platform::SameFile(now, opened))
      platform::RemoveFile(backup);
    ThrowFileError(r, "writing", path);
  }
  ui.Completed();
  return ConversionOutcome::Converted;
}

}  // namespace veldra
