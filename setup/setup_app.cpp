#include "setup/setup_app.h"

#include "foundation/dos_calls.h"
#include "foundation/exit_handler.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "setup/index_rebuild.h"
#include "setup/install_steps.h"
#include "setup/node_picker.h"
#include "setup/setup_load.h"
#include "setup/setup_lock.h"
#include "setup/setup_menu.h"
#include "setup/setup_screen.h"
#include "ui/boxes.h"
#include "ui/screen.h"

namespace veldra {

namespace {

// The setup screens after the screen has been opened: 0, or 1 when no setup
// could be loaded (a corrupt or too new file; a new one that was declined
// gives 0).
int RunConfigurationProgram() {
  if (!LoadSetup(true, true)) return LastSetupLoadResult == slFileNotFound ? 0 : 1;
  ApplySetupColours();
  DefaultAddress = Setup.Akas[0];
  // The kit's work file goes to the setup's work directory when it has one.
  const std::string work = Setup.WorkPath.str();
  TempDirectory = !work.empty() && platform::IsDirectory(work) ? work : SetupDir;
  RunSetupMenu();
  // The screens share the node pick list while the menu runs.
  FreeNodePickList();
  return 0;
}

// The installation steps after the screen has been opened; 0, or 1 when
// KESTRIX ran and failed.
int RunInstallProgram() {
  // No setup need exist yet: the default colours.
  SetSetupColours();
  FillScreen(BackgroundChar, BackgroundColour);
  DrawInstallHeader();
  return ConfigureBbsStep(CurrentDirWithSlash()) ? 0 : 1;
}

// The whole run after start-up; args without the program name.
int RunSetupProgram(const std::vector<std::string>& args) {
  const std::string mode = args.empty() ? std::string() : UpperStr(args[0]);
  if (mode == "--HELP" || mode == "-H") {
    WriteConsole(std::string(kSetupUsage) + "\n");
    return 0;
  }
  if (args.size() > 1 || !(mode.empty() || mode == "INSTALL" || mode == "INDEX")) {
    platform::ReportToConsole(kSetupUsage);
    return 1;
  }
  SetupDir = SetupDirFromEnvironment();
  SetupLock lock;
  switch (lock.Take(SetupDir)) {
    case SetupLock::Result::Held:
    case SetupLock::Result::Unlocked: break;
    case SetupLock::Result::InUse:
      platform::ReportToConsole(SetupInUseText(SetupDir, lock.Holder()));
      return 1;
    case SetupLock::Result::Failed:
      platform::ReportToConsole("Unable to lock " + SetupDir + kSetupLockName + ": " +
                                platform::DosErrorText(lock.Error()));
      return 1;
  }
  if (mode == "INDEX") return RunIndexCommand();
  OpenScreen();
  InitUserInterface();
  // Nothing may write to the console under the screens.
  LogEcho = false;
  int code = 0;
  try {
    code = mode == "INSTALL" ? RunInstallProgram() : RunConfigurationProgram();
  } catch (...) {
    CloseScreen();
    throw;
  }
  CloseScreen();
  return code;
}

}  // namespace

int SetupMain(int argc, char** argv) {
  SeedTempCounter();
  InitFrameChars();
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunProgramEntry([&] { return RunSetupProgram(args); });
}

}  // namespace veldra
