// The uuencode line decoder on arbitrary lines: never more than 60 bytes, and
// what it gives back encodes to a line that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/uucode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  veldra::uu_inbuffer out, again;
  std::uint16_t count = 0, count2 = 0;
  veldra::UUDecodeLine(line, out, count);
  if (count > 60) __builtin_trap();
  std::string encoded = veldra::UUEncodeLine(out, count);
  if (encoded.size() != 1 + (4u * count + 2) / 3) __builtin_trap();
  veldra::UUDecodeLine(encoded, again, count2);
  if (count2 != count || std::memcmp(out, again, count) != 0) __builtin_trap();
  return 0;
}
