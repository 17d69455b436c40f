#pragma once
// File-name masks: which names a mask takes, and which names the old 8.3
// form can hold.
//
// One rule for every mask with a wildcard ("*", "?", and where the caller
// asks for them "@" a letter and "#" a digit), whatever the case:
//   - a name that fits 8.3 is matched in that form, as it always was: base
//     and extension padded with blanks, "?" taking a blank too, "*" the rest
//     of the base or of the extension ("FILE????.ZIP" takes "FILE1.ZIP",
//     "A*B.ZIP" every base that begins with "A");
//   - any other name is matched over its whole length: "*" any run of
//     characters, dots included, "?" one character ("*.NFO" takes
//     "release-notes.nfo"). A mask ending in ".*" also takes a name without
//     an extension, so "*" and "*.*" take every name.
// What a mask without a wildcard takes is its caller's (an exact name, or
// one whatever its case).
#include <string>
#include <string_view>

namespace veldra::platform {

// A base of at most eight characters and at most one extension, of at most
// three: the names the 8.3 form can hold.
bool FitsShortName(std::string_view name);

// The fixed-width form of a mask: base and extension (with its dot) joined,
// "*" turned into "?" up to baseWidth - 1 and extWidth characters.
std::string ExpandMaskPart(std::string_view base, std::string_view ext, int baseWidth, int extWidth);

// Whether the mask, a bare name with a wildcard, takes the bare name; with
// classes "@" and "#" are wildcards too.
bool MaskMatch(std::string_view mask, std::string_view name, bool classes);

}  // namespace veldra::platform
