/*
 * Packs raw bytes into six-bit characters, three bytes to four, behind a first character that
 * holds the byte count. The encoder computes each character, while the decoder looks it up in a
 * table built from that same function, so the two stay in step. That count, not the line's length,
 * decides how many bytes are decoded.
 */
#include "foundation/uucode.h"

#include <array>

namespace veldra {

namespace {

constexpr char EncodeChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + (v & 63)); }

std::array<std::uint8_t, 256> g_decode{};

// Built before the main program runs, so every later call finds it filled.
const bool g_decodeBuilt = (BuildUUDecodeTable(), true);

}  // namespace

void BuildUUDecodeTable() {
  g_decode.fill(0);
  for (unsigned v = 0; v < 64; ++v) g_decode[static_cast<unsigned char>(EncodeChar(v))] = static_cast<std::uint8_t>(v);
}

std::string UUEncodeLine(const uu_inbuffer& buffer, std::uint16_t n) {
  if (n > 60) n = 60;
  std::string line;
  line.reserve(1 + (4u * n + 2) / 3);
  line += EncodeChar(n);
  for (unsigned i = 0; i < n; i += 3) {
    unsigned a = buffer[i];
    unsigned b = i + 1 < n ? buffer[i + 1] : 0;
    unsigned c = i + 2 < n ? buffer[i + 2] : 0;
    // A last group of one byte gives two characters and one of two bytes gives three, so n = 4
    // makes 1 + 4 + 2 = 7.
    unsigned left = n - i;
    line += EncodeChar(a >> 2);
    line += EncodeChar(((a & 3) << 4) | (b >> 4));
    if (left >= 2) line += EncodeChar(((b & 15) << 2) | (c >> 6));
    if (left >= 3) line += EncodeChar(c & 63);
  }
  return line;
}

void UUDecodeLine(std::string_view line, uu_inbuffer& buffer, std::uint16_t& count) {
  (void)g_decodeBuilt;
  auto value = [&](std::size_t pos) -> unsigned {
    return pos < line.size() ? g_decode[static_cast<unsigned char>(line[pos])] : 0u;
  };
  unsigned n = value(0);
  if (n > 60) n = 60;
  unsigned produced = 0;
  for (std::size_t pos = 1; produced < n; pos += 4) {
    unsigned s1 = value(pos), s2 = value(pos + 1), s3 = value(pos + 2), s4 = value(pos + 3);
    const std::uint8_t out[3] = {static_cast<std::uint8_t>((s1 << 2) | (s2 >> 4)),
                                 static_cast<std::uint8_t>(((s2 & 15) << 4) | (s3 >> 2)),
                                 static_cast<std::uint8_t>(((s3 & 3) << 6) | s4)};
    // The last group stops at the count; bytes of buffer beyond it keep their old values.
    for (int k = 0; k < 3 && produced < n; ++k) buffer[produced++] = out[k];
  }
  count = static_cast<std::uint16_t>(n);
}

}  // namespace veldra
