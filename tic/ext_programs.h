#pragma once
// The commands that the sysop configures for external programs (archivers,
// the general unpacker, the virus scanner, the file converter, magic-name
// commands) and how they are run, the two small helpers for batch files and
// ANSI colours, and the call of the database builder vdrutil.
//
// A configured command is a template. It is split into words first (blanks
// separate, double quotes group); then the macros ("@1", "@2", "%F", ...)
// are replaced inside their word. A value is never read again: it cannot
// split or join words, start a redirection, or bring in another macro. The
// values often come from other systems (file names from TICs, archive
// member names), which is why no shell ever sees them. The words "<file",
// ">file" and ">>file" (or "<" and ">" followed by a word) redirect standard
// input and output; the runner opens those files itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exec_program.h"

namespace veldra {

// The longest command line (the program, a blank and the arguments joined by
// blanks) that a configured command may make. A longer one is refused; a cut
// line could name another file.
inline constexpr std::size_t kCommandLineLimit = 255;

// A macro of a template and what it stands for. The name is found without
// regard to case. With one value the value replaces the name; with several
// the word that holds the name stands once for each of them; with none the
// word is left out (the masks of an unpacker, where "*.*" is no mask).
struct TemplateMacro {
  std::string name;
  std::vector<std::string> values;
};

// A command after its values were put in: each element of args is exactly
// one argument.
struct CommandWords {
  std::vector<std::string> args;
  std::string inputFile;   // "<file"
  std::string outputFile;  // ">file" or ">>file"
  bool appendOutput = false;
};

enum class TemplateProblem : std::uint8_t {
  None,
  RedirectWithoutFile,  // "<" or ">" with no file name after it
  ValueMakesOption,     // a value would put "-" at the start of a word
};

// Expands text into out (which is cleared first). A value that would begin
// a word with "-" is refused, so that no outside value can become an option
// of the program.
TemplateProblem ExpandCommandTemplate(std::string_view text, const std::vector<TemplateMacro>& macros,
                                      CommandWords& out);

// Replaces every macro of the text in one pass, without splitting it into
// words (only the first value of a macro is used): the command as the log
// shows it.
std::string SubstituteMacros(std::string_view text, const std::vector<TemplateMacro>& macros);

// Runs program with the words through ExecProgram, in workDir (empty: the
// current directory). A command line that passes kCommandLineLimit is logged
// and not run; the result is then kExecNotStarted. bounds, when given, adds
// its file-size limit, its keepRunning test and its ending (exec_program.h).
std::int16_t RunConfiguredCommand(const std::string& program, const CommandWords& words, bool capture,
                                  bool reportFailure, const std::string& workDir = {},
                                  std::size_t uncounted = 0, const ExecPlace* bounds = nullptr);

// Logs why a template was refused (level 4, "!").
void LogTemplateProblem(const std::string& program, TemplateProblem problem);

// path as an absolute name (the current directory put in front of a relative
// one): the programs run in other directories than ours, and an absolute
// name never begins with "-".
std::string AbsolutePath(const std::string& path);

// The database builder: the program's own directory + "vdrutil", run with
// the words "/SILENT", "BuildDataBase" and dir, its output drained, a
// failure logged once. True when it ended with exit code 0.
bool RunBuildDataBase(const std::string& dir);

// ---- For tests ----

// The length of program, a blank and the arguments joined by blanks, the
// last `uncounted` arguments left out (a packer's list of files, which no
// configured text gives).
std::size_t CommandLineLength(const std::string& program, const CommandWords& words, std::size_t uncounted = 0);
// A program named "*.BAT" or "*.BTM" (upper case, as written), or arguments
// holding ">", "<" or "|", become arguments " /C " + program + " " +
// arguments for the program named by COMSPEC. Nothing else changes. The
// system itself never runs a command interpreter.
void WrapInCommandShell(std::string& program, std::string& args);
// ESC "[" attribute / 8 ";" 30 + (attribute and 7) ";40m": the low three bits
// are used as the ANSI colour number as they are; the background is black.
std::string AnsiColourText(std::uint8_t attribute);
// Writes that sequence to the console when it is a terminal.
void WriteAnsiColour(std::uint8_t attribute);

}  // namespace veldra
