/*
 * FILE_ID.DIZ import and export and the banner in an archive's comment are tested on real files.
 * Import goes from a DIZ to CurTic->LDesc, export from LDesc or Desc to a DIZ, and AddBanner
 * writes a filled-in template into a zip and refreshes the caller's size and CRC. CurTic,
 * CurFileEcho and veldra::Setup are shared state, so what one case changes still holds for the
 * later cases of the same test.
 */
#include "tic/banner.h"

#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/paths.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tests/support/foundation/stored_zip.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/tic/import_fixture.h"
#include "tic/archive_type.h"
#include "tic/archives.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

class Banners : public testing::ImportFixture {
 public:
  void SetUp() override {
    ImportFixture::SetUp();
    // Called before CurTic is dereferenced on the next line.
    CurrentTic();
    ZeroRecord(*CurTic);
    // Makes LINUX the current echo. The banner tests depend on that: the AV case changes the
    // options in CurFileEcho.
    ASSERT_TRUE(FindFileEcho("LINUX"));
    WriteFile(Dir("templates") + "BANNER.apl", "Got @FILENAME from the LINUX echo\nEnjoy\n");
  }
  std::string LongDesc() const { return std::string(CurTic->LDesc); }
  // The DIZ's lines, each ended by CR LF, in a fresh directory.
  std::string DizDir(const std::vector<std::string>& lines, const std::string& sub = "") {
    // Each call gets a new number, so a DIZ from an earlier case cannot be found by mistake. sub
    // places the file deeper, but the top directory is returned, which forces the search to
    // descend. An empty list gives a file of length zero.
    const std::string d = Dir("diz" + std::to_string(++dizDirs)) + sub;
    platform::MakeDirPath(d);
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFile(WithSeparator(d) + "FILE_ID.DIZ", text);
    return Dir("diz" + std::to_string(dizDirs));
  }
  std::string ZipComment(const std::string& path) {
    // unzip -z prints the comment of the archive, which gives a reading independent of the code
    // under test.
    std::string out;
    EXPECT_EQ(testing::RunTool({"unzip", "-z", path}, "", &out), 0);
    return out;
  }
  // The log without the runner's own lines.
  std::vector<std::string> BannerLines() const {
    // Each entry is the mark, a blank and the text. Lines with the mark FE and the errorlevel
    // lines are dropped, so a case may expect an empty list even though a program was started.
    std::vector<std::string> lines;
    for (const LoggedLine& l : log.lines)
      if (l.mark != '\xFE' && !l.text.starts_with("Msg  Errorlevel")) lines.push_back(std::string(1, l.mark) + " " + l.text);
    return lines;
  }
  int dizDirs = 0;
};

TEST_F(Banners, DizLinesAreTakenUpToTheLimitAndWrappedOnce) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("Line " + std::to_string(i));
  const std::string sixty(60, 'x');
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::uint8_t limit;
    std::string want;
  } cases[] = {
      {"12 lines, limit 10", twelve, 10,
       "Line 1\rLine 2\rLine 3\rLine 4\rLine 5\rLine 6\rLine 7\rLine 8\rLine 9\rLine 10"},
      {"no limit", {"A", "B", "C"}, 0, "A\rB\rC"},
      // 45 + 15 without blanks, counted twice: line 3 is the limit's.
      {"a long line counts twice", {"First", sixty, "Third", "Fourth"}, 4,
       "First\r" + sixty.substr(0, 45) + "\r" + sixty.substr(45) + "\rThird"},
      {"wrapped at the last blank", {"First", std::string(40, 'a') + " " + std::string(19, 'b')}, 0,
       "First\r" + std::string(40, 'a') + "\r" + std::string(19, 'b')},
      // The first line stands as it is; later lines lose ^Z and trailing
      // blanks; empty lines at the end go.
      {"first line unchanged", {"  Title \x1A  ", "Next\x1A line   ", "", ""}, 0, "  Title \x1A  \rNext line"},
      {"leading empty lines", {"", "", "Text"}, 0, "Text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veldra::Setup.DizMaxLines = c.limit;
    // Set to a known text for each case, so the comparison shows that the import replaced it and
    // did not add to it.
    std::strcpy(CurTic->LDesc, "from the TIC");
    log.lines.clear();
    EXPECT_TRUE(ImportFileIdDiz(DizDir(c.lines)));
    EXPECT_EQ(LongDesc(), c.want);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"# Msg  Importing FILE_ID.DIZ description"});
  }
}

TEST_F(Banners, TheDizIsFoundInAnyCaseInSubdirectoriesAndNeverThroughALink) {
  // In a subdirectory.
  EXPECT_TRUE(ImportFileIdDiz(DizDir({"Deep down"}, "pkg/docs")));
  EXPECT_EQ(LongDesc(), "Deep down");
  // In lower case.
  const std::string lower = Dir("lower");
  platform::MakeDirPath(lower);
  WriteFile(lower + "file_id.diz", "small letters\r\n");
  EXPECT_TRUE(ImportFileIdDiz(lower));
  EXPECT_EQ(LongDesc(), "small letters");
  // A link under the name, or to a directory holding one, is not followed.
  const std::string links = Dir("links");
  platform::MakeDirPath(links);
  const std::string outside = DizDir({"secret of the system"});
  ASSERT_EQ(::symlink((outside + "FILE_ID.DIZ").c_str(), (links + "FILE_ID.DIZ").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (links + "sub").c_str()), 0);
  // Set once for the three failing calls that follow; the single comparison at the end then covers
  // them all.
  std::strcpy(CurTic->LDesc, "kept");
  EXPECT_FALSE(ImportFileIdDiz(links));
  // Nothing, or an empty DIZ, leaves the description as it was.
  EXPECT_FALSE(ImportFileIdDiz(Dir("inbound")));
  WriteFile(links + "sub2", "");
  const std::string empty = DizDir({});
  EXPECT_FALSE(ImportFileIdDiz(empty));
  EXPECT_EQ(LongDesc(), "kept");
}

TEST_F(Banners, AWrittenDizBreaksTheDescriptionAtBlanks) {
  const std::string words = "Linux kernel sources with the patches of the week and a small set of tools for sysops";
  ASSERT_EQ(words.size(), 85u);
  // 85 characters and 15 more make exactly 100, so the description carries more than two lines of
  // text.
  const std::string hundred = words + " 0123456789 012";
  ASSERT_EQ(hundred.size(), 100u);
  CurTic->Desc.assign(hundred);
  const std::string d = Dir("write");
  platform::MakeDirPath(d);
  ASSERT_TRUE(WriteFileIdDiz(d));
  const std::string text = ReadFile(d + "FILE_ID.DIZ");
  // Lines break at the last blank that keeps them within 45 characters. The first has 44, and "
  // week" would make it 49; the second has 40, and the next word would make it 51; the last 14
  // characters form the third. The blanks at the breaks are dropped.
  EXPECT_EQ(text,
            "Linux kernel sources with the patches of the\r\n"
            "week and a small set of tools for sysops\r\n"
            "0123456789 012\r\n");
  // The long description when there is one; an existing DIZ in another case
  // is the one rewritten.
  std::strcpy(CurTic->LDesc, "Line one\rLine two");
  WriteFile(d + "FILE_ID.DIZ", "");
  platform::RenameNoReplace(d + "FILE_ID.DIZ", d + "File_Id.Diz");
  ASSERT_TRUE(WriteFileIdDiz(d));
  EXPECT_EQ(ReadFile(d + "File_Id.Diz"), "Line one\r\nLine two\r\n");
  // Checked on a file system that tells case apart: a second DIZ beside the existing one would
  // show here.
  EXPECT_FALSE(Exists(d + "FILE_ID.DIZ"));
  // No description, no file.
  ZeroRecord(*CurTic);
  EXPECT_FALSE(WriteFileIdDiz(Dir("bin")));
  EXPECT_FALSE(Exists(Dir("bin") + "FILE_ID.DIZ"));
}

TEST_F(Banners, AZipCommentFromTheTemplateIsReadBackByUnzip) {
  const std::string crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"README.TXT", "the kernel\n"}});
  const std::string path = Dir("inbound") + "KERNEL.ZIP";
  const std::int64_t time = 1700000000;
  // An old, fixed time, so that the check below can tell whether it survived the rewriting of the
  // archive.
  ASSERT_TRUE(SetFileDosTime(path, time));
  std::int32_t size = GetFileSize(path);
  std::string newCrc = crc;
  // size and newCrc go in with the old values and come back with new ones, because the comment
  // changes the length and the content of the file.
  AddBanner(testing::kZip, Dir("inbound"), "KERNEL.ZIP", size, time, newCrc, "BANNER");

  const std::string comment = ZipComment(path);
  EXPECT_NE(comment.find("Got KERNEL.ZIP from the LINUX echo\nEnjoy\n"), std::string::npos) << comment;
  EXPECT_EQ(newCrc, HexLong(FileCrc32(path)));
  EXPECT_NE(newCrc, crc);
  EXPECT_EQ(size, GetFileSize(path));
  EXPECT_EQ(GetFileTime(path), time);
  EXPECT_EQ(BannerLines(), std::vector<std::string>{"# Msg  Adding banner BANNER"});
  EXPECT_TRUE(WorkLeft().empty()) << "the banner text is erased";
}

TEST_F(Banners, WhatKeepsTheBannerOut) {
  const std::string avZip = testing::StoredZip({{"README.TXT", "marked\n", true, 0x0007}});
  const std::string path = Dir("inbound") + "AV.ZIP";
  WriteFile(path, avZip);
  // A precondition for the first two cases: if the archive were not recognised as marked, their
  // type would not fit the file.
  ASSERT_EQ(GetArchiveType(path), testing::kZip + kAvMarked);
  const struct {
    const char* what;
    std::uint16_t type;
    std::function<void()> prepare;
    std::vector<std::string> lines;
  } cases[] = {
      {"AV mark", testing::kZip + kAvMarked, [] {}, {"! Msg  Not adding banner to AV protected file"}},
      {"AV mark allowed", testing::kZip + kAvMarked,
       [] { CurFileEcho->Options.set(CurFileEcho->Options.get() | kFoBit15); },
       {"# Msg  Adding banner BANNER (loosing AV protection)"}},
      {"no comment options", testing::kArj, [] {},
       {"! Msg  Unable to add banner; no options defined for compression program"}},
      {"unknown format", 255, [] {}, {"! Msg  Unknown archive format; unable to add banner"}},
      {"no such program", testing::kZip,
       [] { veldra::Setup.Programs.Archivers[testing::kZip - 1].PackProgram = "no-such-zip"; }, {}},
      {"no template", testing::kZip, [] { ::unlink((veldra::Setup.TemplatePath.str() + "BANNER.apl").c_str()); },
       {"! Unable to open template: BANNER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, since the allowed one really changes the archive.
    WriteFile(path, avZip);
    // These changes are not undone, so the order of the table matters. The missing program is
    // still set in the last case, which nevertheless reports the template: the template is needed
    // before the packer.
    c.prepare();
    log.lines.clear();
    std::int32_t size = GetFileSize(path);
    // Deliberately not the checksum of the zip, so a recalculation in a refused case would be
    // noticed.
    std::string crc = "01234567";
    AddBanner(c.type, Dir("inbound"), "AV.ZIP", size, 1700000000, crc, "BANNER");
    EXPECT_EQ(BannerLines(), c.lines);
    EXPECT_TRUE(WorkLeft().empty());
    // The one case that succeeds, and so the one allowed to change the file and the CRC. It is
    // picked by its text, so renaming it in the table means changing this line as well.
    if (std::string(c.what) != "AV mark allowed") {
      EXPECT_EQ(crc, "01234567");
      EXPECT_EQ(ReadFile(path), avZip);
    }
  }
}

}  // namespace
}  // namespace veldra
