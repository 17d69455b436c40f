#pragma once
// The one place where a program entry ends: a RunTimeError is reported with
// two "!" lines and ends the run with exit code 254; FatalExit ends it with
// its own code. Whatever the outcome, both logs are closed on the way out,
// and no logging failure on this path can stop the program from ending.
// It first makes a file-size limit a write error (SIGXFSZ ignored), so such a
// write takes the same path as a full disk.
#include <functional>
#include <string_view>

namespace veldra {

int RunProgramEntry(const std::function<int()>& body);

// A "!" line for the main log that never throws: a write error marks the
// main log closed and the line still reaches the console.
void LogExitLine(std::string_view text);

// Closes the main and AreaMgr logs when they are open.
void CloseLogsOnExit();

}  // namespace veldra
