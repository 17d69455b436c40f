#include "foundation/setup_file.h"

#include <cstring>

#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "foundation/setup_upgrade.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

VELDRAcfg Setup{};

void ResetSetupForTests() { ZeroRecord(Setup); }

namespace {

using platform::Access;
using platform::File;
using platform::OpenMode;
using platform::Share;

constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kConferenceRobots[5] = {"VELDRA", "AREAFIX", "FILEFIX", "VELDRA3", "FFIX"};

void StampVersionMarks(VELDRAcfg& rec) {
  rec.Version = kSetupVersion;
  rec.ProgramVersion = kSetupProgramVersion;
  rec.ProgramRevision = kSetupProgramRevision;
}

// Takes the exclusive lock of an existing setup file before anything
// changes, so that a save meeting another program's lock fails with 5 and
// leaves the file as it was. Only a regular file can hold the record. A
// missing file has no lock to take, and neither has a link under the name,
// which the new file replaces (nothing is written through it).
int LockForSave(File& f, const std::string& path) {
  platform::FileInfo named;
  if (platform::LinkStatPath(path, named) == platform::kDosOk && named.isLink) return platform::kDosOk;
  const int r = f.OpenRegular(path, OpenMode{Access::ReadWrite, Share::DenyAll}, true);
  return r == platform::kDosFileNotFound ? platform::kDosOk : r;
}

// The record goes to a new file that takes the name in one rename, so the
// name holds the whole old or the whole new record at every moment, whatever
// stops the save. The lock on the old file is held until the new one has the
// name: a program that opened the old file in the meantime meets it, and a
// locker that comes later opens the new file by its name (File::Open checks
// that a locked file is still the one under the name). The result code of the
// step that failed, or 0.
int WriteRecord(const std::string& path, const VELDRAcfg& rec) {
  const std::string dir = WithoutSlash(platform::DirPart(path));
  if (!dir.empty() && !platform::IsDirectory(dir)) {
    const int made = platform::MakeDirPath(dir);
    if (made != platform::kDosOk) return made;
  }
  File lock;
  const int locked = LockForSave(lock, path);
  if (locked != platform::kDosOk) return locked;
  // What a killed save left; no live save of this file runs while we hold
  // its lock. A failure to clear them does not stop the save.
  if (lock.IsOpen()) (void)platform::RemoveStaleReplaceFiles(path);
  const int r = platform::ReplaceFileAtomically(
      path, [&](File& out) { return out.Write(&rec, sizeof rec); }, 0600);
  const int closed = lock.Close();
  return r != platform::kDosOk ? r : closed;
}

}  // namespace

TSetupFile::TSetupFile() { ZeroRecord(rec_); }

TSetupLoadResult TSetupFile::LoadFromFile(const std::string& fileName) {
  loaded_ = false;
  fileName_ = ResolveFileName(fileName);
  ZeroRecord(rec_);

  platform::FileInfo info;
  const int st = platform::StatPath(fileName_, info);
  if (st == platform::kDosFileNotFound || st == platform::kDosPathNotFound) return slFileNotFound;
  // A name we may not look at exists for all we know: offering a new setup
  // in its place would be wrong. A pipe or device would block the read or
  // feed it endlessly; only a regular file can hold the record.
  if (st != platform::kDosOk || !info.isRegular) return slFileError;

  File f;
  if (f.Open(fileName_, OpenMode{Access::Read, Share::DenyWrite}, true) != platform::kDosOk)
    return slFileError;

  std::uint64_t size = 0;
  if (f.Size(size) != platform::kDosOk) return slFileError;
  if (size != kSetupRecordSize) return slCorrupt;

  std::size_t got = 0;
  int r = f.ReadAt(0, &rec_, sizeof rec_, &got);
  if (r != platform::kDosOk || got != sizeof rec_) {
    ZeroRecord(rec_);
    return slCorrupt;
  }
  if (rec_.Version > kSetupVersion) return slVersionTooNew;
  loaded_ = true;
  return slOK;
}

bool TSetupFile::SaveToFile(const std::string& fileName) {
  // An existing file found under another case is written back under its own
  // name, never beside it under a second one.
  try {
    fileName_ = ResolveFileName(fileName);
    saveError_ = WriteRecord(fileName_, rec_);
  } catch (...) {
    saveError_ = platform::kDosDiskWrite;
  }
  return saveError_ == platform::kDosOk;
}

void TSetupFile::SetDefaults() {
  VELDRAcfg& r = rec_;
  ZeroRecord(r);
  StampVersionMarks(r);
  r.MaxLinksPerArea = 255;
  r.DescContinuationChar = '+';
  r.LogMask = 8191;
  r.AreaMgrCommands = 127;
  r.DeleteAreaMgrRequests = true;
  r.CheckAttachFiles = true;
  r.MinFreeSpaceKB = 100;
  for (int i = 0; i < 5; ++i) r.ConferenceRobotNames[i] = kConferenceRobots[i];
  r.FileRobotNames[0] = "RAID";
  r.FileRobotNames[1] = "FILEMGR";
  r.BadMailArea.BaseType = 0;
  r.SentMailArea.BaseType = 0;
  r.RcvdMailArea.BaseType = 0;
  r.ReRequestDays = 30;
  r.ReRequestCount = 3;
  r.AutoRemovePassThru = true;
  r.AutoAddBlockDays = 7;
  r.Mail.SpoolKeepDays = 14;
  for (int i = 0; i < 7; ++i) r.LongDayNames[i] = kDayNames[i];
  for (int i = 0; i < 12; ++i) r.LongMonthNames[i] = kMonthNames[i];
  ApplyDefaultArchivers(r.Programs, DefaultArchiverTable::Programs);
  ApplyDefaultArchivers(r.AltPrograms, DefaultArchiverTable::AltPrograms);
  r.Programs.VirusScanner.Program = "SCAN.EXE";
  r.Programs.VirusScanner.Parameters = "@1\\*.COM @1\\*.EXE /NOMEM /NOBREAK /NOPAUSE /NOEXPIRE .";
  r.AltPrograms.VirusScanner.Program = "OS2SCAN.EXE";
  r.AltPrograms.VirusScanner.Parameters = "@1\\*.* /ALL /SUB";
}

bool TSetupFile::NeedsUpgrade() const { return loaded_ && rec_.Version < kSetupVersion; }

void TSetupFile::Upgrade() {
  if (!loaded_) return;
  if (rec_.Version < kSetupVersion) UpgradeFrom(rec_.Version, rec_);
  StampVersionMarks(rec_);
}

}  // namespace veldra
