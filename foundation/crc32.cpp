#include "foundation/crc32.h"

#include <array>
#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "foundation/delay.h"
#include "platform/dos_error.h"
#include "platform/file.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELDRA_CRC_CLMUL 1
#endif

namespace veldra {

namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;

// Slicing-by-16: table[k][b] is the CRC of byte b followed by k zero bytes, so
// sixteen input bytes are folded with sixteen independent look-ups.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr SliceTables MakeTables() {
  SliceTables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < 16; ++k)
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr SliceTables kTables = MakeTables();

inline std::uint32_t Load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Works on the raw register (not inverted).
std::uint32_t CrcSlicing(std::uint32_t crc, const unsigned char* p, std::size_t len) {
  const auto& t = kTables;
  while (len >= 16) {
    std::uint32_t a = Load32(p) ^ crc;
    std::uint32_t b = Load32(p + 4);
    std::uint32_t c = Load32(p + 8);
    std::uint32_t d = Load32(p + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    len -= 16;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#ifdef VELDRA_CRC_CLMUL
// Carry-less multiplication folding (the method of Intel's "Fast CRC
// Computation Using PCLMULQDQ"): four 128-bit lanes are folded 64 bytes at a
// time, then into one lane, then reduced to 32 bits with a Barrett step. The
// constants are x^n mod P for the reflected polynomial. Needs len >= 64; the
// caller runs the tail (len mod 16) through the table code.
#define VELDRA_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

VELDRA_CLMUL_TARGET inline __m128i Load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Folds x forward by the distance the constant pair k stands for and adds next.
VELDRA_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

VELDRA_CLMUL_TARGET std::uint32_t CrcClmul(std::uint32_t crc, const unsigned char* p,
                                                                 std::size_t len) {
  const __m128i k1k2 = _mm_set_epi64x(0x00000001c6e41596LL, 0x0000000154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x0000000163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x00000001F7011641LL, 0x00000001DB710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x1 = Load128(p), x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 64;
  len -= 64;

  while (len >= 64) {
    x1 = Fold(x1, k1k2, Load128(p));
    x2 = Fold(x2, k1k2, Load128(p + 16));
    x3 = Fold(x3, k1k2, Load128(p + 32));
    x4 = Fold(x4, k1k2, Load128(p + 48));
    p += 64;
    len -= 64;
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  while (len >= 16) {
    x1 = Fold(x1, k3k4, Load128(p));
    p += 16;
    len -= 16;
  }
  // 128 -> 64 bits (appending 32 zero bits), then 64 -> 32.
  __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), t);
  // Barrett reduction.
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  crc = static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
  return CrcSlicing(crc, p, len);
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

std::uint32_t CrcRaw(std::uint32_t crc, const unsigned char* p, std::size_t len) {
#ifdef VELDRA_CRC_CLMUL
  if (len >= 64 && HaveClmul()) return CrcClmul(crc, p, len);
#endif
  return CrcSlicing(crc, p, len);
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t len) {
  if (len == 0) return crc;
  return ~CrcRaw(~crc, static_cast<const unsigned char*>(data), len);
}

std::uint32_t StrCrc32(std::string_view s) { return Crc32Update(0, s.data(), s.size()); }

std::uint32_t FileCrc32(const std::string& name) {
  using namespace platform;
  SetDefaultOpenMode(OpenMode{Access::Read, Share::DenyNone});
  File f;
  int r = f.OpenDefault(name);
  // A sharing conflict does not arise from a plain open here; the retries are
  // kept for the platforms where one does.
  for (int tries = 0; r == kDosShareViolation && tries < 10; ++tries) {
    DelaySeconds(10);
    r = f.OpenDefault(name);
  }
  SetDefaultOpenMode(OpenMode{Access::ReadWrite, Share::DenyNone});
  if (r != kDosOk) return 0xFFFFFFFFu;

  // Large blocks keep the system-call cost far below the CRC's own.
  std::vector<unsigned char> buf(256 * 1024);
  std::uint32_t crc = 0;
  for (;;) {
    std::size_t got = 0;
    CheckResult(f.Read(buf.data(), buf.size(), &got), "FileCrc32 read " + name);
    if (got == 0) break;
    crc = Crc32Update(crc, buf.data(), got);
  }
  CheckResult(f.Close(), "FileCrc32 close " + name);
  return crc;
}

}  // namespace veldra
