#pragma once
// The one way the system runs an external program (archivers, the virus
// scanner, magic-name commands, the mail packer, the file-area compiler...).
// The program is started directly with an argument vector, never through a
// shell, with standard input from /dev/null. The call and the program's exit
// code are logged to the main log.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veldra {

// Exit code 127 stands for a program that could not be started.
constexpr std::int16_t kExecNotStarted = 127;

// Runs program with the configured parameter text, which is split into words
// (blanks separate, double quotes group) and nothing else: no quoting, no
// variables, no redirection. With capture the program's output is drained
// and dropped instead of reaching the console. With reportFailure a non-zero
// exit code is logged a second time. Returns the exit code (128 + signal for a
// program killed by a signal).
std::int16_t ExecProgram(const std::string& program, const std::string& params, bool capture,
                         bool reportFailure);

// The call form of the suite's callers, who pass a setup byte and a Boolean
// that have no effect.
std::int16_t ExecProgram(const std::string& program, const std::string& params, std::uint8_t unusedSetupByte,
                         bool capture, bool unusedFlag, bool reportFailure);

// For commands that carry outside values (file names, tags): split the
// configured text into words first, put each value in as a word of its own,
// and pass the words here. Every element arrives as exactly one argument.
std::int16_t ExecProgram(const std::string& program, const std::vector<std::string>& args, bool capture,
                         bool reportFailure);

// How a bounded program ended (ExecPlace::ending).
struct ExecEnding {
  bool stopped = false;            // keepRunning said no
  bool overFileSizeLimit = false;  // it wrote past fileSizeLimit
};

// Where a program runs and where its standard input and output lead, for
// the commands whose configured text redirects them ("<file", ">file",
// ">>file"): the runner opens the files itself.
struct ExecPlace {
  std::string workDir;     // empty: the current directory
  std::string inputFile;   // empty: /dev/null
  std::string outputFile;  // empty: the console, or drained with capture
  bool appendOutput = false;
  // The bounds of a program that unpacks what came from outside: the
  // largest file it may write (a write past it ends the program), and a
  // test asked every few milliseconds while it runs (false ends it and what
  // it started). How it ended goes to ending when given.
  std::uint64_t fileSizeLimit = UINT64_MAX;
  std::function<bool()> keepRunning;
  ExecEnding* ending = nullptr;
};
std::int16_t ExecProgram(const std::string& program, const std::vector<std::string>& args, bool capture,
                         bool reportFailure, const ExecPlace& place);

}  // namespace veldra
