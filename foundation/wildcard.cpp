/*
 * Matches file names against masks, orders them for lists and builds 8.3 names. A mask with
 * wildcards goes to the platform matcher without directories, while any other is compared as a
 * whole string. Only the short-name builder touches the disk, to probe for taken names.
 */
#include "foundation/wildcard.h"

#include "foundation/dos_calls.h"

namespace veldra {

namespace {

bool HasWildcard(std::string_view s) { return s.find_first_of("*?@#") != std::string_view::npos; }

std::string_view DropTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string_view BarePart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool WildcardMatch(std::string_view mask, std::string_view name) {
  // Equal strings match even when the name itself holds mask characters.
  if (mask == name) return true;
  if (!HasWildcard(mask)) return DropTrailingDot(mask) == DropTrailingDot(name);
  return platform::MaskMatch(BarePart(mask), BarePart(name), true);
}

bool FileNameGreater(std::string_view a, std::string_view b) {
  const std::size_t dotA = a.find('.'), dotB = b.find('.');
  const bool hasA = dotA != std::string_view::npos, hasB = dotB != std::string_view::npos;
  if (hasA == hasB) return a > b;
  // Equal bases count as greater here but not below, so "A.ZIP" sorts after "A" and "A" not after
  // "A.ZIP".
  if (hasA) return a.substr(0, dotA) >= b;
  return a > b.substr(0, dotB);
}

std::string MakeShortName(const std::string& dir, std::string_view name) {
  std::string base(name), ext;
  if (std::size_t dot = base.rfind('.'); dot != std::string::npos) {
    ext = base.substr(dot);
    base.resize(dot);
  }
  auto replace = [](std::string& s, std::string_view chars) {
    for (char& c : s)
      if (chars.find(c) != std::string_view::npos) c = '_';
  };
  if (base.size() <= 8 && ext.size() <= 4) {
    replace(base, " ");
    replace(ext, " ");
    return base + ext;
  }
  // The dot counts, so this leaves three characters of extension.
  if (ext.size() > 4) ext.resize(4);
  replace(base, " .");
  if (base.size() > 5) {
    // "LONGNAME.HTML" becomes "LONG~00.HTM", or "LONG~01.HTM" when the first exists in dir.
    base.resize(4);
    base += '~';
    int k = 0;
    for (; k < 99; ++k) {
      std::string number = (k < 10 ? "0" : "") + std::to_string(k);
      if (!FileExistsByOpen(dir + base + number + ext)) break;
    }
    base += (k < 10 ? "0" : "") + std::to_string(k);
  }
  return base + ext;
}

}  // namespace veldra
