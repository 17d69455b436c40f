#pragma once
// TIC validation: what happens to the TIC in CurTic. It checks that the TIC
// is addressed to this system, knows its sender and the sender's password,
// that the named file is a plain name and is there whole, that the sender
// may send into a known (or now auto-added) fileecho, and the CRC, the
// destination, the free space and duplicates. It leaves the sender in
// CurNode, the fileecho in CurFileEcho and the file in the located-file
// state (FoundDir, FoundName, FoundSize, FoundTime, FoundAttr) for the import.
//
// The checks, in order; the first that fails decides:
//   1  TO names another system                       tcNotForUs
//   2  the sender is no known node                   "Undefined node : A"
//   3  the password differs (never shown: "***")     "Invalid password '***' from : A"
//   4  FILE is no bare file name                     "Invalid file name: 'F'"
//   5  the fileecho is unknown (auto-add tried)      "Undefined area: 'T'" ...
//   6  a HATCH TIC lacks this system's proof         "File not hatched by local system: 'F'"
//   7  the file is not found                         "File missing: 'PF'"
//   8  the file is smaller than SIZE, or still
//      being written by T-Mail (hidden)              tcIncomplete
//   9  the sender is inactive                        "System is inactive, not accepting files"
//  10  the sender may not send into the fileecho     "A is not allowed to send files in: T"
//  11  the CRC differs                               "CRC check failed: 'F'"
//  12  pass-through without a queue directory        "No Queue directory defined for pass through areas"
//  13  no usable destination directory               "Invalid destination drive : 'X:'",
//                                                    "Invalid destination directory : 'D'"
//  14  too little free space there                   "Insufficient disk space on destination drive: 'D'"
//  15  a duplicate of a file received before         "Duplicate file: 'F'", tcDuplicate
//      (the duplicate database cannot be opened      tcHeld)
// A file from another system must be a plain file under its own name: a
// symbolic link, a FIFO or a device there is "Not a plain file: 'F'" (after
// 7). Its CRC is taken through the descriptor that checked it, which stays
// open (FoundCheckedFile) for the import to compare with what it moves.
// The password comes right after the sender, so that nothing a TIC asks for
// (an auto-added fileecho, a new link, the search and the swap of numbered
// copies) happens before the sender has proved who it is. A hatch needs
// neither a node nor a password but its proof, checked before its PTH
// directory is used. Reasons are cut at 80 characters, except the two that
// name the destination directory, which name it whole.
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/exports.h"
#include "foundation/netaddr.h"
#include "tic/tic_context.h"

namespace veldra {

// TicCheckResult, the verdict of ValidateTic, is in tic_context.

// trusted: no password check, no duplicate lookup. noNodeCheck: the sender
// is not required to be a node and its right to send is not tested. searchAll:
// the file is looked for beyond ticDir, in the inbound directories and the
// received-files directory. The TIC run uses (false, false, true), the
// release of pre-released files (true, true, false) on the queue directory.
TicCheckResult ValidateTic(TicRunContext& ctx, const std::string& ticDir, bool trusted, bool noNodeCheck,
                           bool searchAll);

// The first file matching pattern (a directory and a name or mask) that this
// run has not taken yet; names are matched without regard to case. Every
// name looked at joins ctx.ExcludedNames. With archiveOnly only files whose
// archive bit is set are taken; with clearArchive a file passed over loses
// its archive bit. For the search of a TIC's file (both clear), numbered
// copies FILE.ZI1 ... FILE.ZI9 of an archive name are looked for, and the
// newest copy takes the name itself (SwapFiles). True with the located-file
// state set; false (the state unchanged) when nothing was taken.
bool FindTicFile(TicRunContext& ctx, const std::string& pattern, bool archiveOnly, bool clearArchive);

// ---- For tests ----

// Whether sender may send files into a fileecho with these links: a linked
// system needs the receive flag, which an open fileecho (closed false)
// grants it, and an unlisted one is linked by an open fileecho (flags 3, or
// 2 with sendOnly). A change is written back (UpdateFileEcho).
bool MaySendInArea(const netaddress& sender, ExportArray& links, bool closed, bool sendOnly = false);
// Tests: the free space that validation sees for a directory.
void SetDiskFreeForTests(std::function<std::int64_t(const std::string& dir)> diskFree);

}  // namespace veldra
