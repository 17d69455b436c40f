#include "foundation/exit_handler.h"

#include <exception>
#include <string>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "platform/process.h"

namespace veldra {

void LogExitLine(std::string_view text) {
  try {
    LogLine(0, LogSet::Main, '!', text);
  } catch (...) {
    (void)MainLog.Close();
    MainLogOpen = false;
    try {
      LogLine(0, LogSet::Main, '!', text);  // to the console, now that the log is closed
    } catch (...) {
    }
  }
}

void CloseLogsOnExit() {
  CloseLogFile(MainLog, MainLogOpen);
  CloseLogFile(AreaMgrLog, AreaMgrLogOpen);
}

namespace {

int ReportRunTimeError(const std::string& what, const std::string& address) {
  LogExitLine(what + ", program aborted.");
  LogExitLine("Error address : " + address);
  return 254;
}

}  // namespace

int RunProgramEntry(const std::function<int()>& body) {
  platform::IgnoreFileSizeSignal();
  int code = 0;
  try {
    code = body();
  } catch (const FatalExit& f) {
    code = f.code;
  } catch (const RunTimeError& e) {
    code = ReportRunTimeError(e.what(), e.address());
  } catch (const std::exception& e) {
    // Anything else that escapes is a run-time error too: the logs still get
    // their lines and are closed, and the run ends with the same code.
    code = ReportRunTimeError(e.what(), "unknown");
  }
  CloseLogsOnExit();
  return code;
}

}  // namespace veldra
