/*
 * Runs the same cases over both table types, ExportArray and ExportArray_type2. A typed case
 * starts from a zeroed table, changes it through the free functions that add, remove, readdress or
 * flag an entry, and then compares the entries as text. Tables are indexed from 1, stay sorted by
 * address and end at the first entry with zone 0, so stale bytes behind the last entry matter as
 * much as the order. The last cases sort and convert a table filled by hand and read area lists
 * from files in a temporary directory.
 */
#include "foundation/exports.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::TempDir;
using veldra::testing::WriteFile;

netaddress A(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) {
  return MakeNetAddress(z, n, f, p);
}

// Leaves the point out when it is 0: A(2, 280, 1, 5) gives "2:280/1.5", A(2, 280, 1) gives
// "2:280/1".
std::string Text(const netaddress& a) {
  std::string s = std::to_string(a.zone.get()) + ":" + std::to_string(a.net.get()) + "/" +
                  std::to_string(a.node.get());
  if (a.point.get()) s += "." + std::to_string(a.point.get());
  return s;
}

template <typename Table>
std::vector<std::string> Listed(const Table& t) {
  std::vector<std::string> out;
  // The bound is tested before the entry is read, because a full table has no entry with zone 0 to
  // stop at.
  for (int i = 1; i <= kMaxExports && t.at(i).address.zone.get() != 0; ++i) out.push_back(Text(t.at(i).address));
  return out;
}

template <typename Table>
bool AllZeroFrom(const Table& t, int first) {
  for (int i = first; i <= kMaxExports; ++i) {
    // Compares raw bytes rather than addresses, so flags left behind in an entry with a cleared
    // address are noticed too.
    const auto* p = reinterpret_cast<const unsigned char*>(&t.at(i));
    for (std::size_t k = 0; k < sizeof(t.at(i)); ++k)
      if (p[k]) return false;
  }
  return true;
}

template <typename Table>
class ExportTableTest : public ::testing::Test {
 protected:
  // The end of the list is found by its zero zone, so a table has to be zeroed before the first
  // add.
  ExportTableTest() { ZeroRecord(table); }
  Table table;
};
using TableTypes = ::testing::Types<ExportArray, ExportArray_type2>;
TYPED_TEST_SUITE(ExportTableTest, TableTypes);

TYPED_TEST(ExportTableTest, AddKeepsOrderAndReplacesFlagsOfAKnownSystem) {
  auto& t = this->table;
  EXPECT_TRUE(AddExportEntry(t, A(2, 280, 1), efSend));
  EXPECT_TRUE(AddExportEntry(t, A(1, 100, 5), efReceive));
  // False means that no entry was added, not that nothing happened: the flags of the listed system
  // are replaced, as the lookup below shows.
  EXPECT_FALSE(AddExportEntry(t, A(2, 280, 1), efSend | efReceive));
  EXPECT_EQ(Listed(t), (std::vector<std::string>{"1:100/5", "2:280/1"}));
  std::uint8_t flags = 0;
  ASSERT_TRUE(FindExportEntry(t, A(2, 280, 1), flags));
  EXPECT_EQ(flags, efSend | efReceive);
  // A point is a system of its own and does not match the entry of its node.
  EXPECT_FALSE(FindExportEntry(t, A(2, 280, 1, 1), flags));
  // Zone 0 would end the list early.
  EXPECT_FALSE(AddExportEntry(t, A(0, 280, 2), efSend));
  // A mask of 0 asks for no flag, so it counts the whole list.
  EXPECT_EQ(CountExportEntries(t, 0), 2);
}

TYPED_TEST(ExportTableTest, PointsSortAfterTheirNodeAndPartsCompareUnsigned) {
  auto& t = this->table;
  // 40000 and 65535 do not fit a signed 16-bit number: read as signed, 40000 would be -25536 and
  // sort before 280.
  for (auto a : {A(2, 280, 2), A(2, 280, 1, 5), A(2, 40000, 1), A(2, 280, 1), A(2, 280, 65535), A(1, 65535, 1)})
    EXPECT_TRUE(AddExportEntry(t, a, 0));
  EXPECT_EQ(Listed(t), (std::vector<std::string>{"1:65535/1", "2:280/1", "2:280/1.5", "2:280/2", "2:280/65535",
                                                 "2:40000/1"}));
  EXPECT_TRUE(ExportAddrLess(A(2, 280, 1), A(2, 280, 1, 5)));
  EXPECT_FALSE(ExportAddrLess(A(2, 280, 1), A(2, 280, 1)));
}

TYPED_TEST(ExportTableTest, FullTableRefusesAndChangesNothing) {
  auto& t = this->table;
  // Nodes run down from 500 to 246, so each new entry belongs at the front and the ones before it
  // have to move.
  for (int i = 0; i < kMaxExports; ++i) ASSERT_TRUE(AddExportEntry(t, A(2, 280, static_cast<std::uint16_t>(500 - i)), 1));
  EXPECT_EQ(CountExportEntries(t, 0), 255);
  EXPECT_EQ(Text(t.at(1).address), "2:280/246");
  EXPECT_EQ(Text(t.at(255).address), "2:280/500");
  auto before = t;
  // This address would sort first. Moving entries before checking for room would push 2:280/500
  // out, which the byte comparison would show.
  EXPECT_FALSE(AddExportEntry(t, A(1, 1, 1), 1));
  EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0);
}

TYPED_TEST(ExportTableTest, RemoveFirstMovesTheRestUp) {
  auto& t = this->table;
  for (auto a : {A(2, 280, 1), A(2, 280, 2), A(2, 280, 3)}) AddExportEntry(t, a, efSend);
  EXPECT_TRUE(RemoveExportEntry(t, A(2, 280, 1)));
  EXPECT_FALSE(RemoveExportEntry(t, A(2, 280, 1)));
  EXPECT_EQ(Listed(t), (std::vector<std::string>{"2:280/2", "2:280/3"}));
  // Two entries remain, so the third slot must be zero again; a leftover copy of 2:280/3 would be
  // listed twice.
  EXPECT_TRUE(AllZeroFrom(t, 3));
}

TYPED_TEST(ExportTableTest, CountWithMaskAndSetFlags) {
  auto& t = this->table;
  AddExportEntry(t, A(2, 280, 1), efSend | efReceive);
  AddExportEntry(t, A(2, 280, 2), efSend);
  AddExportEntry(t, A(2, 280, 3), efReceive | efMandatory);
  // An entry counts only when it has all bits of the mask. The first has both, the other two have
  // one each.
  EXPECT_EQ(CountExportEntries(t, efSend | efReceive), 1);
  // Further bits do no harm: the entry with efMandatory counts beside the first one.
  EXPECT_EQ(CountExportEntries(t, efReceive), 2);
  EXPECT_TRUE(SetExportFlags(t, A(2, 280, 2), efSend | efReceive));
  EXPECT_FALSE(SetExportFlags(t, A(2, 280, 9), 0));
  EXPECT_EQ(CountExportEntries(t, efSend | efReceive), 2);
}

TYPED_TEST(ExportTableTest, Readdress) {
  auto& t = this->table;
  AddExportEntry(t, A(2, 280, 1), efSend);
  AddExportEntry(t, A(2, 280, 5), efReceive);
  // The new address sorts behind 2:280/5, so the entry changes its place and takes its flags
  // along.
  EXPECT_TRUE(ReaddressExportEntry(t, A(2, 280, 1), A(2, 280, 9)));
  EXPECT_EQ(Listed(t), (std::vector<std::string>{"2:280/5", "2:280/9"}));
  std::uint8_t flags = 0;
  ASSERT_TRUE(FindExportEntry(t, A(2, 280, 9), flags));
  EXPECT_EQ(flags, efSend);
  EXPECT_FALSE(ReaddressExportEntry(t, A(2, 280, 1), A(2, 280, 2)));
  // An address with zone 0 would end the list early, so it is refused as a new address as well.
  EXPECT_FALSE(ReaddressExportEntry(t, A(2, 280, 5), A(0, 0, 0)));
  // Onto a system already listed: the old entry goes, the listed one stays.
  EXPECT_TRUE(ReaddressExportEntry(t, A(2, 280, 9), A(2, 280, 5)));
  EXPECT_EQ(Listed(t), (std::vector<std::string>{"2:280/5"}));
  ASSERT_TRUE(FindExportEntry(t, A(2, 280, 5), flags));
  EXPECT_EQ(flags, efReceive);
}

TEST(ExportArray, SortRangeAndForwardList) {
  ExportArray t;
  ZeroRecord(t);
  t.at(1).address = A(3, 1, 1);
  t.at(2).address = A(1, 1, 1);
  t.at(2).flags = 7;
  t.at(3).address = A(2, 1, 1);
  // With the bounds 1 and 0 all three entries get sorted.
  SortExportArray(t, 1, 0);
  EXPECT_EQ(Listed(t), (std::vector<std::string>{"1:1/1", "2:1/1", "3:1/1"}));
  // The 7 was set in slot 2 and must travel with its address to slot 1.
  EXPECT_EQ(t.at(1).flags, 7);

  ExportArray_type2 fwd;
  // The filler shows whether the conversion writes the unused entries too: from entry 4 on, an
  // untouched byte would still be 0xAA.
  std::memset(&fwd, 0xAA, sizeof fwd);
  FillExportArray_type2(fwd, t);
  EXPECT_EQ(Listed(fwd), Listed(t));
  EXPECT_EQ(fwd.at(1).flags, 7);
  EXPECT_FALSE(fwd.at(1).inSeenBy);
  EXPECT_TRUE(AllZeroFrom(fwd, 4));
}

class AreaListTest : public ::testing::Test {
 protected:
  std::vector<std::vector<std::string>> ReadAll(const std::string& content, std::uint8_t style) {
    WriteFile(dir.file("list"), content);
    TextFile tf;
    tf.Assign(dir.file("list"));
    EXPECT_EQ(tf.Reset(), 0);
    std::vector<std::vector<std::string>> out;
    std::string tag, second, third, desc;
    while (ReadAreaListEntry(tf, style, tag, second, third, desc)) out.push_back({tag, second, third, desc});
    // The read that finds no further entry must also clear the four strings, so no caller goes on
    // with the values of the last entry.
    EXPECT_TRUE(tag.empty() && second.empty() && third.empty() && desc.empty());
    return out;
  }
  TempDir dir;
};

TEST_F(AreaListTest, StyleZero) {
  // In style 0 the first word is the tag, put in upper case, and the rest is the description.
  // Blank lines, a leading tab and trailing blanks are dropped, while the two spaces inside
  // "Tabbed  desc" stay.
  auto got = ReadAll("nodelist  Weekly nodelist \r\n\r\n\tsingle\r\nx\tTabbed  desc\n", 0);
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"NODELIST", "", "", "Weekly nodelist"}, {"SINGLE", "", "", ""}, {"X", "", "", "Tabbed  desc"}}));
}

TEST_F(AreaListTest, StyleOneSkipsComments) {
  // Style 1 has two more fields between tag and description. A leading "Area" word is skipped, but
  // a line without it still gives a tag.
  auto got = ReadAll(
      "; comment\r\n% another\r\n\r\nArea  nodediff  0  !  Weekly diffs\r\nArea tagonly\r\nLONELY\r\n", 1);
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"NODEDIFF", "0", "!", "Weekly diffs"},
                                                        {"TAGONLY", "", "", ""},
                                                        {"LONELY", "", "", ""}}));
}

TEST_F(AreaListTest, FindAreaInList) {
  WriteFile(dir.file("areas.na"), "AREA1 First\r\nAREA2 Second area\r\n");
  // The old text shows that a match really sets the description.
  std::string desc = "stale";
  EXPECT_TRUE(FindAreaInList(dir.file("areas.na"), "AREA2", 0, desc));
  EXPECT_EQ(desc, "Second area");
  EXPECT_FALSE(FindAreaInList(dir.file("areas.na"), "AREA3", 0, desc));
  EXPECT_FALSE(FindAreaInList(dir.file("missing.na"), "AREA1", 0, desc));
}

}  // namespace
}  // namespace veldra
