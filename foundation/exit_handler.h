#pragma once
// The one place where a program entry ends: a RunTimeError is reported with
// two "!" lines and ends the run with exit code 254; FatalExit ends it with
// its own code. Whatever the outcome, both logs are closed on the way out,
// and no logging failure on this path can stop the program from ending.
// It first makes a file-size limit a write error (SIGXFSZ ignored), so such a
// write takes the same path as a full disk.
//
// A program may install an exit procedure of its own (the file-echo
// processor reports run-time errors in its own words and chooses its exit
// code from what the run did); it then runs in place of the report above.
#include <functional>
#include <string>
#include <string_view>

namespace veldra {

int RunProgramEntry(const std::function<int()>& body);

// How the body of RunProgramEntry ended.
struct ProgramEnding {
  int code = 0;               // what the body returned, or the FatalExit code
  bool runTimeError = false;  // it ended by a run-time error (then code is 0)
  int errorCode = 0;          // the error's DOS-style result code (0: none known)
  std::string errorText;      // the error's own text
  std::string errorStep;      // the step it names (RunTimeError::address)
};

// Gives the program's exit code. It must not throw; if it does, the exit
// code is 254.
using ExitProc = std::function<int(const ProgramEnding&)>;

// Installs proc and returns the one installed before (empty: the built-in
// report), so that proc can hand over to it. An empty proc restores the
// built-in one.
ExitProc SetExitProc(ExitProc proc);

// A "!" line for the main log that never throws: a write error marks the
// main log closed and the line still reaches the console.
void LogExitLine(std::string_view text);

// Closes the main and AreaMgr logs when they are open.
void CloseLogsOnExit();

}  // namespace veldra
