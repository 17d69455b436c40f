#include "tic/tic_run.h"

#include <vector>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/veldra_dat.h"
#include "foundation/wildcard.h"
#include "foundation/work_files.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/command_line.h"
#include "tic/crc_ahead.h"
#include "tic/forward.h"
#include "tic/hatch.h"
#include "tic/import.h"
#include "tic/magic.h"
#include "tic/outbound_bso.h"
#include "tic/outbound_queues.h"
#include "tic/processor_entries.h"
#include "tic/tic_dupes.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"
#include "tic/tic_reader.h"
#include "reports/filesbbs.h"
#include "tic/tic_run_journal.h"
#include "tic/tic_validation.h"

namespace veldra {

namespace {

namespace p = platform;

constexpr std::array<std::string_view, 10> kTicArchiveMasks = {"*.C##", "*.##C", "*.PTF", "ALLTICS.*", "*.ZIC",
                                                               "*.JIC", "*.RIC", "*.AIC", "*.SIC", "*.LIC"};

void Msg(char mark, const std::string& text) { LogLine(1, LogSet::Main, mark, text); }

// The plain files of a directory matching mask, as they are at this moment.
std::vector<std::string> FilesOf(const std::string& dir, const std::string& mask) {
  std::vector<std::string> names;
  p::ListPlainFiles(dir, mask, names);
  return names;
}

void Remember(const std::string& fileName) {
  if (TicHooks.RememberInboundFile) TicHooks.RememberInboundFile(fileName);
}

// A TIC whose next step this build does not have stays with its file.
void LeaveInPlace(const std::string& ticName, std::string_view missing) {
  Remember(CurTic->FileName.str());
  Msg('!', "Msg  Skipping " + ticName + ": " + std::string(missing) + " is not available in this build");
}

// The import is an entry of the run's journal, from just before its move to
// the TIC's erasure (tic_run_journal.h).
void ImportNow(TicRunContext& ctx, const std::string& ticName) {
  CurTic->Release.set(0);
  if (!TicHooks.ApplyMagicAndImport) return LeaveInPlace(ticName, "the file import");
  ForwardIncomplete = false;
  BeginTicEntry(ctx.CurDir, ticName);
  struct EntryScope {
    ~EntryScope() {
      if (open) EndTicEntry(false);
    }
    bool open = true;
  } scope;
  const bool imported = TicHooks.ApplyMagicAndImport(ctx, true, false, true);
  scope.open = false;
  // The dupe key, then the TIC, which a link that could not be served keeps.
  EndTicEntry(imported);
  if (!imported) MoveBadTic(ctx.CurDir, ticName, tcAccepted, ctx.Reason);
}

// Held in the queue directory until its release time; the systems marked
// for pre-release get it now. The key is stored only once it is held, so a
// TIC that could not be held is taken again by a later run.
void HoldForPreRelease(TicRunContext& ctx, const std::string& ticName) {
  if (!TicHooks.AddPreRelease) return LeaveInPlace(ticName, "pre-release");
  if (!TicHooks.AddPreRelease(FoundDir, FoundName, ctx.CurDir, ticName, CurTic->Release.get())) {
    Remember(CurTic->FileName.str());
    return;
  }
  AddTicDupe(ReceivedName, ReceivedArea, ReceivedCrc);
  if (TicHooks.ComputeOutgoingCost) TicHooks.ComputeOutgoingCost(ctx, true, false);
  FoundDir = WithSeparator(Setup.QueuePath.str());
  Msg('#', "Msg  Sending to pre-release nodes only");
  if (TicHooks.ForwardFileToLinks)
    TicHooks.ForwardFileToLinks(*ctx.ForwardList, false, CurFileEcho->ForwardName.str(), 2, false, FoundDir,
                                FoundName);
}

void HandleTic(TicRunContext& ctx, const std::string& ticName) {
  const std::string path = ctx.CurDir + ticName;
  if (!ReadTicFile(ctx, path)) return;
  const TicCheckResult result = ValidateTic(ctx, ctx.CurDir, false, false, true);
  switch (result) {
    case tcAccepted: {
      LogTicDetails(path, ctx.Note, ctx.IsDupe);
      const std::int32_t release = CurTic->Release.get();
      if (release == 0 || (TicHooks.IsReleaseDue && TicHooks.IsReleaseDue(release)))
        ImportNow(ctx, ticName);
      else
        HoldForPreRelease(ctx, ticName);
      break;
    }
    case tcNotForUs:
      Remember(CurTic->FileName.str());
      Msg('#', "Msg  Skipping " + ticName + " not for us (" + NetAddressToStr(CurTic->ToAddr) + ")");
      break;
    case tcIncomplete:
      Remember(CurTic->FileName.str());
      Msg('#', "Msg  Skipping " + ticName + " file (" + CurTic->FileName.str() + ") is not complete");
      break;
    case tcHeld:
      Remember(CurTic->FileName.str());
      Msg('!', "Msg  Skipping " + ticName + ": the duplicate database cannot be opened");
      break;
    case tcRejected:
    case tcDuplicate:
      LogTicDetails(path, ctx.Note, ctx.IsDupe);
      MoveBadTic(ctx.CurDir, ticName, result, ctx.Reason);
      break;
  }
}

// Moves the plain files of from into dir, all of them or none: one name
// that is taken in dir keeps every file out, so that the archive, which
// stays, is unpacked whole by a later run. An entry that is no plain file
// is left out.
bool MoveUnpackedFiles(const std::string& from, const std::string& dir) {
  std::vector<std::string> names, plain;
  if (p::ListDirectory(from, names) != p::kDosOk) return false;
  bool free = true;
  for (const std::string& name : names) {
    p::FileInfo info;
    if (!IsBareFileName(name) || p::LinkStatPath(from + name, info) != p::kDosOk || !info.isRegular) {
      Msg('?', "Msg  Not unpacking '" + name + "' of the TIC archive: no plain file");
      continue;
    }
    if (p::LinkStatPath(dir + name, info) == p::kDosOk) {
      Msg('?', "Msg  Not unpacking '" + name + "' of the TIC archive: '" + dir + name + "' exists");
      free = false;
    }
    plain.push_back(name);
  }
  if (!free) return false;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (MoveFileChecked(from, dir, plain[i]) == SuccesMove) continue;
    Msg('?', "Msg  Not unpacking '" + plain[i] + "' of the TIC archive: " + MoveErrorText());
    // The archive stays and brings them back with the rest.
    for (std::size_t j = 0; j < i; ++j) p::RemoveFile(dir + plain[j]);
    return false;
  }
  return true;
}

// An archive that cannot be unpacked whole stays where it is with all its
// TICs, for a later run (the orphan sweep passes it over); what it left in
// the work directory goes.
void UnpackTicArchive(const std::string& dir, const std::string& name) {
  const std::string path = dir + name;
  Msg('#', "Unpacking TIC archive file: " + path);
  const std::string work = MakeTempDir();
  UnpackOutcome outcome;
  const bool unpacked = !work.empty() && UnpackArchive(GetArchiveType(path), path, "*.*", work, true, true,
                                                       ArchiveUnpackBound(path), &outcome);
  const bool placed = unpacked && MoveUnpackedFiles(WithSeparator(work), dir);
  if (!work.empty()) RemoveDirTree(work);
  if (placed) {
    EraseFile(path);
    return;
  }
  Remember(name);
  if (!unpacked)
    Msg('!', "Msg  Unable to unpack TIC archive file: " + path + " (errorlevel " + std::to_string(outcome.exitCode) +
                 "), it stays");
  else
    Msg('!', "Msg  TIC archive file '" + path + "' was not unpacked whole and stays");
}

}  // namespace

bool IsListedTicArchive(const TicRunContext&, std::string_view fileName) {
  std::string_view rest = Setup.TicArchiveMasks.view();
  // A list with a comma is split at its commas alone, so "*.TAR,*.TGZ;*.LZH"
  // is "*.TAR" and "*.TGZ;*.LZH"; without one, at its semicolons.
  const char separator = rest.find(',') != std::string_view::npos ? ',' : ';';
  while (!rest.empty()) {
    const std::size_t end = rest.find(separator);
    if (WildcardMatch(rest.substr(0, end), fileName)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool IsTicArchive(const TicRunContext& ctx, std::string_view fileName) {
  for (std::string_view mask : kTicArchiveMasks)
    if (WildcardMatch(mask, fileName)) return true;
  return IsListedTicArchive(ctx, fileName);
}

namespace {

// Step 2 for one directory (with its trailing "/").
void UnpackTicArchives(TicRunContext& ctx, const std::string& dir) {
  ctx.CurDir = dir;
  for (const std::string& name : FilesOf(dir, "*.*"))
    if (IsTicArchive(ctx, name)) UnpackTicArchive(dir, name);
}

// Step 3 for one directory (with its trailing "/").
void ProcessTicDirectory(TicRunContext& ctx, const std::string& dir) {
  ctx.CurDir = dir;
  const std::vector<std::string> names = FilesOf(dir, "*.TIC");
  CrcAhead ahead(dir, names);
  struct Scope {
    TicRunContext& ctx;
    ~Scope() { ctx.SummedAhead = nullptr; }
  } scope{ctx};
  ctx.SummedAhead = &ahead;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ahead.Reached(i);
    if (!TicHeldByJournal(dir, names[i])) HandleTic(ctx, names[i]);
  }
}

void ProcessTicFiles(TicRunContext& ctx) {
  // One TIC run at a time; what a killed one left is finished first.
  if (!StartTicRunJournal()) return;
  struct JournalScope {
    ~JournalScope() { EndTicRunJournal(); }
  } journal;
  const ScopedWorkFilesDir work(TicRunWorkDir());
  if (!ctx.ExcludedNames || !ctx.ForwardList) StartTicRunContext(ctx);
  ctx.DirNames.clear();
  ctx.FileAreaListFailed = false;
  for (std::string_view name : kExcludedTicFileNames) ctx.ExcludedNames->AddStr(name);
  ctx.IsDupe = false;
  ctx.SenderAka = Setup.Akas[0];
  if (!OptNoMagic) LoadMagicList();
  RecoverTicRun(ctx, {CompleteImport, AfterMagicImport});
  WriteConsole("Scanning for Magic files\n");
  ctx.IsDupe = false;
  ctx.SenderAka = Setup.Akas[0];
  if (!OptNoMagic && TicHooks.RunMagicScans) TicHooks.RunMagicScans(ctx);
  if (OptNewFiles && TicHooks.ScanFileAreasForNewFiles) TicHooks.ScanFileAreasForNewFiles();
  WriteConsole("Processing TIC files\n");

  const std::string inbound = WithSeparator(Setup.InboundPath.str());
  const std::string inbound2 = WithSeparator(Setup.SecondInboundPath.str());
  for (const std::string& dir : {inbound, inbound2})
    if (!dir.empty()) UnpackTicArchives(ctx, dir);
  std::vector<std::string> dirs;
  if (OptTossBad) dirs = {WithSeparator(Setup.DupeTicPath.str()), WithSeparator(Setup.BadTicPath.str())};
  dirs.push_back(inbound);
  dirs.push_back(inbound2);
  {
    // Each area's list is written once for the TICs of the run, and each
    // flow file once, its node's busy flag held only meanwhile. A batch
    // that cannot be written leaves its work in the journal: the next run
    // lists the files and adds the flow lines.
    class RunBatch {
     public:
      RunBatch(void (*begin)(), void (*end)()) : end_(end) { begin(); }
      ~RunBatch() {
        try {
          end_();
        } catch (...) {
        }
      }

     private:
      void (*end_)();
    };
    const RunBatch lists(BeginBbsListBatch, [] { ReleaseListedTicEntries(EndBbsListBatch()); });
    // The TICs the batch's lines name are written first.
    const RunBatch flows(BeginFlowBatch, [] { ReleaseFlowHeldTicLinks(EndFlowBatch(FinishForwardTicWrites())); });
    for (const std::string& dir : dirs)
      if (!dir.empty()) ProcessTicDirectory(ctx, dir);
  }

  ctx.SenderAka = Setup.Akas[0];
  if (TicHooks.ProcessHatchList) TicHooks.ProcessHatchList(ctx);
  if (TicHooks.ReleasePreReleaseFiles) TicHooks.ReleasePreReleaseFiles(ctx);

  ctx.ExcludedNames.reset();
  ctx.DirNames.clear();
  ctx.FileAreaListFailed = false;
  ctx.ForwardList.reset();
  if (!OptNoMagic) FreeMagicList();
  PackDbFile();
}

}  // namespace

void ImportTics() {
  TicRunContext ctx;
  StartTicRunContext(ctx);
  TicDupesKeptOpen dupes;
  ProcessTicFiles(ctx);
}

void InstallTicRun() {
  RegisterProcessorEntry(ProcessorEntry::ImportTics, ImportTics);
  // Until magic names wrap it, an accepted file is imported as it is.
  TicHooks.ApplyMagicAndImport = ImportWithoutMagic;
  InstallMagicNames();
  InstallHatching();
  TicHooks.LogUpload = LogUpload;
  InstallForwarding();
}

}  // namespace veldra
