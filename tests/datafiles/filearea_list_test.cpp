/*
 * Exercises the file area list kept in FILEAREA.VDR: a 512-byte header followed by 230-byte
 * records numbered from 1. The tests write whole images of that file into a temporary directory,
 * open it through OpenFileAreaFile and then look at the module's globals, which hold the header,
 * the current record, the count and one cached block of records. Because that state outlives a
 * test, the fixture resets it on both sides of each one. The later tests add a fake compiler
 * script to check when a stale list is rebuilt and how the outcome is reported.
 */
#include "datafiles/filearea_list.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "platform/env.h"
#include "platform/file.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::WriteFile;

// SourceFile stays empty, which means the list is never stale, so tests using this header see only
// the list's own behaviour. The set text tests depend on HighestArea being 300.
FileAreaHeader Header() {
  FileAreaHeader h;
  ZeroRecord(h);
  h.BBSType = 4;
  h.HighestArea.set(300);
  return h;
}

// The default path follows from the number, so area 5 gets "/files/area5/" and a CRC of its own;
// pass a path to make records share or differ in CRC independently of the number. PathCrc is taken
// over the path exactly as given here, and a search by CRC has to hash the same spelling, trailing
// slash included.
FileAreaRecord Area(std::uint16_t number, const std::string& path = {}) {
  FileAreaRecord r;
  ZeroRecord(r);
  const std::string p = path.empty() ? "/files/area" + std::to_string(number) + "/" : path;
  r.AreaPath.assign(p);
  r.AreaDescription.assign("Area " + std::to_string(number));
  r.AreaNumber.set(number);
  r.PathCrc.set(static_cast<std::int32_t>(StrCrc32(p)));
  return r;
}

// Points SetupDir at a temporary directory and drives the list through its global state. Only one
// list exists per process, so tests of this fixture cannot hold two open at once.
class FileAreaListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetupDir = dir_.dir();
    ResetFileAreaListForTests();
  }
  // The program path is restored as well, since RecompileTest inherits this and moves it into a
  // temporary directory that is about to vanish.
  void TearDown() override {
    ResetFileAreaListForTests();
    ResetSetupDirForTests();
    platform::SetProgramPath(savedProgram_);
  }

  std::string ListPath() const { return dir_.file("FILEAREA.VDR"); }

  void WriteList(const FileAreaHeader& h, const std::vector<FileAreaRecord>& recs) {
    std::string data = Bytes(h);
    for (const auto& r : recs) data += Bytes(r);
    WriteFile(ListPath(), data);
  }
  std::vector<FileAreaRecord> Numbered(int n) {
    std::vector<FileAreaRecord> v;
    for (int i = 1; i <= n; ++i) v.push_back(Area(static_cast<std::uint16_t>(i)));
    return v;
  }
  // Changes record n behind the back of an open list, leaving the length alone. Record 1 starts
  // right after the header, so n = 50 is written at 512 + 230 * 49 = 11782.
  void Overwrite(std::uint16_t n, const FileAreaRecord& r) {
    platform::File f;
    ASSERT_EQ(f.OpenDefault(ListPath()), 0);
    ASSERT_EQ(f.WriteAt(512 + 230u * (n - 1u), &r, 230), 0);
    f.Close();
  }
  // Also lengthens the file when size is larger than the present one; the added bytes read as
  // zeros.
  void Truncate(std::uint64_t size) { std::filesystem::resize_file(ListPath(), size); }

  testing::TempDir dir_;
  testing::LogCapture log_;
  // Initialised when the fixture is constructed, before any SetUp can replace the program path.
  std::string savedProgram_ = platform::ProgramPath();
};

// A valid length is 512 + 230 * n. So 512 is an empty list and 742 holds one record, while one
// byte less or more than 742 is refused.
TEST_F(FileAreaListTest, OpenValidatesTheLength) {
  struct Case {
    std::size_t length;
    FileErrorType want;
  } cases[] = {{512, FileErrorType::Ok},      {742, FileErrorType::Ok},      {741, FileErrorType::Corrupt},
               {511, FileErrorType::Corrupt}, {0, FileErrorType::Corrupt}, {743, FileErrorType::Corrupt}};
  for (const auto& c : cases) {
    std::string data = Bytes(Header()) + Bytes(Area(5));
    data.resize(c.length, '\0');
    WriteFile(ListPath(), data);
    EXPECT_EQ(OpenFileAreaFile(false), c.want) << c.length;
    // Each open follows the previous one without a close. The 741 case comes right after a good
    // open, so a refused file must also leave the list marked closed rather than keep the earlier
    // success.
    EXPECT_EQ(FileAreaListOpen, c.want == FileErrorType::Ok) << c.length;
  }
  std::filesystem::remove(ListPath());
  // Permission to recompile does not change the answer for a file that is not there.
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::NotFound);

  // The name is found whatever its case.
  WriteList(Header(), {});
  std::filesystem::rename(ListPath(), dir_.file("filearea.vdr"));
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  EXPECT_EQ(FileAreaCount, 0);
  EXPECT_FALSE(ReadFileAreaRecord(1));
  EXPECT_FALSE(FindFileAreaByNumber(5));
  EXPECT_FALSE(FindFileAreaByPathCrc(1234));
  // Nor does the empty record buffer answer a find of zeros.
  EXPECT_FALSE(FindFileAreaByNumber(0));
  // With no records read, the record buffer holds number 0 and CRC 0. A search that compared the
  // buffer without checking that a record is current would wrongly succeed here.
  EXPECT_FALSE(FindFileAreaByPathCrc(0));
}

// 150 records are more than one cached block of 100, so the paths have to be collected across a
// block boundary while record 7 stays current.
TEST_F(FileAreaListTest, AreaPathsAreReadWithoutTouchingTheOpenList) {
  WriteList(Header(), Numbered(150));
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  ASSERT_TRUE(ReadFileAreaRecord(7));
  const std::vector<std::string> paths = ReadFileAreaPaths();
  ASSERT_EQ(paths.size(), 150u);
  EXPECT_EQ(paths[0], "/files/area1/");
  EXPECT_EQ(paths[149], "/files/area150/");
  EXPECT_EQ(FileAreaCurrent, 7);
  EXPECT_EQ(FileAreaRec.AreaNumber.get(), 7);
  // Two whole records and one byte: a damaged length yields no paths at all, not the two that
  // could still be read.
  Truncate(512 + 230 * 2 + 1);
  EXPECT_EQ(ReadFileAreaPaths(), std::vector<std::string>{});
  std::filesystem::remove(ListPath());
  EXPECT_EQ(ReadFileAreaPaths(), std::vector<std::string>{});
}

// Record 2 with area 5 is current when the file is replaced. Since a search may be answered from
// the current record, opening again has to drop it, or area 5 would still be found in a list that
// no longer contains it.
TEST_F(FileAreaListTest, AReopenedListForgetsTheRecordOfTheOldOne) {
  WriteList(Header(), {Area(1), Area(5)});
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  ASSERT_TRUE(FindFileAreaByNumber(5));
  WriteList(Header(), Numbered(3));  // recompiled without area 5
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  EXPECT_EQ(FileAreaCurrent, 0);
  EXPECT_FALSE(FindFileAreaByNumber(5));
  EXPECT_FALSE(FindFileAreaByPathCrc(static_cast<std::int32_t>(StrCrc32("/files/area5/"))));
  EXPECT_TRUE(FindFileAreaByNumber(3));
}

// Record numbers are 16 bits wide here, so 65536 records would wrap to a count of 0. The file is
// brought to size by resizing alone; the zero records are acceptable because opening checks the
// length, not the contents.
TEST_F(FileAreaListTest, MoreThan65535RecordsIsCorrupt) {
  WriteList(Header(), {});
  Truncate(512 + 230ull * 65536);
  EXPECT_EQ(OpenFileAreaFile(false), FileErrorType::Corrupt);
  Truncate(512 + 230ull * 65535);
  EXPECT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  EXPECT_EQ(FileAreaCount, 65535);
  // And no 65536th is appended.
  EXPECT_FALSE(AppendFileAreaRecord(Area(1)));
  EXPECT_EQ(std::filesystem::file_size(ListPath()), 512 + 230ull * 65535);
}

// Staleness compares the recorded SourceSize with the present size of the file named in the
// header. areas.cfg has 10 bytes, so only a recorded 10 matches.
TEST_F(FileAreaListTest, StalenessMatrix) {
  WriteFile(dir_.file("areas.cfg"), std::string(10, 'x'));
  struct Case {
    const char* source;  // "" none, else a name in the temp dir
    std::int32_t recorded;
    FileErrorType want;
  } cases[] = {
      {"", 0, FileErrorType::Ok},                 // never stale
      {"", 99, FileErrorType::Ok},
      {"areas.cfg", 10, FileErrorType::Ok},       // size as recorded
      {"areas.cfg", 11, FileErrorType::Corrupt},  // changed since
      {"areas.cfg", 0, FileErrorType::Corrupt},   // size not recorded
      {"gone.cfg", 10, FileErrorType::Corrupt},
      {"gone.cfg", 0, FileErrorType::Corrupt},    // absent counts as 0, but 0 is "not recorded"
  };
  for (const auto& c : cases) {
    FileAreaHeader h = Header();
    if (*c.source) h.SourceFile.assign(dir_.file(c.source));
    h.SourceSize.set(c.recorded);
    WriteList(h, Numbered(3));
    EXPECT_EQ(OpenFileAreaFile(false), c.want) << c.source << " " << c.recorded;
    // The header and count are filled in even when the list is refused as stale.
    EXPECT_EQ(FileAreaCount, 3);
    EXPECT_EQ(FileAreaHdr.SourceSize.get(), c.recorded);
  }
}

// Blocks start at records 1, 101, 201 and so on. Record 230 therefore loads 201 to 250, giving a
// last number of 250 and a count of 50.
TEST_F(FileAreaListTest, TheBlockCacheHoldsHundredRecordsAtATime) {
  WriteList(Header(), Numbered(250));
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  EXPECT_EQ(FileAreaBlockLast, 0);

  struct Step {
    std::uint16_t n;
    bool ok;
    std::uint16_t last, count, current;
  } steps[] = {
      {230, true, 250, 50, 230},   // the last block holds 50
      {201, true, 250, 50, 201},
      {170, true, 200, 100, 170},  // read again from the file
      {101, true, 200, 100, 101},
      {251, false, 200, 100, 0},   // past the end
      {0, false, 200, 100, 0},
      {1, true, 100, 100, 1},
  };
  // The steps build on each other. A number outside 1 to 250 clears the current record but leaves
  // the block as it was, which is why the two failing steps still show 200 and 100.
  for (const auto& s : steps) {
    EXPECT_EQ(ReadFileAreaRecord(s.n), s.ok) << s.n;
    EXPECT_EQ(FileAreaBlockLast, s.last) << s.n;
    EXPECT_EQ(FileAreaBlockCount, s.count) << s.n;
    EXPECT_EQ(FileAreaCurrent, s.current) << s.n;
    if (s.ok) {
      EXPECT_EQ(FileAreaRec.AreaNumber.get(), s.n);
    }
  }

  // Records of the block held come from memory, the others from the file.
  Overwrite(50, Area(5000));
  Overwrite(150, Area(6000));
  EXPECT_TRUE(ReadFileAreaRecord(50));
  EXPECT_EQ(FileAreaRec.AreaNumber.get(), 50);
  EXPECT_TRUE(ReadFileAreaRecord(150));
  EXPECT_EQ(FileAreaRec.AreaNumber.get(), 6000);

  // Nothing is read while the list is closed.
  CloseFileAreaFile();
  EXPECT_FALSE(ReadFileAreaRecord(150));
  EXPECT_FALSE(FindFileAreaByNumber(150));
}

// The count taken at opening is still 250 after the file shrinks, so the number check alone cannot
// refuse record 230; the short read has to.
TEST_F(FileAreaListTest, AShrunkFileGivesNoStaleRecords) {
  WriteList(Header(), Numbered(250));
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  ASSERT_TRUE(ReadFileAreaRecord(150));
  Truncate(512 + 230 * 220 + 100);  // 220 records and a part

  EXPECT_FALSE(ReadFileAreaRecord(230));
  EXPECT_EQ(FileAreaCurrent, 0);
  // The block from 201 received only 20 whole records, so it ends at 220, and 215 is then served
  // from it.
  EXPECT_EQ(FileAreaBlockLast, 220);
  EXPECT_TRUE(ReadFileAreaRecord(215));
  EXPECT_EQ(FileAreaRec.AreaNumber.get(), 215);
  EXPECT_FALSE(ReadFileAreaRecord(221));  // the part of a record is not held

  // Records of the block held stay served; the next read from the file that
  // brings nothing leaves the block empty.
  ASSERT_TRUE(ReadFileAreaRecord(150));
  Truncate(512 + 230 * 200);
  // The file now ends exactly where the block from 201 would begin, so the read brings nothing.
  // The block must be marked empty; otherwise the old records of 101 to 200 could be taken for
  // those asked for.
  EXPECT_FALSE(ReadFileAreaRecord(205));
  EXPECT_EQ(FileAreaBlockLast, 0);  // an empty read holds nothing
  EXPECT_TRUE(ReadFileAreaRecord(150));
  EXPECT_EQ(FileAreaRec.AreaNumber.get(), 150);
}

// Record 5 + i carries area 100 + i, so area 250 sits at record 5 + 150 = 155, and the list ends
// at record 204. Areas 5 and path "/a/" occur twice to show that the lower record wins.
TEST_F(FileAreaListTest, FindsTakeTheFirstRecordWithTheValue) {
  std::vector<FileAreaRecord> recs{Area(5, "/a/"), Area(7, "/b/"), Area(5, "/c/"), Area(9, "/a/")};
  for (int i = 0; i < 200; ++i) recs.push_back(Area(static_cast<std::uint16_t>(100 + i)));
  WriteList(Header(), recs);
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);

  const std::int32_t crcA = static_cast<std::int32_t>(StrCrc32("/a/"));
  const std::int32_t crcC = static_cast<std::int32_t>(StrCrc32("/c/"));
  struct Case {
    bool byNumber;
    std::int64_t value;
    bool found;
    std::uint16_t current;
  } cases[] = {
      {true, 5, true, 1},    {true, 9, true, 4},       {true, 250, true, 155}, {true, 7, true, 2},
      {true, 7, true, 2},    // already current: no file access
      {true, 4, false, 204}, // no match leaves the last record current
      {false, crcC, true, 3}, {false, crcA, true, 1},  {false, 42, false, 204},
  };
  for (const auto& c : cases) {
    const bool got = c.byNumber ? FindFileAreaByNumber(static_cast<std::uint16_t>(c.value))
                                : FindFileAreaByPathCrc(static_cast<std::int32_t>(c.value));
    EXPECT_EQ(got, c.found) << c.byNumber << " " << c.value;
    EXPECT_EQ(FileAreaCurrent, c.current) << c.byNumber << " " << c.value;
  }

  // Appending while open: the new record is readable at FileAreaCount and
  // found, but a repeated number still finds its first record.
  ASSERT_TRUE(AppendFileAreaRecord(Area(777, "/new/")));
  ASSERT_TRUE(AppendFileAreaRecord(Area(5, "/d/")));
  EXPECT_EQ(FileAreaCount, 206);
  ASSERT_TRUE(ReadFileAreaRecord(205));
  EXPECT_EQ(FileAreaRec.AreaNumber.get(), 777);
  // Area 100 is record 5, which makes the next search look beyond the current record.
  ASSERT_TRUE(FindFileAreaByNumber(100));  // something else current
  EXPECT_TRUE(FindFileAreaByPathCrc(static_cast<std::int32_t>(StrCrc32("/d/"))));
  EXPECT_EQ(FileAreaCurrent, 206);
  EXPECT_TRUE(FindFileAreaByNumber(777));
  EXPECT_EQ(FileAreaCurrent, 205);
  // Record 205 is current at this point, not the appended second area 5 at 206, so the answer must
  // come from the list itself.
  EXPECT_TRUE(FindFileAreaByNumber(5));
  EXPECT_EQ(FileAreaCurrent, 1);
}

// Only records 1 to 100 are in memory, so 120 and 130 are read from the changed file. Record 120
// now says 778, and the search has to go by what it reads and end at 130, not at the place area
// 120 had when the list was opened.
TEST_F(FileAreaListTest, AFindWalksTheListWhenTheFileChangedUnderIt) {
  WriteList(Header(), Numbered(150));
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  ASSERT_TRUE(ReadFileAreaRecord(1));
  Overwrite(120, Area(778));
  Overwrite(130, Area(120));
  EXPECT_TRUE(FindFileAreaByNumber(120));
  EXPECT_EQ(FileAreaCurrent, 130);
}

TEST_F(FileAreaListTest, AppendAndHeaderWriteWorkOnTheFileAlone) {
  EXPECT_FALSE(AppendFileAreaRecord(Area(1)));  // no file: nothing happens
  EXPECT_FALSE(WriteFileAreaHeader());
  EXPECT_FALSE(testing::Exists(ListPath()));

  WriteList(Header(), Numbered(2));
  ASSERT_TRUE(AppendFileAreaRecord(Area(3)));  // the list need not be open
  // The header is written from the global FileAreaHdr, which is filled by hand here because the
  // list was never opened.
  FileAreaHdr = Header();
  FileAreaHdr.SourceSize.set(0x01020304);
  ASSERT_TRUE(WriteFileAreaHeader());
  const std::string bytes = ReadFile(ListPath());
  ASSERT_EQ(bytes.size(), 512u + 3 * 230);
  // SourceSize lies at offset 246, low byte first, so 0x01020304 appears as 04 03 02 01.
  EXPECT_EQ(bytes.substr(246, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(bytes.substr(512 + 2 * 230), Bytes(Area(3)));

  // A damaged length is not made worse.
  WriteFile(ListPath(), std::string(741, '\0'));
  EXPECT_FALSE(AppendFileAreaRecord(Area(4)));
  EXPECT_EQ(ReadFile(ListPath()).size(), 741u);
}

// Area n is bit (n - 1) % 8 of byte (n - 1) / 8. Area 64000 is thus the top bit of byte 7999, the
// last one of the set, and 0 and 64001 must be refused without reaching outside it.
TEST_F(FileAreaListTest, SetMembershipAndText) {
  FileAreasArray set;
  std::memset(set.bits, 0, sizeof set.bits);
  set.bits[7999] = 0x80;
  set.bits[0] = 0x01;
  struct Member {
    std::uint16_t n;
    bool in;
  } members[] = {{0, false}, {1, true}, {2, false}, {63999, false}, {64000, true}, {64001, false}};
  for (const auto& m : members) EXPECT_EQ(FileAreaInSet(m.n, set), m.in) << m.n;

  EXPECT_EQ(FileAreaSetText(set), "");  // not open
  WriteList(Header(), {});
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  auto with = [](std::vector<int> members) {
    FileAreasArray s;
    std::memset(s.bits, 0, sizeof s.bits);
    for (int n : members) s.bits[(n - 1) / 8] |= static_cast<std::uint8_t>(1 << ((n - 1) % 8));
    return s;
  };
  // A run of three or more is written with "..", a run of two as separate numbers, and areas above
  // HighestArea are left out.
  struct Text {
    std::vector<int> members;
    std::string want;
  } texts[] = {
      {{1, 3, 4, 5, 9, 10}, "1,3..5,9,10"}, {{1, 2}, "1,2"}, {{7}, "7"}, {{}, ""},
      {{298, 299, 300, 301, 302}, "298..300"},  // HighestArea is 300
      {{300, 301}, "300"},
  };
  for (const auto& t : texts) EXPECT_EQ(FileAreaSetText(with(t.members)), t.want) << t.want;

  std::vector<int> odd;
  for (int n = 1; n <= 64000; n += 2) odd.push_back(n);
  FileAreaHdr.HighestArea.set(64000);
  const std::string text = FileAreaSetText(with(odd));
  // The numbers up to 153 with their commas take 253 characters, so a length of exactly 255 ends
  // inside 155: the text is cut by length, not at a comma.
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 12), "1,3,5,7,9,11");
}

// Adds a program directory with room for a fake compiler, and two lists: fresh.vdr, which is never
// stale, and the one in place, which names a source file that does not exist and is therefore
// stale.
class RecompileTest : public FileAreaListTest {
 protected:
  void SetUp() override {
    FileAreaListTest::SetUp();
    std::filesystem::create_directory(dir_.file("bin"));
    platform::SetProgramPath(dir_.file("bin/veldra"));
    FileAreaHeader fresh = Header();
    WriteList(fresh, Numbered(4));
    std::filesystem::rename(ListPath(), dir_.file("fresh.vdr"));

    stale_ = Header();
    stale_.SourceFile.assign(dir_.file("areas.cfg"));
    stale_.SourceSize.set(5);
    stale_.CompileType = 3;
    stale_.SystemDir.assign("/bbs dir; x/");
    WriteList(stale_, Numbered(2));
  }
  // The fake compiler writes its arguments, one a line, then runs body.
  void Compiler(const std::string& body) {
    const std::string path = dir_.file("bin/kestrix");
    // The script writes the number of arguments first, so a directory split at its space or
    // semicolon would show in the count as well. args.txt also serves as the sign that the
    // compiler ran.
    WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + dir_.file("args.txt") + "'\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  bool CompilerRan() const { return testing::Exists(dir_.file("args.txt")); }

  FileAreaHeader stale_;
};

// A zero exit code is not enough: the list is opened again afterwards and must pass on its own. A
// failing exit code gives Corrupt even though a good list was put in place.
TEST_F(RecompileTest, TheCompilersOutcomeDecidesTheResult) {
  const std::string copy = "cp '" + dir_.file("fresh.vdr") + "' '" + ListPath() + "'";
  struct Case {
    std::string body;
    FileErrorType want;
  } cases[] = {
      {copy + "; exit 0", FileErrorType::Recompiled},
      {copy + "; exit 1", FileErrorType::Corrupt},
      {"exit 0", FileErrorType::Corrupt},  // still stale
      {"rm '" + ListPath() + "'; exit 0", FileErrorType::NotFound},
      {"printf x >> '" + ListPath() + "'; exit 0", FileErrorType::Corrupt},
  };
  for (const auto& c : cases) {
    // Restores the stale list, since the previous case may have replaced, damaged or removed it.
    WriteList(stale_, Numbered(2));
    Compiler(c.body);
    EXPECT_EQ(OpenFileAreaFile(true), c.want) << c.body;
    EXPECT_EQ(FileAreaListOpen, c.want == FileErrorType::Recompiled) << c.body;
    // The system directory reaches the compiler as one argument.
    EXPECT_EQ(ReadFile(dir_.file("args.txt")), "3\n3\n/bbs dir; x/\n/SILENT\n") << c.body;
  }
}

// args.txt is never written in this test, so its absence proves for each refusal that the compiler
// was not started, although it is present from the second open on.
TEST_F(RecompileTest, NoRecompileWithoutPermissionDirectoryOrCompiler) {
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Corrupt);  // no compiler beside the program
  Compiler("exit 0");
  EXPECT_EQ(OpenFileAreaFile(false), FileErrorType::Corrupt);
  EXPECT_FALSE(CompilerRan());
  stale_.SystemDir.assign("");
  WriteList(stale_, Numbered(2));
  EXPECT_EQ(OpenFileAreaFile(true), FileErrorType::Corrupt);
  EXPECT_FALSE(CompilerRan());
}

}  // namespace
}  // namespace veldra
