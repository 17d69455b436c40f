/*
 * Checks uuencoding and decoding of single lines: a count character, then four characters for
 * every three bytes. Values are written as characters from 32 upwards, with the grave accent in
 * place of the blank for 0. Both directions keep to the 60 bytes of uu_inbuffer, whatever count is
 * asked for or announced.
 */
#include "foundation/uucode.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(UUEncodeLine, ShortLinesZeroFillTheLastGroup) {
  uu_inbuffer in{};
  EXPECT_EQ(UUEncodeLine(in, 0), "`");
  EXPECT_EQ(UUEncodeLine(in, 1), "!``");  // n = 1, the byte 0
  std::memcpy(in, "Cat", 3);
  // The bits of 43 61 74 (hex) regroup to 16, 54, 5 and 52, and adding 32 gives "0V%T". With two
  // bytes the third value is 4, hence "$": the "t" still in the buffer must not leak in.
  EXPECT_EQ(UUEncodeLine(in, 3), "#0V%T");
  EXPECT_EQ(UUEncodeLine(in, 2), "\"0V$");  // the missing bits are 0, no padding
}

TEST(UUEncodeLine, LengthIsOnePlusCeilingOfFourThirds) {
  uu_inbuffer in;
  std::memset(in, 0xAB, sizeof in);
  // The integer form of the ceiling: 45 bytes give 182 / 3 = 60 characters, 61 with the count.
  for (unsigned n = 0; n <= 60; ++n) EXPECT_EQ(UUEncodeLine(in, n).size(), 1 + (4 * n + 2) / 3) << n;
  EXPECT_EQ(UUEncodeLine(in, 45).size(), 61u);
  EXPECT_EQ(UUEncodeLine(in, 60).size(), 81u);
  EXPECT_EQ(UUEncodeLine(in, 200).size(), 81u);  // cut to the buffer's 60 bytes
}

TEST(UUDecodeLine, RoundTripsEveryLength) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    for (unsigned n = 0; n <= 60; ++n) {
      uu_inbuffer in, out;
      for (auto& b : in) b = static_cast<std::uint8_t>(rng());
      if (round == 0) std::memset(in, 0, sizeof in);
      if (round == 1) std::memset(in, 0xFF, sizeof in);
      std::string line = UUEncodeLine(in, static_cast<std::uint16_t>(n));
      for (char c : line) ASSERT_TRUE(c == '`' || (c >= '!' && c <= '_')) << int(c);
      // Stale values in out and count show up if the decoder leaves them unwritten.
      std::memset(out, 0x55, sizeof out);
      std::uint16_t count = 999;
      UUDecodeLine(line, out, count);
      ASSERT_EQ(count, n);
      ASSERT_EQ(std::memcmp(in, out, n), 0) << "n " << n;
    }
  }
}

TEST(UUDecodeLine, BlankAndGraveBothMeanZeroAndMissingCharactersDecodeAsZero) {
  uu_inbuffer out;
  std::uint16_t count = 0;
  UUDecodeLine("!  ", out, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0], 0);
  UUDecodeLine("#0V%T", out, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Cat");
  // Announces 3 bytes but holds only two characters: the rest reads as 0.
  UUDecodeLine("#0V", out, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out[0], 'C');
  // "V" is 54; its low four bits, 6, become the upper half of this byte.
  EXPECT_EQ(out[1], 0x60);
  EXPECT_EQ(out[2], 0);
  UUDecodeLine("", out, count);
  EXPECT_EQ(count, 0);
}

TEST(UUDecodeLine, NeverDeliversMoreThanSixty) {
  uu_inbuffer out;
  std::uint16_t count = 0;
  // Enough characters follow for all 63 bytes, so only the cap keeps the writes inside out.
  UUDecodeLine(std::string("_") + std::string(200, 'A'), out, count);  // "_" is 63
  EXPECT_EQ(count, 60);
  BuildUUDecodeTable();  // rebuilding changes nothing
  UUDecodeLine("#0V%T", out, count);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "Cat");
}

}  // namespace
}  // namespace veldra
