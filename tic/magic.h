#pragma once
// Magic names: the rules of MGICFILE that act on files by name around the
// import of the TIC run (another fileecho, another directory, no forwarding,
// pass-through, versions kept, erase; afterwards a copy into another
// fileecho, a command, extra links, the mailer's file-request alias list, a
// copy, an unpack), and the two scans that open the run: the new files of an
// area directory that its FILES.VDR does not know, and the files of a
// directory that carry the archive attribute (fileutil.h keeps it on Linux).
//
// The alias list (the setup's FreqAliasFile) is binary when the mailer mode
// is PortalOfPower and FileRequests.UpdateAliasList is clear: records of 128
// bytes with the alias name at 1 and the path at 22. Otherwise it is text:
// one entry a line, the name, blanks, the path and maybe further words; ";"
// starts a comment that is kept; a name beginning with "*" (not "*.") is a
// catch-all. Binkley and McMail modes (with the same byte clear) write names
// with a leading "@", which comparisons ignore. A text list is rewritten
// whole and crash-safely; lines that are not changed keep their case.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/packed.h"
#include "tic/import.h"
#include "tic/tic_context.h"

namespace veldra {

struct BinaryAliasRec {
  std::uint8_t Flag;
  PStr<20> Name;
  PStr<79> Path;
  std::uint8_t reserved_102[26];
};
VELDRA_RECORD(BinaryAliasRec, 128);
VELDRA_OFFSET(BinaryAliasRec, Name, 1);
VELDRA_OFFSET(BinaryAliasRec, Path, 22);
VELDRA_OFFSET(BinaryAliasRec, reserved_102, 102);

// The wrap of every import of the run; true when the file was imported (or
// erased by mtDeletingFile). The slot TicHooks.ApplyMagicAndImport.
bool ApplyMagicAndImport(TicRunContext& ctx, bool updateLists, bool skipPreRelease, bool clearAttr);
// Its steps after ImportTicFile with the options o: the fileecho's
// statistics, the alias of the TIC's magic name, the magic names that act
// on an imported file. Also what the TIC run's journal finishes for an
// import that a run cut short.
void AfterMagicImport(TicRunContext& ctx, const ImportOptions& o);
// mtHatchNew and mtPickUpFile entries, at the run's start (TicHooks.RunMagicScans).
void RunMagicScans(TicRunContext& ctx);

// The text rewrite itself, on the list's content: byName replaces (or
// inserts before the first catch-all, or appends) the entry named key;
// otherwise every path word matching the directory and mask key is
// replaced. Changes counts the entries written.
struct AliasTextResult {
  std::string Text;
  int Changes = 0;
};

// Fills the slots ApplyMagicAndImport and RunMagicScans.
void InstallMagicNames();

// ---- For tests ----
// The alias entries named magic point to dir + name.
void UpdateAliasForTicMagic(const std::string& dir, const std::string& name, const std::string& magic);
// The alias entries whose path lies in dir and whose file name matches mask
// point to dir + name.
void UpdateAliasForMagic(const std::string& dir, const std::string& name, const std::string& mask);

AliasTextResult RewriteAliasText(std::string_view text, bool byName, const std::string& key,
                                 const std::string& target, bool atPrefix);

}  // namespace veldra
