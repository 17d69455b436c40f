#include "tic/import.h"

#include <cstring>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/picture_size.h"
#include "foundation/setup_file.h"
#include "foundation/setup_record.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/area_database.h"
#include "tic/banner.h"
#include "tic/file_name_db.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"

namespace veldra {

namespace p = platform;

namespace {

// FileMGRrec.Options bits as the import reads them.
constexpr std::uint16_t kOptFilesVdr = kFoFilesDatabase;     // FILES.VDR key, report queue
constexpr std::uint16_t kOptReplaces = kFoReplaces;          // REPLACES honoured
constexpr std::uint16_t kOptRepackSameFormat = kFoBit2;      // repack an archive already in the target format
constexpr std::uint16_t kOptCreateDiz = kFoCreateDiz;        // FILE_ID.DIZ written when none was taken
constexpr std::uint16_t kOptSeenByFromList = kFoBit7;        // handed to forwarding
constexpr std::uint16_t kOptBbsOwnList = 0x0200;             // the BBS lists the file itself
constexpr std::uint16_t kOptKeepReceived = kFoBit10;         // links get the file as received
constexpr std::uint16_t kOptPictureSize = kFoBit11;          // GIF and JPEG sizes in the description
constexpr std::uint16_t kOptChangeAv = kFoBit15;             // AV-marked archives may be changed
// FileMGRrec.Options2 bits: the archive options.
constexpr std::uint16_t kArcNested = kFo2Bit2;               // nested archives repacked too
constexpr std::uint16_t kArcPackPlain = kFo2Bit3;            // a file that is no archive is packed
constexpr std::uint16_t kArcNoDiz = kFo2UnpackExecutables;   // FILE_ID.DIZ not taken from the archive

constexpr std::uint8_t kExternalConverter = 11;
constexpr std::uint8_t kBbsWithUploadLog = 5;
constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr std::size_t kLogTextLength = 80;

bool g_forceCopy = false;
std::function<int(std::uint64_t)> g_writeFault;

void Log(std::uint32_t level, char mark, const std::string& text) { LogLine(level, LogSet::Main, mark, text); }

int MoveFailed(int code) {
  switch (code) {
    case p::kDosFileNotFound: LastMoveError = FileNotFound; break;
    case p::kDosPathNotFound: LastMoveError = PathNotFound; break;
    case p::kDosAccessDenied: LastMoveError = FileAccessDenied; break;
    case p::kDosShareViolation:
    case p::kDosLockViolation: LastMoveError = ShareViolation; break;
    case p::kDosDiskFull: LastMoveError = InsufficientSpace; break;
    default: LastMoveError = UnknownError; break;
  }
  return code;
}

bool IsChecked(const CheckedFile& checked, const p::FileInfo& info) {
  return info.device == checked.device && info.inode == checked.inode;
}

// The data of from under the name to, whole or not at all; with checked,
// only the data of that file.
int CopyInto(const std::string& from, const std::string& to, const p::FileInfo& source, CheckedFile* checked) {
  p::File in;
  int r = OpenPlainFileForReading(in, from);
  if (r != p::kDosOk) return r;
  p::FileInfo opened;
  if (checked && (p::StatOpenFile(in, opened) != p::kDosOk || !IsChecked(*checked, opened))) {
    checked->changed = true;
    return p::kDosAccessDenied;
  }
  std::vector<char> buf(kCopyBlock);
  return p::ReplaceFileAtomically(
      to,
      [&](p::File& out) -> int {
        std::uint64_t written = 0;
        for (;;) {
          std::size_t got = 0;
          if (int rr = in.Read(buf.data(), buf.size(), &got); rr != p::kDosOk) return rr;
          if (got == 0) return p::kDosOk;
          if (g_writeFault)
            if (int fault = g_writeFault(written); fault != p::kDosOk) return fault;
          if (int rr = out.Write(buf.data(), got); rr != p::kDosOk) return rr;
          written += got;
        }
      },
      source.mode & 0777);
}

bool SameDirectory(const std::string& a, const std::string& b) { return DirWithSlash(a) == DirWithSlash(b); }

// The name up to and including its first "." ("." added when it has none).
std::string StemWithDot(const std::string& name) {
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name + "." : name.substr(0, dot + 1);
}

bool IsArchiverNumber(std::uint16_t n) { return n >= 1 && n <= 10; }

std::string ArchiverExtension(std::uint8_t n) { return IsArchiverNumber(n) ? ArchiverExtensions[n - 1] : ""; }

bool DirHasEntries(const std::string& dir) {
  std::vector<std::string> names;
  return p::ListDirectory(dir, names) == p::kDosOk && !names.empty();
}

// One import of the current file.
class FileImport {
 public:
  FileImport(TicRunContext& ctx, const std::string& destDir, const ImportOptions& o)
      : ctx_(ctx), dest_(DirWithSlash(destDir)), o_(o), options_(CurFileEcho->Options.get()),
        archiveOptions_(CurFileEcho->Options2.get()),
        convertTo_(static_cast<std::uint8_t>(CurFileEcho->HatchOption)) {}

  bool Run();

 private:
  bool KeepSource() const { return o_.CopyFileOnly || o_.SkipPreRelease; }
  bool AvMarked() const { return type_ >= kAvMarked; }
  bool MayChangeAv() const { return (options_ & kOptChangeAv) != 0; }
  std::uint8_t Archiver() const { return static_cast<std::uint8_t>(type_ & 0xFF); }

  void KeepReceivedCopy();
  void DropKeptCopy();
  void PictureSize();
  void FollowImportedFile();
  void ExternalConversion();
  void TakeConvertedFile(const std::string& work);
  void ArchiveWork();
  void Repack(const std::string& work, std::uint8_t format, bool full, bool newArchive);
  void AddBackInPlace(const std::string& work, std::uint8_t format);
  void NewDizInPlace(const std::string& work);
  bool MoveIntoDestination();
  bool NotTheCheckedFile(bool placed);
  void UpdateLists();
  void AddToFileNameDatabase();
  bool Fail(const std::string& reason);

  TicRunContext& ctx_;
  const std::string dest_;
  const ImportOptions o_;
  const std::uint16_t options_;
  const std::uint16_t archiveOptions_;
  const std::uint8_t convertTo_;
  bool anybody_ = false;
  bool keepReceived_ = false;
  std::string keptCopy_;
  bool needsMove_ = true;
  bool virus_ = false;
  bool conversion_ = false;
  bool dizWanted_ = false;
  std::uint16_t type_ = 0;
  std::string receivedPath_;
  CheckedFile received_;
  bool changed_ = false;
};

void FileImport::KeepReceivedCopy() {
  const std::string queue = DirWithSlash(TrimCopy(Setup.QueuePath.view()));
  if (o_.PassThrough || (options_ & kOptKeepReceived) == 0 || queue.empty() || !anybody_) return;
  // A copy never replaces a file of the queue: a name that is taken there
  // belongs to another file on its way to the links.
  LastMoveError = SuccesMove;
  const int r = SameDirectory(FoundDir, queue) ? p::kDosAccessDenied
                                               : p::CopyFileData(FoundDir + FoundName, queue + FoundName, false);
  if (r != p::kDosOk) {
    MoveFailed(r);
    Log(1, '?', "Msg  Error moving file to destination: " + MoveErrorText());
    return;
  }
  keepReceived_ = true;
  keptCopy_ = queue + FoundName;
  FoundDir = queue;
}

// The links get nothing of an import that failed: the copy kept for them goes.
void FileImport::DropKeptCopy() {
  if (!keepReceived_) return;
  EraseFile(keptCopy_);
  keepReceived_ = false;
  FoundDir = ImportedDir;
}

void FileImport::PictureSize() {
  if ((options_ & kOptPictureSize) == 0) return;
  const std::string upper = UpperStr(FoundName);
  const std::string path = ImportedDir + ImportedName;
  if (upper.find(".GIF") != std::string::npos) CurTic->Desc.assign(GifSizeText(path, CurTic->Desc.view()));
  else if (upper.find(".JPG") != std::string::npos) CurTic->Desc.assign(JpegSizeText(path, CurTic->Desc.view()));
}

// The TIC and the located-file state name the file as imported now, so that
// the links get what the area has.
void FileImport::FollowImportedFile() {
  if (keepReceived_) return;
  TICrec& tic = *CurTic;
  tic.FileName.assign(ImportedName);
  tic.Size.set(ImportedSize);
  tic.FileDate.set(ImportedTime);
  tic.Crc.assign(HexLong(FileCrc32(ImportedDir + ImportedName)));
  FoundDir = ImportedDir;
  FoundName = ImportedName;
  FoundSize = ImportedSize;
  FoundTime = ImportedTime;
}

void FileImport::TakeConvertedFile(const std::string& work) {
  const std::string stem = UpperStr(StemWithDot(CurTic->FileName.str()));
  std::vector<std::string> names;
  p::ListDirectory(work, names);
  // The converter's new file; the file itself only when it was converted in
  // place (an unconverted original beside the new file is not taken).
  std::string converted;
  for (const std::string& name : names) {
    if (!IsBareFileName(name) || !UpperStr(name).starts_with(stem) || !p::IsRegularFile(work + name)) continue;
    if (name != ImportedName) {
      converted = name;
      break;
    }
    if (converted.empty()) converted = name;
  }
  if (converted.empty() || PlaceFile(work, dest_, converted, false) != p::kDosOk) {
    Log(4, '?', "Msg  Unable to find converted file");
    return;
  }
  Log(4, '#', "Msg  Found converted file " + converted);
  if (!KeepSource() && (!SameDirectory(ImportedDir, dest_) || converted != ImportedName))
    EraseFile(ImportedDir + ImportedName);
  ImportedName = converted;
  ImportedDir = dest_;
  RefreshImportedStat(dest_ + converted);
  needsMove_ = false;
  FollowImportedFile();
}

void FileImport::ExternalConversion() {
  if (!ArchiverTable || TrimCopy(ArchiverTable->Converter.Program.view()).empty()) return;
  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return;
  const std::string work = DirWithSlash(tmp);
  LastMoveError = SuccesMove;
  if (const int r = p::CopyFileData(ImportedDir + ImportedName, work + ImportedName, false); r != p::kDosOk) {
    MoveFailed(r);
    Log(4, '?', "Msg  Error moving file to Tmp directory: " + MoveErrorText());
  } else {
    Log(4, '#', "Msg  Converting " + FoundName);
    const auto code = static_cast<std::uint8_t>(RunFileConverter(ImportedName, tmp) & 0xFF);
    switch (ConverterOutcome(code, Setup.ConverterLimitA, Setup.ConverterLimitB)) {
      case ConverterVerdict::ImportConverted: TakeConvertedFile(work); break;
      case ConverterVerdict::LeaveOut: needsMove_ = false; break;
      case ConverterVerdict::PossibleVirus: virus_ = true; break;
      case ConverterVerdict::ImportUnchanged: break;
    }
  }
  RemoveDirTree(tmp);
}

void FileImport::AddBackInPlace(const std::string& work, std::uint8_t format) {
  // A source that stays is never changed: its copy in the destination is.
  if (KeepSource() && !SameDirectory(ImportedDir, dest_)) {
    if (PlaceFile(ImportedDir, dest_, ImportedName, true) != p::kDosOk) return;
    ImportedDir = dest_;
    needsMove_ = false;
  }
  const std::string target = ImportedDir + ImportedName;
  if (!PackArchive(target, work, format, true)) return;
  // The received file is now the one packed here from what was checked.
  p::FileInfo packed;
  if (received_.inode != 0 && target == receivedPath_ && p::LinkStatPath(target, packed) == p::kDosOk)
    received_ = CheckedFile{packed.device, packed.inode};
  if (Setup.KeepArchiveDate) SetFileDosTime(target, ImportedTime);
  RefreshImportedStat(target);
  FollowImportedFile();
}

void FileImport::Repack(const std::string& work, std::uint8_t format, bool full, bool newArchive) {
  if (AvMarked() && !MayChangeAv()) {
    Log(4, '#', "Msg  Not converting/updating AV protected archive");
    return;
  }
  std::string newName = StemWithDot(ImportedName) + ArchiverExtension(format);
  if (newArchive) {
    // A name that says nothing of an archive gets the archive's extension.
    const std::string converted = ConvertedArchiveName(ImportedName, 0, format);
    newName = converted != ImportedName ? converted : newName;
  }
  const std::string what = newName == ImportedName ? "Updating " + newName
                           : newArchive            ? "Making new archive " + newName
                                                   : "Converting " + ImportedName + " to " + newName;
  Log(4, '#', ("Msg  " + what).substr(0, kLogTextLength) + (AvMarked() ? " (losing AV protection)" : ""));
  if (archiveOptions_ & kArcNested)
    ConvertNestedArchives(work, format, (options_ & kOptRepackSameFormat) != 0, MayChangeAv());
  if (!full) return AddBackInPlace(work, format);

  const std::string target = dest_ + newName;
  if (!PackArchive(target, work, format, false)) return;
  type_ = format;
  if (Setup.KeepArchiveDate) SetFileDosTime(target, ImportedTime);
  RefreshImportedStat(target);
  if (newName != ImportedName || !SameDirectory(ImportedDir, dest_)) {
    if (!KeepSource()) EraseFile(ImportedDir + ImportedName);
    ImportedName = newName;
    ImportedDir = dest_;
  }
  needsMove_ = false;
  FollowImportedFile();
}

void FileImport::NewDizInPlace(const std::string& work) {
  if (AvMarked() && !MayChangeAv()) {
    Log(4, '#', "Msg  Not adding FILE_ID.DIZ to AV protected archive");
    return;
  }
  if (!WriteFileIdDiz(work)) return;
  Log(1, '#', "Msg  New FILE_ID.DIZ file created");
  AddBackInPlace(work, Archiver());
}

void FileImport::ArchiveWork() {
  const bool lists = !TrimCopy(Setup.UnwantedFilesList.view()).empty() || !TrimCopy(Setup.AddFilesList.view()).empty();
  if (!(type_ > 0 || (archiveOptions_ & kArcPackPlain)) || !(conversion_ || o_.VirusScan || lists || dizWanted_))
    return;
  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return;
  const std::string work = DirWithSlash(tmp);
  const std::string path = ImportedDir + ImportedName;
  const bool takeDiz = (archiveOptions_ & kArcNoDiz) == 0;

  const bool full = conversion_ || (o_.VirusScan && Setup.ScanWholeArchive == 1) || lists;
  std::vector<std::string> masks;
  if (full) {
    Log(4, '#', "Msg  Unpacking " + ImportedName);
    masks = {"*.*"};
  } else if (type_ > 0 && o_.VirusScan) {
    masks = {"*.EXE", "*.COM", "*.OVR", "*.DLL"};
    if (dizWanted_ && takeDiz) {
      Log(4, '#', "Msg  Unpacking *.EXE *.COM *.OVR *.DLL and FILE_ID.DIZ files from " + ImportedName);
      masks.push_back("FILE_ID.DIZ");
    } else {
      Log(4, '#', "Msg  Unpacking *.EXE *.COM *.OVR *.DLL files from " + ImportedName);
    }
  } else if (takeDiz) {
    Log(4, '#', "Msg  Unpacking FILE_ID.DIZ from " + ImportedName);
    masks = {"FILE_ID.DIZ"};
  }
  // One mask at a time: unpackers end with an error when one of several
  // masks matches nothing (unzip: 11) and would give none of the others.
  for (const std::string& mask : masks)
    UnpackArchive(type_, path, mask, tmp, true, false, mask == "FILE_ID.DIZ" ? kDescriptionUnpackBound : kNoUnpackBound);
  const bool unpacked = DirHasEntries(work);

  bool newArchive = false;
  if (!unpacked) {
    // With FILE_ID.DIZ not to be taken there was nothing to unpack.
    if (!masks.empty()) Log(4, '#', "Msg  No files unpacked");
    if ((type_ == 0 || type_ == kUnknownArchive) && IsArchiverNumber(convertTo_) &&
        (archiveOptions_ & kArcPackPlain) &&
        p::CopyFileData(path, work + ImportedName, false) == p::kDosOk)
      newArchive = true;
  }

  if (unpacked || newArchive) {
    if (type_ == kUnknownArchive) type_ = 0;
    const bool archive = IsArchiverNumber(Archiver());
    std::uint8_t format = 0;
    if (o_.VirusScan && (Setup.ScanWholeArchive == 1 || HasExecutables(tmp)) && ScanDirectoryForViruses(tmp) == 1) {
      virus_ = true;
      RemoveDirTree(tmp);
      return;
    }
    if (dizWanted_) {
      const bool taken = takeDiz && ImportFileIdDiz(tmp);
      if (!taken && (!AvMarked() || MayChangeAv()) && (options_ & kOptCreateDiz) && (archive || conversion_) &&
          WriteFileIdDiz(tmp)) {
        Log(1, '#', "Msg  New FILE_ID.DIZ file created");
        if (!conversion_) format = Archiver();
      }
    }
    if (archive || conversion_) {
      if (RemoveUnwantedFiles(tmp) && !conversion_) format = Archiver();
      if (AddFileToArchive(tmp) && !conversion_) format = Archiver();
    }
    if (conversion_) format = convertTo_;
    if (format != 0) Repack(work, format, full || newArchive, newArchive);
  } else if (dizWanted_ && !full && IsArchiverNumber(Archiver()) && (options_ & kOptCreateDiz)) {
    NewDizInPlace(work);
  }
  RemoveDirTree(tmp);
}

// What a rename put into the area in place of the checked file goes to
// bad/ at once: no list, no link ever sees it.
bool FileImport::NotTheCheckedFile(bool placed) {
  changed_ = true;
  const std::string bad = DirWithSlash(TrimCopy(Setup.BadTicPath.view()));
  std::string movedAs;
  if (placed && !bad.empty()) movedAs = MoveFileNoReplace(dest_, bad, ImportedName);
  if (placed && movedAs.empty()) EraseFile(dest_ + ImportedName);
  Log(1, '!', "Msg  " + ImportedDir + ImportedName + " is not the file that was checked" +
                  (movedAs.empty() ? std::string() : ", moved to '" + bad + movedAs + "'"));
  return false;
}

bool FileImport::Fail(const std::string& reason) {
  SetTicReason(ctx_, reason, true);
  DropKeptCopy();
  return false;
}

bool FileImport::MoveIntoDestination() {
  if (!SameDirectory(ImportedDir, dest_)) {
    // The file as received is what validation checked; anything else under
    // its name now is not taken.
    CheckedFile checked = received_;
    const bool check = received_.inode != 0 && ImportedDir + ImportedName == receivedPath_;
    const int r = PlaceFile(ImportedDir, dest_, ImportedName, KeepSource(), check ? &checked : nullptr);
    if (checked.changed) return NotTheCheckedFile(r == p::kDosOk);
    if (r != p::kDosOk) return false;
  } else if (o_.ClearAttr) {
    ClearFileAttr(dest_, ImportedName);
  }
  ImportedDir = dest_;
  if (!keepReceived_) FoundDir = dest_;
  return true;
}

void FileImport::AddToFileNameDatabase() {
  const std::string path = ResolveFileName(dest_ + kFileNameDatabase);
  if (!p::IsRegularFile(path)) return;
  try {
    vdDataBase db;
    if (!db.Open(path)) return;
    db.Add(FileNameKey(ImportedName));
    db.Close();
  } catch (const RunTimeError&) {
    Log(1, '!', "Msg  Unable to add " + ImportedName + " to " + path);
  }
}

void FileImport::UpdateLists() {
  if (o_.UpdateLists)
    UpdateFileDatabase(ctx_, dest_, o_.KeepNum, (options_ & kOptReplaces) != 0, (options_ & kOptBbsOwnList) == 0);
  if (!FileAreaListOpen) OpenFileAreaFile(false);
  if (FileAreaHdr.BBSType == kBbsWithUploadLog && TicHooks.LogUpload)
    TicHooks.LogUpload(FileAreaHdr.SystemDir.str(), ImportedName);
  if (TicHooks.AddToRequestIdx && p::IsRegularFile(ResolveFileName(SetupDir + "REQUEST.IDX")))
    TicHooks.AddToRequestIdx(ImportedName);
  if (options_ & kOptFilesVdr) AddToFileNameDatabase();
}

bool FileImport::Run() {
  if (o_.Forward && TicHooks.ComputeOutgoingCost) anybody_ = TicHooks.ComputeOutgoingCost(ctx_, false, o_.SkipPreRelease);
  // The import works on the file where validation found it; a copy kept
  // for the links is theirs.
  const std::string received = FoundDir;
  receivedPath_ = received + FoundName;
  if (p::FileInfo checked; FoundCheckedFile.IsOpen() && p::StatOpenFile(FoundCheckedFile, checked) == p::kDosOk)
    received_ = CheckedFile{checked.device, checked.inode};
  KeepReceivedCopy();
  ImportedName = FoundName;
  ImportedTime = FoundTime;
  ImportedSize = FoundSize;
  ImportedDir = received;
  PictureSize();

  if (convertTo_ == kExternalConverter) ExternalConversion();
  if (!virus_) {
    type_ = GetArchiveType(ImportedDir + ImportedName);
    conversion_ = IsArchiverNumber(convertTo_) &&
                  !(Archiver() == convertTo_ && (options_ & kOptRepackSameFormat) == 0);
    const std::uint8_t mode = CurFileEcho->DescMode;
    dizWanted_ = mode == 1 || mode == 3 || (mode == 4 && CurTic->LDesc[0] == '\0');
    ArchiveWork();
  }

  if (needsMove_ && !virus_ && !MoveIntoDestination())
    return Fail(changed_ ? "Not the file that was checked: '" + ImportedName + "'"
                         : "Error moving file to destination: " + MoveErrorText());
  if (virus_) {
    Log(1, '!', "Msg  Possible virus detected in " + FoundName);
    return Fail("Possible virus detected");
  }

  if (!CurFileEcho->Banner.empty() && IsArchiverNumber(Archiver())) {
    std::string crc = CurTic->Crc.str();
    AddBanner(type_, ImportedDir, ImportedName, ImportedSize, ImportedTime, crc, CurFileEcho->Banner.str());
    if (!keepReceived_) {
      CurTic->Crc.assign(crc);
      CurTic->Size.set(ImportedSize);
      CurTic->FileDate.set(ImportedTime);
      if (FoundName == ImportedName && SameDirectory(FoundDir, ImportedDir)) {
        FoundSize = ImportedSize;
        FoundTime = ImportedTime;
      }
    }
  }

  // A file the converter kept out of the area is in no list of it.
  if (!o_.PassThrough && SameDirectory(ImportedDir, dest_)) UpdateLists();
  if (o_.Forward && TicHooks.ForwardFileToLinks)
    TicHooks.ForwardFileToLinks(*ctx_.ForwardList, false, CurFileEcho->ForwardName.str(),
                                CurTic->Release.get() != 0 ? 1 : 0, (options_ & kOptSeenByFromList) != 0, FoundDir,
                                FoundName);
  if ((options_ & kOptFilesVdr) && TicHooks.AddBillOrReportEntry) TicHooks.AddBillOrReportEntry(true);
  if (TicHooks.AddTicStatistics) TicHooks.AddTicStatistics(ctx_);
  // Counted once it is in: a file that went to bad/ is no imported file.
  if (CurTic->Hatch) ++RunCounters.FilesHatched;
  else ++RunCounters.FilesImported;
  return true;
}

}  // namespace

int PlaceFile(const std::string& srcDir, const std::string& destDir, const std::string& name, bool copy,
              CheckedFile* checked) {
  LastMoveError = SuccesMove;
  const std::string from = DirWithSlash(srcDir) + name, to = DirWithSlash(destDir) + name;
  p::FileInfo source, target;
  const int found = checked ? p::LinkStatPath(from, source) : p::StatPath(from, source);
  if (found != p::kDosOk) return MoveFailed(found);
  if (checked && (!source.isRegular || !IsChecked(*checked, source))) {
    checked->changed = true;
    return MoveFailed(p::kDosAccessDenied);
  }
  if (!source.isRegular) return MoveFailed(p::kDosAccessDenied);
  if (p::StatPath(DirWithSlash(destDir), target) != p::kDosOk || !target.isDir) return MoveFailed(p::kDosPathNotFound);
  if (!copy && !g_forceCopy) {
    const int r = p::RenameReplace(from, to);
    if (r == p::kDosOk) {
      // Swapped between the test above and the rename: what came is not it.
      p::FileInfo placed;
      if (checked && (p::LinkStatPath(to, placed) != p::kDosOk || !IsChecked(*checked, placed))) checked->changed = true;
      return r;
    }
    if (target.device == source.device) return MoveFailed(r);
  }
  if (int r = CopyInto(from, to, source, checked); r != p::kDosOk) return MoveFailed(r);
  p::SetModTime(to, source.mtime);
  if (!copy && p::RemoveFile(from) != p::kDosOk) Log(1, '?', "Msg  Unable to erase " + from + " after copying it");
  return p::kDosOk;
}

void SetPlacementForTests(bool forceCopy, std::function<int(std::uint64_t written)> writeFault) {
  g_forceCopy = forceCopy;
  g_writeFault = std::move(writeFault);
}

bool HasExecutables(const std::string& dir) { return HasProgramFiles(dir); }

void RefreshImportedStat(const std::string& path) {
  p::FileInfo info;
  if (p::StatPath(path, info) != p::kDosOk || !info.isRegular) return;
  ImportedSize = GetFileSize(path);
  ImportedTime = static_cast<std::int32_t>(info.mtime);
}

bool ImportTicFile(TicRunContext& ctx, const std::string& destDir, const ImportOptions& options) {
  return FileImport(ctx, destDir, options).Run();
}

std::string ImportDestination(bool passThrough, const std::string& otherPath) {
  if (!TrimCopy(otherPath).empty()) return DirWithSlash(otherPath);
  return DirWithSlash(passThrough ? Setup.QueuePath.str() : CurFileEcho->DestDir.str());
}

ImportOptions DefaultImportOptions(bool updateLists, bool skipPreRelease, bool clearAttr) {
  ImportOptions o;
  const std::uint16_t options = CurFileEcho->Options.get();
  o.PassThrough = (options & kFoPassThrough) != 0;
  o.Forward = true;
  o.CopyFileOnly = CurTic->CopyFileOnly;
  o.UpdateLists = updateLists;
  o.KeepNum = CurFileEcho->KeepCount;
  o.VirusScan = (options & kFoVirusScan) != 0 && ArchiverTable &&
                !TrimCopy(ArchiverTable->VirusScanner.Program.view()).empty();
  o.SkipPreRelease = skipPreRelease;
  o.ClearAttr = clearAttr;
  return o;
}

void RecalculateMissingCrc() {
  if (!CurTic->Crc.empty()) return;
  Log(1, '?', "Msg  Recalculating missing or invalid CRC: '" + CurTic->Crc.str() + "'");
  CurTic->Crc.assign(HexLong(FileCrc32(FoundDir + FoundName)));
}

bool ImportWithoutMagic(TicRunContext& ctx, bool updateLists, bool skipPreRelease, bool clearAttr) {
  RecalculateMissingCrc();
  const ImportOptions o = DefaultImportOptions(updateLists, skipPreRelease, clearAttr);
  if (!ImportTicFile(ctx, ImportDestination(o.PassThrough), o)) return false;
  UpdateAreaStatistics();
  return true;
}

}  // namespace veldra
