#pragma once
// Runs an external program with an argument vector and no shell. Output pipes
// are drained while the child runs, so no amount of output can hold the run.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veldra::platform {

inline constexpr std::uint64_t kNoFileSizeLimit = UINT64_MAX;

struct ProcessOptions {
  bool captureOutput = false;   // stdout and stderr into ProcessResult::output
  bool discardOutput = false;   // with captureOutput: drained but not kept
  bool inheritTerminal = false; // stdin, stdout and stderr stay the terminal's
  std::string stdinFile;        // empty: /dev/null (unless inheritTerminal)
  std::string stdoutFile;       // empty: as captureOutput says; else standard
                                // output goes to this file (created 0600;
                                // a link under its name keeps the program
                                // from starting)
  bool appendStdout = false;    // with stdoutFile: written at its end
  std::string workDir;          // empty: the current directory
  // The largest file the child may write (RLIMIT_FSIZE, set before exec): a
  // write beyond it ends the child with SIGXFSZ.
  std::uint64_t fileSizeLimit = kNoFileSizeLimit;
  // Asked every few milliseconds while the child runs; false ends the child
  // and whatever it started (it runs in a process group of its own).
  std::function<bool()> keepRunning;
};

struct ProcessResult {
  int exitCode = 0;     // the child's exit code; 128 + signal when killed
  bool started = false; // false when the program could not be run at all
  std::string output;   // with captureOutput
  bool stopped = false;          // ended because keepRunning said so
  bool overFileSizeLimit = false;  // ended by a write past fileSizeLimit
};

// argv[0] is searched in PATH when it holds no "/". Returns 0 when the child
// ran (whatever its exit code); otherwise a result code, exitCode 127. A
// stdinFile or stdoutFile that cannot be opened, or a workDir that cannot be
// entered, keeps the program from starting. Relative names of the two files
// are taken from the current directory, not from workDir.
int RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options, ProcessResult& result);

// Makes a file-size limit a write error: SIGXFSZ is ignored, so a write
// beyond the limit fails with EFBIG (disk full) instead of ending the
// process. Every program entry calls it first. Programs started through
// RunProcess get the default disposition back.
void IgnoreFileSizeSignal();

// Splits a configured command text into words: blanks separate, double quotes
// group (and are removed). Nothing else is interpreted.
std::vector<std::string> SplitCommandLine(const std::string& text);

}  // namespace veldra::platform
