#include "foundation/exit_handler.h"

#include <exception>
#include <new>
#include <string>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "platform/dos_error.h"
#include "platform/process.h"

namespace veldra {

namespace {
ExitProc g_exitProc;
}

void LogExitLine(std::string_view text) {
  try {
    LogLine(0, LogSet::Main, '!', text);
  } catch (...) {
    (void)MainLog.Close();
    MainLogOpen = false;
    // The console had the line before the log write failed, unless echo is
    // off; it must not get it twice.
    if (LogEcho) return;
    try {
      WriteConsole(std::string(text) + "\n");
    } catch (...) {
    }
  }
}

void CloseLogsOnExit() {
  CloseLogFile(MainLog, MainLogOpen);
  CloseLogFile(AreaMgrLog, AreaMgrLogOpen);
}

ExitProc SetExitProc(ExitProc proc) {
  ExitProc previous = std::move(g_exitProc);
  g_exitProc = std::move(proc);
  return previous;
}

namespace {

// The built-in ending: the two "!" lines after a run-time error (exit code
// 254), else the ending's code. The logs are closed afterwards either way.
int DefaultExitProc(const ProgramEnding& ending) {
  if (!ending.runTimeError) return ending.code;
  LogExitLine(ending.errorText + ", program aborted.");
  LogExitLine("Error address : " + ending.errorStep);
  return 254;
}

}  // namespace

int RunProgramEntry(const std::function<int()>& body) {
  platform::IgnoreFileSizeSignal();
  LogLinkRefusals();
  ProgramEnding ending;
  try {
    ending.code = body();
  } catch (const FatalExit& f) {
    ending.code = f.code;
  } catch (const RunTimeError& e) {
    ending.runTimeError = true;
    ending.errorCode = e.code();
    ending.errorText = e.what();
    ending.errorStep = e.address();
  } catch (const std::bad_alloc&) {
    ending.runTimeError = true;
    ending.errorCode = platform::kDosInsufficientMemory;
    ending.errorText = platform::DosErrorText(platform::kDosInsufficientMemory);
    ending.errorStep = "memory";
  } catch (const std::exception& e) {
    // Anything else that escapes is a run-time error too: the logs still get
    // their lines and are closed, and the run ends with the same code.
    ending.runTimeError = true;
    ending.errorText = e.what();
    ending.errorStep = "unknown";
  }
  int code = 254;
  try {
    code = g_exitProc ? g_exitProc(ending) : DefaultExitProc(ending);
  } catch (...) {
  }
  CloseLogsOnExit();
  return code;
}

}  // namespace veldra
