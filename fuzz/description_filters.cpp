// The setup's description filters on arbitrary long descriptions, with
// arbitrary settings and strip patterns: the text never grows, stays within
// its buffer, and holds none of the characters its strip mode takes out.
// Input: a flags byte (bit 0 strip ANSI sequences, bit 1 strip CR, bit 2
// collapse empty lines), the strip mode, three pattern lengths (at most 20
// each) and the patterns' bytes, then the description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/textbuf.h"
#include "tic/area_database.h"

using namespace veldra;

namespace {

bool Taken(std::uint8_t mode, bool stripCr, unsigned char c) {
  const bool control = c < 32, high = c >= 128;
  if (stripCr && c == '\r') return true;
  switch (mode) {
    case 1: return (control && c != '\r') || high;
    case 2: return c == '\n' || c == '\r';
    case 3: return control || high;
    default: return c == '\n';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  LogEcho = false;
  ResetSetupForTests();
  Setup.StripAnsi = (data[0] & 1) != 0;
  Setup.SingleLineDesc = (data[0] & 2) != 0;
  Setup.CollapseEmptyLines = (data[0] & 4) != 0;
  Setup.DescCharFilter = data[1] % 5;
  std::size_t at = 5;
  PStr<20>* patterns[] = {&Setup.DescStripPattern1, &Setup.DescStripPattern2, &Setup.DescStripPattern3};
  for (int i = 0; i < 3; ++i) {
    std::size_t n = data[2 + i] % 21;
    if (n > size - at) n = size - at;
    patterns[i]->assign(std::string_view(reinterpret_cast<const char*>(data + at), n));
    at += n;
  }
  static StringRecord text;
  std::memset(text.data, 0, sizeof text.data);
  const std::size_t n = size - at < kStringRecordLimit - 1 ? size - at : kStringRecordLimit - 1;
  std::memcpy(text.data, data + at, n);
  const std::size_t before = std::strlen(text.data);

  FilterDescription(text.data);

  const std::size_t after = strnlen(text.data, sizeof text.data);
  if (after >= sizeof text.data || after > before) std::abort();
  for (std::size_t i = 0; i < after; ++i)
    if (Taken(Setup.DescCharFilter, Setup.SingleLineDesc, static_cast<unsigned char>(text.data[i]))) std::abort();
  return 0;
}
