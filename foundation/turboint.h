#pragma once
// A decimal counter of thirteen digits for running totals (byte counts of
// listed files) that may pass the 32-bit range. Digit 0 is the least
// significant; every digit holds 0..9 between operations. Sums wrap modulo
// 10^13. Nothing subtracts, multiplies or compares.
#include <cstdint>
#include <string>

namespace veldra {

struct TurboInt {
  std::uint16_t digit[13];
};

void TurboIntFromInt(TurboInt& t, std::uint32_t n);
void TurboIntAddInt(TurboInt& t, std::uint32_t n);
// "1,234,567"; "0" for zero.
std::string TurboIntToGroupedStr(const TurboInt& t);

// ---- For tests ----

// "1234567"; "0" for zero.
std::string TurboIntToStr(const TurboInt& t);

}  // namespace veldra
