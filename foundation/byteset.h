#pragma once
// 256-member sets (groups) and the 64000-member set of BBS file-area numbers
// (module ByteSets), with the text form '1,3,5..9' of the setup screens, and
// the bit tests: the two of DosStubs and the test of a flag mask.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/packed.h"

namespace veldra {

// Value n is bit n mod 8 of byte n div 8.
struct ByteSet {
  std::uint8_t bits[32];
  bool has(std::uint8_t n) const { return (bits[n >> 3] >> (n & 7)) & 1; }
  void add(std::uint8_t n) { bits[n >> 3] |= static_cast<std::uint8_t>(1u << (n & 7)); }
  void remove(std::uint8_t n) { bits[n >> 3] &= static_cast<std::uint8_t>(~(1u << (n & 7))); }
  void clear() {
    for (auto& b : bits) b = 0;
  }
};
VELDRA_RECORD(ByteSet, 32);
using GroupArray = ByteSet;

// Number n (1-64000) is bit (n-1) mod 8 of byte (n-1) div 8.
struct FileAreasArray {
  std::uint8_t bits[8000];
};
VELDRA_RECORD(FileAreasArray, 8000);

// Clears set, then adds the items of text, separated by ",": a number, or
// 'a..b' for every value from a through b (nothing when b < a). Blanks around
// numbers are allowed. An item that is not a number in 0..255 adds nothing
// and makes the result false; the other items are still added.
bool ParseByteSet(std::string_view text, ByteSet& set);
// Members ascending, "," between; runs of three or more as 'first..last';
// '' for an empty set.
std::string ByteSetToStr(const ByteSet& set);

void ByteSetInclude(ByteSet& set, std::uint8_t n);
bool ByteSetContains(const ByteSet& set, std::uint8_t n);
bool ByteSetIsEmpty(const ByteSet& set);
bool ByteSetIsFull(const ByteSet& set);

// ---- For tests ----

void ByteSetExclude(ByteSet& set, std::uint8_t n);
// When a is a member: removes a and adds b.
void ByteSetMove(ByteSet& set, std::uint8_t a, std::uint8_t b);
// Bit n (0-7) of b, bit n (0-15) of w; false for n out of range.
bool BitIsSet(std::uint8_t b, int n);
bool WordBitIsSet(std::uint16_t w, int n);
// Every bit of mask is set in value (a mask of 0 is always true).
bool HasAllFlags(std::uint32_t value, std::uint32_t mask);

}  // namespace veldra
