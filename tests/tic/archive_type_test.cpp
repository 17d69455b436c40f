/*
 * Checks how an archive's type number is found from its contents, how an authenticity mark changes
 * that number, and how file names follow a conversion or a numbered copy. The tests write real and
 * hand-built archives into the fixture's directory, fill places of the archiver table with
 * UseArchiver and call the functions on files, open handles or plain bytes. The results depend on
 * the global Setup and archiver tables, so the order in which a test changes these matters.
 */
#include "tic/archive_type.h"

#include <gtest/gtest.h>

#include "foundation/strings.h"
#include "tests/support/foundation/stored_zip.h"
#include "tests/support/tic/archive_fixture.h"

namespace veldra {
namespace {

using testing::StoredZip;
using testing::StoredZipMember;
using testing::WriteFile;

class ArchiveType : public testing::ArchiveTest {
 protected:
  std::string ZipWithFirstExtra(std::uint16_t id, bool centralOnly = false) {
    return StoredZip({{"A.TXT", "some text", true, id, centralOnly}});
  }
};

TEST_F(ArchiveType, DetectsFormatsAndAuthenticityMarks) {
  // Real archives of this machine's packers.
  WriteFile(dir.file("in/a.txt"), Text(50, 1));
  ASSERT_EQ(Tool({"zip", "-q", dir.file("out/INFOZIP.ZIP"), "a.txt"}, dir.file("in")), 0);
  ASSERT_EQ(Tool({"arj", "a", "-y", "-e", dir.file("out/PLAIN.ARJ"), "a.txt"}, dir.file("in")), 0);
  std::string arj = testing::ReadFile(dir.file("out/PLAIN.ARJ"));
  // Sets one bit and keeps the others, so the file is still found as ARJ but with the mark: 2
  // becomes 258.
  arj[8] = static_cast<char>(arj[8] | 0x40);
  WriteFile(dir.file("out/SECURED.ARJ"), arj);

  // RAR (7) and a UC2 archiver in place 10, with and without their marks.
  UseArchiver(7, "", "", "", "", "RAR", "52 61 72 21 1A 07 00");
  UseArchiver(10, "", "", "", "", "UC2", "55 43 32 1A");
  // The lengths are given because the signature ends in a zero byte, where a plain C string would
  // stop.
  std::string rar = std::string("Rar!\x1a\x07\x00", 7) + std::string(20, '\0');
  WriteFile(dir.file("out/PLAIN.RAR"), rar);
  rar[10] = 0x20;
  WriteFile(dir.file("out/LOCKED.RAR"), rar);
  // The filler keeps the mark well away from the signature, and the "tail" added below keeps it
  // from being the last thing in the file.
  const std::string uc2 = std::string("UC2\x1a", 4) + std::string(3000, 'u');
  WriteFile(dir.file("out/PLAIN.UC2"), uc2);
  WriteFile(dir.file("out/LOCKED.UC2"), uc2 + std::string("\xDB\x3A\x0F\x20\x02\x20\x13\x45", 8) + "tail");

  WriteFile(dir.file("out/AV.ZIP"), ZipWithFirstExtra(0x0007));
  WriteFile(dir.file("out/AV17.ZIP"), ZipWithFirstExtra(0x0017));
  WriteFile(dir.file("out/AVCENTRAL.ZIP"), ZipWithFirstExtra(0x0007, true));
  // An extra field alone is no mark: this id leaves the type at 5.
  WriteFile(dir.file("out/TIME.ZIP"), ZipWithFirstExtra(0x5455));
  WriteFile(dir.file("out/NOEXTRA.ZIP"), StoredZip({{"A.TXT", "x"}, {"B.TXT", "y"}}));
  WriteFile(dir.file("out/TEXT.DOC"), Text(3, 2));
  WriteFile(dir.file("out/PICTURE.GIF"), "GIF89a and no archive");

  // With a general unpacker set, a file that matches no signature can get 255, as TEXT.DOC does.
  // PICTURE.GIF still gets 0.
  veldra::Setup.Programs.GeneralUnpacker.Program = "unar";
  // A mark adds 256 to the archiver's place: ZIP 5 becomes 261, ARJ 2 becomes 258, RAR 7 becomes
  // 263 and UC2 10 becomes 266.
  const struct {
    const char* name;
    std::uint16_t type;
  } cases[] = {
      {"AV.ZIP", 261},        {"AV17.ZIP", 261},   {"AVCENTRAL.ZIP", 261}, {"TIME.ZIP", 5},
      {"INFOZIP.ZIP", 5},     {"NOEXTRA.ZIP", 5},  {"PLAIN.ARJ", 2},       {"SECURED.ARJ", 258},
      {"PLAIN.RAR", 7},       {"LOCKED.RAR", 263}, {"PLAIN.UC2", 10},      {"LOCKED.UC2", 266},
      {"TEXT.DOC", 255},      {"PICTURE.GIF", 0},  {"MISSING.ZIP", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetArchiveType(dir.file("out/") + c.name), c.type) << c.name;
  EXPECT_EQ(GetArchiveType(dir.file("out")), 0) << "a directory cannot be read";
  // Through an open file: what it holds, whatever stands under its name now.
  const platform::OpenMode reading{platform::Access::Read, platform::Share::DenyNone};
  for (const auto& c : cases) {
    platform::File open;
    // MISSING.ZIP cannot be opened and has no handle to test.
    if (open.Open(dir.file("out/") + c.name, reading) != 0) continue;
    EXPECT_EQ(GetArchiveType(dir.file("out/") + c.name, open), c.type) << c.name;
  }
  {
    platform::File open;
    ASSERT_EQ(open.Open(dir.file("out/AV.ZIP"), reading), 0);
    // The handle stays with the marked archive while its name now leads to the text file, so the
    // two calls below must differ: 261 through the handle, 255 by name.
    ASSERT_EQ(::rename(dir.file("out/TEXT.DOC").c_str(), dir.file("out/AV.ZIP").c_str()), 0);
    EXPECT_EQ(GetArchiveType(dir.file("out/AV.ZIP"), open), 261);
    EXPECT_EQ(GetArchiveType(dir.file("out/AV.ZIP")), 255);
    // Gives TEXT.DOC its name back, which the last check of this test needs.
    ASSERT_EQ(::rename(dir.file("out/AV.ZIP").c_str(), dir.file("out/TEXT.DOC").c_str()), 0);
  }

  // A zero length empties the setting, and the same file drops from 255 to 0.
  veldra::Setup.Programs.GeneralUnpacker.Program.len = 0;
  EXPECT_EQ(GetArchiveType(dir.file("out/TEXT.DOC")), 0);
}

TEST_F(ArchiveType, TheFirstOfTwoMatchingArchiversWins) {
  // Place 9 gets the signature that place 5 already has, so both match and the lower place wins.
  UseArchiver(9, "zip", "", "unzip", "", "ZIP", "50 4B 03 04");
  WriteFile(dir.file("out/A.ZIP"), StoredZip({{"A.TXT", "x"}}));
  EXPECT_EQ(GetArchiveType(dir.file("out/A.ZIP")), 5);
  // The array counts from zero: index 4 is type 5. Without that signature only place 9 is left to
  // match.
  veldra::Setup.Programs.Archivers[4].Signature.len = 0;
  EXPECT_EQ(GetArchiveType(dir.file("out/A.ZIP")), 9);
  ArchiverTable = nullptr;
  EXPECT_EQ(GetArchiveType(dir.file("out/A.ZIP")), 0);
}

TEST_F(ArchiveType, TheZipWalkFindsAMarkAnywhereAndEndsOnDamage) {
  const std::string plain = StoredZip({{"A.TXT", "first"}});
  const std::string marked = StoredZip({{"A.TXT", "first"}, {"B.TXT", "second", true, 0x0007}});
  EXPECT_FALSE(ZipBytesHaveAvMark(plain));
  EXPECT_TRUE(ZipBytesHaveAvMark(marked)) << "the second member's header";
  EXPECT_TRUE(ZipBytesHaveAvMark("junk" + marked)) << "other bytes are passed over";
  EXPECT_FALSE(ZipBytesHaveAvMark(""));
  EXPECT_FALSE(ZipBytesHaveAvMark(marked.substr(0, 40))) << "cut inside the first member";
  // The compressed size of the first member is skipped as it stands: here
  // it leads past the end, before the marked headers.
  std::string huge = marked;
  // These four bytes are the compressed size in a ZIP local header, here 4294967295, far more than
  // the data holds.
  huge[18] = huge[19] = huge[20] = huge[21] = '\xFF';
  EXPECT_FALSE(ZipBytesHaveAvMark(huge));
  // Headers with every length zero still move the walk on.
  std::string zeros;
  // Each block is a bare 30-byte header: 4 bytes of signature and 26 zeros. A walk that moved on
  // by the stated lengths alone would stay on the first one for ever.
  for (int i = 0; i < 100; ++i) zeros += std::string("PK\x03\x04", 4) + std::string(26, '\0');
  EXPECT_FALSE(ZipBytesHaveAvMark(zeros));
  EXPECT_TRUE(ZipBytesHaveAvMark(zeros + marked));

  WriteFile(dir.file("out/M.ZIP"), marked);
  platform::File f;
  ASSERT_EQ(f.Open(dir.file("out/M.ZIP"), platform::OpenMode{platform::Access::Read, platform::Share::DenyNone}), 0);
  // The variant that reads an open file must agree with the one that takes bytes.
  EXPECT_TRUE(ZipHasAvMark(f));
}

TEST_F(ArchiveType, ConvertedNames) {
  ArchiverExtensions[3] = "PAK";
  ArchiverExtensions[7] = "J";
  // A numbered extension keeps its digits and changes only its letter: FILE.Z01 from 5 to 2 gives
  // FILE.J01. A marked source type counts as its plain one, so 261 acts as 5. An unrelated
  // extension such as TXT stays, a name without one gains the new extension, and target 0 changes
  // nothing.
  const struct {
    const char* name;
    std::uint16_t from, to;
    const char* want;
  } cases[] = {
      {"FILE.ZIP", 5, 2, "FILE.ARJ"}, {"FILE.Z01", 5, 2, "FILE.J01"}, {"file.zip", 5, 2, "file.ARJ"},
      {"FILE.ZIP", 261, 2, "FILE.ARJ"}, {"FILE.A01", 1, 2, "FILE.J01"}, {"FILE.J01", 2, 5, "FILE.Z01"},
      {"FILE.LHA", 3, 5, "FILE.ZIP"}, {"FILE.A01", 4, 5, "FILE.Z01"}, {"FILE.EXE", 5, 2, "FILE.ARJ"},
      {"FILE.TXT", 5, 2, "FILE.TXT"}, {"README", 5, 2, "README.ARJ"}, {"A.B.ZIP", 5, 9, "A.B.7Z"},
      {"FILE.Z01", 5, 8, "FILE.J01"}, {"FILE.ZIP", 5, 0, "FILE.ZIP"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertedArchiveName(c.name, c.from, c.to), c.want) << c.name << " " << c.from << "->" << c.to;
}

TEST_F(ArchiveType, FirstNumberedCopyNames) {
  // The last letter gives way to 1, as in ZIP to ZI1. An empty result means there is no such name,
  // which also holds for a name that is already numbered, such as FILE.Z01.
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"FILE.ZIP", "FILE.ZI1"}, {"file.zip", "file.ZI1"}, {"A.B.RAR", "A.B.RA1"}, {"NODE.LZH", "NODE.LZ1"},
      {"FILE.TXT", ""},         {"README", ""},           {"FILE.", ""},          {"FILE.Z01", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstNumberedCopyName(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace veldra
