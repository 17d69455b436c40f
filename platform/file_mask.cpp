#include "platform/file_mask.h"

#include <array>
#include <string>

namespace veldra::platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One mask character against one name character, case aside.
bool Takes(char m, char c, bool classes) {
  if (m == '?' || Lower(m) == Lower(c)) return true;
  return classes && ((m == '@' && IsLetter(c)) || (m == '#' && IsDigit(c)));
}

// Base and extension (with its dot) at the last dot.
void SplitName(std::string_view name, std::string_view& base, std::string_view& ext) {
  const std::size_t dot = name.rfind('.');
  base = name.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The mask in the 8.3 form. A scan matches every name of a directory
// against the same few masks: the last ones expanded are kept.
const std::string& ShortPattern(std::string_view mask) {
  struct Expanded {
    std::string mask, pattern;
  };
  thread_local std::array<Expanded, 16> kept;
  thread_local std::size_t next = 0;
  for (const Expanded& e : kept)
    if (!e.pattern.empty() && e.mask == mask) return e.pattern;
  std::string_view maskBase, maskExt;
  SplitName(mask, maskBase, maskExt);
  Expanded& e = kept[next];
  next = (next + 1) % kept.size();
  e.mask = std::string(mask);
  e.pattern = ExpandMaskPart(maskBase, maskExt, 9, 3);
  return e.pattern;
}

bool ShortFormMatch(std::string_view mask, std::string_view name, bool classes) {
  const std::string& pattern = ShortPattern(mask);
  // The extension always begins at the pattern's last dot; a base may hold
  // dots of its own ("v1.2.*"), which the 8.3 form never had, and measuring
  // the base to its first dot would make such a mask match nothing.
  const std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos) return false;  // only when the extension width is 0
  std::string_view nameBase, nameExt;
  SplitName(name, nameBase, nameExt);
  if (!nameExt.empty()) nameExt.remove_prefix(1);
  // The name in the pattern's widths, blank-padded: a longer part fits none.
  const std::size_t extWidth = pattern.size() - dot - 1;
  if (nameBase.size() > dot || nameExt.size() > extWidth) return false;
  for (std::size_t i = 0; i < dot; ++i)
    if (!Takes(pattern[i], i < nameBase.size() ? nameBase[i] : ' ', classes)) return false;
  for (std::size_t i = 0; i < extWidth; ++i)
    if (!Takes(pattern[dot + 1 + i], i < nameExt.size() ? nameExt[i] : ' ', classes)) return false;
  return true;
}

// "*" any run of characters, backtracking to the last star.
bool WholeNameMatch(std::string_view mask, std::string_view name, bool classes) {
  std::size_t m = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && Takes(mask[m], name[n], classes)) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool FitsShortName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return name.size() <= 8;
  return dot <= 8 && name.find('.', dot + 1) == std::string_view::npos && name.size() - dot - 1 <= 3;
}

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

bool MaskMatch(std::string_view mask, std::string_view name, bool classes) {
  if (FitsShortName(name)) return ShortFormMatch(mask, name, classes);
  if (WholeNameMatch(mask, name, classes)) return true;
  return mask.ends_with(".*") && name.find('.') == std::string_view::npos &&
         WholeNameMatch(mask.substr(0, mask.size() - 2), name, classes);
}

}  // namespace veldra::platform
