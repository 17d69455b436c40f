/*
 * Checks a set of the values 0 to 255 kept as 32 bytes of bits, together with its text form and
 * some single-bit helpers. Parsing clears the target and then adds the items it can read, and
 * printing yields one fixed spelling in ascending order.
 */
#include "foundation/byteset.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

ByteSet SetOf(std::initializer_list<int> values) {
  ByteSet s{};
  for (int v : values) s.add(static_cast<std::uint8_t>(v));
  return s;
}

TEST(ByteSet, TextRoundTrips) {
  // These texts are already in the printed spelling, so they come back unchanged; "4..5" would
  // return as "4,5".
  for (const char* text : {"1,3,5..9", "4,5", "0..255", "", "0", "255", "0,2..4,6,7,254,255", "10..12,100"}) {
    ByteSet s;
    ASSERT_TRUE(ParseByteSet(text, s)) << text;
    EXPECT_EQ(ByteSetToStr(s), text);
  }
}

TEST(ByteSet, PrintsRuns) {
  EXPECT_EQ(ByteSetToStr(SetOf({4, 5})), "4,5");
  // A run is shortened from three members on.
  EXPECT_EQ(ByteSetToStr(SetOf({4, 5, 6})), "4..6");
  EXPECT_EQ(ByteSetToStr(SetOf({253, 254, 255})), "253..255");
  ByteSet full;
  full.clear();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int v = 0; v < 256; ++v) full.add(static_cast<std::uint8_t>(v));
  EXPECT_EQ(ByteSetToStr(full), "0..255");
}

TEST(ByteSet, ParseItems) {
  ByteSet s = SetOf({1, 2, 3});
  EXPECT_TRUE(ParseByteSet("9..5", s));
  EXPECT_TRUE(ByteSetIsEmpty(s));  // cleared first, the reversed run adds nothing

  EXPECT_TRUE(ParseByteSet(" 1, 3 ,5 .. 7", s));
  EXPECT_EQ(ByteSetToStr(s), "1,3,5..7");

  // Items that are not numbers of 0..255 add nothing (not member 0, not a
  // wrapped value); the good items still count.
  for (const char* text : {"1,,3", "1,x,3", "1,256,3", "1,3,-2", "1,3,2..300", "1,3,"}) {
    // A false result does not mean an empty set. In "1,3,2..300" the whole run is dropped, so 2 is
    // not added either.
    EXPECT_FALSE(ParseByteSet(text, s)) << text;
    EXPECT_EQ(ByteSetToStr(s), "1,3") << text;
  }
}

TEST(ByteSet, MembersAndTests) {
  ByteSet s{};
  EXPECT_TRUE(ByteSetIsEmpty(s));
  ByteSetInclude(s, 0);
  ByteSetInclude(s, 255);
  EXPECT_TRUE(ByteSetContains(s, 0));
  EXPECT_TRUE(ByteSetContains(s, 255));
  EXPECT_FALSE(ByteSetContains(s, 8));
  // Value 255 is bit 255 % 8 = 7 of byte 255 / 8 = 31, hence 0x80.
  EXPECT_EQ(s.bits[31], 0x80);
  ByteSetMove(s, 0, 8);
  EXPECT_EQ(ByteSetToStr(s), "8,255");
  ByteSetMove(s, 1, 2);  // not a member: nothing
  EXPECT_EQ(ByteSetToStr(s), "8,255");
  ByteSetExclude(s, 255);
  EXPECT_EQ(ByteSetToStr(s), "8");
  for (auto& b : s.bits) b = 0xFF;
  EXPECT_TRUE(ByteSetIsFull(s));
  EXPECT_FALSE(ByteSetIsEmpty(s));
}

TEST(ByteSet, BitTests) {
  EXPECT_TRUE(BitIsSet(0x80, 7));
  EXPECT_FALSE(BitIsSet(0x80, 6));
  // A bit number outside the operand's width gives false.
  EXPECT_FALSE(BitIsSet(0xFF, 8));
  EXPECT_TRUE(WordBitIsSet(0x8000, 15));
  EXPECT_FALSE(WordBitIsSet(0x8000, 14));
  EXPECT_FALSE(WordBitIsSet(0xFFFF, 16));
  EXPECT_FALSE(WordBitIsSet(0xFFFF, -1));
  EXPECT_TRUE(HasAllFlags(7, 5));
  EXPECT_FALSE(HasAllFlags(4, 5));
  // An empty mask asks for nothing, so it is met by any value, even 0.
  EXPECT_TRUE(HasAllFlags(0, 0));
}

}  // namespace
}  // namespace veldra
