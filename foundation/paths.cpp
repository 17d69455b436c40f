/*
 * Works on the text of directory names: the helpers take copies and return the changed text, and
 * the comparisons bring both sides to a common ending first.
 */
#include "foundation/paths.h"

#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

bool EndsInSeparator(std::string_view path) { return path.ends_with('/') || path.ends_with('\\'); }

std::string WithSlash(std::string dir) {
  if (!dir.empty() && !dir.ends_with('/')) dir += '/';
  return dir;
}

std::string WithSeparator(std::string dir) {
  if (!dir.empty() && !EndsInSeparator(dir)) dir += '/';
  return dir;
}

// The size test protects the root: "/" would otherwise become empty, which WithSlash and JoinPath
// treat as no directory at all.
std::string WithoutSlash(std::string dir) {
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  return dir;
}

std::string WithoutSeparator(std::string dir) {
  if (dir.size() > 1 && EndsInSeparator(dir)) dir.pop_back();
  return dir;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path = WithSlash(std::string(dir));
  path += name;
  return path;
}

bool SameDirName(std::string_view a, std::string_view b) {
  // Only a missing end is filled in, so "a" equals "a/", while "a\" and "a/" still differ.
  return WithSeparator(std::string(a)) == WithSeparator(std::string(b));
}

bool SameDirNameNoCase(std::string_view a, std::string_view b) {
  auto cut = [](std::string_view s) {
    if (EndsInSeparator(s)) s.remove_suffix(1);
    return s;
  };
  return SameTextNoCase(cut(a), cut(b));
}

bool SameDirOnDisk(const std::string& a, const std::string& b) {
  platform::FileInfo x, y;
  return platform::StatPath(a, x) == platform::kDosOk && platform::StatPath(b, y) == platform::kDosOk &&
         platform::SameFile(x, y);
}

}  // namespace veldra
