#include "msgbase/msg_fields.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(MsgFields, ZeroPaddedTexts) {
  ZStr<8> z;
  std::memset(z.data, 'q', sizeof z.data);
  z.assign("abc");
  EXPECT_EQ(std::string(z.data, 8), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(z.str(), "abc");
  z.assign("0123456789");  // all eight bytes, no NUL left
  EXPECT_EQ(z.str(), "01234567");
  std::memcpy(z.data, "ab\0zzzzz", 8);  // what follows the NUL is not read
  EXPECT_TRUE(z == "ab");
  z.assign("");
  EXPECT_EQ(std::string(z.data, 8), std::string(8, '\0'));
}

TEST(MsgFields, BlankPaddedTexts) {
  BlankStr<6> b;
  b.assign("ab");
  EXPECT_EQ(b.raw(), "ab    ");
  EXPECT_EQ(b.str(), "ab");
  b.assign(" x y  z");
  EXPECT_EQ(b.raw(), " x y  ");
  EXPECT_EQ(b.str(), " x y");  // leading and inner blanks stay
  b.assign("");
  EXPECT_EQ(b.str(), "");
}

TEST(MsgFields, PackedTimesAreLittleEndianWithTheirHalves) {
  const DosDateTime d = DosDateTime::Of(0x586570E4);
  EXPECT_EQ(d.packed.b[0], 0xE4);
  EXPECT_EQ(d.packed.b[3], 0x58);
  EXPECT_EQ(d.DateHalf(), 0x5865);
  EXPECT_EQ(d.TimeHalf(), 0x70E4);
  const SquishStamp s = SquishStamp::FromDos(d);
  EXPECT_EQ(s.packed.b[0], 0x65);  // date first in the file
  EXPECT_EQ(s.packed.b[1], 0x58);
  EXPECT_EQ(s.ToDos(), d);
  EXPECT_FALSE(TDateTime{}.IsSet());
}

}  // namespace
}  // namespace veldra
