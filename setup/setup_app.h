#pragma once
// The configuration program vsetup: its start-up and its three ways to run.
//   vsetup          the setup screens on SetupDir + "setup.vdr"
//   vsetup INSTALL  the installation steps (BBS type, path, KESTRIX)
//   vsetup INDEX    rebuilds the indexes of the data files, on the console
// The data are in the directory named by $VELDRA, else the current one.
// Each way holds the setup's lock (setup/setup_lock.h) while it runs; a
// setup in use ends the program with exit code 1. "--help" prints the usage
// line and ends with 0, an argument of no way above prints it and ends
// with 1.
#include <string>
#include <vector>

namespace veldra {

// The setup screens after the screen has been opened: 0, or 1 when no setup
// could be loaded (a corrupt or too new file; a new one that was declined
// gives 0).
int RunConfigurationProgram();
// The installation steps after the screen has been opened; 0, or 1 when
// KESTRIX ran and failed.
int RunInstallProgram();
// The whole run after start-up; args without the program name.
int RunSetupProgram(const std::vector<std::string>& args);

inline constexpr const char* kSetupUsage = "Usage: vsetup [INSTALL | INDEX]";

// The program's entry: the exit code.
int SetupMain(int argc, char** argv);

}  // namespace veldra
