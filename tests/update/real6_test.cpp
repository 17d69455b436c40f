/*
 * Checks six-byte reals against doubles in both directions: exact, or refused.
 */
#include "update/real6.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(Real6, OneTableBothWays) {
  // Byte 0 is the exponent plus 129; byte 5 has the sign in its top bit and the highest fraction
  // bits below it, and the leading 1 is implied. So 0x87 with 0x48 is 2^6 * (1 + 72/128) = 100.
  struct Case {
    Real6 bytes;
    double value;
    bool encodes;  // false: only read this way (the encoder writes 0 as all zero bytes)
  } cases[] = {
      {{{0x81, 0, 0, 0, 0, 0}}, 1.0, true},
      {{{0x81, 0, 0, 0, 0, 0x80}}, -1.0, true},
      {{{0x00, 0, 0, 0, 0, 0}}, 0.0, true},
      {{{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 0.0, false},  // exponent 0 is zero whatever follows
      {{{0x82, 0, 0, 0, 0, 0x40}}, 3.0, true},
      {{{0x80, 0, 0, 0, 0, 0}}, 0.5, true},
      {{{0x87, 0, 0, 0, 0, 0x48}}, 100.0, true},
      {{{0x84, 0, 0, 0, 0, 0xCC}}, -12.75, true},
      {{{0x81, 0x01, 0, 0, 0, 0}}, 1.0 + std::ldexp(1.0, -39), true},              // lowest fraction bit
      {{{0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}, 2.0 - std::ldexp(1.0, -39), true},  // all of them
      {{{0x01, 0, 0, 0, 0, 0}}, std::ldexp(1.0, -128), true},                      // smallest exponent
      {{{0xFF, 0, 0, 0, 0, 0}}, std::ldexp(1.0, 126), true},                       // largest
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Real6ToDouble(c.bytes), c.value) << c.value;
    if (!c.encodes) continue;
    Real6 r = DoubleToReal6(c.value);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.b[i], c.bytes.b[i]) << c.value << " byte " << i;
  }
}

// There are 39 fraction bits and exponents from -128 to 126. 1 + 2^-40 needs one bit more, and
// 2^127 and 2^-129 lie one step outside; the encoder throws instead of rounding.
TEST(Real6, ValuesWithoutAnExactFormAreRefused) {
  for (double d : {0.1, 1.0 + std::ldexp(1.0, -40), std::ldexp(1.0, 127), std::ldexp(1.0, -129), 1e300,
                   std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::denorm_min()})
    EXPECT_THROW(DoubleToReal6(d), std::domain_error) << d;
}

}  // namespace
}  // namespace veldra
