/*
 * Feeds SEEN-BY lines to the parser and checks the text that the writer makes of the resulting
 * list. Both work on one ExportList: ParseSeenBy and Add put entries in, with flags that tell
 * where they came from, and MergeSeenBy reads them out as lines closed by a carriage return. The
 * flags decide what its second argument leaves out.
 */
#include "robots/seenby.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

const netaddress kBase = MakeNetAddress(2, 280, 1);

TEST(SeenBy, ANodeAloneTakesTheNetBeforeIt) {
  ExportList l;
  ParseSeenBy("SEEN-BY: 280/2 3 100/1 5 1:9/9", kBase, l);
  std::vector<std::string> got;
  for (const SeenByEntry& e : l.Entries()) {
    got.push_back(NetAddressToStr(e.address));
    EXPECT_EQ(e.flags, sbInSeenBy);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1:9/9", "2:100/1", "2:100/5", "2:280/2", "2:280/3"}));
}

TEST(SeenBy, LinesAreBrokenBefore78AndStartWithNetAndNode) {
  ExportList l;
  for (std::uint16_t node = 1; node <= 40; ++node) l.Add(MakeNetAddress(2, 5020, static_cast<std::uint16_t>(1000 + node)), sbLink);
  l.Add(MakeNetAddress(2, 5020, 1, 7), sbLink);
  const std::string text = MergeSeenBy(l, false);
  EXPECT_EQ(text.substr(0, 23), "SEEN-BY: 5020/1001 1002");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t cr = text.find('\r', at);
    lines.push_back(text.substr(at, cr - at));
    at = cr + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  std::size_t entries = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 78u);
    EXPECT_EQ(line.substr(0, 14), "SEEN-BY: 5020/") << line;
    EXPECT_EQ(line.find('.'), std::string::npos);
    if (i + 1 < lines.size()) {
      // One more entry is a space and four digits: 73 + 5 = 78 would still fit, so a full line has
      // at least 74.
      EXPECT_GT(line.size() + 4, 77u) << "the next entry would not fit: " << line;
    }
    for (char c : line) entries += c == ' ';
  }
  EXPECT_EQ(entries, 40u);
}

TEST(SeenBy, OnlyOwnLeavesOutTheIncomingEntries) {
  ExportList l;
  ParseSeenBy("SEEN-BY: 280/2 280/1", kBase, l);
  l.Add(MakeNetAddress(2, 280, 1), sbOwnAddress);
  l.Add(MakeNetAddress(2, 280, 3), sbLink);
  // 3:280/3 and 2:280/3 print as the same net and node, so one 3 comes out.
  l.Add(MakeNetAddress(3, 280, 3), sbLink);
  EXPECT_EQ(MergeSeenBy(l, false), "SEEN-BY: 280/1 2 3\r");
  EXPECT_EQ(MergeSeenBy(l, true), "SEEN-BY: 280/1 3\r");
  EXPECT_EQ(MergeSeenBy(ExportList{}, false), "");
}

}  // namespace
}  // namespace veldra
