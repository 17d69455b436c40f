#pragma once
// The import of an accepted file into its area: the file of CurTic, found by
// validation in the located-file state (FoundDir, FoundName, ...), goes into
// the destination directory, converted, repacked, scanned, described and
// given its banner as the fileecho asks, and is then entered into the BBS
// file list, the file-request index and the area's FILES.VDR, forwarded to
// the connected systems, queued for the reports and counted. What other
// modules record of it is called through TicHooks (tic_hooks.h).
//
// The order, for one file:
//    1  the forward list and its cost (with Forward);
//    2  keep-received (fileecho option 1024): an unchanged copy in the queue
//       directory is what the links get, while the area gets the converted
//       file; a copy whose name is taken there counts as failed;
//    3  the imported or hatched counter; 4 the picture size of GIF and JPEG
//       descriptions (option 2048);
//    6  the external converter (convert-to 11), whose exit code decides by
//       the setup's two limits (ConverterOutcome);
//  7-10 the archive work in a private directory: a full unpack (to convert,
//       to scan every archive, for the unwanted and added files), else the
//       program files and FILE_ID.DIZ, else FILE_ID.DIZ alone; the virus
//       scan, FILE_ID.DIZ taken or written, unwanted files removed, files
//       added, and a repack in the target format or in place. An archive
//       with an AV mark is left as it is unless option 32768; a file that is
//       no archive is packed anew with archive option 8;
//   11  the move into the destination: an existing file of the name is
//       replaced in one rename; between file systems the file is copied to a
//       new name in the destination and renamed over it, so the name holds
//       the old file or the whole new one at every moment. A failed move
//       leaves the area as it was;
//   12  a possible virus ends the import;
//   13  the banner; 14 the lists (area_database.h), UPLOAD.LOG, REQUEST.IDX
//       and FILES.VDR; 15 forwarding; 16 the report queue and statistics.
// The result is false, with ctx.Reason set, only when the move failed
// ("Error moving file to destination: ..."), the received file is no longer
// the one validation checked ("Not the file that was checked: ..."; a file
// that a rename put into the area then goes to bad/) or a virus was found
// ("Possible virus detected"); the run then moves the TIC with its file to
// bad/. Every other failure is logged and the file goes on as it is.
#include <cstdint>
#include <functional>
#include <string>

#include "tic/tic_context.h"

namespace veldra {

// ImportOptions and PlacedImport are in tic_context.

bool ImportTicFile(TicRunContext& ctx, const std::string& destDir, const ImportOptions& options);

// The move and every step after it (tic_run_journal.h names them). With
// journaled, the steps of the TIC run's current entry that a killed run did
// are passed over and each step done is recorded. False, with ctx.Reason
// set, when the file could not be moved; the area is then as it was.
bool CompleteImport(TicRunContext& ctx, PlacedImport& placed, bool journaled);

// The destination of a file of the current fileecho: otherPath when given,
// the queue directory for a pass-through fileecho, else its directory.
std::string ImportDestination(bool passThrough, const std::string& otherPath = {});
// The options of a plain import of the current TIC into the current
// fileecho (its pass-through bit and keep count, its virus scan when the
// setup names a scanner, the TIC's COPYFILEONLY).
ImportOptions DefaultImportOptions(bool updateLists, bool skipPreRelease, bool clearAttr);
// The import of the TIC run's accepted file where no magic names wrap it:
// a missing CRC recalculated, ImportTicFile with the default options, and
// the fileecho's statistics of received files. The slot
// TicHooks.ApplyMagicAndImport holds it until magic names take the slot.
bool ImportWithoutMagic(TicRunContext& ctx, bool updateLists, bool skipPreRelease, bool clearAttr);
// CurTic's CRC from the file (FoundDir + FoundName) when the TIC had none.
void RecalculateMissingCrc();

// The file a placement must move (validation's FoundCheckedFile).
// When the name holds another file by then, nothing is copied (5), or the
// file that a rename put in place is not it; either way changed is set.
struct CheckedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool changed = false;
};

// Puts srcDir + name into destDir under the same name, replacing a file that
// is there in one rename; with copy the source stays. Between file systems
// the data goes to a new name in destDir first. A DOS result code;
// LastMoveError tells the move error. With checked, the source must be that
// file, and a link under its name is refused.
int PlaceFile(const std::string& srcDir, const std::string& destDir, const std::string& name, bool copy,
              CheckedFile* checked = nullptr);

// ---- For tests ----

// Tests: every placement takes the copy path (as between file systems), and
// writeFault, when set, is asked before each block of that copy is written
// (with the bytes written so far); a result other than 0 fails the write
// with that DOS code.
void SetPlacementForTests(bool forceCopy, std::function<int(std::uint64_t written)> writeFault);

}  // namespace veldra
