/*
 * Checks three ways to compute a CRC-32 (a whole string, a string fed in pieces, a file on disk)
 * against three independent sources: published check values, a slow bit-by-bit reference and the
 * value that unzip prints. The reference and the random data come from two local helpers, and the
 * random data has fixed seeds, so a failure repeats with the same bytes. The file tests also
 * change two process-wide platform settings, the default open mode and the scan mode, and end with
 * them back at their usual values.
 */
#include "foundation/crc32.h"

#include <cstdio>
#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

// The definition, one bit at a time: what every faster form must equal.
std::uint32_t BitwiseCrc(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    crc ^= ch;
    // The low bit decides whether the polynomial is folded in after the shift, because this CRC
    // handles bits lowest first; 0xEDB88320 is the polynomial in that reversed bit order.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  // The final inversion makes empty input give 0: the register still holds 0xFFFFFFFF and cancels
  // out.
  return crc ^ 0xFFFFFFFFu;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(StrCrc32, KnownValues) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(StrCrc32(c.text), c.crc) << c.text;
}

TEST(StrCrc32, EqualsTheBitwiseDefinitionForEveryLengthAndOffset) {
  std::string data = RandomBytes(5000, 7);
  // The lengths sit on and beside 16, 64 and 128, where block-wise code changes path. The furthest
  // byte used is 15 + 4097 = 4112, inside the 5000 available, so substr never shortens a piece.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 1000u, 4097u}) {
    for (std::size_t off = 0; off < 16; ++off) {
      std::string piece = data.substr(off, len);
      ASSERT_EQ(StrCrc32(piece), BitwiseCrc(piece)) << "len " << len << " offset " << off;
    }
  }
  for (std::size_t len = 0; len < 300; ++len) {
    std::string piece = data.substr(3, len);
    ASSERT_EQ(StrCrc32(piece), BitwiseCrc(piece)) << "len " << len;
  }
}

TEST(Crc32Update, PiecesGiveTheCrcOfTheWhole) {
  std::string data = RandomBytes(100000, 11);
  // The value passed between calls is a finished CRC, so a run starts from 0 and the last result
  // needs no closing step.
  std::uint32_t crc = 0;
  std::size_t pos = 0;
  std::mt19937 rng(3);
  while (pos < data.size()) {
    // The remainder can be 0, so empty pieces occur too and must leave the CRC unchanged; the
    // minimum stops the last piece at the end of the data.
    std::size_t n = std::min<std::size_t>(data.size() - pos, rng() % 700);
    crc = Crc32Update(crc, data.data() + pos, n);
    pos += n;
  }
  EXPECT_EQ(crc, BitwiseCrc(data));
}

TEST(FileCrc32, MissingEmptyAndContent) {
  testing::TempDir dir;
  // A file that can't be opened gives all ones, which keeps it apart from an empty file, whose CRC
  // is 0.
  EXPECT_EQ(FileCrc32(dir.file("missing.bin")), 0xFFFFFFFFu);
  EXPECT_EQ(FileCrc32(dir.file("nodir/missing.bin")), 0xFFFFFFFFu);
  testing::WriteFile(dir.file("empty.bin"), "");
  EXPECT_EQ(FileCrc32(dir.file("empty.bin")), 0u);
  testing::WriteFile(dir.file("check.txt"), "123456789");
  EXPECT_EQ(FileCrc32(dir.file("check.txt")), 0xCBF43926u);
}

TEST(FileCrc32, LeavesTheDefaultOpenModeReadWriteDenyNone) {
  testing::TempDir dir;
  // Starts from a different mode, so the checks below pass only if FileCrc32 sets the mode itself,
  // even when the file is missing.
  platform::SetDefaultOpenMode({platform::Access::Read, platform::Share::DenyAll});
  FileCrc32(dir.file("missing.bin"));
  EXPECT_EQ(platform::DefaultOpenMode().access, platform::Access::ReadWrite);
  EXPECT_EQ(platform::DefaultOpenMode().share, platform::Share::DenyNone);
}

// The peers: zip stores the CRC-32 of each member and unzip -v lists it.
TEST(FileCrc32, EqualsTheCrcThatUnzipListsForTheZippedFile) {
  testing::TempDir dir;
  std::string data = RandomBytes(3 * 1024 * 1024 + 77, 42);  // several read blocks and a tail
  testing::WriteFile(dir.file("fixture.bin"), data);

  platform::ProcessOptions opt;
  opt.captureOutput = true;
  // Running inside the directory lets both commands use bare names, which the pattern below relies
  // on.
  opt.workDir = dir.path();
  platform::ProcessResult zipped;
  // The return value tells whether the program could be run, exitCode how it ended; both must be
  // 0.
  ASSERT_EQ(platform::RunProcess({"zip", "-q", "-X", "fixture.zip", "fixture.bin"}, opt, zipped), 0)
      << "zip is missing";
  ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
  platform::ProcessResult listed;
  ASSERT_EQ(platform::RunProcess({"unzip", "-v", "fixture.zip"}, opt, listed), 0) << "unzip is missing";
  ASSERT_EQ(listed.exitCode, 0) << listed.output;

  std::smatch m;
  // The whitespace before the eight hex digits keeps the match from starting inside a longer word.
  std::regex line(R"(\s([0-9a-fA-F]{8})\s+fixture\.bin)");
  ASSERT_TRUE(std::regex_search(listed.output, m, line)) << listed.output;
  std::uint32_t listedCrc = static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16));
  for (platform::ScanMode mode : {platform::ScanMode::Read, platform::ScanMode::Pipelined}) {
    platform::SetScanModeForTests(mode);
    EXPECT_EQ(FileCrc32(dir.file("fixture.bin")), listedCrc) << "scan " << static_cast<int>(mode);
  }
  // The scan mode outlives the test, so the loop's last choice would otherwise apply to later
  // tests.
  platform::SetScanModeForTests(platform::ScanMode::Chosen);
  EXPECT_EQ(StrCrc32(data), listedCrc);
}

}  // namespace
}  // namespace veldra
