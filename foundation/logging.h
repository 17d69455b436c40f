#pragma once
// The one logging operation of the system: every line goes to the console
// (while echo is on) and, when its log is open and the line's level passes the
// setup's log mask, into the main or AreaMgr log with a prefix in the setup's
// log style. Logs are appended to and written a whole line at a time, so other
// programs can read them (and append to them) while we run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/textfile.h"

namespace veldra {

enum class LogSet : std::uint8_t { Main = 0, AreaMgr = 1 };

// Level: a set of bits; 0 is always written. Mark: "#" progress, "!" errors,
// "?" warnings and refusals, "$" sent or posted, "%" the run summary. A CR or
// LF in the text becomes a blank, so a text from outside cannot forge lines.
// A write error on an open log throws RunTimeError.
void LogLine(std::uint32_t level, LogSet which, char mark, std::string_view text);

// From now on every open that may write and is refused because a symbolic
// link stands under the name is logged with that name ("!"). Program
// entries call it first.
void LogLinkRefusals();

// Tests: every LogLine call is recorded here while a sink is set.
struct LoggedLine {
  std::uint32_t level;
  LogSet which;
  char mark;
  std::string text;
};

// Module state, living for the whole run.
extern TextFile MainLog;
extern bool MainLogOpen;  // set by whoever opens the main log
extern TextFile AreaMgrLog;
extern bool AreaMgrLogOpen;
extern bool AreaMgrLogStarted;  // the one attempt to open it has been made
extern bool LogEcho;            // logged texts are also written to the console

// Opens (appending) or creates a log, writes the style's header lines with
// header as their text. A name without a directory is placed in SetupDir. A
// log that cannot be created is reported on the console and stays closed.
void OpenLogFile(TextFile& log, bool& opened, const std::string& fileName, const std::string& header,
                 LogSet which);
// Closes the file when opened is true; the flag stays as it is.
void CloseLogFile(TextFile& log, bool opened);

// A local time for the log styles (weekday 0 = Sunday).
struct LogClock {
  int year, month, day, weekday, hour, minute, second;
};

// "6.1.7-20ec2bd".
std::string VersionText();
// The suite's one-line notice, under the name of a program on its banner and
// title rows.
inline constexpr const char* kSuiteNotice = "File-echo processing for FidoNet technology networks.";
// The platform that the processor's banner and the setup program's title
// row name.
inline constexpr const char* kPlatformName = "Linux";
// The build's date and time, "yyyy/mm/dd hh:mm:ss".
std::string BuildStamp();
// The file-echo processor's start banner on the console.
void ShowBanner();

// Copies the characters of text (no length byte) to a fixed character field;
// nothing is padded or appended, and nothing is written past the field.
void MoveStrChars(void* dest, std::size_t destSize, std::string_view text);
template <typename T, std::size_t N>
void MoveStrChars(T (&dest)[N], std::string_view text) {
  static_assert(sizeof(T) == 1);
  MoveStrChars(static_cast<void*>(dest), N, text);
}

// The console as the log echo sees it. A progress text written without a
// line end is ended by the next logged line. The text is code page 437; where
// the locale names UTF-8 (LC_ALL, else LC_CTYPE, else LANG) it is written in
// UTF-8 as the full screen shows it, whether the console is a terminal, a
// pipe or a file.
void WriteConsole(std::string_view text);
// A clear-screen or colour sequence: written only when the console is a
// terminal (never into a pipe or a file) and NO_COLOR is not set.
void WriteConsoleControl(std::string_view sequence);

// ---- For tests ----

void SetLogSinkForTests(std::vector<LoggedLine>* sink);
// Re-opens, at its end and without header lines, a log closed by CloseLogFile
// whose flag is still set.
void ReopenLogFile(TextFile& log, const std::string& fileName, bool& opened);
// The prefix and header lines of a log style at a given local time; a style
// outside 1-6 is style 0.
std::string LogPrefix(std::uint8_t style, char mark, const LogClock& t);
std::vector<std::string> LogHeaderLines(std::uint8_t style, const std::string& header, const LogClock& t);
// Tests: console output goes to the string instead of standard output.
void SetConsoleSinkForTests(std::string* sink);
// Closes both logs and returns every flag to its initial value.
void ResetLoggingForTests();

}  // namespace veldra
