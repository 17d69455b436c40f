#pragma once
// File-name masks and the ordering of file names in BBS file lists.
#include <string>
#include <string_view>

#include "platform/file_mask.h"

namespace veldra {

// A mask with wildcards ("?" any one character, "*" any run, "@" any
// letter, "#" any digit) takes names by the rule of platform/file_mask.h:
// 8.3 names in their old padded form, longer ones over their whole length,
// without regard to case or directories. A mask without any wildcard must
// equal the name exactly, case and directories included; one trailing "."
// of either is ignored.
bool WildcardMatch(std::string_view mask, std::string_view name);

using platform::ExpandMaskPart;

// True when a sorts after b in a file list (a name with an extension after
// its base name alone). Bytes compare; case matters.
bool FileNameGreater(std::string_view a, std::string_view b);

// ---- For tests ----

// An 8.3 name for name; when it had to be shortened, base~NN with the first
// number that names no file in dir yet (dir with its trailing "/").
std::string MakeShortName(const std::string& dir, std::string_view name);

}  // namespace veldra
