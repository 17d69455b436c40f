#pragma once
// The processor program as a mailer's batch file runs it, on a system in a
// test directory (VELDRA names it, the terminal is a dumb one).
#include <string>

#include "platform/process.h"

namespace veldra::testing {

// "veldra command" on the system in dir: its exit code (-1 when it did not
// start) and its console output.
inline int RunProcessorProgram(const std::string& dir, const std::string& command, std::string& output) {
  platform::ProcessOptions options;
  options.captureOutput = true;
  options.workDir = dir;
  platform::ProcessResult result;
  if (platform::RunProcess({"env", "VELDRA=" + dir, "TERM=dumb", VELDRA_BIN_DIR "/veldra", command}, options,
                           result) != 0 ||
      !result.started)
    return -1;
  output = result.output;
  return result.exitCode;
}

}  // namespace veldra::testing
