#pragma once
// File-name masks in the old 8.3 form and the ordering of file names in BBS
// file lists.
#include <string>
#include <string_view>

namespace veldra {

// A mask with wildcards ("?" any one character, the blank pad included; "*"
// the rest of the base or of the extension; "@" any letter; "#" any digit)
// is tested on bases of up to eight and extensions of up to three
// characters, without regard to case or directories. A mask without any
// wildcard must equal the name exactly, case and directories included; one
// trailing "." of either is ignored.
bool WildcardMatch(std::string_view mask, std::string_view name);

// The fixed-width form of a mask: base and extension (with its dot) joined,
// "*" turned into "?" up to baseWidth - 1 and extWidth characters.
std::string ExpandMaskPart(std::string_view base, std::string_view ext, int baseWidth, int extWidth);

// True when a sorts after b in a file list (a name with an extension after
// its base name alone). Bytes compare; case matters.
bool FileNameGreater(std::string_view a, std::string_view b);

// An 8.3 name for name; when it had to be shortened, base~NN with the first
// number that names no file in dir yet (dir with its trailing "/").
std::string MakeShortName(const std::string& dir, std::string_view name);

}  // namespace veldra
