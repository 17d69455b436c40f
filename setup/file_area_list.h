#pragma once
// The list of BBS file areas that the file-area pickers of the setup screens
// show: FILEAREA.VDR opened (recompiled with KESTRIX when it is out of date)
// and one line per area number, 1 up to the highest area of its header, in
// the kit's work file: the number, blanks up to column 6, and the area's
// name, or "(empty)" for a number no area has.
#include <cstdint>
#include <string>

#include "ui/boxes.h"

namespace veldra {

// The work file that holds the lines while the list is open.
extern WorkFile FileAreaListWork;

// Opens FILEAREA.VDR allowing a recompile; with showErrors a missing,
// corrupt or recompiled list is reported. With buildList the lines are
// written. True when the list is open and, with buildList, its lines were
// written.
bool WriteFileAreaList(bool showErrors, bool buildList);
// Releases FILEAREA.VDR, then closes and erases the work file.
void CloseFileAreaList();

// ---- For tests ----

// The line of one area in the list.
std::string FileAreaListLine(std::uint16_t number, const std::string& name);

}  // namespace veldra
