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

inline constexpr const char* kSetupUsage = "Usage: vsetup [INSTALL | INDEX]";

// The program's entry: the exit code.
int SetupMain(int argc, char** argv);

}  // namespace veldra
