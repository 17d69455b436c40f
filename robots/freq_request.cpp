/*
 * Carries one file request from the caller's entries to the response list. ProcessFileRequest sets
 * up the context, a work list and the response list, and AnswerRequest then runs the steps in a
 * fixed order on that shared context. The entries are the memory between the steps: services,
 * commands and searches set flags on them, and the counting and reporting at the end read those
 * flags. Steps reached through CurrentFreqHooks are skipped when no hook is installed.
 */
#include "robots/freq_request.h"

#include <string>

#include "datafiles/data_access.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_kludges.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "robots/freq_search.h"
#include "tic/mailer_mode.h"

namespace veldra {

namespace p = platform;

namespace {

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

// Marks the name but keeps it, so CountFailures still reports it as not found. The log shows the
// spelling received, as upper-casing comes later.
void RefuseOutsideNames(FreqContext& ctx) {
  for (FreqEntryRec* e : ctx.Entries) {
    if (e->Name.empty() || IsRequestableName(e->Name)) continue;
    e->Refused = true;
    Log('?', "  Refused: " + e->Name);
  }
}

// InAllowedGroups accepts a group found in any of the sets, so the levels add up: an unlisted
// system gets Groups1, a listed one Groups2 as well, a listed and protected one all three.
// Protected without Listed still gives Groups1 alone.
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

// PathPassword takes the first entry for a directory, so a directory in PasswordList1 keeps that
// password even if PasswordList2 names it again.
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

// Assigns the flag both ways: an entry marked during a search but with Found set loses the mark.
// With a CountLimit of 2 and both files sent for the first entry, a second entry with no flags is
// marked.
void MarkCountExceeded(FreqContext& ctx) {
  if (ctx.CountLimit == 0 || ctx.FilesSent != ctx.CountLimit) return;
  for (FreqEntryRec* e : ctx.Entries) {
    // A refused name is answered as not found, whatever the count.
    e->CountExceeded = !(e->Found || e->PasswordError || e->SizeExceeded || e->Refused);
    if (e->CountExceeded) Log('#', "  Number limit: " + e->Name);
  }
}

// Needs MarkCountExceeded first, or entries cut off by the limit would be logged as not found. One
// found entry, one with a wrong password and one unknown, none Answered, give Failures 2 and a
// needed report.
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
  if (CurrentFreqHooks().WriteRequestReport) {
    CurrentFreqHooks().WriteRequestReport(ctx, ctx.ReportTemplate, true, false);
    // Mode 1 adds the second report each time, mode 2 only when CountFailures has counted
    // something.
    const std::uint8_t cc = Setup.FileRequests.ReportCopyMode;
    if (cc == 1 || (cc == 2 && ctx.Failures > 0)) CurrentFreqHooks().WriteRequestReport(ctx, ctx.ReportTemplate, false, false);
  }
  // MainDoor keeps a count of the bytes sent in "TODAY.MD".
  if (CurrentMailerMode() == MailerModeType::MainDoorMode) AddToTodayMd(ctx.BytesSent);
}

// Steps of a request once both work files exist.
void AnswerRequest(FreqContext& ctx) {
  RefuseOutsideNames(ctx);
  LoadRequestPathPasswords(ctx);
  // Comes before the commands, whose notices go into ReportPacketName.
  if (!ctx.Info.ViaEmail) NameReportPacket(ctx);
  SetAllowedGroups(ctx);
  ctx.SetRequestLimits();
  if (CurrentFreqHooks().ProcessServiceRequest) CurrentFreqHooks().ProcessServiceRequest(ctx);
  // The services have had the names in the requester's spelling; commands and alias names are
  // matched in upper case.
  for (FreqEntryRec* e : ctx.Entries) e->Name = UpperStr(e->Name);
  if (ctx.KnownSystem && CurrentFreqHooks().ProcessRequestCommand) CurrentFreqHooks().ProcessRequestCommand(ctx);
  SearchAliases(ctx);
  // The areas and protected paths are a fallback for an index that cannot be opened: a name
  // missing from a readable index is not looked for there.
  if (ctx.AnyRequestOpen() && ctx.RequestTimeLeft() && !SearchRequestIdx(ctx)) {
    SearchFileAreas(ctx);
    if (ctx.RequestTimeLeft()) SearchProtectedPaths(ctx);
  }
  if (CurrentFreqHooks().SendMagicRequestFiles) CurrentFreqHooks().SendMagicRequestFiles(ctx);
  MarkCountExceeded(ctx);
  CountFailures(ctx);
  WriteReports(ctx);
  ctx.PathPasswords.clear();
}

}  // namespace

// ---- The request ----

bool ProcessFileRequest(std::span<FreqEntryRec> entries, std::uint8_t akaIndex, const std::string& reportTemplate,
                        FreqInfoRec info) {
  FreqContext ctx;
  ctx.Info = std::move(info);
  for (FreqEntryRec& e : entries) {
    // Entries past the cap are left as the caller passed them, with no flag set.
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
    // The inner block ends the eraser's life before the results are logged. The work list goes
    // even if only the response list failed.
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
  // A failed work list alone still gives true: the response list then exists but is empty.
  return ctx.ResponseResult == p::kDosOk;
}

}  // namespace veldra
