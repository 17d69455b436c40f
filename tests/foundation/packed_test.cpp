#include <cstring>

#include <gtest/gtest.h>

#include "foundation/packed.h"

namespace veldra {
namespace {

struct Sample {
  PStr<5> name;
  U16le a;
  I32le b;
  F64le c;
  PBool d;
};
VELDRA_RECORD(Sample, 21);
VELDRA_OFFSET(Sample, a, 6);
VELDRA_OFFSET(Sample, c, 12);

TEST(Packed, LittleEndianFields) {
  Sample s;
  ZeroRecord(s);
  s.a = 0x1234;
  s.b = -2;
  s.c = 1.5;
  s.d = true;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&s);
  EXPECT_EQ(raw[6], 0x34);
  EXPECT_EQ(raw[7], 0x12);
  EXPECT_EQ(raw[8], 0xFE);
  EXPECT_EQ(raw[11], 0xFF);
  EXPECT_EQ(s.b.get(), -2);
  EXPECT_EQ(s.c.get(), 1.5);
  EXPECT_EQ(raw[20], 1);
}

TEST(Packed, PStrClampsAndClearsTheOldTextBehindAShorterOne) {
  PStr<5> p;
  std::memcpy(&p, "\x09HELLO", 6);  // a corrupt length above the capacity
  EXPECT_EQ(p.view(), "HELLO");
  p.assign("ab");
  EXPECT_EQ(p.len, 2);
  EXPECT_EQ(std::string(p.data, 5), std::string("ab\0\0\0", 5));
  p.assign("toolongtext");
  EXPECT_EQ(p.view(), "toolo");
  p.assign(p.view().substr(1, 2));  // a part of its own text
  EXPECT_EQ(std::string(p.data, 5), std::string("oo\0\0\0", 5));
  // Another program's record keeps its bytes behind a shorter text.
  std::memcpy(&p, "\x05HELLO", 6);
  p.overwrite("ab");
  EXPECT_EQ(p.view(), "ab");
  EXPECT_EQ(std::string(p.data, 5), "abLLO");
}

}  // namespace
}  // namespace veldra
