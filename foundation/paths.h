#pragma once
// Directory names and the joining of paths: the one home of the trailing-slash
// rules. '/' is this system's separator. Setups, lists and other programs'
// configurations written on DOS-like systems may end a directory in '\', so
// the "Separator" forms take either character as the end of a directory; the
// "Slash" forms see '/' only (there "files\" is a name with a backslash in it).
//
// Only SameDirOnDisk looks at the disk. The in-place AddTrailingSeparator of
// the text toolkit (strings.h) is the short-string form of WithSeparator.
//
// platform/ sits below foundation and splits its paths on its own.
#include <string>
#include <string_view>

namespace veldra {

// The text ends in '/' or '\'.
bool EndsInSeparator(std::string_view path);

// '/' appended unless dir is empty or already ends in '/'.
std::string WithSlash(std::string dir);
// '/' appended unless dir is empty or already ends in '/' or '\'.
std::string WithSeparator(std::string dir);
// Every trailing '/' removed; a text of slashes alone keeps one ("/").
std::string WithoutSlash(std::string dir);
// One trailing '/' or '\' removed, unless it is the whole text.
std::string WithoutSeparator(std::string dir);
// dir + name with a '/' between them unless dir is empty or ends in '/'.
std::string JoinPath(std::string_view dir, std::string_view name);

// The same directory by its text: equal once each ends as WithSeparator
// leaves it. Letter case counts.
bool SameDirName(std::string_view a, std::string_view b);
// The same directory as a DOS-written configuration spells it: the letter
// case aside, and one '/' or '\' at the end aside ("", "/" and "\" agree).
bool SameDirNameNoCase(std::string_view a, std::string_view b);
// The same directory on disk: both paths exist (links followed) and are one
// file, however they are written.
bool SameDirOnDisk(const std::string& a, const std::string& b);

}  // namespace veldra
