// The number readers of the string helpers take texts from TIC files,
// templates and requests; none may misbehave on any text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/dates.h"
#include "foundation/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  std::string text(reinterpret_cast<const char*>(data), size);

  std::int32_t n = StrToNum(text);
  if (n != 0 && StrToNum(NumToStr(n)) != n) __builtin_trap();
  if (n != 0 && NumToStrSep(n).size() > 14) __builtin_trap();

  double x = StrToReal(text);
  if (std::isnan(x)) __builtin_trap();
  if (RealToStr(x).size() > 12) __builtin_trap();

  std::uint32_t l = HexToLong(text);
  if (IsHexText(text) && text.size() == 8 && HexLong(l) != UpperStr(text)) __builtin_trap();
  (void)HexToWord(text);
  (void)HexToByte(text);

  (void)ExtractNumber(text);
  (void)MonthNameToNumber(text);
  return 0;
}
