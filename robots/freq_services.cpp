/*
 * Handles the parts of a request that plain searching does not: it runs configured service
 * programs, answers "%" commands, adds extra files to what was sent and writes a TIC for a
 * requested file. Results go back through the context, as response-list lines, work-list records
 * and flags on the entries. An entry served as a service or command has its name cleared and Found
 * set, so that later steps do not take it for a file name. Services and commands therefore have to
 * run before the searches, while the extra files need the work list those searches filled.
 */
#include "robots/freq_services.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "foundation/dates.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/textbuf.h"
#include "foundation/vdtypes.h"
#include "foundation/wildcard.h"
#include "msgbase/msg_kludges.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/freq_report.h"
#include "tic/command_line.h"
#include "tic/ext_programs.h"
#include "tic/run_stats.h"

namespace veldra {

namespace p = platform;

namespace {

// Empty until installed; ProcessRequestCommand then logs a command and leaves its entry as it was.
RequestNoticeSender NoticeSender;
// When empty, CreateRequestTic lets the platform pick a unique name.
RequestTicNamer TicNamer;

constexpr std::size_t kServiceArgumentMax = 40;

void Log(char mark, const std::string& text) { LogLine(0, LogSet::Main, mark, text); }

// The ranges are written out, so the locale has no say and bytes above 127 fail, as do blanks,
// slashes and quotes.
bool ServiceChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The normal files of a directory by name, with what tells a changed file.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t time = 0;
};
std::map<std::string, FileState> SnapshotDir(const std::string& dir) {
  std::map<std::string, FileState> files;
  p::DirSearch search;
  p::DirEntry e;
  for (int r = search.First(dir + "*", p::faArchive, e); r == p::kDosOk; r = search.Next(e))
    if (IsBareFileName(e.name)) files[e.name] = FileState{e.size, e.time};
  search.Close();
  return files;
}

std::int32_t SizeField(std::uint64_t size) {
  return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(size);
}

// The macro name that stands for the n-th "@" of a command line: no
// configured text holds its control characters.
std::string NameMacro(std::size_t n) { return "\x01" + std::to_string(n) + "\x01"; }

// The command line with each "@" that a later entry fills made a macro of
// its own; the names it takes go into macros, the entries they came from
// into used.
std::string TakeServiceNames(FreqContext& ctx, std::size_t serviceEntry, std::string command,
                             std::vector<TemplateMacro>& macros, std::vector<FreqEntryRec*>& used) {
  // For the command "run @ @" with the service at entry 0, entries 1 and 2 fill the two places in
  // order; with entry 1 alone the second "@" stays as it is. Entries are taken by position,
  // whatever their state.
  std::size_t next = serviceEntry + 1;
  for (std::size_t at = command.find('@'); at != std::string::npos && next < ctx.Entries.size();
       at = command.find('@', at)) {
    FreqEntryRec* e = ctx.Entries[next++];
    const std::string macro = NameMacro(macros.size());
    macros.push_back({macro, {e->Name}});
    used.push_back(e);
    command.replace(at, 1, macro);
    at += macro.size();
  }
  return command;
}

// Sends what the service left in its output directory: files that appeared
// or changed during the run.
void SendServiceOutput(FreqContext& ctx, const std::string& dir, const std::map<std::string, FileState>& before) {
  for (const auto& [name, state] : SnapshotDir(dir)) {
    const auto old = before.find(name);
    if (old != before.end() && old->second.size == state.size && old->second.time == state.time) continue;
    if (ctx.AlreadySent(name)) {
      Log('!', "  Warn: " + dir + name + " already sent");
      continue;
    }
    ToBeRepRec rec;
    ZeroRecord(rec);
    rec.FileName.assign(name);
    rec.Size.set(SizeField(state.size));
    rec.FileDate.set(static_cast<std::int32_t>(state.time));
    rec.From = Setup.Akas[0];
    rec.Origin = Setup.Akas[0];
    rec.DownTime.set(DownloadMinutes(ctx.Info, SizeField(state.size)));
    std::strcpy(rec.Description, "Service request");
    ctx.AppendWorkListRecord(rec);
    ++RunCounters.RequestFilesSent;
    ctx.WriteResponseLine(dir, name, true);
    Log('#', "  Send: " + dir + name);
  }
}

void RunService(FreqContext& ctx, const MagicFileMgrRec& service, std::size_t serviceEntry) {
  std::vector<TemplateMacro> macros;
  std::vector<FreqEntryRec*> used;
  const std::string command = TakeServiceNames(ctx, serviceEntry, std::string(service.Path2.view()), macros, used);
  bool refused = false;
  for (FreqEntryRec* e : used) {
    // One bad argument refuses the whole run. The loop still clears and marks every entry taken,
    // so that no argument is later searched for as a file name or counted as not found.
    refused = refused || !IsServiceArgument(e->Name);
    e->Name.clear();
    e->Found = true;
  }
  if (refused) {
    Log('?', "  Refused service argument");
    return;
  }
  ++RunCounters.ServiceRequests;
  macros.push_back({"%S", {ServiceSysopArgument(ctx.Info.Sysop)}});
  macros.push_back({"%A", {NetAddressToStr(ctx.Info.Address)}});
  CommandWords words;
  const TemplateProblem problem = ExpandCommandTemplate(command, macros, words);
  const std::string outputDir = RequestDir(service.Path.view());
  // Has to be taken before the program runs, as SendServiceOutput sends only what differs from it.
  // Without an output directory nothing is listed or sent.
  const auto before = outputDir.empty() ? std::map<std::string, FileState>{} : SnapshotDir(outputDir);
  if (problem != TemplateProblem::None) {
    LogTemplateProblem(std::string(service.AreaTag.view()), problem);
  } else if (!words.args.empty()) {
    std::string program = words.args.front();
    words.args.erase(words.args.begin());
    // A bare program name is looked for along PATH only, never in the
    // current directory.
    if (program.find('/') == std::string::npos) program = FindInPath(program);
    if (!program.empty()) RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, true);
  }
  if (!outputDir.empty()) SendServiceOutput(ctx, outputDir, before);
}

// Creates the TIC of a requested file under a new name; its result code.
int CreateRequestTic(const std::string& dir, std::string& path) {
  // Never a TIC in whatever the current directory is.
  if (dir.empty()) return p::kDosPathNotFound;
  p::File file;
  int r;
  if (TicNamer) {
    path = dir + TicNamer(dir);
    r = file.CreateNew(path, 0600);
  } else {
    r = p::CreateUniqueFile(dir, "RQ", ".TIC", file, path, 0600);
    // The path is filled in on failure as well, because the caller logs it.
    if (r != p::kDosOk) path = dir + "RQ.TIC";
  }
  // The empty file keeps the name reserved; the caller opens it again by path to write the text.
  if (r == p::kDosOk) r = file.Close();
  return r;
}

}  // namespace

void SetRequestNoticeSender(RequestNoticeSender sender) { NoticeSender = std::move(sender); }
void SetRequestTicNamer(RequestTicNamer namer) { TicNamer = std::move(namer); }

void ResetFreqServicesForTests() {
  NoticeSender = nullptr;
  TicNamer = nullptr;
}

namespace {

// The command an upper-cased requested name stands for; None for any other.
RequestCommand RequestCommandOf(std::string_view name) {
  if (name == "%LIST") return RequestCommand::List;
  if (name == "%QUERY") return RequestCommand::Query;
  if (name == "%STATUS") return RequestCommand::Status;
  if (name == "%UNLINKED") return RequestCommand::Unlinked;
  if (name == "%HELP") return RequestCommand::Help;
  return RequestCommand::None;
}

}  // namespace

// Refuses a leading "-" because a program could read it as an option. "NEWS-01.TXT" passes; "-x",
// "a b", an empty name and one of 41 characters do not.
bool IsServiceArgument(std::string_view name) {
  if (name.empty() || name.size() > kServiceArgumentMax || name.front() == '-') return false;
  for (char c : name)
    if (!ServiceChar(c)) return false;
  return true;
}

// Repairs where IsServiceArgument refuses: "Sys Op (1)" becomes "Sys_Op_1". Leading dashes go, so
// the name cannot look like an option, and the result may be empty.
std::string ServiceSysopArgument(std::string_view sysop) {
  std::string out;
  for (char c : sysop) {
    if (c == ' ') c = '_';
    if (ServiceChar(c)) out += c;
  }
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  return out.substr(0, kServiceArgumentMax);
}

void ProcessServiceRequest(FreqContext& ctx) {
  LoadMagicList();
  for (int n = 1; n <= MagicCount; ++n) {
    if (MagicList[static_cast<std::size_t>(n - 1)].Kind != mtService) continue;
    ReadMagicRecord(n);
    // A copy, because CurMagic is shared and may move on while the service runs.
    const MagicFileMgrRec service = *CurMagic;
    const std::string serviceName = UpperStr(service.AreaTag.view());
    if (serviceName.empty()) continue;
    for (std::size_t j = 0; j < ctx.Entries.size() && ctx.RequestTimeLeft(); ++j) {
      FreqEntryRec& e = *ctx.Entries[j];
      // The name is compared without regard to case, the password exactly. An empty service
      // password accepts only an entry that gives none, unlike PasswordRefuses in the searches. A
      // mismatch leaves the entry untouched for later steps.
      if (e.Name.empty() || UpperStr(e.Name) != serviceName || e.Password != service.Name.view()) continue;
      // Once cleared, the entry matches no later service. The arguments that RunService clears are
      // skipped in the same way as j goes on.
      e.Name.clear();
      e.Found = true;
      RunService(ctx, service, j);
    }
  }
  FreeMagicList();
}

void ProcessRequestCommand(FreqContext& ctx) {
  NotifyAddress = MakeNetAddressSpec(static_cast<std::int16_t>(ctx.Info.Address.zone.get()),
                                     static_cast<std::int16_t>(ctx.Info.Address.net.get()),
                                     static_cast<std::int16_t>(ctx.Info.Address.node.get()),
                                     static_cast<std::int16_t>(ctx.Info.Address.point.get()));
  for (FreqEntryRec* e : ctx.Entries) {
    if (!ctx.RequestTimeLeft()) break;
    const RequestCommand command = RequestCommandOf(e->Name);
    if (command == RequestCommand::None) continue;
    if (!NoticeSender) {
      Log('?', "  Request command not available in this build: " + e->Name);
      continue;
    }
    ++RunCounters.ServiceRequests;
    // Into the report packet, which the response list sends and erases.
    NoticeSender(command, ctx.Info.Address, ctx.ReportPacketName);
    e->Name.clear();
    e->Found = true;
    // Found and Answered together keep CountFailures from asking for a report: the notice is the
    // reply.
    e->Answered = true;
  }
}

void SendMagicRequestFiles(FreqContext& ctx) {
  LoadMagicList();
  ByteSet requestType{};
  requestType.add(mtRequest);
  // The argument 0 finds the first record of the type and 1 the next; a result of 0 ends the loop.
  for (std::uint8_t t = FindMagicByType(requestType, 0); t != 0; t = FindMagicByType(requestType, 1)) {
    const MagicFileMgrRec magic = *CurMagic;
    const std::string mask(magic.Name.view());
    bool matched = false;
    ToBeRepRec rec;
    // Work-list records count from 1. The scan stops at the first match, so a magic record acts
    // once: three sent files matching "*.ZIP" still give one report and one set of extra files.
    for (std::uint32_t n = 1; !matched && ctx.ReadWorkListRecord(n, rec); ++n)
      matched = WildcardMatch(mask, rec.FileName.view());
    if (!matched) continue;
    const std::string reportTemplate(magic.AreaTag.view());
    if (!reportTemplate.empty() && CurrentFreqHooks().WriteRequestReport)
      CurrentFreqHooks().WriteRequestReport(ctx, reportTemplate, true, true);
    const std::string extra(magic.Path2.view());
    if (extra.empty()) continue;
    const std::string dir = p::DirPart(extra);
    p::DirSearch search;
    p::DirEntry e;
    for (int r = search.First(extra, p::faArchive, e); r == p::kDosOk; r = search.Next(e)) {
      if (!IsBareFileName(e.name)) continue;
      Log('$', "  [Magic] Sending extra file: " + dir + e.name);
      // No work-list record is added here, so an extra file does not by itself set off a further
      // magic record. The false differs from the true given for report packets and TICs: those are
      // made for this request, while extra files belong to the configuration.
      ctx.WriteResponseLine(dir, e.name, false);
    }
    search.Close();
  }
  FreeMagicList();
}

void SendRequestedFile(FreqContext& ctx, const ToBeRepRec& sent, const FileMGRrec& area) {
  if (!CurNode) return;
  const NodeMGRrec& node = *CurNode;
  const std::string dir = RequestDir(Setup.TicOutPath.view());
  std::string path;
  const int created = CreateRequestTic(dir, path);
  if (created != p::kDosOk) {
    Log('?', "  Terr: Unable to create : '" + path + "', IO error : " + std::to_string(created));
    return;
  }
  TextFile tic;
  tic.Assign(path);
  CheckResult(tic.Append(), "Open " + path);
  auto line = [&tic, &path](const std::string& text) { CheckResult(tic.WriteLn(text), "Write " + path); };

  const bool advanced = node.TicMode == kTicAdvanced;
  const std::string address = NetAddressToStr(RequestAka(ctx));
  StringRecord desc{};
  // Copies the smaller of the two sizes, so neither array is overrun; whatever is not covered
  // stays zero from the initialization.
  std::memcpy(desc.data, sent.Description, std::min(sizeof desc.data, sizeof sent.Description));
  const std::string_view text = desc.view();

  line("Area " + area.Tag.str());
  if (advanced && !area.Comment.empty()) line("Areadesc " + area.Comment.str());
  line("Origin " + address);
  line("From " + address);
  line("File " + sent.FileName.str());
  line("Size " + std::to_string(sent.Size.get()));
  // Only the first line goes into Desc: "Tool", CR, "More" gives "Tool". Without a CR find returns
  // npos and the whole text is taken.
  if (advanced) line("Desc " + std::string(text.substr(0, text.find('\r'))));
  WriteTicDescLines(tic, desc, advanced);
  // Reads the file in the area's directory, so it must still be there when the TIC is written.
  line("Crc " + HexLong(FileCrc32(RequestDir(area.DestDir.view()) + sent.FileName.str())));
  line("Created by " + std::string(ProductName) + ProductSuffix + ", " + VersionText());
  line("Path " + address + " " + MakePathTimeStamp(static_cast<std::int8_t>(Setup.TimeZoneOffset.get())));
  line("Seenby " + address);
  line("Pw " + node.EchoPassword.str());
  CheckResult(tic.Close(), "Close " + path);
  // Listed only after the close, so the response list never names a half-written TIC.
  ctx.WriteResponseLine(p::DirPart(path), p::NamePart(path), true);
  Log('#', "  Send: " + path);
}

}  // namespace veldra
