// The fix-ups of old records, at the offsets the record layouts give (the
// literal offsets here pin those layouts as older releases wrote them).
#include "datafiles/record_upgrades.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veldra {
namespace {

// Writes a length byte at `at` and the characters right behind it, with no terminator. Bytes past
// the text keep the fill pattern, so a test can tell what an upgrade left alone. The text must be
// shorter than 256 characters and end inside rec.
void PutText(std::vector<std::uint8_t>& rec, std::size_t at, const std::string& text) {
  rec[at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(rec.data() + at + 1, text.data(), text.size());
}

TEST(FixFileMgrRec, MovesTheOldWordIntoTheFlagAndCutsTheName) {
  struct Case {
    std::uint16_t word;
    std::uint8_t flagsHigh;
    std::uint16_t wordAfter;
    std::uint8_t flagsHighAfter;
  } cases[] = {
      {0x0102, 0x00, 0, 0x40},
      {0x0102, 0x81, 0, 0xC1},
      {0x0102, 0x40, 0x0102, 0x40},  // flag already set: the word stays
      {0, 0x00, 0, 0x00},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> rec(2539, 0xEE);
    // The word is stored low byte first: 0x0102 puts 02 at 183 and 01 at 184.
    rec[183] = static_cast<std::uint8_t>(c.word);
    rec[184] = static_cast<std::uint8_t>(c.word >> 8);
    rec[111] = 0x33;
    rec[112] = c.flagsHigh;
    PutText(rec, 41, "FILE.ZIP");
    ASSERT_TRUE(FixFileMgrRec(rec));
    EXPECT_EQ(rec[183] | (rec[184] << 8), c.wordAfter);
    EXPECT_EQ(rec[111], 0x33);
    // A nonzero word becomes bit 0x40 of byte 112 and the other bits stay, so 0x81 turns into
    // 0xC1.
    EXPECT_EQ(rec[112], c.flagsHighAfter);
    // The dot is the fifth character, so the length drops from 8 to 4; the name is cut by its
    // length byte alone.
    EXPECT_EQ(rec[41], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&rec[42]), 8), "FILE.ZIP");  // bytes kept
    EXPECT_EQ(rec[185], 0xEE);
  }
}

TEST(FixFileMgrRec, NamesWithoutDotAndShortRecords) {
  std::vector<std::uint8_t> rec(2539, 0);
  PutText(rec, 41, "NODOTNAME");
  ASSERT_TRUE(FixFileMgrRec(rec));
  EXPECT_EQ(rec[41], 9);
  rec[41] = 200;  // corrupt length: only the 12 characters are looked at
  // The characters sit at 42 to 53, so this dot is the first byte behind them. A scan that
  // believed the length of 200 would find it and cut the name to 12.
  rec[42 + 12] = '.';
  ASSERT_TRUE(FixFileMgrRec(rec));
  EXPECT_EQ(rec[41], 200);

  std::vector<std::uint8_t> shortRec(100, 7);
  EXPECT_FALSE(FixFileMgrRec(shortRec));
  EXPECT_EQ(shortRec, std::vector<std::uint8_t>(100, 7));
}

TEST(UpgradeNodeGroups, ByFormat) {
  std::vector<std::uint8_t> rec(400, 0xAA);
  // Format 0 keeps the groups as a string of letters; the 32-byte set that replaces it covers 65
  // to 96 and ends right before the format byte at 97.
  PutText(rec, 65, "ABz");
  rec[97] = 0;
  rec[354] = 0;
  ASSERT_TRUE(UpgradeNodeGroups(rec));
  GroupArray expected{};
  expected.add('A');
  expected.add('B');
  expected.add('z');
  EXPECT_EQ(std::memcmp(rec.data() + 65, expected.bits, 32), 0);
  EXPECT_EQ(rec[97], 2);
  EXPECT_EQ(rec[354], 1);
  EXPECT_EQ(rec[98], 0xAA);

  std::vector<std::uint8_t> one(400, 0x11);
  one[97] = 1;
  one[354] = 0;
  ASSERT_TRUE(UpgradeNodeGroups(one));
  EXPECT_EQ(one[65], 0x11);  // groups already a set
  EXPECT_EQ(one[354], 1);
  EXPECT_EQ(one[97], 2);

  std::vector<std::uint8_t> other(400, 0x11);
  // An unknown format is only stamped as 2; byte 354 is not set to 1 as it is for formats 0 and 1.
  other[97] = 7;
  other[354] = 0;
  ASSERT_TRUE(UpgradeNodeGroups(other));
  EXPECT_EQ(other[354], 0);
  EXPECT_EQ(other[97], 2);

  std::vector<std::uint8_t> current(400, 0x11);
  current[97] = 2;
  std::vector<std::uint8_t> copy = current;
  ASSERT_TRUE(UpgradeNodeGroups(current));
  EXPECT_EQ(current, copy);

  std::vector<std::uint8_t> shortRec(300, 0);
  EXPECT_FALSE(UpgradeNodeGroups(shortRec));
  EXPECT_EQ(shortRec, std::vector<std::uint8_t>(300, 0));
}

TEST(UpgradeReportGroups, ByFormat) {
  std::vector<std::uint8_t> rec(60, 0x55);
  PutText(rec, 0, "AC");
  rec[32] = 0;
  ASSERT_TRUE(UpgradeReportGroups(rec));
  GroupArray expected{};
  expected.add('A');
  expected.add('C');
  EXPECT_EQ(std::memcmp(rec.data(), expected.bits, 32), 0);
  EXPECT_EQ(rec[32], 1);
  EXPECT_EQ(rec[33], 0x55);
  // The upgrade zeroes bytes 34 to 36; 33 and 37 keep their fill and mark the edges.
  EXPECT_EQ(rec[34], 0);
  EXPECT_EQ(rec[35], 0);
  EXPECT_EQ(rec[36], 0);
  EXPECT_EQ(rec[37], 0x55);

  std::vector<std::uint8_t> current(60, 0x55);
  current[32] = 1;
  std::vector<std::uint8_t> copy = current;
  ASSERT_TRUE(UpgradeReportGroups(current));
  EXPECT_EQ(current, copy);

  // One byte too short to hold offset 36, the last one the upgrade writes.
  std::vector<std::uint8_t> shortRec(36, 0);
  EXPECT_FALSE(UpgradeReportGroups(shortRec));
}

TEST(CharsToGroupSet, ClearsThenAddsEveryCharacter) {
  GroupArray set;
  std::memset(set.bits, 0xFF, sizeof set.bits);
  // The explicit length keeps the NUL as a third character, and 0xFF must land on bit 255 although
  // char may be signed.
  CharsToGroupSet(std::string("A\xFF\0", 3), set);
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(set.has(static_cast<std::uint8_t>(c)), c == 'A' || c == 0xFF || c == 0) << c;
}

}  // namespace
}  // namespace veldra
