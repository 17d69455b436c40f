/*
 * Splits each 32-bit number into decimal digits and adds them column by column into a running
 * total, which the print functions read from the top digit down.
 */
#include "foundation/turboint.h"

namespace veldra {

void TurboIntFromInt(TurboInt& t, std::uint32_t n) {
  for (auto& d : t.digit) d = 0;
  TurboIntAddInt(t, n);
}

namespace {
void TurboIntAdd(TurboInt& t, const TurboInt& other);
}  // namespace

void TurboIntAddInt(TurboInt& t, std::uint32_t n) {
  TurboInt other{};
  for (auto& d : other.digit) {
    d = static_cast<std::uint16_t>(n % 10);
    n /= 10;
  }
  TurboIntAdd(t, other);
}

namespace {

void TurboIntAdd(TurboInt& t, const TurboInt& other) {
  for (int i = 0; i < 13; ++i) {
    unsigned sum = static_cast<unsigned>(t.digit[i]) + other.digit[i];
    if (sum > 9) {
      // The carry may leave 10 in the next digit until its own pass, so the loop must run upwards:
      // 99 + 1 becomes 10 tens, then 100.
      if (i < 12) ++t.digit[i + 1];  // a carry out of the top digit is dropped
      sum -= 10;
    }
    t.digit[i] = static_cast<std::uint16_t>(sum);
  }
}

}  // namespace

std::string TurboIntToGroupedStr(const TurboInt& t) {
  std::string s;
  for (int i = 12; i >= 0; --i) {
    s += static_cast<char>('0' + t.digit[i] % 10);
    if (i > 0 && i % 3 == 0) s += ',';
  }
  // Zeros and commas are skipped together: 0,000,000,001,234 becomes 1,234.
  std::size_t start = s.find_first_not_of("0,");
  return start == std::string::npos ? "0" : s.substr(start);
}

std::string TurboIntToStr(const TurboInt& t) {
  std::string s;
  for (int i = 12; i >= 0; --i) s += static_cast<char>('0' + t.digit[i] % 10);
  std::size_t start = s.find_first_not_of('0');
  return start == std::string::npos ? "0" : s.substr(start);
}

}  // namespace veldra
