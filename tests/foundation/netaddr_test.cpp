/*
 * Pins down how zone:net/node.point addresses are parsed, matched, compared and printed. A
 * netaddress holds plain numbers, while a netaddressspec is a mask that can also hold wildcards
 * (-1), parts left out of the text (-2) and digit prefixes such as -3 for "3*". Parts and Of turn
 * a mask into plain ints, so tables of cases can be compared part by part. The last test joins
 * both halves by parsing a text and printing the mask back.
 */
#include "foundation/netaddr.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace veldra {
namespace {

struct Parts {
  int zone, net, node, point;
};

Parts Of(const netaddressspec& m) { return {m.zone.get(), m.net.get(), m.node.get(), m.point.get()}; }

// Result 1 means the text was read, 2 that a part failed. A failed part becomes 0 and later parts
// are still read, so "1:x/3" gives 1, 0, 3, 0. A point left out is 0 after a numbered node but -1
// after a wildcard one.
TEST(NetAddress, ParseForms) {
  struct Case {
    const char* text;
    int result;
    Parts parts;
  } cases[] = {
      {"1:2/3.4", 1, {1, 2, 3, 4}},       {"1:2/3", 1, {1, 2, 3, 0}},
      {"2/3", 1, {-2, 2, 3, 0}},          {"3", 1, {-2, -2, 3, 0}},
      {".4", 1, {-2, -2, -2, 4}},         {"*", 1, {-1, -1, -1, -1}},
      {"1:2/*", 1, {1, 2, -1, -1}},       {"1:2/3*", 1, {1, 2, -3, -1}},
      {"2*", 1, {-2, -2, -1, -1}},        {"1:x/3", 2, {1, 0, 3, 0}},
      {"*:/3", 1, {-1, -1, -1, -1}},      {"1:2/*.5", 1, {1, 2, -1, 5}},
      {"1:2/3.", 2, {1, 2, 3, 0}},
      {"2:40000/1", 1, {2, -25536, 1, 0}},  // kept as its 16-bit pattern
      // Beyond 16 bits is a failure, not a wrapped number or a cut text.
      {"2:65536/1", 2, {2, 0, 1, 0}},     {"2:100000/1", 2, {2, 0, 1, 0}},
      {"70000", 2, {-2, -2, 0, 0}},
  };
  for (const auto& c : cases) {
    // No case expects a 9, so a part the parser forgets to write shows up as a mismatch.
    netaddressspec m = MakeNetAddressSpec(9, 9, 9, 9);
    EXPECT_EQ(ParseNetAddress(c.text, m), c.result) << c.text;
    Parts p = Of(m);
    EXPECT_EQ(p.zone, c.parts.zone) << c.text;
    EXPECT_EQ(p.net, c.parts.net) << c.text;
    EXPECT_EQ(p.node, c.parts.node) << c.text;
    EXPECT_EQ(p.point, c.parts.point) << c.text;
  }
}

// Result 0 must leave the mask as it was, so values set before the call survive a refused text. An
// empty zone before the colon is refused too, although "*:/3" above is accepted.
TEST(NetAddress, ParseRefusesNonAddressesAndKeepsMask) {
  for (const char* text : {"", "abc", " 1:2/3", "-1:2/3", ":2/3"}) {
    netaddressspec m = MakeNetAddressSpec(7, 8, 9, 10);
    EXPECT_EQ(ParseNetAddress(text, m), 0) << text;
    EXPECT_EQ(m.zone.get(), 7);
    EXPECT_EQ(m.point.get(), 10);
  }
}

// Missing and unreadable parts come from the default; a part is digits only
// and at most 65535.
TEST(NetAddress, ParseNodeAddress) {
  // Each part of the default has its own number of nines, so the result shows which parts were
  // taken from it. A point without a dot is 0, and only a dot with nothing readable behind it
  // gives 9999.
  const netaddress def = MakeNetAddress(9, 99, 999, 9999);
  auto text = [](const netaddress& a) {
    return std::to_string(a.zone.get()) + ":" + std::to_string(a.net.get()) + "/" + std::to_string(a.node.get()) +
           "." + std::to_string(a.point.get());
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2:280/5.1", "2:280/5.1"},    {"280/5", "9:280/5.0"},    {"5", "9:99/5.0"},
      {":/.", "9:99/999.9999"},      {"2:abc/5", "2:99/5.0"},   {"", "9:99/999.0"},
      {"70000:1/2", "9:1/2.0"},      {"2:65535/65536.3", "2:65535/999.3"},
      {"2: 280/5", "2:99/5.0"},      {"-1:2/3", "9:2/3.0"},     {"2:280/5.x", "2:280/5.9999"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(text(ParseNodeAddress(in, def)), expected) << in;
}

// A negative mask part matches by leading decimal digits: -12 fits 1234, but -50 does not fit 5
// because the prefix is longer than the number.
TEST(NetAddress, MatchPartByPrefix) {
  EXPECT_TRUE(MatchNetAddressPart(1234, -12));
  EXPECT_FALSE(MatchNetAddressPart(1234, -13));
  EXPECT_FALSE(MatchNetAddressPart(5, -50));
  EXPECT_TRUE(MatchNetAddressPart(5, 5));
  EXPECT_FALSE(MatchNetAddressPart(5, 6));
  EXPECT_TRUE(MatchNetAddressPart(65535, -6553));
  EXPECT_TRUE(MatchNetAddressPart(250, -2));  // -2 is also the prefix mask for "2"
}

// The results rank the match: -1 for a part that differs, 0 for a mask of wildcards only, 1 for
// fixed parts followed by wildcards, 2 for all four parts equal.
TEST(NetAddress, MatchMaskResults) {
  const netaddress a = MakeNetAddress(2, 250, 10);
  EXPECT_EQ(MatchNetAddressMask(MakeNetAddressSpec(2, -1, -1, -1), a), 1);
  EXPECT_EQ(MatchNetAddressMask(MakeNetAddressSpec(2, 250, -1, -1), MakeNetAddress(3, 250, 10)), -1);
  EXPECT_EQ(MatchNetAddressMask(MakeNetAddressSpec(-1, -1, -1, -1), a), 0);
  EXPECT_EQ(MatchNetAddressMask(MakeNetAddressSpec(2, 250, 10, 0), a), 2);
  EXPECT_EQ(MatchNetAddressMask(MakeNetAddressSpec(2, 250, 10, 0), MakeNetAddress(2, 250, 10, 1)), -1);
}

TEST(NetAddress, CompareAndList) {
  // The braces zero the unused entries, which is why 0:0/0 is found below once the count reaches
  // past the two filled ones.
  NetAddrsArray list{};
  list[0] = MakeNetAddress(2, 250, 10);
  list[1] = MakeNetAddress(2, 250, 11, 3);
  EXPECT_TRUE(CompareNetAddress(list[0], MakeNetAddress(2, 250, 10)));
  EXPECT_FALSE(CompareNetAddress(list[0], list[1]));
  EXPECT_TRUE(NetAddressInList(MakeNetAddress(2, 250, 11, 3), list, 2));
  EXPECT_FALSE(NetAddressInList(MakeNetAddress(2, 250, 11, 3), list, 1));
  EXPECT_FALSE(NetAddressInList(MakeNetAddress(2, 250, 11, 3), list, 0));
  EXPECT_TRUE(NetAddressInList(MakeNetAddress(0, 0, 0), list, 1000));  // cut to the array's 255
}

// A zone of 0 prints as empty text, and a point of 0 is left off. The short form drops the leading
// parts shared with the previous address, so 2:251/1 after 2:250/10 becomes "251/1" and an equal
// address becomes empty.
TEST(NetAddress, PrintForms) {
  EXPECT_EQ(NetAddressToStr(MakeNetAddress(2, 250, 10)), "2:250/10");
  EXPECT_EQ(NetAddressToStr(MakeNetAddress(2, 250, 10, 1)), "2:250/10.1");
  EXPECT_EQ(NetAddressToStr(MakeNetAddress(0, 1, 2)), "");
  EXPECT_EQ(NetAddressToStr(MakeNetAddress(65535, 65535, 65535, 65535)), "65535:65535/65535.65535");

  const netaddress prev = MakeNetAddress(2, 250, 10);
  EXPECT_EQ(NetAddressToShortStr(MakeNetAddress(2, 250, 11), prev), "11");
  EXPECT_EQ(NetAddressToShortStr(MakeNetAddress(2, 251, 1), prev), "251/1");
  EXPECT_EQ(NetAddressToShortStr(MakeNetAddress(2, 250, 10, 5), prev), ".5");
  EXPECT_EQ(NetAddressToShortStr(MakeNetAddress(1, 250, 10), prev), "1:250/10");
  EXPECT_EQ(NetAddressToShortStr(MakeNetAddress(2, 250, 10), prev), "");
  EXPECT_EQ(NetAddressToShortStr(MakeNetAddress(0, 250, 11), prev), "");
}

// Parts of -2 are filled from the default, so {-2, -2, -2, 4} prints as "2:250/10.4". A prefix
// such as -3 prints as a bare "*", so its digits are lost in the text.
TEST(NetAddress, SpecPrintForms) {
  const netaddress def = MakeNetAddress(2, 250, 10);
  struct Case {
    Parts mask;
    const char* text;
  } cases[] = {
      {{1, 2, 3, 4}, "1:2/3.4"},     {{-2, 2, 3, 0}, "2:2/3"},    {{-2, -2, -2, 4}, "2:250/10.4"},
      {{-1, -1, -1, -1}, ""},        {{0, 1, 2, 3}, ""},          {{2, -1, -1, -1}, "2:*"},
      {{2, 250, -1, -1}, "2:250/*"}, {{2, 250, -3, -1}, "2:250/*"}, {{-1, 5, 6, -1}, "*:5/6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NetAddressSpecToStr(MakeNetAddressSpec(c.mask.zone, c.mask.net, c.mask.node, c.mask.point), def),
              c.text);

  const netaddressspec prev = MakeNetAddressSpec(2, 250, 10, 0);
  struct ShortCase {
    Parts mask;
    const char* text;
  } shortCases[] = {
      {{2, 250, 11, 0}, "11"},    {{2, 251, 1, 0}, "251/1"},  {{1, 250, 10, 0}, "1:250/10"},
      {{2, 250, 10, 5}, ".5"},    {{2, 250, 10, -1}, ".*"},   {{2, -1, -1, -1}, "*"},
      {{3, 5, -1, -1}, "3:5/*"},  {{3, -1, -1, -1}, "3:*"},   {{0, 1, 1, 1}, ""},
  };
  for (const auto& c : shortCases)
    EXPECT_EQ(NetAddressSpecToShortStr(MakeNetAddressSpec(c.mask.zone, c.mask.net, c.mask.node, c.mask.point),
                                       prev),
              c.text);
}

TEST(NetAddress, ParsedTextPrintsBack) {
  const netaddress def = MakeNetAddress(2, 250, 10);
  for (const char* text : {"1:2/3.4", "1:2/3", "2:250/*", "2:*"}) {
    netaddressspec m;
    // ASSERT leaves the test on a failed parse, before a mask that was never filled gets printed.
    ASSERT_EQ(ParseNetAddress(text, m), 1) << text;
    EXPECT_EQ(NetAddressSpecToStr(m, def), text);
  }
}

}  // namespace
}  // namespace veldra
