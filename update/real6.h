#pragma once
// The 6-byte real of the record layouts of releases 4.33 to 6.x, and its
// exact conversions to and from an IEEE double.
//
// Format, byte 0 first:
//   byte 0     exponent e, bias 129; e = 0 means the value 0 (the other
//              bytes are then ignored)
//   bytes 1-5  a 39-bit fraction f, least significant byte first; bit 7 of
//              byte 5 is the sign s and not part of f
//   value      (-1)^s * (1 + f / 2^39) * 2^(e - 129)
// Every such value is a double exactly: sign s, exponent e - 129 + 1023,
// fraction f shifted left by 13 bits.
#include <cstdint>

#include "foundation/packed.h"

namespace veldra {

struct Real6 {
  std::uint8_t b[6];
};
VELDRA_RECORD(Real6, 6);

// Exact; no rounding occurs.
double Real6ToDouble(const Real6& r);

// The 6-byte real of d. Only a double that the format holds exactly is
// accepted (0, or a normal value with exponent -128..126 and no fraction bit
// below the 39 kept); any other throws std::domain_error, since a silently
// rounded amount of money would be wrong.
Real6 DoubleToReal6(double d);

}  // namespace veldra
