#pragma once
// The busy flag: a file that a processor run creates when it starts work that
// two runs must not do at once (the Internet spool, the internet log), and
// that its exit handler erases on every way out. Another run that finds the
// file stays away.
#include <string>

namespace veldra {

// The busy flag this run created; empty when none.
extern std::string BusyFlagName;

// True when the flag already exists (another run is busy; found whatever the
// case of its letters), and then nothing changes. Otherwise the file is
// created exclusively, so of two runs racing for it exactly one gets false;
// its name goes into BusyFlagName and false is returned. A flag that cannot
// be created is reported ("?") and false returned with BusyFlagName as it was.
bool CreateBusyFlag(const std::string& name);

// Erases the named flag, but only when this run created it under that name;
// every error is ignored. An empty name does nothing.
void EraseBusyFlag(const std::string& name);

void ResetBusyFlagForTests();

}  // namespace veldra
