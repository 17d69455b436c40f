// Group lists are typed by hand into setup screens and read back from records;
// any text must parse without harm, and the printed set must read back whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/byteset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  veldra::ByteSet set;
  veldra::ParseByteSet(text, set);
  std::string printed = veldra::ByteSetToStr(set);
  veldra::ByteSet again;
  if (!veldra::ParseByteSet(printed, again)) __builtin_trap();
  if (std::memcmp(set.bits, again.bits, sizeof set.bits) != 0) __builtin_trap();
  if (veldra::ByteSetToStr(again) != printed) __builtin_trap();
  return 0;
}
