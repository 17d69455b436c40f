/*
 * Splits a command template at its semicolons before any macro is filled in, then runs the parts
 * one by one. The same macros feed two forms of each part: a plain line for the batch record, and
 * a word list that is executed. The record is written before the first command and erased after
 * the last; the commands are not started from it. A part that fails does not stop the parts after
 * it.
 */
#include "tic/magic_command.h"

#include "foundation/dates.h"
#include "foundation/exec_program.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tic/ext_programs.h"
#include "tic/run_stats.h"

namespace veldra {

namespace {

// The split is at the last dot: "a.tar.gz" gives %N "a.tar" and %E "gz", while a name without a
// dot leaves %E empty.
std::vector<TemplateMacro> MagicMacros(const std::string& dir, const std::string& fileName,
                                       std::string_view areaTag) {
  const std::string d = WithoutSlash(AbsolutePath(dir));
  const std::size_t dot = fileName.rfind('.');
  const std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
  // %F is the file as it is named: a name without extension gets no dot.
  const std::string full = d == "/" ? "/" + fileName : d + "/" + fileName;
  return {{"%P", {d}},
          {"%N", {name}},
          {"%E", {ext}},
          {"%D", {std::to_string(DayOfYear(GetCurrentFileTime()))}},
          {"%F", {full}},
          {"%A", {std::string(areaTag)}}};
}

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty template gives one empty part.
// RunMagicCommand skips parts without words.
std::vector<std::string> CommandParts(std::string_view command) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t semi = command.find(';', start);
    parts.emplace_back(command.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) return parts;
    start = semi + 1;
  }
}

// Searches the whole text, arguments included, so a file name such as "x.bat" passed to another
// program counts as well.
bool NamesBatchFile(const std::string& part) {
  const std::string upper = UpperStr(part);
  return upper.find(".BAT") != std::string::npos || upper.find(".CMD") != std::string::npos ||
         upper.find(".BTM") != std::string::npos;
}

// Writes the record of the commands; a file of that name that an earlier,
// killed run left is replaced by a new one.
void WriteBatchRecord(const std::string& path, const std::vector<std::string>& lines) {
  platform::File out;
  int r = out.CreateNew(path, 0600);
  if (r == platform::kDosAccessDenied && platform::RemoveFile(path) == 0) r = out.CreateNew(path, 0600);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (r == 0) r = out.Write(text.data(), text.size());
  if (r == 0) r = out.Close();
  // A failure is logged, not returned, so the commands run even without their record.
  if (r != 0) LogLine(1, LogSet::Main, '?', "Msg  Unable to write " + path);
}

}  // namespace

std::vector<std::string> MagicBatchLines(std::string_view command, const std::string& dir,
                                         const std::string& fileName, std::string_view areaTag) {
  const std::vector<TemplateMacro> macros = MagicMacros(dir, fileName, areaTag);
  std::vector<std::string> lines{"@ECHO OFF"};
  for (const std::string& part : CommandParts(command)) {
    // Substituted after the split, so a ";" inside a file name stays within its line.
    const std::string line = SubstituteMacros(part, macros);
    const bool called = UpperStr(TrimCopy(line)).rfind("CALL ", 0) == 0;
    lines.push_back(NamesBatchFile(line) && !called ? "CALL " + line : line);
  }
  return lines;
}

std::int16_t RunMagicCommand(const std::string& dir, const std::string& fileName, std::string_view command,
                             std::string_view areaTag) {
  ++RunCounters.MagicCommands;
  const std::vector<TemplateMacro> macros = MagicMacros(dir, fileName, areaTag);
  LogLine(1, LogSet::Main, '#', "Msg  Executing command : " + SubstituteMacros(command, macros));

  const std::string batch = SetupDir + kMagicBatchName;
  WriteBatchRecord(batch, MagicBatchLines(command, dir, fileName, areaTag));

  std::int16_t result = 0;
  for (const std::string& part : CommandParts(command)) {
    CommandWords words;
    const TemplateProblem problem = ExpandCommandTemplate(part, macros, words);
    if (problem != TemplateProblem::None) {
      LogTemplateProblem(TrimCopy(part), problem);
      // Remembered while the loop goes on; a later nonzero exit code replaces it.
      result = kExecNotStarted;
      continue;
    }
    // CALL belongs to the batch language and is no program, so it is dropped and the next word
    // becomes the program.
    if (!words.args.empty() && UpperStr(words.args.front()) == "CALL") words.args.erase(words.args.begin());
    if (words.args.empty()) continue;
    std::string program = words.args.front();
    words.args.erase(words.args.begin());
    // A bare name is looked for along PATH only, never in the current
    // directory (often an inbound).
    if (program.find('/') == std::string::npos) program = FindInPath(program);
    if (program.empty()) {
      result = kExecNotStarted;
      continue;
    }
    const std::int16_t code = RunConfiguredCommand(program, words, Setup.CaptureProgramOutput, true);
    // A zero does not clear an earlier failure: exit codes 2, 0 return 2, and 2, 5 return 5.
    if (code != 0) result = code;
  }
  EraseFile(batch);
  return result;
}

}  // namespace veldra
