#include "tic/import.h"

#include <cstring>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/file_attr.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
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
#include "tic/newfile_queue.h"
#include "tic/tic_hooks.h"
#include "reports/filesbbs.h"
#include "tic/tic_run_journal.h"

namespace veldra {

// The unpacked files of dir (or below) hold programs: *.EXE, *.COM, *.OVR.
bool HasExecutables(const std::string& dir);
// ImportedSize and ImportedTime from the file at path, when there is one.
void RefreshImportedStat(const std::string& path);

namespace p = platform;

namespace {

// The mode of an imported file's forward (ForwardFileToLinks): a TIC with a
// release time goes to the entries without the pre-release flag, any other
// to every entry.
int ForwardMode() { return CurTic->Release.get() != 0 ? 1 : 0; }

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

// The TIC and the located-file state name the file as imported now, so that
// the links get what the area has.
void FollowImportedFile() {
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

// One import of the current file, up to the moment its file is ready to go
// into the destination; CompleteImport does the rest.
class FileImport {
 public:
  FileImport(TicRunContext& ctx, const std::string& destDir, const ImportOptions& o)
      : ctx_(ctx), dest_(WithSeparator(destDir)), o_(o), options_(CurFileEcho->Options.get()),
        archiveOptions_(CurFileEcho->Options2.get()),
        convertTo_(static_cast<std::uint8_t>(CurFileEcho->HatchOption)) {}
  ~FileImport() {
    if (!stage_.empty()) RemoveDirTree(stage_);
  }
  FileImport(const FileImport&) = delete;
  FileImport& operator=(const FileImport&) = delete;

  bool Run();

 private:
  bool KeepSource() const { return o_.CopyFileOnly || o_.SkipPreRelease; }
  bool AvMarked() const { return type_ >= kAvMarked; }
  bool MayChangeAv() const { return (options_ & kOptChangeAv) != 0; }
  std::uint8_t Archiver() const { return static_cast<std::uint8_t>(type_ & 0xFF); }
  bool Staged() const { return !stage_.empty() && SameDirName(ImportedDir, stage_); }

  void ChooseKeptCopy();
  void PictureSize();
  void Follow() {
    if (!keepReceived_) FollowImportedFile();
  }
  std::string StageDir();
  bool StageImportedFile();
  void ExternalConversion();
  void TakeConvertedFile(const std::string& work);
  void ArchiveWork();
  void Repack(const std::string& work, std::uint8_t format, bool full, bool newArchive);
  void AddBackInPlace(const std::string& work, std::uint8_t format);
  void NewDizInPlace(const std::string& work);
  PlacedImport Placed();

  TicRunContext& ctx_;
  const std::string dest_;
  const ImportOptions o_;
  const std::uint16_t options_;
  const std::uint16_t archiveOptions_;
  const std::uint8_t convertTo_;
  bool anybody_ = false;
  bool keepReceived_ = false;
  std::string keptCopy_;
  bool moves_ = true;
  bool virus_ = false;
  bool conversion_ = false;
  bool dizWanted_ = false;
  std::uint16_t type_ = 0;
  std::string sourceDir_;
  std::string sourceName_;
  CheckedFile received_;  // the file validation checked
  std::string stage_;     // with its "/", once made
  bool notChecked_ = false;
};

// Whether the links get the file as received, from a copy in the queue
// directory; the copy is made at the move. A copy never replaces a file of
// the queue: a name that is taken there belongs to another file on its way
// to the links.
void FileImport::ChooseKeptCopy() {
  const std::string queue = WithSeparator(TrimCopy(Setup.QueuePath.view()));
  if (o_.PassThrough || (options_ & kOptKeepReceived) == 0 || queue.empty() || !anybody_) return;
  LastMoveError = SuccesMove;
  if (SameDirName(FoundDir, queue) || p::NameInUse(queue + FoundName)) {
    MoveFailed(p::kDosAccessDenied);
    Log(1, '?', "Msg  Error moving file to destination: " + MoveErrorText());
    return;
  }
  keepReceived_ = true;
  keptCopy_ = queue + FoundName;
}

void FileImport::PictureSize() {
  if ((options_ & kOptPictureSize) == 0) return;
  const std::string upper = UpperStr(FoundName);
  const std::string path = ImportedDir + ImportedName;
  if (upper.find(".GIF") != std::string::npos) CurTic->Desc.assign(GifSizeText(path, CurTic->Desc.view()));
  else if (upper.find(".JPG") != std::string::npos) CurTic->Desc.assign(JpegSizeText(path, CurTic->Desc.view()));
}

std::string FileImport::StageDir() {
  if (stage_.empty()) {
    const std::string dir = MakeTempDir();
    if (!dir.empty()) stage_ = WithSeparator(dir);
  }
  return stage_;
}

// The received file stays as it came until the move: a file to be changed in
// place is copied into the stage first.
bool FileImport::StageImportedFile() {
  if (Staged()) return true;
  const std::string stage = StageDir();
  if (stage.empty()) return false;
  // The received file as validation checked it, nothing else under its name.
  CheckedFile checked = received_;
  const bool check = received_.inode != 0 && ImportedDir + ImportedName == sourceDir_ + sourceName_;
  const int r = PlaceFile(ImportedDir, stage, ImportedName, true, check ? &checked : nullptr);
  if (checked.changed) notChecked_ = true;
  if (r != p::kDosOk) return false;
  ImportedDir = stage;
  return true;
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
  const std::string stage = converted.empty() ? std::string() : StageDir();
  if (stage.empty() || PlaceFile(work, stage, converted, false) != p::kDosOk) {
    Log(4, '?', "Msg  Unable to find converted file");
    return;
  }
  Log(4, '#', "Msg  Found converted file " + converted);
  ImportedName = converted;
  ImportedDir = stage;
  RefreshImportedStat(stage + converted);
  Follow();
}

void FileImport::ExternalConversion() {
  if (!ArchiverTable || TrimCopy(ArchiverTable->Converter.Program.view()).empty()) return;
  const std::string tmp = MakeTempDir();
  if (tmp.empty()) return;
  const std::string work = WithSeparator(tmp);
  LastMoveError = SuccesMove;
  if (const int r = p::CopyFileData(ImportedDir + ImportedName, work + ImportedName, false); r != p::kDosOk) {
    MoveFailed(r);
    Log(4, '?', "Msg  Error moving file to Tmp directory: " + MoveErrorText());
  } else {
    Log(4, '#', "Msg  Converting " + FoundName);
    const auto code = static_cast<std::uint8_t>(RunFileConverter(ImportedName, tmp) & 0xFF);
    switch (ConverterOutcome(code, Setup.ConverterLimitA, Setup.ConverterLimitB)) {
      case ConverterVerdict::ImportConverted: TakeConvertedFile(work); break;
      case ConverterVerdict::LeaveOut: moves_ = false; break;
      case ConverterVerdict::PossibleVirus: virus_ = true; break;
      case ConverterVerdict::ImportUnchanged: break;
    }
  }
  RemoveDirTree(tmp);
}

void FileImport::AddBackInPlace(const std::string& work, std::uint8_t format) {
  if (!StageImportedFile()) return;
  const std::string target = ImportedDir + ImportedName;
  if (!PackArchive(target, work, format, true)) return;
  if (Setup.KeepArchiveDate) SetFileDosTime(target, ImportedTime);
  RefreshImportedStat(target);
  Follow();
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

  const std::string stage = StageDir();
  if (stage.empty()) return;
  const std::string target = stage + newName;
  if (!PackArchive(target, work, format, false)) return;
  type_ = format;
  if (Setup.KeepArchiveDate) SetFileDosTime(target, ImportedTime);
  RefreshImportedStat(target);
  // A file made ready before under another name is not the one to place.
  if (Staged() && newName != ImportedName) EraseFile(ImportedDir + ImportedName);
  ImportedName = newName;
  ImportedDir = stage;
  Follow();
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
  const std::string work = WithSeparator(tmp);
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

PlacedImport FileImport::Placed() {
  PlacedImport placed;
  placed.dest = dest_;
  placed.options = o_;
  placed.echoOptions = options_;
  placed.archiveType = type_;
  placed.sourceDir = sourceDir_;
  placed.sourceName = sourceName_;
  placed.sourceChecked = received_.inode != 0;
  placed.sourceDevice = received_.device;
  // The file checked is told by its descriptor, as validation opened it.
  p::File::Opened opened;
  p::FileInfo info;
  if (placed.sourceChecked && FoundCheckedFile.OpenedAs(opened) && opened.inode == received_.inode) {
    placed.sourceInode = opened.inode;
    placed.sourceTimeNs = opened.mtimeNs;
  } else if (p::LinkStatPath(sourceDir_ + sourceName_, info) == p::kDosOk) {
    placed.sourceInode = placed.sourceChecked ? received_.inode : info.inode;
    placed.sourceTimeNs = info.mtimeNs;
  }
  placed.readyDir = ImportedDir;
  placed.stage = stage_;
  placed.moves = moves_;
  placed.keepReceived = keepReceived_;
  placed.keptCopy = keptCopy_;
  // The stage is the placed import's from now on.
  stage_.clear();
  return placed;
}

bool FileImport::Run() {
  if (o_.Forward && TicHooks.ComputeOutgoingCost) anybody_ = TicHooks.ComputeOutgoingCost(ctx_, false, o_.SkipPreRelease);
  // The import works on the file where validation found it; a copy kept
  // for the links is theirs.
  sourceDir_ = FoundDir;
  sourceName_ = FoundName;
  if (p::File::Opened opened; FoundCheckedFile.OpenedAs(opened)) received_ = CheckedFile{opened.device, opened.inode};
  ChooseKeptCopy();
  ImportedName = FoundName;
  ImportedTime = FoundTime;
  ImportedSize = FoundSize;
  ImportedDir = sourceDir_;
  PictureSize();

  if (convertTo_ == kExternalConverter) ExternalConversion();
  if (!virus_) {
    // The file validation checked, through its descriptor, while the
    // import has not made another of it.
    const bool checked = FoundCheckedFile.IsOpen() && ImportedDir == FoundDir && ImportedName == FoundName;
    type_ = checked ? GetArchiveType(ImportedDir + ImportedName, FoundCheckedFile)
                    : GetArchiveType(ImportedDir + ImportedName);
    conversion_ = IsArchiverNumber(convertTo_) &&
                  !(Archiver() == convertTo_ && (options_ & kOptRepackSameFormat) == 0);
    const std::uint8_t mode = CurFileEcho->DescMode;
    dizWanted_ = mode == 1 || mode == 3 || (mode == 4 && CurTic->LDesc[0] == '\0');
    ArchiveWork();
  }
  if (notChecked_) {
    Log(1, '!', "Msg  " + sourceDir_ + sourceName_ + " is not the file that was checked");
    SetTicReason(ctx_, "Not the file that was checked: '" + sourceName_ + "'", true);
    CurTic->FileName.assign(sourceName_);
    FoundDir = sourceDir_;
    FoundName = sourceName_;
    return false;
  }
  if (virus_) {
    Log(1, '!', "Msg  Possible virus detected in " + FoundName);
    SetTicReason(ctx_, "Possible virus detected", true);
    CurTic->FileName.assign(sourceName_);
    FoundDir = sourceDir_;
    FoundName = sourceName_;
    return false;
  }
  PlacedImport placed = Placed();
  const bool journaled = TicEntryAwaitsPlacing();
  if (journaled) {
    // The links are chosen and begun now: one sync puts them on disk with
    // the placing, before the move.
    RecordTicPlacing(ctx_, placed, false);
    const bool synced = o_.Forward && TicHooks.ForwardFileToLinks && TicHooks.BeginForwardLinks && ctx_.ForwardList &&
                        TicHooks.BeginForwardLinks(*ctx_.ForwardList, ForwardMode(), TicEntryForwardRecord());
    if (!synced) SyncTicJournal();
  }
  return CompleteImport(ctx_, placed, journaled);
}

// The move and what follows it, for an import whose file is ready.
class PlacedSteps {
 public:
  PlacedSteps(TicRunContext& ctx, PlacedImport& placed, bool journaled)
      : ctx_(ctx), pl_(placed), journaled_(journaled), resuming_(journaled && TicRecoveryRunning()) {}
  bool Run();

 private:
  bool KeepSource() const { return pl_.options.CopyFileOnly || pl_.options.SkipPreRelease; }
  bool Done(TicStep step) const { return journaled_ && TicStepDone(step); }
  void Record(TicStep step, bool withState = false) {
    if (journaled_) RecordTicStep(step, withState);
  }
  bool Move();
  void NotTheCheckedFile(bool placed);
  void EraseSource(const std::string& target);
  void Banner();
  void UpdateLists();
  void AddToFileNameDatabase();
  void Forward();
  void Queue();

  TicRunContext& ctx_;
  PlacedImport& pl_;
  const bool journaled_;
  const bool resuming_;
  std::string failure_;
};

// What a rename put into the area in place of the checked file goes to
// bad/ at once: no list, no link ever sees it.
void PlacedSteps::NotTheCheckedFile(bool placed) {
  const std::string bad = WithSeparator(TrimCopy(Setup.BadTicPath.view()));
  std::string movedAs;
  if (placed && !bad.empty()) movedAs = MoveFileNoReplace(pl_.dest, bad, ImportedName);
  if (placed && movedAs.empty()) EraseFile(pl_.dest + ImportedName);
  Log(1, '!', "Msg  " + pl_.readyDir + ImportedName + " is not the file that was checked" +
                  (movedAs.empty() ? std::string() : ", moved to '" + bad + movedAs + "'"));
}

// The received file goes once the file made from it is in: unless it stays
// (a copy only), is the file placed, or is no longer the file that came.
void PlacedSteps::EraseSource(const std::string& target) {
  const std::string source = pl_.sourceDir + pl_.sourceName;
  p::FileInfo info;
  if (KeepSource() || source == target || p::LinkStatPath(source, info) != p::kDosOk || !info.isRegular) return;
  if (info.inode != pl_.sourceInode || info.mtimeNs != pl_.sourceTimeNs) return;
  EraseFile(source);
}

bool PlacedSteps::Move() {
  const std::string source = pl_.sourceDir + pl_.sourceName;
  const bool staged = !pl_.stage.empty() && SameDirName(pl_.readyDir, pl_.stage);
  // The links' copy, from the received file while it is there.
  bool keptFailed = false;
  if (pl_.keepReceived && !(resuming_ && p::NameInUse(pl_.keptCopy))) {
    LastMoveError = SuccesMove;
    const int r = p::NameInUse(source) ? p::CopyFileData(source, pl_.keptCopy, false) : p::kDosFileNotFound;
    if (r != p::kDosOk) {
      MoveFailed(r);
      Log(1, '?', "Msg  Error moving file to destination: " + MoveErrorText());
      pl_.keepReceived = false;
      keptFailed = true;
    }
  }
  if (!SameDirName(pl_.readyDir, pl_.dest)) {
    // Not where it was made ready any more: the killed run moved it.
    const bool moved = resuming_ && !p::NameInUse(pl_.readyDir + ImportedName);
    // The file as received is what validation checked; anything else under
    // its name now is not taken.
    CheckedFile checked{pl_.sourceDevice, pl_.sourceInode, false};
    const bool check = pl_.sourceChecked && !staged && pl_.readyDir + ImportedName == source;
    const int r = moved ? p::kDosOk
                        : PlaceFile(pl_.readyDir, pl_.dest, ImportedName, KeepSource() && !staged,
                                    check ? &checked : nullptr);
    if (checked.changed || r != p::kDosOk) {
      failure_ = checked.changed ? "Not the file that was checked: '" + ImportedName + "'"
                                 : "Error moving file to destination: " + MoveErrorText();
      if (checked.changed) NotTheCheckedFile(r == p::kDosOk);
      if (pl_.keepReceived) EraseFile(pl_.keptCopy);
      return false;
    }
  } else if (pl_.options.ClearAttr) {
    ClearFileAttr(pl_.dest, ImportedName);
  }
  if (staged) EraseSource(pl_.dest + ImportedName);
  ImportedDir = pl_.dest;
  pl_.readyDir = pl_.dest;
  if (pl_.keepReceived) {
    FoundDir = p::DirPart(pl_.keptCopy);
  } else if (keptFailed && staged) {
    FollowImportedFile();
  } else {
    FoundDir = pl_.dest;
  }
  return true;
}

void PlacedSteps::Banner() {
  if (CurFileEcho->Banner.empty() || !IsArchiverNumber(pl_.archiveType & 0xFF) || Done(TicStep::Banner)) return;
  std::string crc = CurTic->Crc.str();
  AddBanner(pl_.archiveType, ImportedDir, ImportedName, ImportedSize, ImportedTime, crc, CurFileEcho->Banner.str());
  if (!pl_.keepReceived) {
    CurTic->Crc.assign(crc);
    CurTic->Size.set(ImportedSize);
    CurTic->FileDate.set(ImportedTime);
    if (FoundName == ImportedName && SameDirName(FoundDir, ImportedDir)) {
      FoundSize = ImportedSize;
      FoundTime = ImportedTime;
    }
  }
  Record(TicStep::Banner, true);
}

void PlacedSteps::AddToFileNameDatabase() {
  const std::string path = RunFileInAnyCase(ctx_, pl_.dest, kFileNameDatabase);
  if (path.empty()) return;
  try {
    vdDataBase db;
    if (!db.Open(path)) return;
    db.Add(FileNameKey(ImportedName));
    db.Close();
  } catch (const RunTimeError&) {
    Log(1, '!', "Msg  Unable to add " + ImportedName + " to " + path);
  }
}

void PlacedSteps::UpdateLists() {
  const std::uint16_t options = pl_.echoOptions;
  if (pl_.options.UpdateLists && !Done(TicStep::Listed)) {
    UpdateFileDatabase(ctx_, pl_.dest, pl_.options.KeepNum, (options & kOptReplaces) != 0,
                       (options & kOptBbsOwnList) == 0);
    // A list held for the run's one write: listed once that write is done.
    if (journaled_ && BbsListsHeld())
      HoldTicEntryForList();
    else
      Record(TicStep::Listed);
  }
  if (Done(TicStep::Indexed)) return;
  OpenFileAreaListOfRun(ctx_);
  if (FileAreaHdr.BBSType == kBbsWithUploadLog && TicHooks.LogUpload)
    TicHooks.LogUpload(FileAreaHdr.SystemDir.str(), ImportedName);
  if (TicHooks.AddToRequestIdx && !RunFileInAnyCase(ctx_, SetupDir, "REQUEST.IDX").empty())
    TicHooks.AddToRequestIdx(ImportedName);
  if (options & kOptFilesVdr) AddToFileNameDatabase();
  Record(TicStep::Indexed);
}

void PlacedSteps::Forward() {
  if (!pl_.options.Forward || !TicHooks.ForwardFileToLinks || Done(TicStep::Forwarded)) return;
  struct RecordScope {
    explicit RecordScope(ForwardRecord* r) { SetForwardRecord(r); }
    ~RecordScope() { SetForwardRecord(nullptr); }
  } scope(journaled_ ? TicEntryForwardRecord() : nullptr);
  TicHooks.ForwardFileToLinks(*ctx_.ForwardList, false, CurFileEcho->ForwardName.str(), ForwardMode(),
                              (pl_.echoOptions & kOptSeenByFromList) != 0, FoundDir, FoundName);
  if (!journaled_ || !TicEntryLinksPending()) Record(TicStep::Forwarded);
}

void PlacedSteps::Queue() {
  if ((pl_.echoOptions & kOptFilesVdr) == 0 || !TicHooks.AddBillOrReportEntry || Done(TicStep::Queued)) return;
  // A killed run may have queued it before it could record so.
  if (!(resuming_ && QueuedForReport(ImportedName, CurFileEcho->Tag.view()))) TicHooks.AddBillOrReportEntry(true);
  Record(TicStep::Queued);
}

bool PlacedSteps::Run() {
  if (pl_.moves && !Done(TicStep::Placed)) {
    if (!Move()) {
      // The TIC goes to bad/ with the file as it came.
      if (journaled_) RecordTicAbandoned();
      SetTicReason(ctx_, failure_, true);
      CurTic->FileName.assign(pl_.sourceName);
      FoundDir = pl_.sourceDir;
      FoundName = pl_.sourceName;
      if (!pl_.stage.empty()) RemoveDirTree(pl_.stage);
      return false;
    }
    Record(TicStep::Placed, true);
  }
  if (!pl_.stage.empty()) RemoveDirTree(pl_.stage);
  pl_.stage.clear();
  Banner();
  // A file the converter kept out of the area is in no list of it.
  if (!pl_.options.PassThrough && SameDirName(ImportedDir, pl_.dest)) UpdateLists();
  Forward();
  Queue();
  if (!Done(TicStep::Counted)) {
    if (TicHooks.AddTicStatistics) TicHooks.AddTicStatistics(ctx_);
    // Counted once it is in: a file that went to bad/ is no imported file.
    if (CurTic->Hatch) ++RunCounters.FilesHatched;
    else ++RunCounters.FilesImported;
    Record(TicStep::Counted);
  }
  return true;
}

}  // namespace

int PlaceFile(const std::string& srcDir, const std::string& destDir, const std::string& name, bool copy,
              CheckedFile* checked) {
  LastMoveError = SuccesMove;
  const std::string from = WithSeparator(srcDir) + name, to = WithSeparator(destDir) + name;
  p::FileInfo source, target;
  const int found = checked ? p::LinkStatPath(from, source) : p::StatPath(from, source);
  if (found != p::kDosOk) return MoveFailed(found);
  if (checked && (!source.isRegular || !IsChecked(*checked, source))) {
    checked->changed = true;
    return MoveFailed(p::kDosAccessDenied);
  }
  if (!source.isRegular) return MoveFailed(p::kDosAccessDenied);
  // The destination is looked at once a rename has failed (no directory
  // there, or another file system: a copy), or before a copy.
  const auto noDestination = [&] {
    return p::StatPath(WithSeparator(destDir), target) != p::kDosOk || !target.isDir;
  };
  if (!copy && !g_forceCopy) {
    const int r = p::RenameReplace(from, to);
    if (r == p::kDosOk) {
      // Swapped between the test above and the rename: what came is not it.
      p::FileInfo placed;
      if (checked && (p::LinkStatPath(to, placed) != p::kDosOk || !IsChecked(*checked, placed))) checked->changed = true;
      return r;
    }
    if (noDestination()) return MoveFailed(p::kDosPathNotFound);
    if (target.device == source.device) return MoveFailed(r);
  } else if (noDestination()) {
    return MoveFailed(p::kDosPathNotFound);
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

bool CompleteImport(TicRunContext& ctx, PlacedImport& placed, bool journaled) {
  return PlacedSteps(ctx, placed, journaled).Run();
}

std::string ImportDestination(bool passThrough, const std::string& otherPath) {
  if (!TrimCopy(otherPath).empty()) return WithSeparator(otherPath);
  return WithSeparator(passThrough ? Setup.QueuePath.str() : CurFileEcho->DestDir.str());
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
  if (!TicStepDone(TicStep::AreaCounted)) {
    UpdateAreaStatistics();
    RecordTicStep(TicStep::AreaCounted);
  }
  return true;
}

}  // namespace veldra
