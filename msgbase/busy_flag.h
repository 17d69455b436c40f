#pragma once
// The busy flag of the Internet spool: the file that tells other programs
// that this run is using the spool. The run that creates it keeps its name
// here, and the processor's exit handler erases it on every way out.
#include <string>

namespace veldra {

// The busy flag this run created; empty when none.
extern std::string BusyFlagName;

// Erases the named file, ignoring every error; an empty name does nothing.
void EraseBusyFlag(const std::string& name);

void ResetBusyFlagForTests();

}  // namespace veldra
