/*
 * Converts 256-member sets to and from their text form and offers small tests on sets and bits.
 * Parsing splits the text at commas and passes each number, or both ends of a range, through
 * ReadMember; a bad item is skipped and reported, while the rest still count. The writer's output
 * can be parsed back into the same set.
 */
#include "foundation/byteset.h"

namespace veldra {

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A member value: decimal 0..255, blanks around it allowed. Anything else is
// refused instead of becoming member 0 or a value wrapped modulo 256, which
// would quietly put a system into the wrong group.
bool ReadMember(std::string_view s, int& out) {
  s = Trimmed(s);
  // Three digits at most keep v below 1000; "007" is read as 7, but "0255" is refused.
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  out = v;
  return true;
}

}  // namespace

bool ParseByteSet(std::string_view text, ByteSet& set) {
  set.clear();
  bool allRead = true;
  // Blank text is a valid empty set, whereas an empty item between commas, as in "1,,3", makes the
  // result false.
  if (Trimmed(text).empty()) return true;
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    std::size_t dots = item.find("..");
    if (dots != std::string_view::npos) {
      int a = 0, b = 0;
      if (ReadMember(item.substr(0, dots), a) && ReadMember(item.substr(dots + 2), b)) {
        // v is an int because an 8-bit counter would wrap after 255 and never pass b = 255.
        for (int v = a; v <= b; ++v) set.add(static_cast<std::uint8_t>(v));
      } else {
        allRead = false;
      }
    } else {
      int v = 0;
      if (ReadMember(item, v))
        set.add(static_cast<std::uint8_t>(v));
      else
        allRead = false;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return allRead;
}

std::string ByteSetToStr(const ByteSet& set) {
  std::string s;
  int v = 0;
  while (v < 256) {
    if (!set.has(static_cast<std::uint8_t>(v))) {
      ++v;
      continue;
    }
    if (!s.empty()) s += ',';
    s += std::to_string(v);
    // w ends one past the run that starts at v. For 5 to 9, w is 10 and the text "5..9"; for 5 and
    // 6, w is 7 and the text "5,6".
    int w = v + 1;
    while (w < 256 && set.has(static_cast<std::uint8_t>(w))) ++w;
    if (w - v >= 3)
      s += ".." + std::to_string(w - 1);
    else if (w - v == 2)
      s += "," + std::to_string(w - 1);
    v = w;
  }
  return s;
}

void ByteSetInclude(ByteSet& set, std::uint8_t n) { set.add(n); }
void ByteSetExclude(ByteSet& set, std::uint8_t n) { set.remove(n); }
bool ByteSetContains(const ByteSet& set, std::uint8_t n) { return set.has(n); }

bool ByteSetIsEmpty(const ByteSet& set) {
  for (auto b : set.bits)
    if (b != 0) return false;
  return true;
}

bool ByteSetIsFull(const ByteSet& set) {
  for (auto b : set.bits)
    if (b != 0xFF) return false;
  return true;
}

// Removing before adding keeps the member when a equals b.
void ByteSetMove(ByteSet& set, std::uint8_t a, std::uint8_t b) {
  if (!set.has(a)) return;
  set.remove(a);
  set.add(b);
}

bool BitIsSet(std::uint8_t b, int n) { return n >= 0 && n < 8 && ((b >> n) & 1) != 0; }
bool WordBitIsSet(std::uint16_t w, int n) { return n >= 0 && n < 16 && ((w >> n) & 1) != 0; }
bool HasAllFlags(std::uint32_t value, std::uint32_t mask) { return (value & mask) == mask; }

}  // namespace veldra
