// The file-area list of the setup screens, built from FILEAREA.VDR fixtures
// laid out at their documented offsets.
#include "setup/file_area_list.h"

#include <sys/stat.h>

#include "platform/fs.h"
#include "tests/support/setup/setup_fixture.h"
#include "tests/support/byte_fields.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using namespace testing::keys;
using testing::ReadFile;
using testing::shots;
using testing::WriteFile;

// The header: BBS type at 0, system path at 1, source file at 184, its size
// at 246, the compile type at 250 and the highest area at 251.
ByteRecord Header(std::uint16_t highest, const std::string& source = "", std::uint32_t sourceSize = 0) {
  ByteRecord h(512);
  // The defaults name no source file, and such a list is taken as current. A test of the
  // recompiling has to pass a source and a size.
  h.U8(0, 4).Str(1, "/bbs/").Str(184, source).U32(246, sourceSize).U8(250, 4).U16(251, highest);
  return h;
}

// A record: path at 0, name at 61, number at 213.
ByteRecord Area(std::uint16_t number, const std::string& name) {
  // Records follow the header directly at 230 bytes each, so a file with a broken remainder behind
  // the header counts as corrupt.
  ByteRecord r(230);
  r.Str(0, "/files/" + std::to_string(number) + "/").Str(61, name).U16(213, number);
  return r;
}

class FileAreaList : public testing::SetupScreenTest {
 protected:
  std::string ListFile() const { return dir.file("FILEAREA.VDR"); }
  // The lines of the work file, each a length byte and 80 characters.
  static std::vector<std::string> WorkLines() {
    const std::string bytes = ReadFile(FileAreaListWork.name);
    std::vector<std::string> lines;
    // Each line takes 81 bytes, so five areas give 405. A remainder shorter than a line is not
    // returned.
    for (std::size_t at = 0; at + 81 <= bytes.size(); at += 81) lines.push_back(testing::StrAt(bytes, at));
    return lines;
  }
};

TEST_F(FileAreaList, OneLinePerAreaNumberWithTheNamesOfTheRecords) {
  // The records are out of order on purpose: the lines go by area number. Area 9 lies beyond the
  // highest area 5 and is dropped, while area 3 has a record but no name and reads like the
  // missing areas 1 and 5.
  WriteFile(ListFile(), Header(5).bytes() + Area(4, "Fourth area").bytes() + Area(2, "Second area").bytes() +
                            Area(9, "Beyond the highest").bytes() + Area(3, "").bytes());
  ASSERT_TRUE(WriteFileAreaList(true, true));
  EXPECT_EQ(KeysLeft(), 0u);
  EXPECT_EQ(WorkLines(), (std::vector<std::string>{"1     (empty)", "2     Second area", "3     (empty)",
                                                   "4     Fourth area", "5     (empty)"}));
  struct stat st;
  ASSERT_EQ(::stat(FileAreaListWork.name.c_str(), &st), 0);
  // The mask strips the file type bits from the mode; what remains must let the owner alone read
  // and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The name is copied first, so the check after closing does not depend on what CloseFileAreaList
  // leaves in the work record.
  const std::string work = FileAreaListWork.name;
  CloseFileAreaList();
  EXPECT_FALSE(FileAreaListOpen);
  EXPECT_FALSE(testing::Exists(work)) << "the work file is erased";
}

TEST_F(FileAreaList, LineLayout) {
  EXPECT_EQ(FileAreaListLine(7, ""), "7     (empty)");
  EXPECT_EQ(FileAreaListLine(123, "Files"), "123   Files");
  // The number fills a column of six, so five digits still leave one space before the name.
  EXPECT_EQ(FileAreaListLine(64000, "Files"), "64000 Files");
  // Six columns and 90 characters make 96: the function itself does not shorten the line.
  EXPECT_EQ(FileAreaListLine(1, std::string(90, 'n')).size(), 96u) << "the work file cuts it to 80";
}

TEST_F(FileAreaList, WithoutBuildListOnlyTheFileIsOpened) {
  WriteFile(ListFile(), Header(5).bytes() + Area(2, "Second").bytes());
  // The second argument asks for the work file. With false the call still succeeds and marks the
  // list as open.
  EXPECT_TRUE(WriteFileAreaList(true, false));
  EXPECT_TRUE(FileAreaListOpen);
  EXPECT_FALSE(FileAreaListWork.file.IsOpen());
}

TEST_F(FileAreaList, MissingCorruptAndRecompiledListsAreReported) {
  struct Case {
    const char* name;
    std::string bytes;  // "" for no file
    std::vector<std::string> lines;
  } cases[] = {
      {"missing", "", {dir.dir() + "FILEAREA.VDR file not found", "Use KESTRIX.EXE to create a new one"}},
      {"corrupt",
       Header(5).bytes() + "short",
       {dir.dir() + "FILEAREA.VDR file is corrupt", "or has not been properly updated",
        "Use KESTRIX.EXE to create a new one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes.empty())
      platform::RemoveFile(ListFile());
    else
      WriteFile(ListFile(), c.bytes);
    // The result is false either way; showErrors decides whether the user is told.
    for (bool showErrors : {true, false}) {
      shots.clear();
      Keys(kF1 + kEnter);
      EXPECT_FALSE(WriteFileAreaList(showErrors, true));
      EXPECT_FALSE(FileAreaListWork.file.IsOpen()) << "no list is built";
      EXPECT_EQ(shots.size(), showErrors ? 1u : 0u);
      // In the silent round there is no picture, so the lines below must not reach for shots[0].
      if (!showErrors) continue;
      for (const auto& line : c.lines) EXPECT_TRUE(shots[0].Shows(line)) << line;
    }
  }
}

TEST_F(FileAreaList, AListOutOfDateIsRecompiledWithKestrixAndReported) {
  // The BBS configuration changed size since the list was compiled; the
  // program's own KESTRIX writes a current list.
  WriteFile(dir.file("bbs.cfg"), "grown since");
  // The header records a source size of 3 while bbs.cfg now has 11 bytes, and this difference
  // makes the list out of date.
  WriteFile(ListFile(), Header(2, dir.file("bbs.cfg"), 3).bytes() + Area(1, "Old").bytes());
  // The fresh list names no source, so it passes as current after the recompiling.
  WriteFile(dir.file("fresh.vdr"), Header(2).bytes() + Area(2, "Recompiled").bytes());
  ASSERT_EQ(::mkdir(dir.file("prog").c_str(), 0700), 0);
  // A shell script plays the compiler by copying the prepared list over the old one.
  WriteFile(dir.file("prog/kestrix"), "#!/bin/sh\ncp '" + dir.file("fresh.vdr") + "' '" + ListFile() + "'\n");
  // The script has to be executable, or it could not be started as a program.
  ASSERT_EQ(::chmod(dir.file("prog/kestrix").c_str(), 0700), 0);
  // KESTRIX is looked for beside the running program, so the program path is set into the
  // directory of the script. No file vsetup needs to exist there.
  platform::SetProgramPath(dir.file("prog/vsetup"));
  Keys(kF1 + kEnter);
  ASSERT_TRUE(WriteFileAreaList(true, true));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Unreliable FILEAREA.VDR has been recompiled with KESTRIX"));
  // Area 1 was named Old before and is empty now, which shows that the lines come from the list
  // read after the recompiling.
  EXPECT_EQ(WorkLines(), (std::vector<std::string>{"1     (empty)", "2     Recompiled"}));
}

}  // namespace
}  // namespace veldra
