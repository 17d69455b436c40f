#include "tic/hatch.h"

#include <cstdio>
#include <cstring>
#include <algorithm>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/bare_name.h"
#include "foundation/dos_calls.h"
#include "foundation/file_attr.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/unixtime.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tic/command_line.h"
#include "tic/tic_dupes.h"
#include "tic/tic_helpers.h"
#include "tic/tic_hooks.h"
#include "tic/tic_reader.h"
#include "tic/tic_validation.h"
#include "tic/tic_writer.h"

namespace veldra {

namespace p = platform;

std::vector<PreReleaseRecord> PreReleaseArray;
bool PreReleaseLoaded = false;

namespace {

void Msg(char mark, const std::string& text) { LogLine(1, LogSet::Main, mark, text); }

std::string ReleaseDbName() { return SetupDir + kPreReleaseFileName; }

std::int8_t HourOffset() {
  const std::int16_t h = Setup.TimeZoneOffset.get();
  return static_cast<std::int8_t>(h < -128 ? -128 : h > 127 ? 127 : h);
}

std::string Serialize(const std::vector<PreReleaseRecord>& list) {
  std::string out;
  out.reserve(list.size() * sizeof(PreReleaseRecord));
  for (const PreReleaseRecord& r : list) out.append(reinterpret_cast<const char*>(&r), sizeof r);
  return out;
}

bool ReadReleaseDb(std::vector<PreReleaseRecord>& list, bool& exists) {
  std::string bytes;
  p::FileInfo info;
  exists = p::StatPath(ReleaseDbName(), info) == p::kDosOk;
  if (!exists) {
    list.clear();
    return true;
  }
  if (p::ReadWholeFile(ReleaseDbName(), bytes) != p::kDosOk) return false;
  list = ParsePreReleaseDb(bytes);
  return true;
}

// The TIC's cost, as the reader takes it back ("Cost" is in hundredths).
void AppendCostLine(const std::string& ticPath) {
  if (CurTic->Cost.get() == 0 || !CurTic->Hatch) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", CurTic->Cost.get() * 100);
  std::string text;
  if (p::ReadWholeFile(ticPath, text) != p::kDosOk) return;
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  text += std::string("Cost ") + buf + "\r\n";
  p::ReplaceFileContents(ticPath, text);
}

// Description of a hatched file by the entry's text; whether the BBS list
// is to be updated.
bool HatchDescription(TicRunContext& ctx, const HatchMGRrec& entry) {
  const std::string spec = UpperStr(TrimCopy(entry.Desc.view()));
  const bool useDb = (CurFileEcho->Options.get() & kFoBit14) != 0;
  bool updateLists = true;
  ctx.HatchDesc = StringRecord{};
  if (spec == "/GET") {
    GetFileDescription(ctx.HatchDesc, FoundDir, FoundName, false, useDb);
    updateLists = !SameTextNoCase(WithSeparator(FoundDir), WithSeparator(CurFileEcho->DestDir.str()));
  } else if (spec == "/REMOVE") {
    GetFileDescription(ctx.HatchDesc, FoundDir, FoundName, true, useDb);
    updateLists = false;
  } else {
    const std::string text = TrimCopy(entry.Desc.view());
    std::memcpy(ctx.HatchDesc.data, text.data(), std::min(text.size(), sizeof(ctx.HatchDesc.data) - 1));
  }
  ExpandHatchDescMacros(ctx.HatchDesc);
  return updateLists;
}

void HatchOneFile(TicRunContext& ctx, THatchFile& hatch, int position, HatchMGRrec& entry) {
  const bool updateLists = HatchDescription(ctx, entry);
  const std::string tag = CurFileEcho->Tag.str();
  PrepareHatchTic(tag, ctx.HatchDesc, entry.Replaces.view(), entry.Magic.view(), true);
  CurTic->Hatch.set(true);
  CurTic->CreatedBy.assign("Internal Hatch");
  CurTic->CopyFileOnly.set(entry.CopyOnly.get());
  ctx.IsDupe = IsTicDupe(FoundName, tag, CurTic->Crc.view());
  if (ctx.IsDupe && OptCheckDupes && (CurFileEcho->Options.get() & kFoDupeCheck) != 0 && !entry.HatchDupes) {
    Msg('?', "Msg  Not hatching duplicate file : " + FoundDir + FoundName);
    ctx.ExcludedNames->AddStr(longtext::UpperStr(FoundName));
    ClearFileAttr(FoundDir, FoundName);
    return;
  }
  AddTicDupe(FoundName, tag, CurTic->Crc.view());
  LogTicDetails("", "", false);
  const std::string foundDir = FoundDir, foundName = FoundName;
  if (!TicHooks.ApplyMagicAndImport || !TicHooks.ApplyMagicAndImport(ctx, updateLists, false, true)) {
    ctx.ExcludedNames->AddStr(longtext::UpperStr(foundName));
    return;
  }
  const std::string replaces = entry.Replaces.str();
  if (!replaces.empty() && replaces.find_first_of("*?") == std::string::npos) {
    entry.Replaces.assign(std::string_view(foundName).substr(0, 12));
    hatch.Update(position, entry);
  }
  if (SameTextNoCase(foundDir, WithSeparator(CurFileEcho->DestDir.str()))) ClearFileAttr(foundDir, foundName);
}

}  // namespace

std::int32_t NowUnixTime() {
  std::uint16_t y = 0, m = 0, d = 0, wd = 0;
  GetDateParts(y, m, d, wd);
  return static_cast<std::int32_t>(CalendarToUnixTime(MakeDateTime(y, m, d), HourOffset()));
}

bool IsReleaseDue(std::int32_t release) { return NowUnixTime() >= release; }

std::vector<PreReleaseRecord> ParsePreReleaseDb(std::string_view bytes) {
  std::vector<PreReleaseRecord> list;
  for (std::size_t at = 0; at + sizeof(PreReleaseRecord) <= bytes.size() && list.size() < kMaxPreRelease;
       at += sizeof(PreReleaseRecord)) {
    PreReleaseRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    list.push_back(r);
  }
  return list;
}

void LoadPreReleaseDb() {
  PreReleaseArray.clear();
  PreReleaseLoaded = false;
  bool exists = false;
  std::vector<PreReleaseRecord> list;
  if (!ReadReleaseDb(list, exists) || !exists) return;
  PreReleaseArray = std::move(list);
  PreReleaseLoaded = true;
}

void SavePreReleaseDb() {
  if (!PreReleaseLoaded) return;  // the file holds entries nobody read
  const std::int64_t now = NowUnixTime();
  std::vector<PreReleaseRecord> keep;
  for (const PreReleaseRecord& r : PreReleaseArray)
    if (!r.Released && now - r.Release.get() <= 172800) keep.push_back(r);
  if (p::ReplaceFileContents(ReleaseDbName(), Serialize(keep)) != p::kDosOk) return;
  PreReleaseArray.clear();
  PreReleaseLoaded = false;
}

bool AddPreRelease(const std::string& fileDir, const std::string& fileName, const std::string& ticDir,
                   const std::string& ticName, std::int32_t release) {
  std::vector<PreReleaseRecord> list;
  bool exists = false;
  if (!ReadReleaseDb(list, exists)) {
    Msg('?', "Msg  Unable to open " + ReleaseDbName());
    return false;
  }
  if (list.size() >= kMaxPreRelease) {
    Msg('?', "Msg  PreRelease database full");
    return false;
  }
  const std::string queue = WithSeparator(Setup.QueuePath.str());
  std::string tic = ticName;
  if (tic.size() > 12) {
    const std::string fresh = MakeUniqueTicName(ticDir);
    if (fresh.empty() || RenameFileTo(ticDir + ticName, ticDir + fresh) != p::kDosOk) {
      Msg('?', "Msg  Unable to rename " + ticDir + ticName);
      return false;
    }
    tic = fresh;
  }
  PreReleaseRecord r{};
  r.FileName.assign(fileName);
  r.Area.assign(CurFileEcho->Tag.view());
  r.TicName.assign(tic);
  r.Release.set(release);
  r.Released.set(false);
  list.push_back(r);
  if (p::ReplaceFileContents(ReleaseDbName(), Serialize(list)) != p::kDosOk) {
    Msg('?', "Msg  Unable to write " + ReleaseDbName());
    return false;
  }
  if (PreReleaseLoaded) PreReleaseArray.push_back(r);
  if (MoveFileChecked(fileDir, queue, fileName) != SuccesMove)
    Msg('?', "Msg  Error moving " + fileDir + fileName + " to " + queue + ": " + MoveErrorText());
  if (MoveFileChecked(ticDir, queue, tic) == SuccesMove)
    AppendCostLine(queue + tic);
  else
    Msg('?', "Msg  Error moving " + ticDir + tic + " to " + queue + ": " + MoveErrorText());
  return true;
}

void ReleasePreReleaseFiles(TicRunContext& ctx) {
  // The netmail pass that also loads the list runs after the TIC run, so the
  // release step loads it itself, once a run; a list already in memory (with
  // this run's marks) is kept.
  if (!PreReleaseLoaded) LoadPreReleaseDb();
  if (!PreReleaseLoaded) return;
  const std::string queue = WithSeparator(Setup.QueuePath.str());
  bool handled = false;
  for (std::size_t i = 0; i < PreReleaseArray.size(); ++i) {
    PreReleaseRecord& entry = PreReleaseArray[i];
    if (entry.Released || !IsReleaseDue(entry.Release.get())) continue;
    const std::string ticName = entry.TicName.str();
    if (!IsBareFileName(ticName)) continue;
    if (!ReadTicFile(ctx, queue + ticName)) continue;
    if (CurTic->Hatch) {
      CurTic->Hatch.set(false);
      CurTic->Origin.zone.set(0);
    }
    CurTic->Release.set(0);
    LogTicDetails(queue + ticName, ctx.Note, ctx.IsDupe);
    Msg('#', "Msg  Skipping pre-release nodes");
    const TicCheckResult result = ValidateTic(ctx, queue, true, true, false);
    if (result == tcAccepted && TicHooks.ApplyMagicAndImport && TicHooks.ApplyMagicAndImport(ctx, true, true, true))
      EraseFile(queue + ticName);
    else
      MoveBadTic(queue, ticName, result, ctx.Reason);
    PreReleaseArray[i].Released.set(true);
    handled = true;
  }
  if (handled) SavePreReleaseDb();
}

void ProcessHatchList(TicRunContext& ctx) {
  THatchFile hatch;
  if (!hatch.Open(SetupDir)) return;
  for (int i = 0; i < hatch.Count(); ++i) {
    HatchMGRrec entry;
    if (!hatch.Read(i, entry)) continue;
    if (CurHatch) *CurHatch = entry;
    if (entry.Disabled) continue;
    const std::string spec = entry.FileSpec.str();
    if (!FindTicFile(ctx, spec, true, true)) continue;
    if (!IsWeekdayAllowed(entry.Weekdays)) continue;
    if (!FindFileEcho(entry.Tag.view())) {
      Msg('!', "Msg  Undefined fileecho in Hatch manager");
      continue;
    }
    do {
      HatchOneFile(ctx, hatch, i, entry);
      FindFileEcho(entry.Tag.view());
    } while (FindTicFile(ctx, spec, true, true));
  }
  hatch.Close();
}

void InstallHatching() {
  TicHooks.IsReleaseDue = IsReleaseDue;
  TicHooks.AddPreRelease = AddPreRelease;
  TicHooks.ProcessHatchList = ProcessHatchList;
  TicHooks.ReleasePreReleaseFiles = ReleasePreReleaseFiles;
}

void ResetPreReleaseForTests() {
  PreReleaseArray.clear();
  PreReleaseLoaded = false;
}

}  // namespace veldra
