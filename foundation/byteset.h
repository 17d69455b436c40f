#pragma once
// 256-member sets (groups) and the 64000-member set of BBS file-area numbers.
#include <cstdint>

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

}  // namespace veldra
