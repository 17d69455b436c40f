#include "foundation/wildcard.h"

#include "foundation/dos_calls.h"
#include "foundation/strings.h"

namespace veldra {

namespace {

bool HasWildcard(std::string_view s) { return s.find_first_of("*?@#") != std::string_view::npos; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view DropTrailingDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string PadBlanks(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::string ExpandMaskPart(std::string_view base, std::string_view ext, int baseWidth, int extWidth) {
  std::string b(base);
  if (std::size_t star = b.find('*'); star != std::string::npos) {
    // star is 0-based: the star sits at position star + 1.
    if (static_cast<int>(star) + 1 <= baseWidth - 1)
      b = b.substr(0, star) + std::string(static_cast<std::size_t>(baseWidth - 1) - star, '?');
    else
      b.resize(star);
  }
  std::string e(ext);
  if (e.empty()) e = ".*";
  if (extWidth <= 0) {
    e.clear();
  } else if (std::size_t star = e.find('*'); star != std::string::npos) {
    if (static_cast<int>(star) + 1 <= extWidth)
      e = e.substr(0, star) + std::string(static_cast<std::size_t>(extWidth) + 1 - star, '?');
    else
      e[star] = '?';
  }
  while (extWidth >= 0 && e.size() > static_cast<std::size_t>(extWidth) + 1 && e.back() == '?') e.pop_back();
  return b + e;
}

bool WildcardMatch(std::string_view mask, std::string_view name) {
  if (mask == name) return true;
  if (!HasWildcard(mask)) return DropTrailingDot(mask) == DropTrailingDot(name);

  std::string dir, maskBase, maskExt;
  SplitFilePath(mask, dir, maskBase, maskExt);
  const std::string pattern = LowerStr(ExpandMaskPart(maskBase, maskExt, 9, 3));
  // The extension always begins at the pattern's last dot; a base may hold
  // dots of its own ("v1.2.*"), which the 8.3 form never had, and measuring
  // the base to its first dot would make such a mask match nothing.
  std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos) return false;  // only when the extension width is 0
  const std::size_t baseWidth = dot;
  const std::size_t extWidth = pattern.size() - baseWidth - 1;

  std::string nameBase, nameExt;
  SplitFilePath(name, dir, nameBase, nameExt);
  if (!nameExt.empty()) nameExt.erase(0, 1);
  const std::string text = LowerStr(PadBlanks(nameBase, baseWidth) + "." + PadBlanks(nameExt, extWidth));
  if (text.size() != pattern.size()) return false;

  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char p = pattern[i], c = text[i];
    if (p == c || p == '?') continue;
    if (p == '@' && IsLetter(c)) continue;
    if (p == '#' && IsDigit(c)) continue;
    return false;
  }
  return true;
}

bool FileNameGreater(std::string_view a, std::string_view b) {
  const std::size_t dotA = a.find('.'), dotB = b.find('.');
  const bool hasA = dotA != std::string_view::npos, hasB = dotB != std::string_view::npos;
  if (hasA == hasB) return a > b;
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
  if (ext.size() > 4) ext.resize(4);
  replace(base, " .");
  if (base.size() > 5) {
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
