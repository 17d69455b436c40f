#pragma once
// The busy flag: a file that a processor run creates when it starts work that
// two runs must not do at once (the Internet spool, the internet log), and
// that its exit handler erases on every way out. The run holds a lock on the
// file for as long as it works (the file stays open), so another run that
// finds the file held stays away, and a flag whose lock is free was left by
// a run that was killed: it is taken over.
#include <string>

namespace veldra {

// The busy flag this run created; empty when none.
extern std::string BusyFlagName;

// True when the flag exists (found whatever the case of its letters) and a
// live run holds its lock: another run is busy, and nothing changes.
// Otherwise this run holds the flag from now on: a new one is created
// exclusively and locked before it takes its name, so of two runs racing for
// it exactly one gets false; one whose lock is free is taken over ("?"
// "Busy flag ... is held by no run; taken over"). Its name goes into
// BusyFlagName and false is returned. A flag that cannot be created is
// reported ("?") and false returned with BusyFlagName as it was.
bool CreateBusyFlag(const std::string& name);

// Erases the named flag and lets its lock go, but only when this run holds
// it under that name; every error is ignored. An empty name does nothing.
void EraseBusyFlag(const std::string& name);

void ResetBusyFlagForTests();

}  // namespace veldra
