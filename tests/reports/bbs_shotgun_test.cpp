/*
 * Checks that a new area is appended to the master FA000000.DAT and, if its template has a second
 * number, also to the file named after that number, as 17 gives FA000017.DAT. SetUp writes three
 * master areas; the tests add one through the fixture and compare whole records as well as
 * ListPos1 and ListPos2 in the area list. Both positions count from 0.
 */
#include "reports/bbs_shotgun.h"

#include <filesystem>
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

constexpr std::size_t kSize = 304;

// A ShotGun area: second file number at 41, directory at 111, area number at 171.
std::string Area(std::uint16_t number, std::uint16_t second, char pattern) {
  return ByteRecord(kSize, pattern)
      .U16(41, second)
      .Str(111, "/files/a" + std::to_string(number) + "/")
      .U16(171, number);
}

class ShotGunAdderTest : public testing::BbsAdderTest {
 protected:
  void SetUp() override {
    BbsAdderTest::SetUp();
    MakeList(25, 4);
    // The highest number, 7, is not in the last record, so the expected new number 8 can come
    // neither from the last area nor from the record count.
    areas = Area(1, 0, 'a') + Area(7, 17, 'b') + Area(3, 0, 'c');
    WriteFile(Bbs("FA000000.DAT"), areas);
  }
  std::string areas;
};

TEST_F(ShotGunAdderTest, TheNewAreaGoesIntoTheMasterAndTheTemplatesSecondFile) {
  // The copy of area 7 in this file has another filler than the master's, which shows that the
  // template is taken from the master.
  WriteFile(Bbs("FA000017.DAT"), Area(7, 17, 'x') + Area(9, 17, 'y'));
  Add(NewEcho("A_VERY_LONG_TAG", "New files", "/files/new/", 7));

  ByteRecord expected(Area(7, 17, 'b'));  // the template: area number 7
  // The tag is cut to 12 characters, here A_VERY_LONG_, both in its own field and at the end of
  // the list path.
  expected.Str(0, "New files")
      .Str(43, "/files/new/A_VERY_LONG_")
      .Str(111, "/files/new/")
      .Str(152, "A_VERY_LONG_")
      .U16(165, 0)
      .U32(167, 0)
      .U16(171, 8);
  EXPECT_EQ(ReadFile(Bbs("FA000000.DAT")), areas + expected.bytes());
  EXPECT_EQ(ReadFile(Bbs("FA000017.DAT")), Area(7, 17, 'x') + Area(9, 17, 'y') + expected.bytes());
  const FileAreaRecord r = ListRecord(5);
  EXPECT_EQ(r.AreaNumber.get(), 8);
  EXPECT_EQ(r.ListName.view(), "/files/new/A_VERY_LONG_");
  EXPECT_EQ(r.ListPos1.get(), 3);
  EXPECT_EQ(r.ListPos2.get(), 2);
}

TEST_F(ShotGunAdderTest, WithoutASecondNumberOnlyTheMasterGetsTheArea) {
  for (std::uint16_t templ : {0, 3}) {  // none, and a template whose second number is 0
    SCOPED_TRACE(templ);
    // The master is put back for each pass; otherwise the area added before would have the same
    // path.
    WriteFile(Bbs("FA000000.DAT"), areas);
    Add(NewEcho("NEW" + std::to_string(templ), "New files", "/files/new/", templ));
    const std::string master = ReadFile(Bbs("FA000000.DAT"));
    ASSERT_EQ(master.size(), areas.size() + kSize);
    EXPECT_EQ(testing::U16At(master, areas.size() + 171), 8);
    EXPECT_EQ(testing::U16At(master, areas.size() + 41), 0);
    const FileAreaRecord r = ListRecord(ListRecords());
    EXPECT_EQ(r.ListPos1.get(), 3);
    EXPECT_EQ(r.ListPos2.get(), 0);
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(BbsDir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"FA000000.DAT"});
}

TEST_F(ShotGunAdderTest, AMissingSecondFileIsCreatedAndAPathBeyondTheListNameRefused) {
  Add(NewEcho("NEW", "New files", "/files/new/", 7));
  EXPECT_EQ(ReadFile(Bbs("FA000017.DAT")).size(), kSize);
  // This 0 is the first record of the newly created file, the same value as for an area without a
  // second file.
  EXPECT_EQ(ListRecord(5).ListPos2.get(), 0);

  // Path and tag together would take 39 + 12 = 51 characters; the limit of 38 keeps the sum at 50.
  const std::string path = "/" + std::string(37, 'p') + "/";  // 39 characters and a 12-character tag
  Add(NewEcho("TWELVE_CHARS", "Long", path));
  EXPECT_EQ(Logged().back(), "Msg  Path is longer than 38 characters: " + path);
  EXPECT_EQ(ReadFile(Bbs("FA000000.DAT")).size(), areas.size() + kSize);
}

}  // namespace
}  // namespace veldra
