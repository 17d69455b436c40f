/*
 * Checks loading, upgrading and saving of the setup record against real files in a temporary
 * directory. Patterned files of record size are loaded, and the record is compared with the file
 * byte for byte, so a field that is shifted, dropped or altered shows up. The load result, the
 * loaded flag and the upgrade flag are checked together, because the version byte drives them.
 * Saves are judged by reading the file back, along with its mode, its name and the error code. For
 * sharing conflicts, a forked process holds the file while the parent tries to load or save it.
 */
#include "foundation/setup_file.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/bytes.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Compares the raw bytes of the whole object, not its fields, so a leftover in any part of the
// record counts.
bool IsZero(const VELDRAcfg& rec) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&rec);
  for (std::size_t i = 0; i < sizeof rec; ++i)
    if (raw[i]) return false;
  return true;
}

// A file of the record's size whose bytes are a pattern, with a version byte.
std::string PatternFile(std::uint8_t version) {
  std::string data(kSetupRecordSize, '\0');
  // The step 31 is odd, so any 256 neighbouring bytes all differ and data moved by a byte cannot
  // compare equal. Byte 1 is 38, byte 8 is 255, and byte 9 wraps round to 30.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  data[0] = static_cast<char>(version);
  return data;
}

TEST(SetupFile, WrongSizesAreCorruptAndLeaveTheRecordZero) {
  TempDir dir;
  // The two sizes next to the right one catch a check that accepts a file one byte short or one
  // byte long.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kSetupRecordSize - 1, kSetupRecordSize + 1}) {
    std::string data = PatternFile(18);
    data.resize(size, 'x');
    WriteFile(dir.file("setup.vdr"), data);
    TSetupFile f;
    // Dirties the record first; otherwise IsZero below would pass even if a failed load never
    // cleared it.
    f.Record().Version = 18;
    EXPECT_EQ(f.LoadFromFile(dir.file("setup.vdr")), slCorrupt) << size;
    EXPECT_FALSE(f.Loaded());
    EXPECT_FALSE(f.NeedsUpgrade());
    EXPECT_TRUE(IsZero(f.Record())) << size;
  }
}

TEST(SetupFile, MissingFileAndUnopenableName) {
  TempDir dir;
  TSetupFile f;
  EXPECT_EQ(f.LoadFromFile(dir.file("setup.vdr")), slFileNotFound);
  // A missing directory on the way gives the same result as a missing file.
  EXPECT_EQ(f.LoadFromFile(dir.file("nodir/setup.vdr")), slFileNotFound);
  ::mkdir(dir.file("setup.vdr").c_str(), 0755);
  EXPECT_EQ(f.LoadFromFile(dir.file("setup.vdr")), slFileError);
  EXPECT_FALSE(f.Loaded());
  // A pipe in place of the file is refused at once, never waited on.
  ASSERT_EQ(::mkfifo(dir.file("fifo.vdr").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a load
  // that waited would hang the test.
  EXPECT_EQ(f.LoadFromFile(dir.file("fifo.vdr")), slFileError);
}

TEST(SetupFile, VersionDecidesLoadedAndNeedsUpgrade) {
  TempDir dir;
  // Runs across the limit from both sides: 17 loads and needs an upgrade, 18 loads and needs none,
  // 19 is refused.
  for (int v = 0; v <= 20; ++v) {
    std::string data = PatternFile(static_cast<std::uint8_t>(v));
    WriteFile(dir.file("setup.vdr"), data);
    TSetupFile f;
    TSetupLoadResult r = f.LoadFromFile(dir.file("setup.vdr"));
    // The record holds the file's bytes in every case, a too-new one included.
    EXPECT_EQ(Bytes(f.Record()), data) << v;
    if (v > 18) {
      EXPECT_EQ(r, slVersionTooNew) << v;
      EXPECT_FALSE(f.Loaded());
      EXPECT_FALSE(f.NeedsUpgrade());
      f.Upgrade();  // not loaded: nothing changes
      EXPECT_EQ(Bytes(f.Record()), data);
    } else {
      EXPECT_EQ(r, slOK) << v;
      EXPECT_TRUE(f.Loaded());
      EXPECT_EQ(f.NeedsUpgrade(), v < 18) << v;
    }
  }
}

TEST(SetupFile, UpgradeOfCurrentLayoutStampsVersionMarks) {
  TempDir dir;
  std::string data = PatternFile(18);
  WriteFile(dir.file("setup.vdr"), data);
  TSetupFile f;
  ASSERT_EQ(f.LoadFromFile(dir.file("setup.vdr")), slOK);
  f.Upgrade();
  std::string expected = data;
  // The pattern holds 70, 101 and 132 at these three offsets, so the marks are seen to be written.
  // The bytes 6 and 1 are 0x0106 with the low byte first, followed by revision 7. The rest of the
  // record must stay as loaded.
  expected[9441] = 6;
  expected[9442] = 1;
  expected[9443] = 7;
  EXPECT_EQ(Bytes(f.Record()), expected);
}

TEST(SetupFile, DefaultsRoundTripThroughANewFile) {
  TempDir dir;
  TSetupFile f;
  f.SetDefaults();
  // Filling in defaults does not count as loading.
  EXPECT_FALSE(f.Loaded());
  // A reference into f, so the comparisons after the save look at the record as the save left it.
  const VELDRAcfg& d = f.Record();
  EXPECT_EQ(d.Version, 18);
  EXPECT_EQ(d.ProgramVersion.get(), 0x0106);
  EXPECT_EQ(d.ProgramRevision, 7);
  EXPECT_EQ(d.MaxLinksPerArea, 255);
  EXPECT_EQ(d.DescContinuationChar, '+');
  EXPECT_EQ(d.LogMask.get(), 8191);
  EXPECT_EQ(d.AreaMgrCommands.get(), 127);
  EXPECT_TRUE(d.DeleteAreaMgrRequests);
  EXPECT_TRUE(d.CheckAttachFiles);
  EXPECT_EQ(d.MinFreeSpaceKB.get(), 100);
  EXPECT_EQ(d.ConferenceRobotNames[3].view(), "VELDRA3");
  EXPECT_EQ(d.FileRobotNames[1].view(), "FILEMGR");
  EXPECT_TRUE(d.FileRobotNames[2].empty());
  EXPECT_EQ(d.ReRequestDays, 30);
  EXPECT_EQ(d.ReRequestCount, 3);
  EXPECT_TRUE(d.AutoRemovePassThru);
  EXPECT_EQ(d.AutoAddBlockDays, 7);
  EXPECT_EQ(d.Mail.SpoolKeepDays, 14);
  EXPECT_EQ(d.LongDayNames[0].view(), "Sunday");
  EXPECT_EQ(d.LongDayNames[6].view(), "Saturday");
  EXPECT_EQ(d.LongMonthNames[8].view(), "September");
  EXPECT_EQ(d.Programs.Archivers[0].PackProgram.view(), "PKARC");
  EXPECT_EQ(d.AltPrograms.Archivers[0].PackProgram.view(), "ARC");
  EXPECT_TRUE(d.Programs.Archivers[8].PackProgram.empty());
  EXPECT_EQ(d.Programs.VirusScanner.Program.view(), "SCAN.EXE");
  EXPECT_EQ(d.Programs.VirusScanner.Parameters.view(),
            "@1\\*.COM @1\\*.EXE /NOMEM /NOBREAK /NOPAUSE /NOEXPIRE .");
  EXPECT_EQ(d.AltPrograms.VirusScanner.Program.view(), "OS2SCAN.EXE");
  EXPECT_EQ(d.AltPrograms.VirusScanner.Parameters.view(), "@1\\*.* /ALL /SUB");
  EXPECT_TRUE(d.Akas[0].zone.get() == 0 && d.LogStyle == 0 && d.SysopName.empty());

  // Saved into a directory that does not exist yet; created private.
  const std::string name = dir.file("new/sub/setup.vdr");
  ASSERT_TRUE(f.SaveToFile(name));
  EXPECT_EQ(f.FileName(), name);
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(name), Bytes(d));

  TSetupFile g;
  ASSERT_EQ(g.LoadFromFile(name), slOK);
  EXPECT_EQ(Bytes(g.Record()), Bytes(d));
  EXPECT_FALSE(g.NeedsUpgrade());
}

TEST(SetupFile, SaveReplacesAnyOldLengthAndKeepsTheMode) {
  TempDir dir;
  TSetupFile f;
  f.SetDefaults();
  // One old file is shorter than the record and one is longer; with the longer one, an overwrite
  // that did not cut the file would leave a tail of z.
  for (std::size_t oldSize : {std::size_t{10}, kSetupRecordSize * 2}) {
    WriteFile(dir.file("setup.vdr"), std::string(oldSize, 'z'));
    ::chmod(dir.file("setup.vdr").c_str(), 0640);
    ASSERT_TRUE(f.SaveToFile(dir.file("setup.vdr")));
    EXPECT_EQ(ReadFile(dir.file("setup.vdr")), Bytes(f.Record())) << oldSize;
    struct stat st;
    ASSERT_EQ(::stat(dir.file("setup.vdr").c_str(), &st), 0);
    // 0640 differs from the 0600 a new file gets, so this tells a kept mode from a freshly set
    // one.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST(SetupFile, NameOfOtherCaseIsLoadedAndWrittenBack) {
  TempDir dir;
  WriteFile(dir.file("SETUP.VDR"), PatternFile(17));
  TSetupFile f;
  ASSERT_EQ(f.LoadFromFile(dir.file("setup.vdr")), slOK);
  EXPECT_EQ(f.FileName(), dir.file("SETUP.VDR"));
  f.Upgrade();
  ASSERT_TRUE(f.SaveToFile(dir.file("setup.vdr")));
  EXPECT_EQ(f.FileName(), dir.file("SETUP.VDR"));
  // A second file under the requested spelling would leave two setups side by side.
  EXPECT_FALSE(Exists(dir.file("setup.vdr")));
  EXPECT_EQ(ReadFile(dir.file("SETUP.VDR")), Bytes(f.Record()));
}

TEST(SetupFile, SaveToAnImpossiblePlaceFails) {
  TempDir dir;
  // A regular file used as a directory in the path makes the save below impossible.
  WriteFile(dir.file("plain"), "x");
  TSetupFile f;
  f.SetDefaults();
  EXPECT_FALSE(f.SaveToFile(dir.file("plain/setup.vdr")));
  EXPECT_NE(f.SaveError(), 0);
  EXPECT_FALSE(f.SaveToFile(dir.path()));  // a directory
  EXPECT_EQ(f.SaveError(), 5);
  EXPECT_TRUE(f.SaveToFile(dir.file("setup.vdr")));
  // A successful save clears the error of the failed one before it.
  EXPECT_EQ(f.SaveError(), 0);
}

// Runs body while a second process holds the file open in the given mode.
template <typename Body>
void WithForeignHolder(const std::string& path, platform::Share share, Body body) {
  // The ready pipe carries the child's report to the parent; the release pipe tells the child when
  // to let go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::File held;
    char ok = held.Open(path, platform::OpenMode{platform::Access::Read, share}, true) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    // Blocks until the parent writes, which keeps held open for as long as body runs.
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  // Waits for the child's attempt to open the file, so body cannot start before the file is held.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  // Does not return on failure, so the child is still released and waited for.
  EXPECT_EQ(ok, 'y');
  body();
  (void)!::write(release[1], "x", 1);
  // Once the child has been reaped its hold is gone, and the caller can go on to test that access
  // works again.
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(SetupFile, SaveMeetingAForeignReaderFailsAndChangesNothing) {
  TempDir dir;
  const std::string name = dir.file("setup.vdr");
  const std::string before = PatternFile(18);
  WriteFile(name, before);
  TSetupFile f;
  f.SetDefaults();
  WithForeignHolder(name, platform::Share::DenyWrite, [&] {
    EXPECT_FALSE(f.SaveToFile(name));
    EXPECT_EQ(f.SaveError(), 5);
    EXPECT_EQ(ReadFile(name), before);
    // Readers share the file with each other.
    TSetupFile reader;
    EXPECT_EQ(reader.LoadFromFile(name), slOK);
  });
  // The same save succeeds after the holder has left, so the sharing conflict was the cause of the
  // failure.
  EXPECT_TRUE(f.SaveToFile(name));
  EXPECT_EQ(ReadFile(name), Bytes(f.Record()));
}

TEST(SetupFile, LoadMeetingAForeignWriterFails) {
  TempDir dir;
  const std::string name = dir.file("setup.vdr");
  WriteFile(name, PatternFile(18));
  WithForeignHolder(name, platform::Share::DenyAll, [&] {
    TSetupFile f;
    // The holder has only read access here too; it is DenyAll, unlike DenyWrite in the test above,
    // that keeps the load out.
    EXPECT_EQ(f.LoadFromFile(name), slFileError);
    EXPECT_FALSE(f.Loaded());
  });
}

TEST(SetupFile, SharedSetupResets) {
  // Non-zero values in a plain field and inside an array give the reset something to clear.
  veldra::Setup.LogStyle = 3;
  veldra::Setup.Akas[0].zone = 2;  // qualified: gtest has a member Setup
  ResetSetupForTests();
  EXPECT_TRUE(IsZero(veldra::Setup));
}

}  // namespace
}  // namespace veldra
