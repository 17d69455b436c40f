#include "foundation/crc32.h"

#include <algorithm>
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
// Computation Using PCLMULQDQ"): 128-bit lanes of the running remainder are
// folded forward over the bytes that follow them, then into one lane, then
// reduced to 32 bits with a Barrett step.

// The folding constants for the reflected polynomial: folding a 128-bit lane
// forward by d bytes multiplies its low half by x^(8d+32) mod P and its high
// half by x^(8d-32) mod P, each bit-reflected and shifted left by one.
constexpr std::uint64_t XPowModP(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
  }
  return r;
}
constexpr std::uint64_t FoldConstant(unsigned n) {
  const std::uint64_t v = XPowModP(n);
  std::uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i)
    if ((v >> i) & 1) reflected |= 1ull << (31 - i);
  return reflected << 1;
}
struct FoldPair {
  std::uint64_t low, high;
};
constexpr FoldPair FoldBy(unsigned bytes) { return {FoldConstant(8 * bytes + 32), FoldConstant(8 * bytes - 32)}; }
// Computed by the compiler, never at run time.
constexpr FoldPair kFold16 = FoldBy(16), kFold32 = FoldBy(32), kFold48 = FoldBy(48), kFold64 = FoldBy(64),
                   kFold256 = FoldBy(256);
constexpr std::uint64_t kFold64To32 = FoldConstant(64);
// The published constants of the 128-bit method, as a check of the derivation.
static_assert(kFold64.low == 0x154442bd4 && kFold64.high == 0x1c6e41596);
static_assert(kFold16.low == 0x1751997d0 && kFold16.high == 0x0ccaa009e && kFold64To32 == 0x163cd6124);

#define VELDRA_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define VELDRA_VCLMUL256_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))
#define VELDRA_VCLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,avx512bw,pclmul,sse4.1")))

VELDRA_CLMUL_TARGET inline __m128i Load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

VELDRA_CLMUL_TARGET inline __m128i Constants128(FoldPair k) {
  return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// Folds x forward by the distance the constant pair k stands for and adds next.
VELDRA_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The end of every carry-less path: whole 16-byte blocks folded into x, the
// lane reduced to the 32-bit register, the tail (len mod 16) by the tables.
VELDRA_CLMUL_TARGET std::uint32_t FinishClmul(__m128i x1, const unsigned char* p, std::size_t len) {
  const __m128i k3k4 = Constants128(kFold16);
  const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(kFold64To32));
  const __m128i poly = _mm_set_epi64x(0x00000001F7011641LL, 0x00000001DB710641LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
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
  const auto crc = static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
  return CrcSlicing(crc, p, len);
}

// Four 128-bit lanes, 64 bytes a round. Needs len >= 64.
VELDRA_CLMUL_TARGET std::uint32_t CrcClmul(std::uint32_t crc, const unsigned char* p, std::size_t len) {
  const __m128i k1k2 = Constants128(kFold64);
  const __m128i k3k4 = Constants128(kFold16);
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
  return FinishClmul(x1, p, len);
}

constexpr std::size_t kPrefetchAhead = 4096;

VELDRA_VCLMUL256_TARGET inline __m256i Load256(const unsigned char* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

VELDRA_VCLMUL256_TARGET inline __m256i Constants256(FoldPair k) {
  const auto lo = static_cast<long long>(k.low), hi = static_cast<long long>(k.high);
  return _mm256_set_epi64x(hi, lo, hi, lo);
}

// Two 128-bit lanes in one register, folded at once.
VELDRA_VCLMUL256_TARGET inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
  const __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

// Sixteen 128-bit lanes in eight 256-bit registers, 256 bytes a round (as
// many lanes as the 512-bit path, so the multiplier's latency stays hidden);
// then each register is folded into the next, and the last one's two lanes
// into the 128-bit finish. Needs len >= 256.
VELDRA_VCLMUL256_TARGET std::uint32_t CrcVclmul256(std::uint32_t crc, const unsigned char* p, std::size_t len) {
  const __m256i by256 = Constants256(kFold256);
  const __m256i by32 = Constants256(kFold32);
  __m256i x[8];
  for (int i = 0; i < 8; ++i) x[i] = Load256(p + 32 * i);
  x[0] = _mm256_xor_si256(x[0], _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += 256;
  len -= 256;
  while (len >= 256) {
    // Past the caches the loads wait on memory: ask for the lines ahead.
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + 128), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchAhead + 192), _MM_HINT_T0);
    for (int i = 0; i < 8; ++i) x[i] = Fold256(x[i], by256, Load256(p + 32 * i));
    p += 256;
    len -= 256;
  }
  for (int i = 1; i < 8; ++i) x[i] = Fold256(x[i - 1], by32, x[i]);
  __m256i last = x[7];
  while (len >= 32) {
    last = Fold256(last, by32, Load256(p));
    p += 32;
    len -= 32;
  }
  // The low lane stands 16 bytes before the high one.
  const __m128i x1 = Fold(_mm256_castsi256_si128(last), Constants128(kFold16), _mm256_extracti128_si256(last, 1));
  return FinishClmul(x1, p, len);
}

VELDRA_VCLMUL_TARGET inline __m512i Load512(const unsigned char* q) { return _mm512_loadu_si512(q); }

VELDRA_VCLMUL_TARGET inline __m512i Constants512(FoldPair k) {
  const auto lo = static_cast<long long>(k.low), hi = static_cast<long long>(k.high);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Four 128-bit lanes in one register, folded at once; the two products and
// the next bytes are added in one three-way XOR.
VELDRA_VCLMUL_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);
}

// Sixteen 128-bit lanes in four 512-bit registers, 256 bytes a round; then
// the registers are folded into one and its four lanes into the 128-bit
// finish. Needs len >= 256.
VELDRA_VCLMUL_TARGET std::uint32_t CrcVclmul(std::uint32_t crc, const unsigned char* p, std::size_t len) {
  const __m512i by256 = Constants512(kFold256);
  const __m512i by64 = Constants512(kFold64);
  __m512i x0 = Load512(p), x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
  x0 = _mm512_xor_si512(x0, _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  p += 256;
  len -= 256;
  while (len >= 256) {
    x0 = Fold512(x0, by256, Load512(p));
    x1 = Fold512(x1, by256, Load512(p + 64));
    x2 = Fold512(x2, by256, Load512(p + 128));
    x3 = Fold512(x3, by256, Load512(p + 192));
    p += 256;
    len -= 256;
  }
  x1 = Fold512(x0, by64, x1);
  x2 = Fold512(x1, by64, x2);
  x3 = Fold512(x2, by64, x3);
  while (len >= 64) {
    x3 = Fold512(x3, by64, Load512(p));
    p += 64;
    len -= 64;
  }
  // Lanes 0..3 stand 48, 32, 16 and 0 bytes before the end of x3.
  alignas(64) unsigned char lanes[64];
  _mm512_store_si512(lanes, x3);
  __m128i x = Fold(Load128(lanes), Constants128(kFold48), Load128(lanes + 48));
  x = Fold(Load128(lanes + 16), Constants128(kFold32), x);
  x = Fold(Load128(lanes + 32), Constants128(kFold16), x);
  return FinishClmul(x, p, len);
}

bool CpuHasClmul() {
  __builtin_cpu_init();  // may run before the constructors that would do it
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
bool CpuHasVclmul256() {
  return CpuHasClmul() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}
bool CpuHasVclmul() {
  return CpuHasClmul() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw");
}
#endif

}  // namespace

std::vector<Crc32Path> Crc32SupportedPaths() {
  std::vector<Crc32Path> paths{Crc32Path::Table};
#ifdef VELDRA_CRC_CLMUL
  if (CpuHasClmul()) paths.push_back(Crc32Path::Clmul);
  if (CpuHasVclmul256()) paths.push_back(Crc32Path::Vclmul256);
  if (CpuHasVclmul()) paths.push_back(Crc32Path::Vclmul);
#endif
  return paths;
}

namespace {

// The widest path the CPU has, unless a test chose one. Found on first use,
// so that a CRC taken by a static initialiser elsewhere is right too.
Crc32Path& ActivePath() {
  static Crc32Path path = Crc32SupportedPaths().back();
  return path;
}

std::uint32_t CrcRaw(std::uint32_t crc, const unsigned char* p, std::size_t len) {
#ifdef VELDRA_CRC_CLMUL
  const Crc32Path path = ActivePath();
  // Below these lengths setting up the wider registers costs more than it saves.
  if (path == Crc32Path::Vclmul && len >= 512) return CrcVclmul(crc, p, len);
  if (path == Crc32Path::Vclmul256 && len >= 512) return CrcVclmul256(crc, p, len);
  if (path != Crc32Path::Table && len >= 64) return CrcClmul(crc, p, len);
#endif
  return CrcSlicing(crc, p, len);
}

}  // namespace

bool SetCrc32PathForTests(Crc32Path path) {
  const auto paths = Crc32SupportedPaths();
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
  ActivePath() = path;
  return true;
}

void ResetCrc32PathForTests() { ActivePath() = Crc32SupportedPaths().back(); }

Crc32Path ActiveCrc32Path() { return ActivePath(); }

std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t len) {
  if (len == 0) return crc;
  return ~CrcRaw(~crc, static_cast<const unsigned char*>(data), len);
}

namespace {

// a * b modulo the polynomial, both in the reflected order of the register
// (the highest bit is x^0).
std::uint32_t MulModPoly(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial for k = 0..31; x's order divides 2^32 - 1,
// so x^(2^32) is x again and the table repeats from there.
constexpr std::array<std::uint32_t, 32> MakePowers() {
  std::array<std::uint32_t, 32> t{};
  std::uint32_t p = 1u << 30;  // x^1
  for (std::size_t k = 0; k < 32; ++k) {
    t[k] = p;
    std::uint32_t sq = 0, b = p;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
      if (p & m) sq ^= b;
      b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    p = sq;
  }
  return t;
}
constexpr std::array<std::uint32_t, 32> kPowers = MakePowers();

}  // namespace

std::uint32_t Crc32Combine(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t len2) {
  // Appending len2 bytes multiplies the first CRC by x^(8 len2).
  std::uint32_t shift = 1u << 31;  // x^0
  for (unsigned k = 3; len2 != 0; len2 >>= 1, ++k)
    if (len2 & 1) shift = MulModPoly(kPowers[k & 31], shift);
  return MulModPoly(shift, crc1) ^ crc2;
}

std::uint32_t StrCrc32(std::string_view s) { return Crc32Update(0, s.data(), s.size()); }

std::uint32_t FileCrc32(const std::string& name) {
  using namespace platform;
  SetDefaultOpenMode(OpenMode{Access::Read, Share::DenyNone});
  File f;
  // Only a regular file has a whole content: a FIFO would hold the check for
  // ever and a device feed it without end.
  auto open = [&] { return f.OpenRegular(name, DefaultOpenMode()); };
  int r = open();
  // A sharing conflict does not arise from a plain open here; the retries are
  // kept for the platforms where one does.
  for (int tries = 0; r == kDosShareViolation && tries < 10; ++tries) {
    DelaySeconds(10);
    r = open();
  }
  SetDefaultOpenMode(OpenMode{Access::ReadWrite, Share::DenyNone});
  if (r != kDosOk) return 0xFFFFFFFFu;

  const std::uint32_t crc = OpenFileCrc32(f);
  CheckResult(f.Close(), "FileCrc32 close " + name);
  return crc;
}

std::uint32_t OpenFileCrc32(platform::File& file) {
  // A larger file is read and summed in two halves at once, each by its own
  // thread into its own cache; the two CRCs are joined afterwards.
  std::uint32_t first = 0, second = 0;
  std::uint64_t secondLength = 0, split = 0;
  CheckResult(platform::ScanFileInParts(file,
                                        [&](unsigned part, const unsigned char* p, std::size_t n) {
                                          if (part == 0) {
                                            first = Crc32Update(first, p, n);
                                          } else {
                                            second = Crc32Update(second, p, n);
                                            secondLength += n;
                                          }
                                        },
                                        split),
              "FileCrc32 read " + file.path());
  return Crc32Combine(first, second, secondLength);
}

}  // namespace veldra
