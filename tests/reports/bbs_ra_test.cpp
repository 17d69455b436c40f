/*
 * Runs the adder on small hand-built FILES.RA and FILES.RDX images and compares the bytes it
 * leaves behind. Area builds one 168-byte record and Index a row of 16-bit entries; the tests
 * write both through the fixture, call Add and read the files back. The index decides both which
 * number a new area gets and how a template number is looked up.
 */
#include "reports/bbs_ra.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/reports/bbs_adder_fixture.h"
#include "tests/support/byte_fields.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::size_t kSize = 168;

// An area of FILES.RA: number at 0, name at 4, path at 46; the rest a pattern.
std::string Area(std::uint16_t number, char pattern) {
  return ByteRecord(kSize, pattern).U16(0, number).Str(4, "Area").Str(46, "/old/" + std::to_string(number) + "/");
}

// Entry i belongs to area number i + 1 and holds that area's 1-based position in FILES.RA, or 0
// when the number is free.
std::string Index(const std::vector<std::uint16_t>& entries) {
  ByteRecord r(entries.size() * 2);
  for (std::size_t i = 0; i < entries.size(); ++i) r.U16(2 * i, entries[i]);
  return r;
}

class RaAdderTest : public testing::BbsAdderTest {
 protected:
  void SetUp() override {
    BbsAdderTest::SetUp();
    MakeList(6, 5);
  }
};

TEST_F(RaAdderTest, TheIndexGivesTheFirstFreeNumberAndLearnsTheNewPosition) {
  struct Case {
    std::vector<std::uint16_t> numbers, index;  // of the areas in file order; FILES.RDX
    std::uint16_t number;
    std::vector<std::uint16_t> indexAfter;
  };
  // Row one has 0 in its third entry, so number 3 is free and learns position 4. Row two has no
  // gap and the index grows. In row three the empty index makes 1 free although the file holds
  // areas 5 and 9.
  const Case cases[] = {
      {{1, 2, 4}, {1, 2, 0, 3}, 3, {1, 2, 4, 3}},
      {{1, 2, 3}, {1, 2, 3}, 4, {1, 2, 3, 4}},
      {{5, 9}, {}, 1, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::string areas;
    for (std::uint16_t n : c.numbers) areas += Area(n, 'a');
    WriteFile(Bbs("FILES.RA"), areas);
    WriteFile(Bbs("FILES.RDX"), Index(c.index));
    // The area list keeps growing from case to case, so its length is taken afresh.
    const std::size_t listBefore = ListRecords();
    Add(NewEcho("NEW", "New files", "/files/new/"));
    const std::string ra = ReadFile(Bbs("FILES.RA"));
    ASSERT_EQ(ra.size(), areas.size() + kSize);
    EXPECT_EQ(testing::U16At(ra, areas.size()), c.number);
    EXPECT_EQ(ReadFile(Bbs("FILES.RDX")), Index(c.indexAfter));
    const FileAreaRecord r = ListRecord(listBefore + 1);
    EXPECT_EQ(r.AreaNumber.get(), c.number);
    EXPECT_EQ(r.ListName.view(), std::to_string(listBefore + 1));
  }
}

TEST_F(RaAdderTest, WithTheIndexTheTemplateIsFoundByNumberWithoutItByPosition) {
  const std::string areas = Area(1, 'a') + Area(2, 'b') + Area(4, 'c');
  for (bool index : {true, false}) {
    SCOPED_TRACE(index);
    WriteFile(Bbs("FILES.RA"), areas);
    std::remove(Bbs("FILES.RDX").c_str());
    if (index) WriteFile(Bbs("FILES.RDX"), Index({1, 2, 0, 3}));
    // Area number 4 is the third record: by number with the index, by
    // position (beyond the last) without it.
    Add(NewEcho("NEW", "New files", "/files/new/", 4));
    const std::string added = ReadFile(Bbs("FILES.RA")).substr(areas.size());
    ByteRecord expected = index ? ByteRecord(Area(4, 'c')) : ByteRecord(kSize);
    // With the index the free entry gives 3; without it the number is 5, one above the highest in
    // the file.
    expected.U16(0, index ? 3 : 5).Str(4, "New files").Str(46, "/files/new/");
    EXPECT_EQ(added, expected.bytes());
  }
}

}  // namespace
}  // namespace veldra
