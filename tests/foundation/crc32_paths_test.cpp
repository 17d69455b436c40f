// Every way of computing the CRC-32 that this CPU has, forced in turn, against
// zlib's crc32 over random lengths, alignments and splits; and FileCrc32 over
// files whose sizes straddle its read blocks.
#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

std::uint32_t Zlib(const unsigned char* p, std::size_t n, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(::crc32_z(crc, p, n));
}

std::string PathName(Crc32Path p) {
  switch (p) {
    case Crc32Path::Table: return "table";
    case Crc32Path::Clmul: return "pclmulqdq";
    case Crc32Path::Vclmul256: return "vpclmulqdq-256";
    case Crc32Path::Vclmul: return "vpclmulqdq-512";
  }
  return "?";
}

class Crc32Paths : public ::testing::Test {
 protected:
  void TearDown() override { ResetCrc32PathForTests(); }
  static std::vector<unsigned char> Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  }
};

TEST_F(Crc32Paths, TheWidestPathOfTheCpuIsChosenAndOnlyThoseItHasCanBeForced) {
  const auto paths = Crc32SupportedPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), Crc32Path::Table);
  EXPECT_EQ(ActiveCrc32Path(), paths.back());
  for (Crc32Path p : {Crc32Path::Table, Crc32Path::Clmul, Crc32Path::Vclmul256, Crc32Path::Vclmul}) {
    const bool has = std::find(paths.begin(), paths.end(), p) != paths.end();
    EXPECT_EQ(SetCrc32PathForTests(p), has) << PathName(p);
    if (has) {
      EXPECT_EQ(ActiveCrc32Path(), p);
    }
  }
  std::cout << "CRC-32 paths of this CPU:";
  for (Crc32Path p : paths) std::cout << " " << PathName(p);
  std::cout << "\n";
}

TEST_F(Crc32Paths, EveryPathEqualsZlibForRandomLengthsAlignmentsAndSplits) {
  const auto data = Random(3 * 65536 + 999, 1);
  std::mt19937 rng(2);
  for (Crc32Path path : Crc32SupportedPaths()) {
    SCOPED_TRACE(PathName(path));
    ASSERT_TRUE(SetCrc32PathForTests(path));
    // Every length around the thresholds and block sizes of the wide paths,
    // at every alignment of a 64-byte line.
    for (std::size_t len = 0; len <= 1100; ++len) {
      const std::size_t off = len % 64;
      ASSERT_EQ(Crc32Update(0, data.data() + off, len), Zlib(data.data() + off, len)) << "len " << len;
    }
    for (int i = 0; i < 400; ++i) {
      const std::size_t off = rng() % 4096;
      const std::size_t len = rng() % (data.size() - off);
      const std::uint32_t seed = rng();  // a running CRC to continue
      ASSERT_EQ(Crc32Update(seed, data.data() + off, len), Zlib(data.data() + off, len, seed))
          << "offset " << off << " len " << len;
    }
    // Pieces of random sizes give the CRC of the whole.
    std::uint32_t crc = 0;
    for (std::size_t pos = 0; pos < data.size();) {
      const std::size_t n = std::min<std::size_t>(data.size() - pos, rng() % 3000);
      crc = Crc32Update(crc, data.data() + pos, n);
      pos += n;
    }
    EXPECT_EQ(crc, Zlib(data.data(), data.size()));
  }
}

TEST_F(Crc32Paths, CombinedCrcsEqualTheCrcOfTheWholeAndZlibsCombine) {
  const auto data = Random(300000, 4);
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    const std::size_t cut = i < 3 ? std::size_t{0} : rng() % data.size();
    const std::size_t end = i == 1 ? cut : cut + rng() % (data.size() - cut);
    const std::uint32_t a = Crc32Update(0, data.data(), cut), b = Crc32Update(0, data.data() + cut, end - cut);
    ASSERT_EQ(Crc32Combine(a, b, end - cut), Zlib(data.data(), end)) << "cut " << cut << " end " << end;
  }
  // Lengths past 4 GiB, where the powers of x wrap around.
  for (std::uint64_t len : {std::uint64_t{1} << 32, (std::uint64_t{5} << 30) + 7, ~std::uint64_t{0} >> 1}) {
    const std::uint32_t a = rng(), b = rng();
    EXPECT_EQ(Crc32Combine(a, b, len), static_cast<std::uint32_t>(::crc32_combine64(a, b, static_cast<z_off64_t>(len))))
        << len;
  }
}

TEST_F(Crc32Paths, FileCrc32EqualsZlibOnEveryPath) {
  testing::TempDir dir;
  const auto data = Random((9u << 20) + 12345, 3);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20,
                           (std::size_t{8} << 20) - 1, (std::size_t{8} << 20) + 1, data.size()}) {
    const std::string name = dir.file("f" + std::to_string(size));
    testing::WriteFile(name, std::string(reinterpret_cast<const char*>(data.data()), size));
    // Read by the caller, halves read by the helper thread, and halves both
    // read by the caller.
    for (platform::ScanMode mode :
         {platform::ScanMode::Read, platform::ScanMode::Pipelined, platform::ScanMode::TakenBack}) {
      platform::SetScanModeForTests(mode);
      for (Crc32Path path : Crc32SupportedPaths()) {
        ASSERT_TRUE(SetCrc32PathForTests(path));
        EXPECT_EQ(FileCrc32(name), Zlib(data.data(), size))
            << PathName(path) << " size " << size << " scan " << static_cast<int>(mode);
      }
    }
  }
  platform::SetScanModeForTests(platform::ScanMode::Chosen);
}

TEST_F(Crc32Paths, FileCrc32OfWhatIsNoRegularFileIsRefusedAtOnce) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(FileCrc32(dir.file("fifo")), 0xFFFFFFFFu);  // no writer would ever come
  EXPECT_EQ(FileCrc32("/dev/zero"), 0xFFFFFFFFu);
  EXPECT_EQ(FileCrc32(dir.path()), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace veldra
