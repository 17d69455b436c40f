/*
 * Converts between the two formats by moving bit fields, without floating-point arithmetic: the
 * exponent is rebiased and the fraction shifted by the 13 bits in which the formats differ. A
 * value that DoubleToReal6 accepts therefore comes back equal from Real6ToDouble.
 */
#include "update/real6.h"

#include <bit>
#include <stdexcept>

namespace veldra {

namespace {

constexpr int kBias6 = 129;
constexpr int kBias8 = 1023;
constexpr int kFractionBits6 = 39;
constexpr int kFractionBits8 = 52;
constexpr int kDroppedBits = kFractionBits8 - kFractionBits6;
constexpr std::uint64_t kFraction6Mask = (std::uint64_t{1} << kFractionBits6) - 1;

}  // namespace

double Real6ToDouble(const Real6& r) {
  if (r.b[0] == 0) return 0.0;
  std::uint64_t fraction = 0;
  for (int i = 1; i <= 5; ++i) fraction |= static_cast<std::uint64_t>(r.b[i]) << (8 * (i - 1));
  const std::uint64_t sign = (r.b[5] >> 7) & 1;
  fraction &= kFraction6Mask;
  // For 1.0 byte 0 is 129, which gives 129 - 129 + 1023 = 1023.
  const std::uint64_t exponent = static_cast<std::uint64_t>(r.b[0] - kBias6 + kBias8);
  return std::bit_cast<double>((sign << 63) | (exponent << kFractionBits8) | (fraction << kDroppedBits));
}

Real6 DoubleToReal6(double d) {
  Real6 r{};
  // Negative zero also compares equal to 0.0, so it becomes six zero bytes without its sign.
  if (d == 0.0) return r;
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const std::uint64_t sign = bits >> 63;
  const int exponent = static_cast<int>((bits >> kFractionBits8) & 0x7FF) - kBias8 + kBias6;
  const std::uint64_t fraction8 = bits & ((std::uint64_t{1} << kFractionBits8) - 1);
  // The range test also refuses what the double's own exponent marks as
  // special: 0 (subnormals) and 2047 (infinities, NaN) land far outside.
  if (exponent < 1 || exponent > 255 || (fraction8 & ((std::uint64_t{1} << kDroppedBits) - 1)) != 0)
    throw std::domain_error("no exact 6-byte real for this value");
  const std::uint64_t fraction = fraction8 >> kDroppedBits;
  r.b[0] = static_cast<std::uint8_t>(exponent);
  for (int i = 1; i <= 5; ++i) r.b[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
  // The fraction has only 39 bits, so the top bit of byte 5 is free for the sign.
  r.b[5] = static_cast<std::uint8_t>((r.b[5] & 0x7F) | (sign << 7));
  return r;
}

}  // namespace veldra
