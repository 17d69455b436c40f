#pragma once
// The update utility: start-up, switches, title screen, opening question,
// conversion menu, closing instructions.
#include <string>
#include <vector>

namespace veldra {

extern bool ForceMode;
inline constexpr const char* TargetVersion = "6.01";

// The program's entry: opens the screen, runs, closes it; the exit code.
int UpdateMain(int argc, char** argv);

// ---- For tests ----

void ShowCorruptBox(const std::string& name);
void ShowTooManyBackupsBox(const std::string& name);
void ShowAlreadyUpdatedBox(const std::string& name);
void ShowNotFoundBox(const std::string& name);
void ShowShareViolationBox(const std::string& name);
void ShowCompletedBox(const std::string& extraLine, bool askForIndex);
void ShowFinishSteps();
void AskAndConvert();

// The whole run after the screen has been opened; args without the program
// name. The exit code: 1 when a file that is there was left unconverted
// (corrupt, share violation, no backup name, backup failed), else 0.
int RunUpdateUtility(const std::vector<std::string>& args);

}  // namespace veldra
