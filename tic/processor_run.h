#pragma once
// The run of the file-echo processor "veldra", from start to end, with the
// command table of processor_entries through which the modules that carry
// out its commands make them available. This module knows the order of a
// run; the entries are
// registered at start-up by whoever builds them (the TIC modules here, the
// mail robots from the program's main), so that no library needs one above
// it.
//
// A run, in this order: the exit procedure; the command line; the setup; the
// main log; the command echo; the directory checks; the run clock; the data
// files; the TIC packages that earlier runs left. Then the commands given:
//   MAIL      incoming e-mail into the Internet spool, what the spool
//             rebuilds, the internet log (first: the files it rebuilds in the
//             inbound are there for FILE)
//   FILE      the TIC run, the netmail pass, the orphan sweep, the new-file
//             announcements
//   ANNOUNCE  the new-file announcements (once, also with FILE)
//   NOTIFY, BILL, CREDIT
//   SCAN      the netmail pass (once, also with FILE or MGR), the mail packer
//   MGR       the netmail pass (once)
//   ECHO, FILEFIND, RP, REREQUEST, RELINK, FAKEMGR or FAKEFIX
// Then the TIC packages are packed, the statistics logged and the
// semaphores touched. A command whose entry this build lacks is logged with
// "!" ("Command File is not available in this build"); the rest of the run
// goes on, and it ends with exit code 254.
#include <string>

#include "tic/processor_entries.h"

namespace veldra {

// The program: module initialisation, then RunProcessor under
// RunProgramEntry with the processor's exit procedure.
int ProcessorMain(int argc, char** argv);

// ---- For tests ----

// The commands given, in the order above; 254 when this build lacks the
// entry of one of them, else 0.
int RunSelectedCommands();
// A whole run after the module initialisation; the code with which it is
// ending (0, or 254 for a command this build lacks). Fatal problems end it
// through FatalExit, failed checked steps through RunTimeError.
int RunProcessor();

}  // namespace veldra
