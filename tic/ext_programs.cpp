/*
 * Turns a configured command template into an argument list, checks its length and runs it through
 * ExecProgram. ExpandCommandTemplate splits the text, replaces the macros word by word and fills a
 * CommandWords, which RunConfiguredCommand measures before it starts anything. The caller has to
 * look at the TemplateProblem in between, because a refused template leaves the words partly
 * filled. The remaining functions make names absolute, wrap batch commands, build colour sequences
 * and start vdrutil.
 */
#include "tic/ext_programs.h"

#include "foundation/exec_program.h"
#include "foundation/logging.h"
#include "foundation/strings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace veldra {

namespace {

// The macro that begins at text[at], or nullptr.
const TemplateMacro* MacroAt(std::string_view text, std::size_t at, const std::vector<TemplateMacro>& macros) {
  // The first entry that fits wins, not the longest: with "@1" listed before "@10", the text "@10"
  // matches "@1" and leaves a literal "0".
  for (const TemplateMacro& m : macros) {
    // An empty name would fit everywhere, and ReplaceInWord would then advance by nothing and
    // never end. at must not exceed text.size(), or the subtraction wraps.
    if (m.name.empty() || text.size() - at < m.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < m.name.size() && same; ++i) same = UpCase(text[at + i]) == UpCase(m.name[i]);
    if (same) return &m;
  }
  return nullptr;
}

// One pass over word: each macro is replaced by its value number `pick` of
// the macro `multi`, or by its first value for the others. A value starting
// the word is noted in valueAtStart.
std::string ReplaceInWord(std::string_view word, const std::vector<TemplateMacro>& macros,
                          const TemplateMacro* multi, std::size_t pick, bool& valueAtStart) {
  std::string out;
  valueAtStart = false;
  for (std::size_t i = 0; i < word.size();) {
    if (const TemplateMacro* m = MacroAt(word, i, macros)) {
      const std::size_t n = m == multi ? pick : 0;
      const std::string value = n < m->values.size() ? m->values[n] : std::string();
      // An empty value leaves out empty, so in "@1@2" with nothing for "@1" the value of "@2"
      // still counts as starting the word.
      if (out.empty() && !value.empty()) valueAtStart = true;
      out += value;
      i += m->name.size();
    } else {
      out += word[i++];
    }
  }
  return out;
}

// The first macro in word whose values are not exactly one.
const TemplateMacro* ListMacroIn(std::string_view word, const std::vector<TemplateMacro>& macros) {
  for (std::size_t i = 0; i < word.size(); ++i)
    if (const TemplateMacro* m = MacroAt(word, i, macros); m && m->values.size() != 1) return m;
  return nullptr;
}

std::string ShownCommand(const std::string& program, const CommandWords& words) {
  std::string line = program;
  for (const std::string& a : words.args) line += " " + a;
  return line;
}

}  // namespace

TemplateProblem ExpandCommandTemplate(std::string_view text, const std::vector<TemplateMacro>& macros,
                                      CommandWords& out) {
  out = CommandWords{};
  const std::vector<std::string> words = platform::SplitCommandLine(std::string(text));
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string_view word = words[w];
    // Tested on the template's word before any replacement, so a value that begins with ">" stays
    // an ordinary argument.
    if (!word.empty() && (word[0] == '<' || word[0] == '>')) {
      const bool input = word[0] == '<';
      const bool append = !input && word.size() > 1 && word[1] == '>';
      word.remove_prefix(append ? 2 : 1);
      if (word.empty()) {
        if (w + 1 >= words.size()) return TemplateProblem::RedirectWithoutFile;
        word = words[++w];
      }
      bool atStart = false;
      std::string file = ReplaceInWord(word, macros, nullptr, 0, atStart);
      if (file.empty()) return TemplateProblem::RedirectWithoutFile;
      (input ? out.inputFile : out.outputFile) = file;
      // An input redirection leaves the flag alone: ">>log <in" still appends.
      if (!input) out.appendOutput = append;
      continue;
    }
    const TemplateMacro* multi = ListMacroIn(word, macros);
    // No values make no copies, so the whole word goes, its literal text included. With "%F"
    // standing for a and b, "in/%F" gives "in/a" and "in/b"; another list macro in the same word
    // gives only its first value in each copy.
    const std::size_t copies = multi ? multi->values.size() : 1;
    for (std::size_t k = 0; k < copies; ++k) {
      bool valueAtStart = false;
      std::string arg = ReplaceInWord(word, macros, multi, k, valueAtStart);
      // valueAtStart means that a non-empty value was put in, so arg[0] exists. "-o@1" passes
      // because the template wrote the dash; "@1" with the value "-x" is refused.
      if (valueAtStart && arg[0] == '-') return TemplateProblem::ValueMakesOption;
      out.args.push_back(std::move(arg));
    }
  }
  return TemplateProblem::None;
}

std::string SubstituteMacros(std::string_view text, const std::vector<TemplateMacro>& macros) {
  bool atStart = false;
  return ReplaceInWord(text, macros, nullptr, 0, atStart);
}

std::size_t CommandLineLength(const std::string& program, const CommandWords& words, std::size_t uncounted) {
  std::size_t n = program.size();
  // Stops at zero, since the unsigned subtraction would wrap when uncounted exceeds the number of
  // arguments.
  const std::size_t counted = words.args.size() > uncounted ? words.args.size() - uncounted : 0;
  for (std::size_t i = 0; i < counted; ++i) n += 1 + words.args[i].size();
  if (!words.inputFile.empty()) n += 2 + words.inputFile.size();
  // Counts the blank and the sign too: "zip" with a and bc is 3 + 2 + 3 = 8, and ">>log" adds 3 +
  // 3, making 14.
  if (!words.outputFile.empty()) n += (words.appendOutput ? 3 : 2) + words.outputFile.size();
  return n;
}

std::int16_t RunConfiguredCommand(const std::string& program, const CommandWords& words, bool capture,
                                  bool reportFailure, const std::string& workDir, std::size_t uncounted,
                                  const ExecPlace* bounds) {
  // A length of exactly 255 still runs. Redirection files are measured as the template gave them,
  // before workDir is put in front.
  if (CommandLineLength(program, words, uncounted) > kCommandLineLimit) {
    LogLine(4, LogSet::Main, '!',
            "Msg  Command line too long, not run: " + ShortString(ShownCommand(program, words)));
    return kExecNotStarted;
  }
  ExecPlace place;
  place.workDir = workDir;
  // Redirections name files as the sysop sees them: relative to where the
  // program runs.
  auto inWorkDir = [&](const std::string& f) {
    return f.empty() || f[0] == '/' || workDir.empty() ? f : workDir + "/" + f;
  };
  place.inputFile = inWorkDir(words.inputFile);
  place.outputFile = inWorkDir(words.outputFile);
  place.appendOutput = words.appendOutput;
  if (bounds) {
    place.fileSizeLimit = bounds->fileSizeLimit;
    place.keepRunning = bounds->keepRunning;
    place.ending = bounds->ending;
  }
  return ExecProgram(program, words.args, capture, reportFailure, place);
}

void LogTemplateProblem(const std::string& program, TemplateProblem problem) {
  switch (problem) {
    case TemplateProblem::None: return;
    case TemplateProblem::RedirectWithoutFile:
      LogLine(4, LogSet::Main, '!', "Msg  Not running " + program + ": a redirection names no file");
      return;
    case TemplateProblem::ValueMakesOption:
      LogLine(4, LogSet::Main, '!', "Msg  Not running " + program + ": a value would be read as an option");
      return;
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd = platform::CurrentDir();
  if (path.empty() || path == ".") return cwd;
  if (path.rfind("./", 0) == 0) return cwd + "/" + path.substr(2);
  return cwd + "/" + path;
}

void WrapInCommandShell(std::string& program, std::string& args) {
  auto endsWith = [&](std::string_view tail) {
    return program.size() >= tail.size() && program.compare(program.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".BAT") || endsWith(".BTM") || args.find_first_of("><|") != std::string::npos) {
    // args has to be built first, while program still holds the name of the batch file.
    args = " /C " + program + " " + args;
    program = platform::GetEnv("COMSPEC");
  }
}

std::string AnsiColourText(std::uint8_t attribute) {
  // Attribute 12 gives 12 / 8 = 1 and 30 + 4 = 34, so the text is ESC "[1;34;40m".
  return "\x1b[" + std::to_string(attribute / 8) + ";" + std::to_string(30 + (attribute & 7)) + ";40m";
}

void WriteAnsiColour(std::uint8_t attribute) { WriteConsoleControl(AnsiColourText(attribute)); }

bool RunBuildDataBase(const std::string& dir) {
  const std::string program = platform::DirPart(platform::ProgramPath()) + "vdrutil";
  // dir is an element of its own, so blanks in it do not split it.
  return ExecProgram(program, std::vector<std::string>{"/SILENT", "BuildDataBase", dir}, true, false) == 0;
}

}  // namespace veldra
