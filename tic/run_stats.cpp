/*
 * Counts what a run did and turns the counts into log lines, semaphore files and the exit code.
 * Other modules add to RunCounters during the run; LogRunStatistics and TouchSemaphores read them
 * at its end, and HaltWithErrorlevel reads them again in the exit procedure. That procedure,
 * installed once at start-up, also reports run-time errors, closes the logs, erases the busy flag
 * and passes normal endings on to the procedure installed before it. TerminateOrEraseFile stands
 * apart as a helper that finishes a file or removes an empty one.
 */
#include "tic/run_stats.h"

#include <array>
#include <utility>

#include "foundation/crc32.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/busy_flag.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tic/processor_setup.h"

namespace veldra {

RunCounterRec RunCounters;

namespace {

// The procedure that was in place before ours; it may be empty, in which case the chain ends here.
ExitProc g_previousExitProc;
bool g_exitProcInstalled = false;

using Counter = std::uint32_t RunCounterRec::*;
// The counters that make a run "Active" in the closing log line. NetmailWritten, FileFindReplies
// and the two costs are not among them, though they have effects elsewhere, so a new counter must
// be added here by hand to count as activity.
constexpr std::array<Counter, 24> kActivity = {
    &RunCounterRec::FileFindRequests, &RunCounterRec::NewFileReports,   &RunCounterRec::NoticesSent,
    &RunCounterRec::FilesImported,    &RunCounterRec::FilesHatched,     &RunCounterRec::DuplicateTics,
    &RunCounterRec::MagicActions,     &RunCounterRec::FilesExported,    &RunCounterRec::BadTics,
    &RunCounterRec::RobotRequests,    &RunCounterRec::UnknownAreas,     &RunCounterRec::AutoAdded,
    &RunCounterRec::NewFilesFound,    &RunCounterRec::RequestFilesSent, &RunCounterRec::ServiceRequests,
    &RunCounterRec::InternetReroutes, &RunCounterRec::MailsSent,        &RunCounterRec::MailsReceived,
    &RunCounterRec::AcksReceived,     &RunCounterRec::ErrorReportsReceived, &RunCounterRec::DamagedParts,
    &RunCounterRec::MessagesResent,   &RunCounterRec::MailFileRequests, &RunCounterRec::DuplicateMails,
};

// " Import   [2  ]": the label in nine columns, the value in three.
std::string Field(const std::string& label, const std::string& value) {
  return " " + PadRight(label, 9, ' ') + "[" + PadRight(value, 3, ' ') + "]";
}

std::string Count(std::uint32_t n) { return std::to_string(n); }

int SecondsOfDay(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

// A counter marked "activity" is not 0.
bool RunWasActive() {
  for (Counter c : kActivity)
    if (RunCounters.*c != 0) return true;
  return false;
}

}  // namespace

// Logs up to two "File :" lines, each only when one of its own values is not 0, and then the
// closing line with the run time in any case. It needs RunStart, which StartRunClock sets.
void LogRunStatistics() {
  const platform::LocalTime now = platform::NowLocal();
  int seconds = SecondsOfDay(now.hour, now.minute, now.second) -
                SecondsOfDay(RunStart.hour, RunStart.minute, RunStart.second);
  // Only the time of day is kept, so a run across midnight comes out negative. From 23:59:30
  // (86370) to 00:01:10 (70) gives -86300, and adding 86400 makes 100 seconds, shown as 01:40. A
  // run of a whole day or more loses its full days.
  if (seconds < 0) seconds += 24 * 3600;
  // Minutes and seconds, with no hours split off: 3700 seconds are 61 minutes and 40 seconds.
  const std::string runTime = ZeroPad2(static_cast<std::uint16_t>(seconds / 60)) + ":" +
                              ZeroPad2(static_cast<std::uint16_t>(seconds % 60));
  WriteConsole("\n");
  const RunCounterRec& c = RunCounters;
  if (c.FilesImported || c.FilesExported || c.FilesHatched || c.InCost != 0)
    LogLine(0, LogSet::Main, '#',
            "File :" + Field("Import", Count(c.FilesImported)) + Field("Export", Count(c.FilesExported)) +
                Field("Hatched", Count(c.FilesHatched)) + Field("In cost", RealToStr(c.InCost)));
  if (c.AutoAdded || c.MagicActions || c.NewFilesFound || c.OutCost != 0)
    LogLine(0, LogSet::Main, '#',
            "File :" + Field("Autoadd", Count(c.AutoAdded)) + Field("Magic", Count(c.MagicActions)) +
                Field("New files", Count(c.NewFilesFound)) + Field("Out cost", RealToStr(c.OutCost)));
  LogLine(0, LogSet::Main, '%', (RunWasActive() ? "Active (" : "Nothing to do (") + runTime + ")");
}

namespace {

// Creates the file, or empties it when it exists; %NAME% in it is expanded
// first. A name that cannot be created is passed over without a message.
void TouchSemaphoreFile(const std::string& name) {
  std::string path = name;
  ExpandEnvMacro(path, '%');
  // Tested after the expansion, so a name consisting only of a macro that expands to nothing
  // creates no file.
  if (path.empty()) return;
  platform::File f;
  if (f.Create(path, true) == platform::kDosOk) (void)f.Close();
}

}  // namespace

// The netmail semaphore depends on netmail written, the echomail one on FileFind replies or
// new-file reports; a run can touch both, one or neither. It has to come after the commands, when
// the counters are final.
void TouchSemaphores() {
  if (RunCounters.NetmailWritten != 0) TouchSemaphoreFile(Setup.NetmailSemaphore.str());
  if (RunCounters.FileFindReplies != 0 || RunCounters.NewFileReports != 0)
    TouchSemaphoreFile(Setup.EchomailSemaphore.str());
}

// Appends two zero bytes to a file with content and erases an empty one. A name that is empty,
// absent, not a regular file or cannot be opened is passed over silently; once the file is open, a
// failed size query, write or close raises RunTimeError. Each call on a file with content adds
// another two bytes, so it should be called once per finished file.
void TerminateOrEraseFile(const std::string& name) {
  if (name.empty()) return;
  platform::FileInfo info;
  if (platform::StatPath(name, info) != platform::kDosOk || !info.isRegular) return;
  platform::File f;
  if (f.OpenAppend(name, false) != platform::kDosOk) return;
  std::uint64_t size = 0;
  int r = f.Size(size);
  if (r == platform::kDosOk && size == 0) {
    (void)f.Close();
    (void)EraseFile(name);
    return;
  }
  static const char kTerminator[2] = {0, 0};
  if (r == platform::kDosOk) r = f.Write(kTerminator, sizeof kTerminator);
  const int closed = f.Close();
  // The close result counts only when nothing failed before it, so the error reported is the first
  // one. A failed close is an error too, since written data may be lost there.
  if (r == platform::kDosOk) r = closed;
  if (r != platform::kDosOk) throw RunTimeError(r, "Cannot terminate " + name, "TerminateOrEraseFile");
}

// Expects a number already translated by RunErrorNumber. Numbers without a text show their last
// three digits: 7 gives "#7", and 1234 gives "#234".
std::string RunErrorText(std::uint16_t n) {
  switch (n) {
    case 1: return "Invalid DOS functioncode";
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 8: return "Not enough memory";
    case 10: return "Invalid environment";
    case 11: return "Invalid format";
    case 12: return "Invalid file access code";
    case 15: return "Invalid drive number";
    case 16: return "Cannot remove current directory";
    case 17: return "Cannot rename across drives";
    case 18: return "No more files";
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid numeric format";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown media type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Hardware failure";
    case 200: return "Division by zero";
    case 201: return "Range check error";
    case 202: return "Stack overflow error";
    case 203: return "Heap overflow error";
    case 204: return "Invalid pointer operation";
    case 205: return "Floating point overflow";
    case 206: return "Floating point underflow";
    case 207: return "Invalid floating point operation";
    case 208: return "Overlay manager not installed";
    case 209: return "Overlay file read error";
    case 210: return "Object not initialized";
    case 211: return "Call to abstract method";
    case 212: return "Stream registration error";
    case 213: return "Collection index out of range";
    case 214: return "Collection overflow error";
    default: return "Unknown runtime error #" + std::to_string(n % 1000);
  }
}

// Translates platform result codes into the numbering of RunErrorText. A full disk becomes 101 and
// a write-protected one 150; sharing and locking violations both become 5, "File access denied".
// Other codes pass unchanged, except that negative ones become 0.
std::uint16_t RunErrorNumber(int resultCode) {
  switch (resultCode) {
    case platform::kDosDiskFull: return 101;
    case platform::kDosWriteProtect: return 150;
    case platform::kDosShareViolation:
    case platform::kDosLockViolation: return 5;
    default: return static_cast<std::uint16_t>(resultCode < 0 ? 0 : resultCode);
  }
}

namespace {

// Closes the main and AreaMgr logs, each when open.
void CloseLogFiles() { CloseLogsOnExit(); }

}  // namespace

// Picks the exit code by precedence, so only the first matching condition shows. Netmail together
// with replies or reports gives 10, netmail alone 11, replies or reports alone 9. Imported files
// (8) and hatched files (7) show only when none of these happened: a run that imports 3 files and
// writes 1 netmail ends with 11.
int HaltWithErrorlevel(int endingCode) {
  // A run that met a fatal problem says so whatever it did before: the
  // counters would report success.
  if (endingCode != 0) return endingCode;
  const RunCounterRec& c = RunCounters;
  const bool posted = c.FileFindReplies != 0 || c.NewFileReports != 0;
  if (c.NetmailWritten != 0) return posted ? 10 : 11;
  if (posted) return 9;
  if (c.FilesImported != 0) return 8;
  if (c.FilesHatched != 0) return 7;
  return 0;
}

namespace {

// The exit procedure of the processor (see run_stats.h).
int ProcessorExitProc(const ProgramEnding& ending) {
  // The error lines must be written before the logs are closed below.
  if (ending.runTimeError) {
    // The ANSI sequence resets the attributes and selects white on black, so the error text does
    // not inherit colours left by earlier output.
    WriteConsoleControl("\x1b[0;37;40m");
    WriteConsole("\n");
    const std::string text =
        ending.errorCode != 0 ? RunErrorText(RunErrorNumber(ending.errorCode)) : ending.errorText;
    LogExitLine(text + ", program aborted.");
    // The step's own name, as a stable code: the same failure gives the same
    // address in every run.
    const std::uint32_t address = StrCrc32(ending.errorStep);
    LogExitLine("Error address : " + HexWord(static_cast<std::uint16_t>(address >> 16)) + ":" +
                HexWord(static_cast<std::uint16_t>(address & 0xFFFF)));
  }
  CloseLogFiles();
  EraseBusyFlag(BusyFlagName);
  // A run-time error ends with 254 here, without consulting the counters or the previous exit
  // procedure.
  if (ending.runTimeError) return 254;
  const int code = HaltWithErrorlevel(ending.code);
  if (!g_previousExitProc) return code;
  // The previous procedure receives a copy of the ending that carries the code worked out here,
  // and its return value becomes the final one.
  ProgramEnding next = ending;
  next.code = code;
  return g_previousExitProc(next);
}

}  // namespace

void InstallProcessorExitProc() {
  // Cleared on every call, even when the procedure is already installed, so that the exit
  // procedure does not act on a flag name left from earlier.
  BusyFlagName.clear();
  if (g_exitProcInstalled) return;  // it must not become its own predecessor
  g_previousExitProc = SetExitProc(ProcessorExitProc);
  g_exitProcInstalled = true;
}

void ResetRunStatsForTests() {
  RunCounters = RunCounterRec{};
  // Puts the earlier procedure back before the installed mark is cleared; a later install then
  // chains to it again.
  if (g_exitProcInstalled) SetExitProc(std::move(g_previousExitProc));
  g_previousExitProc = nullptr;
  g_exitProcInstalled = false;
}

}  // namespace veldra
