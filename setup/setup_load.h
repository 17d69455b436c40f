#pragma once
// The setup record of the configuration program: LoadSetup reads
// SetupDir + "setup.vdr" into the global Setup once at start, with the boxes
// an interactive program needs (a newer or a corrupt file, a missing file
// with the offer to make a new one, an older layout upgraded); SaveSetup
// writes it back whenever the sysop keeps changes.
//
// The record as it was last read from or written to the file is kept beside
// Setup, so the program can tell whether anything is left unsaved. A save
// that fails is reported and leaves that copy as it was: the changes stay
// unsaved and the program asks again when it ends.
#include <cstdint>

#include "foundation/setup_file.h"
#include "foundation/setup_record.h"

namespace veldra {

// The version stamp a load writes into a setup saved by another version.
inline constexpr std::uint8_t kSetupStampRevision = 7;

// True when a setup record was loaded or created. On false Setup holds
// zeros; after a missing file that was not created the path rules and the
// derived values are still set.
bool LoadSetup(bool offerCreate, bool reportUpgrade);
// Writes Setup to setup.vdr; false after an error, which has been shown.
// When another program (the processor saving its counters) changed the
// file since this program last read or wrote it, the sysop is asked first:
// overwrite it, or reload it (the changes made here are dropped, Setup
// holds the file's record, and false comes back so that the menu stays).
bool SaveSetup();

// What the last LoadSetup met in the file.
extern TSetupLoadResult LastSetupLoadResult;

// Setup differs from the record as last loaded or saved.
bool SetupChanged();

// ---- For tests ----

void ResetSetupLoadForTests();

}  // namespace veldra
