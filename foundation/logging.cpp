/*
 * Formats log lines and sends them to the console and to one of two log files. LogLine picks the
 * log, opening the AreaMgr log on first use, and WriteLogLine echoes the text, applies the mask
 * and writes the prefixed line. Console text goes through WriteConsole, which also tracks whether
 * the output stands at column 1, so that an unfinished progress text can be ended. The open flags,
 * the fallback flag and the sinks are module state without locking. Setup has to be filled before
 * the first line, since it supplies the style, the mask and the AreaMgr log name.
 */
#include "foundation/logging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/terminal.h"

namespace veldra {

TextFile MainLog;
bool MainLogOpen = false;
TextFile AreaMgrLog;
bool AreaMgrLogOpen = false;
bool AreaMgrLogStarted = false;
bool LogEcho = true;

namespace {

constexpr const char* kProductName = "VELDRA";
constexpr std::uint8_t kProgramRevision = 7;
constexpr const char* kBuildTag = "-20ec2bd";

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Neither sink is owned: the object must live as long as it is set here, and a null pointer
// switches the sink off.
std::vector<LoggedLine>* g_sink = nullptr;
std::string* g_console = nullptr;
// Tells whether the last console text ended in a line feed; colour sequences leave it as it is.
bool g_consoleAtColumn1 = true;
// The AreaMgr log could not be opened: its lines go to the main log while
// that is open, to the console only otherwise.
bool g_areaMgrFallback = false;

// A negative number counts as 0, because the cast to 16 bits would turn -1 into 65535.
std::string Two(int n) { return ZeroPad2(static_cast<std::uint16_t>(n < 0 ? 0 : n)); }
// The double modulo brings a negative weekday into 0..6 as well: -1 gives 6, Sat.
std::string Day3(const LogClock& t) { return kDayNames[(t.weekday % 7 + 7) % 7]; }
std::string Mon3(const LogClock& t) { return ShortMonthName((t.month >= 1 && t.month <= 12) ? t.month : 1); }
std::string YY(const LogClock& t) { return Two(t.year % 100); }
std::string HhMi(const LogClock& t) { return Two(t.hour) + ":" + Two(t.minute); }
std::string HhMiSs(const LogClock& t) { return HhMi(t) + ":" + Two(t.second); }
std::string MmDdYy(const LogClock& t) { return Two(t.month) + "/" + Two(t.day) + "/" + YY(t); }
std::string DdMonYy(const LogClock& t) { return Two(t.day) + "-" + Mon3(t) + "-" + YY(t); }

LogClock Now() {
  platform::LocalTime lt = platform::NowLocal();
  return LogClock{lt.year, lt.month, lt.day, lt.weekday, lt.hour, lt.minute, lt.second};
}

std::uint8_t Style() { return Setup.LogStyle; }

// The name as OpenLogFile and ReopenLogFile complete it.
std::string FullLogName(const std::string& fileName) {
  std::string name = fileName;
  // Expanded before the split, since the macro may itself supply the directory. SetupDir is joined
  // as it stands, so it must end in its own separator.
  ExpandEnvMacro(name, '%');
  std::string dir, base, ext;
  SplitFilePath(name, dir, base, ext);
  if (dir.empty()) name = SetupDir + name;
  return name;
}

// Turns the line ends of a text into blanks: one call, one line.
std::string OneLine(std::string_view text) {
  std::string s = ShortString(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// Turns a failed write of a log line into an exception. Header lines do not pass through here;
// OpenLogFile ignores their results.
void CheckLogWrite(int result, const TextFile& log) {
  if (result != 0)
    throw RunTimeError(result, "I/O error " + std::to_string(result) + " (write " + log.name + ")", "log write");
}

}  // namespace

void LogLinkRefusals() {
  platform::SetLinkRefusalHandler([](const std::string& path) {
    // Level 0 passes every mask. Naming the main log keeps a refusal met while LogLine opens the
    // AreaMgr log from starting that opening a second time.
    LogLine(0, LogSet::Main, '!', "Msg  Not writing through the symbolic link " + path);
  });
}

void SetLogSinkForTests(std::vector<LoggedLine>* sink) { g_sink = sink; }
void SetConsoleSinkForTests(std::string* sink) { g_console = sink; }

namespace {

// Control characters keep their meaning on a console (line ends, the escape
// of a colour sequence); the characters from 127 up are mapped.
std::string ConsoleText(std::string_view text) {
  // The cast matters where char is signed: code 130 would otherwise read as -126 and pass as
  // ASCII.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 127; });
  if (ascii || !platform::ConsoleIsUtf8()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 127) out += c;
    else out += platform::Cp437ToUtf8(b);
  }
  return out;
}

void WriteConsoleBytes(std::string_view bytes) {
  // A console that has gone away must not stop a run; the logs carry on.
  if (g_console) {
    g_console->append(bytes);
  } else {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // Flushed at once, so that a progress text without a line end shows immediately.
    std::fflush(stdout);
  }
}

}  // namespace

void WriteConsole(std::string_view text) {
  if (text.empty()) return;
  WriteConsoleBytes(ConsoleText(text));
  g_consoleAtColumn1 = text.back() == '\n';
}

void WriteConsoleControl(std::string_view sequence) {
  if (sequence.empty() || !platform::ConsoleIsTerminal() || !platform::GetEnv("NO_COLOR").empty()) return;
  WriteConsoleBytes(sequence);
}

namespace {

bool ConsoleAtColumn1() { return g_consoleAtColumn1; }

}  // namespace

// Styles 1 to 3 leave out the mark and style 6 leaves out the time. At 09:05:03 on 7 March 2025,
// style 1 gives "03/07/25 09:05" and style 0 with mark "!" gives "! 09:05:03", each followed by
// two blanks.
std::string LogPrefix(std::uint8_t style, char mark, const LogClock& t) {
  const std::string m(1, mark);
  switch (style) {
    case 1: return MmDdYy(t) + " " + HhMi(t) + "  ";
    case 2: return "> " + Two(t.day) + "-" + Mon3(t) + " " + HhMiSs(t) + " VELDRA ";
    case 3: return DdMonYy(t) + " " + HhMi(t) + "  ";
    case 4: return m + " " + Two(t.day) + " " + Mon3(t) + " " + HhMiSs(t) + " VELD ";
    case 5: return m + " " + Two(t.day) + " " + Mon3(t) + " " + HhMiSs(t) + " VELDRA ";
    case 6: return "      " + m + " ";
    default: return m + " " + HhMiSs(t) + "  ";
  }
}

// An empty first string becomes a blank line that sets the new run apart in an appended log.
// Styles 1, 3 and 6 do without it; 3 and 6 draw a row of asterisks or dashes instead.
std::vector<std::string> LogHeaderLines(std::uint8_t style, const std::string& header, const LogClock& t) {
  switch (style) {
    case 1: return {MmDdYy(t) + " " + HhMi(t) + "  " + header};
    case 2: return {"", "> " + Two(t.day) + "-" + Mon3(t) + " " + HhMiSs(t) + " " + header};
    case 3:
      return {DdMonYy(t) + " " + HhMi(t) + "  " + std::string(50, '*'), DdMonYy(t) + " " + HhMi(t) + "  " + header};
    case 4: return {"", "+ " + Two(t.day) + " " + Mon3(t) + " " + HhMiSs(t) + " VELD " + header};
    case 5: return {"", "+ " + Two(t.day) + " " + Mon3(t) + " " + HhMiSs(t) + " VELDRA " + header};
    case 6: return {std::string(79, '-'), HhMi(t) + " " + header + ", " + MmDdYy(t)};
    default:
      return {"", "----------  " + Day3(t) + " " + Two(t.day) + " " + Mon3(t) + " " + YY(t) + ", " + header};
  }
}

namespace {

// Writes one line to a given log (echo, mask, prefix); LogLine's worker.
void WriteLogLine(std::uint32_t level, TextFile& log, bool opened, char mark, std::string_view text,
                  LogSet /*which*/) {
  // Nothing is ever written to a file that is not open, whatever a flag says.
  const bool toFile = opened && log.IsOpen();
  if (!LogEcho && !toFile) return;
  const std::string line = OneLine(text);
  // The echo comes before the mask test, so the console also shows lines that the mask keeps out
  // of the file.
  if (LogEcho) WriteConsole(line + "\n");
  if (!toFile) return;
  const std::int32_t mask = Setup.LogMask.get();
  // Every bit of the level must be in the mask: with mask 5, level 4 is written but level 6 is
  // not, since 6 & 5 is 4. A negative mask lets all levels through.
  if (mask >= 0 && (level & static_cast<std::uint32_t>(mask)) != level) return;
  std::string out = LogPrefix(Style(), mark, Now());
  // With echo on, the line feed above has already led back to column 1, so this ends a progress
  // text only while echo is off.
  if (!ConsoleAtColumn1()) WriteConsole("\n");
  out += line;
  CheckLogWrite(log.WriteLn(out), log);
}

}  // namespace

void LogLine(std::uint32_t level, LogSet which, char mark, std::string_view text) {
  // The sink gets the text as passed in, before the mask is applied and line ends are replaced.
  if (g_sink) g_sink->push_back(LoggedLine{level, which, mark, std::string(text)});
  if (which == LogSet::Main || Setup.AreaMgrLogName.empty()) {
    WriteLogLine(level, MainLog, MainLogOpen, mark, text, LogSet::Main);
    return;
  }
  if (!AreaMgrLogStarted) {
    OpenLogFile(AreaMgrLog, AreaMgrLogOpen, Setup.AreaMgrLogName.str(),
                "VELDRA AreaMgr " + VersionText() + " " + BuildStamp(),
                LogSet::AreaMgr);
    // A failed opening counts as well, or each AreaMgr line would repeat the attempt and its
    // console message.
    AreaMgrLogStarted = true;
    g_areaMgrFallback = !AreaMgrLogOpen;
  }
  if (g_areaMgrFallback)
    WriteLogLine(level, MainLog, MainLogOpen, mark, text, LogSet::Main);
  else
    WriteLogLine(level, AreaMgrLog, AreaMgrLogOpen, mark, text, LogSet::AreaMgr);
}

void OpenLogFile(TextFile& log, bool& opened, const std::string& fileName, const std::string& header,
                 LogSet /*which*/) {
  // Cleared first, so that each early return leaves the log marked as closed.
  opened = false;
  if (fileName.empty()) return;
  const std::string name = FullLogName(fileName);
  log.Assign(name);
  // The logs named in the setup may be links: the sysop put them there.
  int r = log.Append(false, true);
  // Any failure of the first try leads to the creating one, not just a missing file; the console
  // message reports the second result.
  if (r != 0) r = log.Append(true, true);
  if (r != 0) {
    // The AreaMgr log's lines then go to the main log (see LogLine); its own
    // flag stays honest, so nothing is written to the unopened file.
    WriteConsole("Unable to create log file: '" + name + "'; IO error " + std::to_string(r) + "\n");
    return;
  }
  opened = true;
  // The header is written on a best-effort basis; the first failing line
  // write will stop the run through the checked path.
  try {
    TextSeekEnd(log);
  } catch (const RunTimeError&) {
  }
  for (const std::string& line : LogHeaderLines(Style(), header, Now())) (void)log.WriteLn(line);
}

void CloseLogFile(TextFile& log, bool opened) {
  // The flag is passed by value and so stays set, which is what ReopenLogFile looks for.
  if (opened) (void)log.Close();
}

void ReopenLogFile(TextFile& log, const std::string& fileName, bool& opened) {
  if (!opened) return;
  const std::string name = FullLogName(fileName);
  log.Assign(name);
  int r = log.Append(false, true);
  // Only result 2, file not found, leads to a new file. Any other error clears the flag, and later
  // lines stay out of this log.
  if (r == 2) {
    r = log.Append(true, true);
    if (r != 0) {
      opened = false;
      WriteConsole("Unable to recreate log file (" + name + "); IO error " + std::to_string(r) + "\n");
      return;
    }
  } else if (r != 0) {
    opened = false;
    WriteConsole("Unable to re-open log file (" + name + "); IO error " + std::to_string(r) + "\n");
    return;
  }
  try {
    TextSeekEnd(log);
  } catch (const RunTimeError&) {
  }
}

std::string VersionText() {
  static const std::string text = [] {
    // The low byte is the major number and the high byte the minor one: 0x0106 with revision 7
    // gives 6.1.7, followed by the build tag.
    const std::uint16_t v = kSetupProgramVersion;
    return std::to_string(v & 0xFF) + "." + std::to_string(v >> 8) + "." + std::to_string(kProgramRevision) + kBuildTag;
  }();
  return text;
}

std::string BuildStamp() {
  // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
  static const std::string stamp = [] {
    const std::string date = __DATE__;
    int month = 1;
    for (int i = 0; i < 12; ++i)
      if (date.compare(0, 3, ShortMonthName(i + 1)) == 0) month = i + 1;
    std::string day = date.substr(4, 2);
    // __DATE__ pads a day below 10 with a blank, so "Mar  7 2025" would otherwise leave a gap in
    // "2025/03/07".
    if (day[0] == ' ') day[0] = '0';
    return date.substr(7, 4) + "/" + Two(month) + "/" + day + " " + __TIME__;
  }();
  return stamp;
}

void ShowBanner() {
  WriteConsoleControl("\x1b[2J\x1b[H\x1b[1;33m");
  WriteConsole(std::string(kProductName) + " for " + kPlatformName + " " + VersionText() + " fileecho processor " +
               BuildStamp());
  // The title carries no line end of its own, so its row is ended here before the colour changes.
  if (!ConsoleAtColumn1()) WriteConsole("\n");
  WriteConsoleControl("\x1b[0;1;36m");
  WriteConsole(std::string(kSuiteNotice) + "\n");
  WriteConsole("\n");
  WriteConsoleControl("\x1b[0;37;40m");
}

void MoveStrChars(void* dest, std::size_t destSize, std::string_view text) {
  // A longer text is cut to the field. After a shorter one the remaining bytes keep their old
  // contents, so a caller that needs them blank must clear the field first.
  std::size_t n = text.size() < destSize ? text.size() : destSize;
  // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n) std::memcpy(dest, text.data(), n);
}

// The two sinks stay set; a test takes them away by passing a null pointer to their setters.
void ResetLoggingForTests() {
  (void)MainLog.Close();
  (void)AreaMgrLog.Close();
  MainLogOpen = false;
  AreaMgrLogOpen = false;
  AreaMgrLogStarted = false;
  LogEcho = true;
  g_areaMgrFallback = false;
  g_consoleAtColumn1 = true;
}

}  // namespace veldra
