#pragma once
// The TIC run, the work of the processor command "FILE". It holds the TIC
// run's journal for its whole length (tic_run_journal.h): a second TIC run
// started meanwhile does nothing, and before anything else the run finishes
// the imports a killed run left there. Then, in this order:
//   1  the magic scans (unless -NOMAGIC) and the new-file scan of the BBS
//      file areas (unless -NONEW);
//   2  the TIC archives of the inbound and the second inbound directory are
//      unpacked with the setup's archivers (archives.h) into a private
//      directory, and their files moved into the
//      inbound, never over a file that is there, all or none; an archive is
//      erased once every file of it is in; one that does not unpack, is
//      refused for its bound or whose files could not all be placed stays
//      in the inbound with its TICs (with a log line each run);
//   3  every *.TIC (any case) of the duplicate-TIC and the bad-TIC directory
//      (only with -TOSSBAD), the inbound and the second inbound directory is
//      read, validated and, by the result, imported and forwarded (its dupe
//      key stored, the TIC erased), held for pre-release, moved away as bad
//      or duplicate, or left where it is (not for us, file not complete);
//   4  the hatch list, and the release of pre-released files;
//   5  "VELDRA.DAT" is packed.
// The steps that other modules carry out are called through TicHooks
// (tic_hooks.h).
#include <string>
#include <string_view>

#include "tic/tic_context.h"

namespace veldra {

// The entry of the processor command (ProcessorEntry::ImportTics).
void ImportTics();

// Registers ImportTics in the processor's command table and fills the hook
// slots that the tic/ modules of this build carry out (the import of an
// accepted file: ImportWithoutMagic, import.h; the BBS upload log:
// LogUpload, outbound_queues.h).
void InstallTicRun();

// ---- For tests ----

// A TIC archive: "*.C##", "*.##C", "*.PTF", "ALLTICS.*", "*.ZIC", "*.JIC",
// "*.RIC", "*.AIC", "*.SIC", "*.LIC", or a mask of the setup's list.
bool IsTicArchive(const TicRunContext& ctx, std::string_view fileName);
// The setup's list of further masks: its items are separated by "," or,
// when the list holds no ",", by ";" (so "*.TAR,*.TGZ;*.LZH" is "*.TAR" and
// "*.TGZ;*.LZH"); items are not trimmed.
bool IsListedTicArchive(const TicRunContext& ctx, std::string_view fileName);

}  // namespace veldra
