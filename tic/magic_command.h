#pragma once
// The command of a magic name (ExecCommand): a template the sysop wrote for
// the files of a fileecho, such as "unpack %f %p;notify.bat %a". Its macros,
// found without regard to case:
//   %P  the file's directory (absolute, no trailing "/")
//   %N  the file name before its last "."      %E  the extension after it
//   %F  the directory, "/" and the file name   %A  the fileecho's tag
//   %D  the day of the year (1-366)
// ";" separates commands, which run one after the other, each with its own
// argument vector; a command "CALL x.bat" runs x.bat itself. A ";" or any
// other character that a value brings in (file names come from other
// systems) splits nothing and is never read as a command.
//
// While the commands run, "VELDRA$$.BAT" in SetupDir records them as a DOS
// batch file would have held them: "@ECHO OFF", then one command a line, a
// command naming a ".BAT", ".CMD" or ".BTM" file written as "CALL " and the
// command (unless it says CALL itself). It is created new (never through a file that is there) and
// erased afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

inline constexpr const char* kMagicBatchName = "VELDRA$$.BAT";

// Runs the command for dir + fileName of the fileecho areaTag; raises the
// run's MagicCommands. The result is 0 when every command ended with 0, else
// the last exit code that was not 0 (kExecNotStarted for a command that
// could not be run).
std::int16_t RunMagicCommand(const std::string& dir, const std::string& fileName, std::string_view command,
                             std::string_view areaTag);

// ---- For tests ----

// The lines of the batch record of a command template with its values.
std::vector<std::string> MagicBatchLines(std::string_view command, const std::string& dir,
                                         const std::string& fileName, std::string_view areaTag);

}  // namespace veldra
