/*
 * Checks the adder that finds its two list files through CNAMES.@@@. It reads the record length
 * and the conference that the template number selects, takes the two names from there, then
 * appends a 96-byte entry to the directory list and a line to the path list. SetUp writes
 * CNAMES.@@@ with two conferences and a directory list of one entry, but no path list, so tests
 * that need one write it themselves. A directory list still 96 bytes long afterwards means nothing
 * was added.
 */
#include "reports/bbs_pcboard.h"

#include <cstdlib>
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

// CNAMES.@@@: the record length, then conferences naming their two lists
// (33 bytes each, NUL-ended). PCBoard 15.0's CNAMES.DOC: a 548-byte record,
// the directory list name at 482, the download path list name at 515. The
// wide build: the names at 488 and 521 of a record of 554 bytes or more.
std::string Cnames(std::uint16_t size, const std::vector<std::pair<std::string, std::string>>& lists) {
  std::string bytes = ByteRecord(2).U16(0, size);
  const std::size_t at = size == 548 ? 482 : 488;
  for (const auto& [dir, paths] : lists) {
    ByteRecord conf(size, '\0');
    conf.Chars(0, "Conference");
    // The names are written only where both 33-byte fields fit. A record of 548 bytes just holds
    // them, as 482 + 66 is 548, and so does one of 554. At 549 or 553 they would run past the end,
    // so the record holds no list names.
    if (size >= at + 66) conf.Chars(at, dir).Chars(at + 33, paths);
    bytes += conf.bytes();
  }
  return bytes;
}

// A directory-list entry as PCBoard writes it.
std::string Entry(const std::string& list, const std::string& dir, const std::string& desc, std::uint8_t flag) {
  // Name and directory take 30 characters each and the description 35, which leaves the flag as
  // the last byte, 95.
  return ByteRecord(96, ' ').Chars(0, list).Chars(30, dir).Chars(60, desc).U8(95, flag);
}

class PcbAdderTest : public testing::BbsAdderTest {
 protected:
  void SetUp() override {
    BbsAdderTest::SetUp();
    // The conference names hold 32 characters: the lists live in a short directory.
    char name[] = "/tmp/pcbXXXXXX";
    // mkdtemp writes the final name over the X's, so the name has to be an array that can be
    // changed.
    ASSERT_NE(::mkdtemp(name), nullptr);
    lists = std::string(name) + "/";
    MakeList(8, 2);
    // List() puts `lists` in front, so this must come after that member is set.
    dirList = List("DIR.LST");
    paths = List("DLPATH.LST");
    // The first list name starts with two blanks, which the adder has to skip to find the file.
    WriteFile(Bbs("CNAMES.@@@"), Cnames(548, {{"  " + dirList, paths}, {List("DIR1.LST"), List("PATH1.LST")}}));
    WriteFile(dirList, Entry("/files/a/DIR", "/files/a/", "Area A", 1));
    log_.lines.clear();
  }
  void TearDown() override {
    std::filesystem::remove_all(lists);
    BbsAdderTest::TearDown();
  }
  std::string List(const std::string& name) const { return lists + name; }
  std::string lists, dirList, paths;
};

TEST_F(PcbAdderTest, TheNewEntryIsBlankPaddedAndCutToItsFields) {
  const std::string before = ReadFile(dirList);
  WriteFile(paths, "/files/a/\r\n");
  FileMGRrec echo = NewEcho("NEW", "A description of forty characters, long.", "/f/pcbnew/");
  for (std::int8_t keep : {std::int8_t{-1}, std::int8_t{5}}) {
    SCOPED_TRACE(int(keep));
    // Sets the byte by its offset. A value of -1 must give flag 0 in the entry, and 5 must give 1.
    reinterpret_cast<std::int8_t*>(&echo)[113] = keep;  // the signed byte at offset 113
    WriteFile(dirList, before);
    WriteFile(paths, "/files/a/\r\n");
    Add(echo);
    const std::string entry = ReadFile(dirList).substr(96);
    // Name, 13 + 17, and directory, 10 + 20, fill 30 characters each. The description is cut to 30
    // although its field has 35, so five blanks follow before the flag.
    EXPECT_EQ(entry, "/f/pcbnew/DIR" + std::string(17, ' ') + "/f/pcbnew/" + std::string(20, ' ') +
                         "A description of forty charact" + std::string(5, ' ') + char(keep == -1 ? 0 : 1));
    // The new line ends in CR LF because the line already there does.
    EXPECT_EQ(ReadFile(paths), "/files/a/\r\n/f/pcbnew/\r\n");
  }
  EXPECT_EQ(ReadFile(Bbs("CNAMES.@@@")).size(), 2u + 2 * 548);
  // Two areas were listed before and each pass added one, so the second pass made record 4.
  EXPECT_EQ(ListRecord(4).ListName.view(), "/f/pcbnew/DIR");
}

TEST_F(PcbAdderTest, TheTemplateConferenceChoosesTheListsAndAMissingPathListIsCreated) {
  WriteFile(List("DIR1.LST"), "");
  // Conferences count from 0, so template 1 is the second one, and the lists of the first stay
  // unchanged.
  Add(NewEcho("NEW", "New", "/files/new/", 1));
  EXPECT_EQ(ReadFile(List("DIR1.LST")).size(), 96u);
  EXPECT_EQ(ReadFile(List("PATH1.LST")), "/files/new/\n");
  EXPECT_EQ(ReadFile(dirList).size(), 96u);
}

TEST_F(PcbAdderTest, AListedDirectoryOrAConferenceWithoutListsAddsNothing) {
  Add(NewEcho("NEW", "New", "/files/a/"));
  EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  Not adding new area to BBS, area with same path already exists"});
  EXPECT_EQ(ReadFile(dirList).size(), 96u);

  struct Case {
    std::string cnames, reason;
  };
  const Case cases[] = {
      {Cnames(548, {{"", paths}}), "Msg  The conference names no directory list file"},
      {Cnames(548, {{List("MISSING.LST"), paths}}), "Msg  Unable to open " + List("MISSING.LST")},
      // Lengths of no known layout: neither place is read.
      {Cnames(400, {{dirList, paths}}), "Msg  unknown CNAMES record length 400"},
      {Cnames(549, {{dirList, paths}}), "Msg  unknown CNAMES record length 549"},
      {Cnames(553, {{dirList, paths}}), "Msg  unknown CNAMES record length 553"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    WriteFile(Bbs("CNAMES.@@@"), c.cnames);
    log_.lines.clear();
    Add(NewEcho("NEW", "New", "/files/new/"));
    EXPECT_EQ(Logged(), (std::vector<std::string>{c.reason, "Msg  Unable to add new area to BBS"}));
    EXPECT_EQ(ReadFile(dirList).size(), 96u);
    // The path list must not appear either: a refused add leaves no half of the pair behind.
    EXPECT_FALSE(testing::Exists(paths));
  }
}

TEST_F(PcbAdderTest, TheRecordLengthTellsWhereTheListNamesStand) {
  // 554 is the shortest record of the wide layout, and 600 shows that longer ones keep the names
  // at the same places.
  for (std::uint16_t size : {548, 554, 600}) {
    SCOPED_TRACE(size);
    WriteFile(dirList, "");
    WriteFile(paths, "");
    WriteFile(Bbs("CNAMES.@@@"), Cnames(size, {{dirList, paths}}));
    log_.lines.clear();
    Add(NewEcho("NEW", "New", "/files/new/"));
    EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  New area added to BBS"});
    EXPECT_EQ(ReadFile(dirList).size(), 96u);
    EXPECT_EQ(ReadFile(paths), "/files/new/\n");
  }
}

TEST_F(PcbAdderTest, APathTooLongForTheListNameIsRefused) {
  const std::string path = "/" + std::string(26, 'p') + "/";  // 28 characters: with "DIR" 31
  Add(NewEcho("NEW", "New", path));
  // The list name field has 30 characters and "DIR" takes three of them, which leaves 27 for the
  // path.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"Msg  Unable to add new area to BBS",
                                                "Msg  Path is longer than 27 characters: " + path}));
  EXPECT_EQ(ReadFile(dirList).size(), 96u);
}

}  // namespace
}  // namespace veldra
