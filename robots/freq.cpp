/*
 * Keeps the running state of one file request and carries out the send step that the searches
 * share. A search checks a candidate with the name, path and limit tests. It then passes the match
 * to SendRequestedMatch, which updates the totals, appends a work-list record and writes a
 * response-list line. Limits and the request clock must be set before they are consulted, because
 * the tests read the context's fields as they stand. The hook set is shared by the whole process,
 * while the counters, lists and open files belong to one FreqContext.
 */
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
#include "tic/mailer_mode.h"
#include "tic/run_stats.h"

namespace veldra {

namespace p = platform;

namespace {

FreqHooks Hooks;

constexpr std::size_t kTodayMdRecord = 18;
constexpr std::size_t kTodayMdCountAt = 14;

void Log(char mark, const std::string& text) { LogLine(0, LogSet::Main, mark, text); }

void DescribeMatch(const FreqMatch& match, bool fromDatabase, StringRecord& desc) {
  // Lists written on DOS-like systems hold upper-case names.
  if (!GetFileDescription(desc, match.Dir, match.Name, false, fromDatabase)) {
    const std::string upper = UpperStr(match.Name);
    if (upper != match.Name) GetFileDescription(desc, match.Dir, upper, false, fromDatabase);
  }
}

}  // namespace

// Replaces the whole set, so a caller that adds one hook must start from a copy of the current
// ones.
void SetFreqHooks(FreqHooks hooks) { Hooks = std::move(hooks); }
const FreqHooks& CurrentFreqHooks() { return Hooks; }
void ResetFreqForTests() { Hooks = FreqHooks{}; }

namespace {

// True when limit is 0 or value is below it.
bool WithinLimit(double value, double limit) { return limit == 0 || value < limit; }

}  // namespace

// Takes a ninth of the bit rate as bytes per second: 1,920,000 bytes at 28,800 baud are 3,200 per
// second, 600 seconds, 10 minutes. An unknown speed gives 0, so such files add nothing towards the
// time limit.
double DownloadMinutes(const FreqInfoRec& info, std::int64_t size) {
  if (info.Baud <= 0) return 0;
  return static_cast<double>(size) / (info.Baud / 9.0) / 60.0;
}

// The mask characters are replaced in a copy so that the bare-name test judges only the rest:
// "*.ZIP" is tested as "_.ZIP".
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

// "files" and "FILES/" both give "FILES/", so a directory written in either way counts as the same
// one.
std::string RequestDirKey(std::string_view dir) { return UpperStr(RequestDir(dir)); }

namespace {

bool HasMaskChars(std::string_view name) {
  // Asked for every entry on every index line: a plain loop, not a search
  // of a character set.
  for (char c : name)
    if (c == '*' || c == '?') return true;
  return false;
}

}  // namespace

bool RequestNameMatches(const std::string& mask, const std::string& name) {
  // Most requests name files: a plain name is one comparison.
  if (!HasMaskChars(mask)) return mask.size() == name.size() && SameTextNoCase(mask, name);
  return p::DosMaskMatch(mask, name);
}

// ---- FreqContext ----

void FreqContext::SetRequestLimits() {
  const FreqOptions& o = Setup.FileRequests;
  // E-mail is tested first, so Listed and Protected don't matter for it.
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
    // A system that gave a password but isn't listed also ends here.
    CountLimit = o.MaxFiles1.get();
    SizeLimit = o.MaxKB1.get();
    TimeLimit = o.MaxMinutes1;
  }
}

// Must run before the first RequestTimeLeft; with LastMinute still 0, the current minute of the
// hour would count as time already spent.
void FreqContext::StartRequestClock() {
  StartMinute = LastMinute = static_cast<std::uint16_t>(p::NowLocal().minute);
  ElapsedMinutes = 0;
}

bool FreqContext::RequestTimeLeft() {
  if (Info.ViaEmail) return true;
  const auto m = static_cast<std::uint16_t>(p::NowLocal().minute);
  // Only the minute of the hour is read, so a smaller value means the hour has turned: from 58 to
  // 3 adds 3 + 60 - 58 = 5. Calls must therefore come less than an hour apart.
  if (m < LastMinute) ElapsedMinutes = static_cast<std::uint16_t>(ElapsedMinutes + m + 60 - LastMinute);
  else if (m > LastMinute) ElapsedMinutes = static_cast<std::uint16_t>(ElapsedMinutes + m - LastMinute);
  LastMinute = m;
  return ElapsedMinutes < kRequestMinutes;
}

bool FreqContext::OpenForSearching(const FreqEntryRec& e) {
  return !e.Name.empty() && !e.PasswordError && !e.Complete && !e.Refused;
}

bool FreqContext::AnyRequestOpen() const {
  // Found is tested besides OpenForSearching because a plain name whose file had already been sent
  // is Found without being Complete.
  for (const FreqEntryRec* e : Entries)
    if (OpenForSearching(*e) && (!e->Found || HasMaskChars(e->Name))) return true;
  return false;
}

bool FreqContext::AlreadySent(std::string_view name) { return SentNames.FindStr(UpperStr(name)); }

bool FreqContext::PathSearched(std::string_view directory) {
  return SearchedPaths.FindStr(RequestDirKey(directory));
}

bool FreqContext::CountLeft() const { return WithinLimit(FilesSent, CountLimit); }
// Looks only at what has gone already, in whole kilobytes; WithinSizeAndTime adds the candidate's
// size.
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
  // The count is raised only after a successful write, so it covers complete records. The third
  // record goes to offset 2 * 2749 = 5498, where ReadWorkListRecord looks for n = 3.
  CheckResult(WorkList.WriteAt(static_cast<std::uint64_t>(WorkListRecords) * sizeof rec, &rec, sizeof rec),
              "Write " + WorkListName);
  ++WorkListRecords;
}

bool FreqContext::ReadWorkListRecord(std::uint32_t n, ToBeRepRec& rec) {
  // Zero must be turned away before n - 1, which would wrap round in unsigned arithmetic.
  if (n == 0 || n > WorkListRecords) return false;
  return WorkList.ReadAt(static_cast<std::uint64_t>(n - 1) * sizeof rec, &rec, sizeof rec) == p::kDosOk;
}

// ---- The send step ----

bool WithinSizeAndTime(FreqContext& ctx, FreqEntryRec& entry, const FreqMatch& match) {
  // The total must stay below the limit, not reach it: with a limit of 100, 102,399 bytes give 99
  // and pass, while 102,400 give 100 and are refused.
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

// Doesn't test the limits itself, so the caller must do that first.
void SendRequestedMatch(FreqContext& ctx, FreqEntryRec& entry, const FreqMatch& match, const FreqSendOptions& how) {
  // The mailer sends what the name leads to: only a plain file under its own
  // name goes.
  p::FileInfo info;
  if (p::LinkStatPath(match.Dir + match.Name, info) == p::kDosOk && !info.isRegular) {
    Log('!', "  Not sending " + match.Dir + match.Name + ": not a plain file");
    return;
  }
  // Set before the duplicate test, so an entry whose file went out for another entry isn't
  // reported as failed.
  entry.Found = true;
  // An alias is answered once its files go: no other search looks for it.
  if (how.Alias) entry.Name.clear();
  // This call also records the name, so it has to follow the plain-file test: a rejected link must
  // not block a real file of the same name elsewhere. Directories play no part, so one name goes
  // once per request.
  if (ctx.AlreadySent(match.Name)) return;
  // A mask stays open for further matches. The alias test is needed because the emptied name would
  // otherwise pass for a plain one.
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
  // Copies the full width of the record's field, so desc.data must be at least that large.
  std::memcpy(rec.Description, desc.data, sizeof rec.Description);
  ctx.AppendWorkListRecord(rec);
  ++RunCounters.RequestFilesSent;
  ctx.WriteResponseLine(match.Dir, match.Name, false);
  Log('#', "  Send: " + match.Dir + match.Name);
  // The hook runs last, when the record and response line are already written.
  if (how.Area && ctx.KnownSystem && CurNode && CurNode->TicWithFreq && Hooks.SendRequestedFile)
    Hooks.SendRequestedFile(ctx, rec, *how.Area);
}

bool AddToTodayMd(std::int64_t bytes) {
  std::string dir = p::GetEnv("MD");
  // RequestDir leaves an empty name empty, so without this test the file would be looked for in
  // the current directory.
  if (dir.empty()) return false;
  const std::string name = ResolveFileName(RequestDir(dir) + "TODAY.MD");
  p::File file;
  if (file.OpenRegular(name, p::OpenMode{p::Access::ReadWrite, p::Share::DenyNone}) != p::kDosOk) return false;
  std::uint8_t rec[kTodayMdRecord];
  std::size_t got = 0;
  if (file.ReadAt(0, rec, sizeof rec, &got) != p::kDosOk || got < sizeof rec) return false;
  std::uint32_t count = 0;
  // The count is stored lowest byte first, so reading starts at the highest: bytes 00 10 00 00
  // give 4096. The addition wraps at 32 bits.
  for (int i = 3; i >= 0; --i) count = (count << 8) | rec[kTodayMdCountAt + i];
  count += static_cast<std::uint32_t>(bytes);
  for (int i = 0; i < 4; ++i) rec[kTodayMdCountAt + i] = static_cast<std::uint8_t>(count >> (8 * i));
  // The other 14 bytes go back as they were read. A failed write or close goes through CheckResult
  // instead of returning false.
  CheckResult(file.WriteAt(0, rec, sizeof rec), "Write " + name);
  CheckResult(file.Close(), "Close " + name);
  return true;
}

}  // namespace veldra
