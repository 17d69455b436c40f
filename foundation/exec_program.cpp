#include "foundation/exec_program.h"

#include "foundation/logging.h"
#include "platform/dos_error.h"
#include "platform/process.h"

namespace veldra {

namespace {

constexpr char kCallMark = '\xFE';  // code page 437: the small filled square

// A word that the configured-text splitter would not give back as it stands
// is shown in double quotes, so the logged call reads as what was run.
std::string ShowWord(const std::string& w) {
  if (!w.empty() && w.find_first_of(" \t\"") == std::string::npos) return w;
  return "\"" + w + "\"";
}

std::int16_t Run(const std::string& program, const std::vector<std::string>& args, const std::string& shown,
                 bool capture, bool reportFailure, const ExecPlace& place = {}) {
  LogLine(4, LogSet::Main, kCallMark, "Call " + shown);

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  platform::ProcessOptions options;
  options.captureOutput = capture;  // drained while the child runs, then dropped
  options.discardOutput = true;     // a chatty program must not fill memory
  options.workDir = place.workDir;
  options.stdinFile = place.inputFile;
  options.stdoutFile = place.outputFile;
  options.appendStdout = place.appendOutput;
  options.fileSizeLimit = place.fileSizeLimit;
  options.keepRunning = place.keepRunning;
  platform::ProcessResult result;
  int r = platform::RunProcess(argv, options, result);
  if (place.ending) *place.ending = ExecEnding{result.stopped, result.overFileSizeLimit};
  int code = result.exitCode;
  if (r != platform::kDosOk || !result.started) {
    // The run goes on: the caller sees a failed program and decides.
    LogLine(4, LogSet::Main, '!',
            "Msg  Cannot start " + program + ": " + platform::DosErrorText(r == platform::kDosOk ? 2 : r));
    code = kExecNotStarted;
  }

  std::string line = "Msg  Errorlevel " + std::to_string(code) + " from " + program;
  LogLine(4, LogSet::Main, '!', line);
  if (code != 0 && reportFailure) LogLine(4, LogSet::Main, '!', line);
  return static_cast<std::int16_t>(code);
}

}  // namespace

std::int16_t ExecProgram(const std::string& program, const std::vector<std::string>& args, bool capture,
                         bool reportFailure) {
  return ExecProgram(program, args, capture, reportFailure, ExecPlace{});
}

std::int16_t ExecProgram(const std::string& program, const std::vector<std::string>& args, bool capture,
                         bool reportFailure, const ExecPlace& place) {
  std::string shown = program;
  for (const auto& a : args) shown += " " + ShowWord(a);
  if (!place.inputFile.empty()) shown += " <" + ShowWord(place.inputFile);
  if (!place.outputFile.empty()) shown += (place.appendOutput ? " >>" : " >") + ShowWord(place.outputFile);
  return Run(program, args, shown, capture, reportFailure, place);
}

std::int16_t ExecProgram(const std::string& program, const std::string& params, bool capture,
                         bool reportFailure) {
  return Run(program, platform::SplitCommandLine(params), program + " " + params, capture, reportFailure);
}

std::int16_t ExecProgram(const std::string& program, const std::string& params, std::uint8_t, bool capture,
                         bool, bool reportFailure) {
  return ExecProgram(program, params, capture, reportFailure);
}

}  // namespace veldra
