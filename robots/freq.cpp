#include "robots/freq.h"

#include <cstring>
#include <string>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/packed.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textbuf.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_kludges.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "robots/freq_search.h"
#include "tic/mailer_mode.h"
#include "tic/run_stats.h"

namespace veldra {

namespace p = platform;

namespace {

FreqHooks Hooks;

constexpr std::size_t kTodayMdRecord = 18;
constexpr std::size_t kTodayMdCountAt = 14;

void Log(char mark, const std::string& text) { LogLine(0, LogSet::Main, mark, text); }

// The work list is erased however the request ends, a run-time error
// included: it belongs to this request alone.
class WorkListEraser {
 public:
  explicit WorkListEraser(FreqContext& ctx) : ctx_(ctx) {}
  ~WorkListEraser() {
    if (ctx_.WorkListResult != p::kDosOk) return;
    ctx_.WorkList.Close();
    p::RemoveFile(ctx_.WorkListName);
  }
  WorkListEraser(const WorkListEraser&) = delete;
  WorkListEraser& operator=(const WorkListEraser&) = delete;

 private:
  FreqContext& ctx_;
};

void RefuseOutsideNames(FreqContext& ctx) {
  for (FreqEntryRec* e : ctx.Entries) {
    if (e->Name.empty() || IsRequestableName(e->Name)) continue;
    e->Refused = true;
    Log('?', "  Refused: " + e->Name);
  }
}

void SetAllowedGroups(FreqContext& ctx) {
  for (GroupArray& set : ctx.AllowedGroups) set.clear();
  const FreqOptions& o = Setup.FileRequests;
  if (ctx.KnownSystem && CurNode) {
    ctx.AllowedGroups[0] = CurNode->AuthGroups;
    ctx.AllowedGroups[1] = Setup.PublicGroups;
    return;
  }
  ctx.AllowedGroups[0] = o.Groups1;
  if (ctx.Info.Listed) ctx.AllowedGroups[1] = o.Groups2;
  if (ctx.Info.Listed && ctx.Info.Protected) ctx.AllowedGroups[2] = o.Groups3;
}

void LoadRequestPathPasswords(FreqContext& ctx) {
  const FreqOptions& o = Setup.FileRequests;
  LoadPathPasswords(ctx, std::string(o.PasswordList1.view()));
  if (ctx.Info.Listed) LoadPathPasswords(ctx, std::string(o.PasswordList2.view()));
  if (ctx.Info.Listed && ctx.Info.Protected) LoadPathPasswords(ctx, std::string(o.PasswordList3.view()));
}

// The report to the requester goes into a packet that the mailer sends
// (and deletes) with the files.
void NameReportPacket(FreqContext& ctx) {
  std::string dir(Setup.OutboundPath.view());
  if (dir.empty()) dir = std::string(Setup.InboundPath.view());
  dir = RequestDir(dir);
  ctx.ReportPacketName = UniquePktName(dir);
  ctx.WriteResponseLine(p::DirPart(ctx.ReportPacketName), p::NamePart(ctx.ReportPacketName), true);
}

void SearchAliases(FreqContext& ctx) {
  const FreqOptions& o = Setup.FileRequests;
  SearchAliasFile(ctx, std::string(Setup.FreqAliasFile.view()));
  if (ctx.Info.Listed && ctx.AnyRequestOpen() && ctx.RequestTimeLeft())
    SearchAliasFile(ctx, std::string(o.AliasList2.view()));
  if (ctx.Info.Listed && ctx.Info.Protected && ctx.AnyRequestOpen() && ctx.RequestTimeLeft())
    SearchAliasFile(ctx, std::string(o.AliasList3.view()));
}

void MarkCountExceeded(FreqContext& ctx) {
  if (ctx.CountLimit == 0 || ctx.FilesSent != ctx.CountLimit) return;
  for (FreqEntryRec* e : ctx.Entries) {
    // A refused name is answered as not found, whatever the count.
    e->CountExceeded = !(e->Found || e->PasswordError || e->SizeExceeded || e->Refused);
    if (e->CountExceeded) Log('#', "  Number limit: " + e->Name);
  }
}

void CountFailures(FreqContext& ctx) {
  ctx.Failures = 0;
  for (FreqEntryRec* e : ctx.Entries) {
    const bool refusedByLimit = e->PasswordError || e->SizeExceeded || e->CountExceeded || e->TimeExceeded;
    if (!refusedByLimit && !e->Found) {
      ctx.ReportNeeded = true;
      Log('?', "  Not found: " + e->Name);
      ++ctx.Failures;
    } else if (!e->Answered) {
      ctx.ReportNeeded = true;
      if (refusedByLimit) ++ctx.Failures;
    }
  }
}

void WriteReports(FreqContext& ctx) {
  if (!ctx.ReportNeeded && ctx.WorkListRecords == 0) return;
  if (Hooks.WriteRequestReport) {
    Hooks.WriteRequestReport(ctx, ctx.ReportTemplate, true, false);
    const std::uint8_t cc = Setup.FileRequests.ReportCopyMode;
    if (cc == 1 || (cc == 2 && ctx.Failures > 0)) Hooks.WriteRequestReport(ctx, ctx.ReportTemplate, false, false);
  }
  // MainDoor keeps a count of the bytes sent in "TODAY.MD".
  if (CurrentMailerMode() == MailerModeType::MainDoorMode) AddToTodayMd(ctx.BytesSent);
}

// Steps of a request once both work files exist.
void AnswerRequest(FreqContext& ctx) {
  RefuseOutsideNames(ctx);
  LoadRequestPathPasswords(ctx);
  if (!ctx.Info.ViaEmail) NameReportPacket(ctx);
  SetAllowedGroups(ctx);
  ctx.SetRequestLimits();
  if (Hooks.ProcessServiceRequest) Hooks.ProcessServiceRequest(ctx);
  for (FreqEntryRec* e : ctx.Entries) e->Name = UpperStr(e->Name);
  if (ctx.KnownSystem && Hooks.ProcessRequestCommand) Hooks.ProcessRequestCommand(ctx);
  SearchAliases(ctx);
  if (ctx.AnyRequestOpen() && ctx.RequestTimeLeft() && !SearchRequestIdx(ctx)) {
    SearchFileAreas(ctx);
    if (ctx.RequestTimeLeft()) SearchProtectedPaths(ctx);
  }
  if (Hooks.SendMagicRequestFiles) Hooks.SendMagicRequestFiles(ctx);
  MarkCountExceeded(ctx);
  CountFailures(ctx);
  WriteReports(ctx);
  ctx.PathPasswords.clear();
}

void DescribeMatch(const FreqMatch& match, bool fromDatabase, StringRecord& desc) {
  // Lists written on DOS-like systems hold upper-case names.
  if (!GetFileDescription(desc, match.Dir, match.Name, false, fromDatabase)) {
    const std::string upper = UpperStr(match.Name);
    if (upper != match.Name) GetFileDescription(desc, match.Dir, upper, false, fromDatabase);
  }
}

}  // namespace

void SetFreqHooks(FreqHooks hooks) { Hooks = std::move(hooks); }
const FreqHooks& CurrentFreqHooks() { return Hooks; }
void ResetFreqForTests() { Hooks = FreqHooks{}; }

bool WithinLimit(double value, double limit) { return limit == 0 || value < limit; }

double DownloadMinutes(const FreqInfoRec& info, std::int64_t size) {
  if (info.Baud <= 0) return 0;
  return static_cast<double>(size) / (info.Baud / 9.0) / 60.0;
}

bool IsRequestableName(std::string_view name) {
  std::string plain(name);
  for (char& c : plain)
    if (c == '*' || c == '?') c = '_';
  return IsBareFileName(plain);
}

std::string RequestDir(std::string_view dir) {
  std::string d(dir);
  AddTrailingSeparator(d, '/');
  return d;
}

std::string RequestDirKey(std::string_view dir) { return UpperStr(RequestDir(dir)); }

bool HasMaskChars(std::string_view name) {
  // Asked for every entry on every index line: a plain loop, not a search
  // of a character set.
  for (char c : name)
    if (c == '*' || c == '?') return true;
  return false;
}

bool RequestNameMatches(const std::string& mask, const std::string& name) {
  // Most requests name files: a plain name is one comparison.
  if (!HasMaskChars(mask)) return mask.size() == name.size() && SameTextNoCase(mask, name);
  return p::DosMaskMatch(mask, name);
}

// ---- FreqContext ----

void FreqContext::SetRequestLimits() {
  const FreqOptions& o = Setup.FileRequests;
  if (Info.ViaEmail) {
    CountLimit = o.MailMaxFiles.get();
    SizeLimit = o.MailMaxKB.get();
    TimeLimit = 0;
  } else if (Info.Listed && !Info.Protected) {
    CountLimit = o.MaxFiles2.get();
    SizeLimit = o.MaxKB2.get();
    TimeLimit = o.MaxMinutes2;
  } else if (Info.Listed && Info.Protected) {
    CountLimit = o.MaxFiles3.get();
    SizeLimit = o.MaxKB3.get();
    TimeLimit = o.MaxMinutes3;
  } else {
    CountLimit = o.MaxFiles1.get();
    SizeLimit = o.MaxKB1.get();
    TimeLimit = o.MaxMinutes1;
  }
}

void FreqContext::StartRequestClock() {
  StartMinute = LastMinute = static_cast<std::uint16_t>(p::NowLocal().minute);
  ElapsedMinutes = 0;
}

bool FreqContext::RequestTimeLeft() {
  if (Info.ViaEmail) return true;
  const auto m = static_cast<std::uint16_t>(p::NowLocal().minute);
  if (m < LastMinute) ElapsedMinutes = static_cast<std::uint16_t>(ElapsedMinutes + m + 60 - LastMinute);
  else if (m > LastMinute) ElapsedMinutes = static_cast<std::uint16_t>(ElapsedMinutes + m - LastMinute);
  LastMinute = m;
  return ElapsedMinutes < kRequestMinutes;
}

bool FreqContext::OpenForSearching(const FreqEntryRec& e) {
  return !e.Name.empty() && !e.PasswordError && !e.Complete && !e.Refused;
}

bool FreqContext::AnyRequestOpen() const {
  for (const FreqEntryRec* e : Entries)
    if (OpenForSearching(*e) && (!e->Found || HasMaskChars(e->Name))) return true;
  return false;
}

bool FreqContext::AlreadySent(std::string_view name) { return SentNames.FindStr(UpperStr(name)); }

bool FreqContext::PathSearched(std::string_view directory) {
  return SearchedPaths.FindStr(RequestDirKey(directory));
}

bool FreqContext::CountLeft() const { return WithinLimit(FilesSent, CountLimit); }
bool FreqContext::SizeLeft() const { return WithinLimit(static_cast<double>(BytesSent / 1024), SizeLimit); }

std::string FreqContext::ResponsePrefix(bool deleteAfter) const {
  return ResponseListLine(Setup.FileRequests.ResponseListStyle, "", deleteAfter);
}

std::string FreqContext::ResponsePath(std::string_view directory) const {
  std::string dir(directory);
  if (Setup.FileRequests.ResponseListStyle == 3)
    for (char& c : dir)
      if (c == '\\') c = '/';
  return dir;
}

void FreqContext::WriteResponseLine(std::string_view directory, std::string_view name, bool deleteAfter) {
  const std::string line = ResponsePrefix(deleteAfter) + ResponsePath(directory) + std::string(name);
  CheckResult(ResponseList.WriteLn(line), "Write " + ResponseList.name);
}

void FreqContext::AppendWorkListRecord(const ToBeRepRec& rec) {
  CheckResult(WorkList.WriteAt(static_cast<std::uint64_t>(WorkListRecords) * sizeof rec, &rec, sizeof rec),
              "Write " + WorkListName);
  ++WorkListRecords;
}

bool FreqContext::ReadWorkListRecord(std::uint32_t n, ToBeRepRec& rec) {
  if (n == 0 || n > WorkListRecords) return false;
  return WorkList.ReadAt(static_cast<std::uint64_t>(n - 1) * sizeof rec, &rec, sizeof rec) == p::kDosOk;
}

// ---- The send step ----

bool WithinSizeAndTime(FreqContext& ctx, FreqEntryRec& entry, const FreqMatch& match) {
  if (!WithinLimit(static_cast<double>((ctx.BytesSent + match.Size) / 1024), ctx.SizeLimit)) {
    Log('#', "  Size limit: " + match.Dir + match.Name);
    entry.SizeExceeded = true;
    return false;
  }
  if (!WithinLimit(DownloadMinutes(ctx.Info, match.Size) + ctx.MinutesSent, ctx.TimeLimit)) {
    Log('#', "  Time limit: " + match.Dir + match.Name);
    entry.TimeExceeded = true;
    return false;
  }
  return true;
}

void SendRequestedMatch(FreqContext& ctx, FreqEntryRec& entry, const FreqMatch& match, const FreqSendOptions& how) {
  // The mailer sends what the name leads to: only a plain file under its own
  // name goes.
  p::FileInfo info;
  if (p::LinkStatPath(match.Dir + match.Name, info) == p::kDosOk && !info.isRegular) {
    Log('!', "  Not sending " + match.Dir + match.Name + ": not a plain file");
    return;
  }
  entry.Found = true;
  // An alias is answered once its files go: no other search looks for it.
  if (how.Alias) entry.Name.clear();
  if (ctx.AlreadySent(match.Name)) return;
  if (!how.Alias && !HasMaskChars(entry.Name)) entry.Complete = true;

  const double minutes = DownloadMinutes(ctx.Info, match.Size);
  ++ctx.FilesSent;
  ctx.BytesSent += match.Size;
  ctx.MinutesSent += minutes;

  ToBeRepRec rec;
  ZeroRecord(rec);
  rec.FileName.assign(match.Name);
  rec.Size.set(match.Size);
  rec.FileDate.set(match.Date);
  rec.From = Setup.Akas[0];
  rec.Origin = Setup.Akas[0];
  if (how.Area) {
    rec.Group = how.Area->Group;
    rec.Area.assign(how.Area->Tag.view());
    rec.AreaDesc.assign(how.Area->Comment.view());
    rec.UnitCost.set(how.Area->FileCost.get());
    rec.UnitSize = how.Area->CostUnit;
  }
  rec.DownTime.set(minutes);
  StringRecord desc;
  DescribeMatch(match, how.DescFromDatabase, desc);
  std::memcpy(rec.Description, desc.data, sizeof rec.Description);
  ctx.AppendWorkListRecord(rec);
  ++RunCounters.RequestFilesSent;
  ctx.WriteResponseLine(match.Dir, match.Name, false);
  Log('#', "  Send: " + match.Dir + match.Name);
  if (how.Area && ctx.KnownSystem && CurNode && CurNode->TicWithFreq && Hooks.SendRequestedFile)
    Hooks.SendRequestedFile(ctx, rec, *how.Area);
}

// ---- The request ----

bool ProcessFileRequest(std::span<FreqEntryRec> entries, std::uint8_t akaIndex, const std::string& reportTemplate,
                        FreqInfoRec info) {
  FreqContext ctx;
  ctx.Info = std::move(info);
  for (FreqEntryRec& e : entries) {
    if (ctx.Entries.size() == kMaxFreqEntries) break;
    ctx.Entries.push_back(&e);
  }
  ctx.AkaIndex = akaIndex;
  ctx.ReportTemplate = reportTemplate;
  ctx.KnownSystem = NodeFound;
  ctx.StartRequestClock();

  // A work list of its own for every request: mailer sessions run side by side.
  ctx.WorkListResult = p::CreateUniqueFile(SetupDir, "RP", ".$$$", ctx.WorkList, ctx.WorkListName, 0600);
  ctx.ResponseList.Assign(ctx.Info.ResponseList);
  ctx.ResponseResult = RewriteTextRetry(ctx.ResponseList);
  {
    WorkListEraser eraser(ctx);
    if (ctx.WorkListResult == p::kDosOk && ctx.ResponseResult == p::kDosOk) AnswerRequest(ctx);
  }
  if (ctx.WorkListResult != p::kDosOk)
    Log('?', "Unable to create temporary file list, IO error " + std::to_string(ctx.WorkListResult));
  if (ctx.ResponseResult != p::kDosOk)
    Log('?', "Unable to create response file: " + ctx.Info.ResponseList + ", IO error " +
                 std::to_string(ctx.ResponseResult));
  else
    CheckResult(ctx.ResponseList.Close(), "Close " + ctx.ResponseList.name);
  return ctx.ResponseResult == p::kDosOk;
}

bool AddToTodayMd(std::int64_t bytes) {
  std::string dir = p::GetEnv("MD");
  if (dir.empty()) return false;
  const std::string name = ResolveFileName(RequestDir(dir) + "TODAY.MD");
  p::File file;
  if (file.OpenRegular(name, p::OpenMode{p::Access::ReadWrite, p::Share::DenyNone}) != p::kDosOk) return false;
  std::uint8_t rec[kTodayMdRecord];
  std::size_t got = 0;
  if (file.ReadAt(0, rec, sizeof rec, &got) != p::kDosOk || got < sizeof rec) return false;
  std::uint32_t count = 0;
  for (int i = 3; i >= 0; --i) count = (count << 8) | rec[kTodayMdCountAt + i];
  count += static_cast<std::uint32_t>(bytes);
  for (int i = 0; i < 4; ++i) rec[kTodayMdCountAt + i] = static_cast<std::uint8_t>(count >> (8 * i));
  CheckResult(file.WriteAt(0, rec, sizeof rec), "Write " + name);
  CheckResult(file.Close(), "Close " + name);
  return true;
}

}  // namespace veldra
