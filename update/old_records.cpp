/*
 * Packs a double into a 6-byte real: the exponent is rebiased, so 1.0 gives 1023 - 894 = 129, and
 * the top 39 fraction bits follow, lowest byte first.
 */
#include "update/old_records.h"

#include <cstring>

namespace veldra {

Real6 DoubleToReal6(double d) {
  Real6 r{};
  if (d == 0.0) return r;
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::uint64_t sign = bits >> 63;
  int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t fraction = (bits >> 13) & ((std::uint64_t{1} << 39) - 1);
  r.b[0] = static_cast<std::uint8_t>(exponent - 894);
  for (int i = 1; i <= 5; ++i) r.b[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
  r.b[5] = static_cast<std::uint8_t>((r.b[5] & 0x7F) | (sign << 7));
  return r;
}

}  // namespace veldra
