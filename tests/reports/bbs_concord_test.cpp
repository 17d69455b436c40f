/*
 * Checks the Concord adder where it differs from a plain append of one record. A flag in the
 * template record decides whether the new area gets a file list, and the area count in CONFIG.DAT
 * is raised when that file is usable. The record size comes from the list header that MakeList
 * writes and limits what is read and stored. Each test sets up the list and FAREAS.DAT, calls Add,
 * then compares the files and the log.
 */
#include "reports/bbs_concord.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/strings.h"
#include "tests/support/reports/bbs_adder_fixture.h"
#include "tests/support/byte_fields.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using testing::ReadFile;
using testing::WriteFile;

// A Concord area: flags at 4, name at 8, path at 160.
std::string Area(std::size_t size, std::uint32_t flags, const std::string& path) {
  return ByteRecord(size, 'c').U32(4, flags).Str(8, "Area").Str(160, path);
}

class ConcordAdderTest : public testing::BbsAdderTest {
 protected:
  // A CONFIG.DAT of 64 bytes whose area count, 41, stands at offset 34.
  std::string config = ByteRecord(64, 'k').U32(34, 41);
};

TEST_F(ConcordAdderTest, FlagBit9OfTheTemplateLeavesTheAreaWithoutAFileList) {
  // The first value has bit 9 alone and the second has the nine bits below it, so a test of any
  // other bit gives a wrong result in one of the passes.
  for (std::uint32_t flags : {0x200u, 0x1FFu}) {
    SCOPED_TRACE(flags);
    MakeList(23, 0, 391);
    WriteFile(Bbs("FAREAS.DAT"), Area(391, flags, "/files/a/"));
    WriteFile(Bbs("CONFIG.DAT"), config);
    Add(NewEcho("NewArea", "New files", "/files/new/", 1));
    // The hash is taken from the upper-case tag, although the name stored at 8 keeps the case it
    // was given.
    const std::string base = HexLong(~StrCrc32("NEWAREA"));
    EXPECT_EQ(ListRecord(1).ListName.view(), flags == 0x200 ? "" : tmp_.dir() + "lists/" + base);
    const std::string added = ReadFile(Bbs("FAREAS.DAT")).substr(391);
    EXPECT_EQ(testing::StrAt(added, 228), base);
    EXPECT_EQ(testing::StrAt(added, 8), "NewArea");
    EXPECT_EQ(ReadFile(Bbs("CONFIG.DAT")), ByteRecord(config).U32(34, 42).bytes());
  }
}

TEST_F(ConcordAdderTest, AMissingOrShortConfigDatLeavesTheCountAlone) {
  MakeList(23, 0, 391);
  WriteFile(Bbs("FAREAS.DAT"), "");
  Add(NewEcho("ONE", "One", "/files/one/"));
  EXPECT_EQ(ReadFile(Bbs("FAREAS.DAT")).size(), 391u);
  EXPECT_EQ(Logged().back(), "Msg  New area added to BBS");

  // The 32-bit count at 34 needs 38 bytes, so this file is one byte short. The area is added all
  // the same and the file stays untouched.
  const std::string shortConfig(37, 'k');
  WriteFile(Bbs("CONFIG.DAT"), shortConfig);
  Add(NewEcho("TWO", "Two", "/files/two/"));
  EXPECT_EQ(ReadFile(Bbs("FAREAS.DAT")).size(), 782u);
  EXPECT_EQ(ReadFile(Bbs("CONFIG.DAT")), shortConfig);
  EXPECT_EQ(Logged()[Logged().size() - 2], "Msg  " + Bbs("CONFIG.DAT") + " is damaged: it holds no area count");
}

TEST_F(ConcordAdderTest, TheHeadersRecordSizeBoundsEveryReadAndWrite) {
  // Zero would make a record of nothing, and 392 is the first size above the limit. Each file
  // holds exactly one record of the stated size, so only the size can be the reason for refusal.
  for (std::uint16_t size : {0, 392, 4096}) {
    SCOPED_TRACE(size);
    MakeList(23, 0, size);
    const std::string before = std::string(size, 'c');
    WriteFile(Bbs("FAREAS.DAT"), before);
    log_.lines.clear();
    Add(NewEcho("NEW", "New", "/files/new/"));
    EXPECT_EQ(ReadFile(Bbs("FAREAS.DAT")), before);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Msg  Unable to add new area to BBS",
                                                  "Msg  Area record size " + std::to_string(size) +
                                                      " in FILEAREA.VDR is not 1 to 391"}));
  }
  // A shorter record holds the fields that fit it; the path is still compared.
  MakeList(23, 0, 300);
  // In 300 bytes the path at 160 fits, but the list path at 311 lies beyond the end and must not
  // be written.
  const std::string area = Area(300, 0, "/files/a/");
  WriteFile(Bbs("FAREAS.DAT"), area);
  Add(NewEcho("NEW", "New", "/files/new/"));
  const std::string file = ReadFile(Bbs("FAREAS.DAT"));
  ASSERT_EQ(file.size(), 600u);
  EXPECT_EQ(testing::StrAt(file, 300 + 160), "/files/new/");
  Add(NewEcho("OTHER", "Other", "/files/a/"));
  EXPECT_EQ(ReadFile(Bbs("FAREAS.DAT")), file);
}

}  // namespace
}  // namespace veldra
