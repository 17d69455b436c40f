#pragma once
// The installation steps: which BBS package the system runs and where its
// files are, then the suite's file-area compiler KESTRIX, which reads that
// package's configuration and writes FILEAREA.VDR. KESTRIX lives in the
// program's own directory and is run with the BBS type as a decimal number
// and the BBS path, each one argument; no shell reads either.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldra {

// The BBS types in the order of the list; the type is the index (0..24).
inline constexpr int kBbsTypeCount = 25;
extern const char* const kBbsTypeNames[kBbsTypeCount];
// Packages that KESTRIX compiles are 0..23; 24 is "Other BBS type".
inline constexpr std::int8_t kOtherBbsType = 24;
inline constexpr std::int8_t kNoBbsType = -1;

// The choices of the running step.
extern std::int8_t BbsType;
extern std::string BbsPath;
extern std::string ProgramDir;

// The whole step; false when KESTRIX ran and failed. programDir ends in "/".
bool ConfigureBbsStep(const std::string& programDir);
// The running program's directory with a trailing "/" ("" when unknown).
std::string CurrentDirWithSlash();
// The title rows of the installation program.
void DrawInstallHeader();

// ---- For tests ----

// The type picked from the list, kNoBbsType after Esc.
std::int8_t PickBbsType();
// KESTRIX for BbsType and BbsPath, from ProgramDir; false (after the error
// box) when it failed.
bool RunFileAreaCompiler();
// Runs the command with the arguments (none: the command alone) and gives
// its exit code; a program that cannot be started gives 127.
std::uint8_t RunInstallCommand(const std::string& command, const std::vector<std::string>& parameters);
void ResetInstallStepsForTests();

}  // namespace veldra
