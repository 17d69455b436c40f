/*
 * Checks two files that have to stay in step: FAREA.DAT gains a 4096-byte record for the new area,
 * and USERS.SPF gains one byte in each user's record. The user file carries no record length of
 * its own, so the number of areas is the only measure for splitting it. The tests compare both
 * files after a normal add, a refusal, a user file that does not fit and a process killed during
 * the rewrite.
 */
#include "reports/bbs_tribbs.h"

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

constexpr std::size_t kSize = 4096;

// A TriBBS area: every byte a pattern, the directory NUL-ended at 41.
std::string Area(std::size_t n, const std::string& dir) {
  // The 81-byte directory field is zeroed before the text goes in, so the filler cannot run on
  // behind the directory. Area 3 has the filler 'd'.
  return ByteRecord(kSize, static_cast<char>('a' + n)).Fill(41, 81, '\0').Chars(41, dir);
}

std::string Areas(std::size_t count) {
  std::string bytes;
  for (std::size_t n = 1; n <= count; ++n) bytes += Area(n, "C:\\FILES\\A" + std::to_string(n));
  return bytes;
}

// users records of `areas` bytes: user u holds u+1 in every byte.
std::string Users(std::size_t users, std::size_t areas) {
  std::string bytes;
  for (std::size_t u = 0; u < users; ++u) bytes += std::string(areas, static_cast<char>(u + 1));
  return bytes;
}

class TriBbsAdderTest : public testing::BbsAdderTest {
 protected:
  void SetUp() override {
    BbsAdderTest::SetUp();
    MakeList(20, 12);
  }
  void AddNew(std::uint16_t templ = 0) {
    Add(NewEcho("NEW", "A description longer than the forty characters of the name", "/files/new/", templ));
  }
};

TEST_F(TriBbsAdderTest, EveryUserRecordGainsAByteForTheNewArea) {
  const std::string areas = Areas(12);
  WriteFile(Bbs("FAREA.DAT"), areas);
  WriteFile(Bbs("USERS.SPF"), Users(5, 12));
  AddNew(3);

  std::string widened;
  // The new zero byte belongs behind each user's own 12 bytes, not at the end of the file: 5 users
  // of 13 bytes make 65.
  for (std::size_t u = 0; u < 5; ++u) widened += std::string(12, static_cast<char>(u + 1)) + '\0';
  EXPECT_EQ(ReadFile(Bbs("USERS.SPF")), widened);
  EXPECT_EQ(widened.size(), 65u);
  EXPECT_FALSE(testing::Exists(Bbs("USERS.VD")));

  ByteRecord expected(Area(3, "C:\\FILES\\A3"));  // the third record, the template
  // The name field is 41 bytes, 40 characters and a NUL, so the description is cut after "char".
  expected.Fill(0, 41, '\0').Chars(0, "A description longer than the forty char");
  expected.Fill(41, 81, '\0').Chars(41, "/files/new/");
  expected.Fill(203, 81, '\0').Chars(203, "/files/new/FILES.LST");
  const std::string farea = ReadFile(Bbs("FAREA.DAT"));
  ASSERT_EQ(farea.size(), areas.size() + kSize);
  EXPECT_TRUE(farea.compare(0, areas.size(), areas) == 0);
  // The first 300 bytes cover the changed fields and are compared as text to give a readable
  // failure; the whole record is then compared without printing 4096 bytes.
  EXPECT_EQ(testing::CharsAt(farea, areas.size(), 300), expected.bytes().substr(0, 300));
  EXPECT_TRUE(farea.compare(areas.size(), kSize, expected.bytes()) == 0);
  EXPECT_EQ(ListRecord(13).ListName.view(), "/files/new/FILES.LST");
  EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  New area added to BBS"});
}

TEST_F(TriBbsAdderTest, ADirectoryWrittenTheDosWayIsTheSamePath) {
  // The third area names the new directory with backslashes and no closing separator, yet has to
  // count as /files/new/.
  const std::string areas = Areas(2) + Area(3, "\\files\\new");
  WriteFile(Bbs("FAREA.DAT"), areas);
  WriteFile(Bbs("USERS.SPF"), Users(2, 3));
  AddNew();
  EXPECT_EQ(ReadFile(Bbs("FAREA.DAT")), areas);
  EXPECT_EQ(ReadFile(Bbs("USERS.SPF")), Users(2, 3));
  EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  Not adding new area to BBS, area with same path already exists"});
}

TEST_F(TriBbsAdderTest, AUserFileThatIsNotWholeRecordsOfTheAreasChangesNothing) {
  struct Case {
    std::size_t areas;
    std::string users;  // '-': no USERS.SPF
    std::string warning;
  };
  // 61 bytes over 12 areas leave a remainder of 1. With no areas the record length would be 0, so
  // even an empty user file is refused. In the last row the file is missing altogether.
  const Case cases[] = {
      {12, std::string(61, 'u'),
       "Warn Unable to widen {}USERS.SPF file of 61 bytes: its records are not one byte for each of the 12 areas"},
      {0, "", "Warn Unable to widen {}USERS.SPF file of 0 bytes: its records are not one byte for each of the 0 areas"},
      {12, "-", "Warn Unable to open {}USERS.SPF file. IO error 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    const std::string areas = Areas(c.areas);
    WriteFile(Bbs("FAREA.DAT"), areas);
    ASSERT_EQ(areas.size(), c.areas * kSize);
    // The user file of the case before must not stand in for the missing one.
    std::remove(Bbs("USERS.SPF").c_str());
    if (c.users != "-") WriteFile(Bbs("USERS.SPF"), c.users);
    log_.lines.clear();
    AddNew();
    EXPECT_EQ(ReadFile(Bbs("FAREA.DAT")), areas);
    if (c.users != "-") {
      EXPECT_EQ(ReadFile(Bbs("USERS.SPF")), c.users);
    }
    std::string warning = c.warning;
    warning.replace(warning.find("{}"), 2, BbsDir());
    EXPECT_EQ(Logged(), (std::vector<std::string>{warning, "Warn USERS.SPF file not updated.",
                                                  "Msg  Unable to add new area to BBS"}));
    ASSERT_EQ(log_.lines.size(), 3u);
    EXPECT_EQ(log_.lines[0].level, 4u);
    EXPECT_EQ(log_.lines[0].mark, '?');
    EXPECT_EQ(log_.lines[1].mark, '!');
    EXPECT_EQ(ListRecords(), 12u);
  }
}

TEST_F(TriBbsAdderTest, AProcessKilledDuringTheRewriteLeavesEachFileOldOrNewWhole) {
  // 400,000 users of 12 bytes make 4,800,000 bytes, which gives the kill a rewrite of some length
  // to land in.
  constexpr std::size_t kUsers = 400000, kAreas = 12;
  const std::string areas = Areas(kAreas);
  const std::string users = Users(kUsers, kAreas);
  std::string widened;
  for (std::size_t u = 0; u < kUsers; ++u) widened += users.substr(u * kAreas, kAreas) + '\0';
  int killed = 0;
  // The differing linger values vary the moment of the kill from pass to pass.
  for (int linger : {0, 0, 5, 20, 100}) {
    WriteFile(Bbs("FAREA.DAT"), areas);
    WriteFile(Bbs("USERS.SPF"), users);
    killed += testing::KillDuringRewrite(BbsDir(), "USERS.SPF.", [&] { AddNew(); }, linger);
    const std::string farea = ReadFile(Bbs("FAREA.DAT"));
    const std::string spf = ReadFile(Bbs("USERS.SPF"));
    EXPECT_TRUE(farea == areas || (farea.size() == areas.size() + kSize && farea.compare(0, areas.size(), areas) == 0))
        << "linger " << linger << ", " << farea.size() << " bytes";
    EXPECT_TRUE(spf == users || spf == widened) << "linger " << linger << ", " << spf.size() << " bytes";
    // Never more user bytes than areas.
    if (spf == widened) {
      EXPECT_EQ(farea.size(), areas.size() + kSize);
    }
  }
  // Without at least one real kill the checks above would have seen nothing but finished runs.
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace veldra
