/*
 * Exercises the replacements for DOS calls against real files in a temporary directory and against
 * a fixed clock. Time and date parts, path splitting, file times, existence checks, directory
 * searches and temporary names are compared with literal results. The temporary-name counter is a
 * global that tests write directly, so the fixture resets it along with the clock after each test.
 * The last test shows which keyboard and cursor calls must have no effect on the terminal.
 */
#include "foundation/dos_calls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::TempDir;
using veldra::testing::WriteFile;

// 2024-03-05 14:07:09 UTC, a Tuesday.
constexpr std::int64_t kTuesday = 1709647629;

class DosCallsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetClockForTests(std::nullopt);
    ResetTempCounterForTests();
  }
};

TEST_F(DosCallsTest, TimeAndDatePartsComeFromTheClock) {
  // The second argument is the millisecond part, which GetTimeParts must hand through.
  platform::SetClockForTests(kTuesday, 250);
  std::uint16_t h, m, s, ms;
  GetTimeParts(h, m, s, ms);
  EXPECT_EQ(h, 14);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(ms, 250);
  std::uint16_t y, mo, d, wd;
  GetDateParts(y, mo, d, wd);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(mo, 3);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(wd, 3);  // 1 = Sunday
}

TEST_F(DosCallsTest, SplitFilePath) {
  struct Case {
    // The directory runs through the last slash and the extension starts at the last dot after it,
    // so the three parts joined give the path again. A dot in a directory name doesn't count
    // ("a.b/c" has no extension), and ".profile" is all extension with an empty name. The
    // 300-character directory shows that long parts are not cut.
    std::string path, dir, name, ext;
  } cases[] = {
      {"/a/b/name.tar.gz", "/a/b/", "name.tar", ".gz"},
      {"name", "", "name", ""},
      {"dir/", "dir/", "", ""},
      {".profile", "", "", ".profile"},
      {"a.b/c", "a.b/", "c", ""},
      {"/x/file.", "/x/", "file", "."},
      {"", "", "", ""},
      {std::string(300, 'd') + "/f.txt", std::string(300, 'd') + "/", "f", ".txt"},
  };
  for (const auto& c : cases) {
    // The placeholders prove that parts which come out empty are really written.
    std::string dir = "?", name = "?", ext = "?";
    SplitFilePath(c.path, dir, name, ext);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(ext, c.ext) << c.path;
  }
}

TEST_F(DosCallsTest, FileTimesConvertThroughTheLocalZone) {
  VDDateTime dt;
  // 951868800 is midnight on 1 March 2000, right after a leap day.
  FileTimeToCalendar(951868800, dt);  // tests run with TZ=UTC
  EXPECT_EQ(dt.Year.get(), 2000);
  EXPECT_EQ(dt.Month.get(), 3);
  EXPECT_EQ(dt.Day.get(), 1);
  EXPECT_EQ(dt.Hour.get(), 0);
  std::int64_t t = 0;
  CalendarToFileTime(MakeDateTime(2024, 3, 5, 14, 7, 9), t);
  EXPECT_EQ(t, kTuesday);
}

TEST_F(DosCallsTest, GetFileRecTimeReadsTheOpenFile) {
  TempDir tmp;
  WriteFile(tmp.file("a.dat"), "x");
  ASSERT_EQ(platform::SetModTime(tmp.file("a.dat"), 951868800), 0);
  platform::File f;
  ASSERT_EQ(f.OpenDefault(tmp.file("a.dat")), 0);
  std::int64_t t = 0;
  EXPECT_EQ(GetFileRecTime(f, t), 0);
  EXPECT_EQ(t, 951868800);
  SetFileRecTime(f, 0);  // left as it is
  SetFileRecAttr(f, 1);
  f.Close();
  platform::FileInfo info;
  // The time is read back by path after the close, so a change made by the setters or by closing
  // would both show.
  ASSERT_EQ(platform::StatPath(tmp.file("a.dat"), info), 0);
  EXPECT_EQ(info.mtime, 951868800);

  // A file that was never opened gives an error code instead of a time.
  platform::File closed;
  EXPECT_NE(GetFileRecTime(closed, t), 0);
}

TEST_F(DosCallsTest, FileExists) {
  TempDir tmp;
  WriteFile(tmp.file("plain"), "x");
  WriteFile(tmp.file("ro"), "x");
  ::chmod(tmp.file("ro").c_str(), 0444);
  ASSERT_EQ(platform::MakeDir(tmp.file("sub")), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a check that simply
  // opens the path would hang here.
  ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0600), 0);

  EXPECT_TRUE(FileExists(tmp.file("plain")));
  EXPECT_TRUE(FileExists(tmp.file("ro")));  // a read-only file exists
  EXPECT_FALSE(FileExists(tmp.file("missing")));
  EXPECT_FALSE(FileExists(tmp.file("nodir/plain")));
  EXPECT_FALSE(FileExists(tmp.file("sub")));
  EXPECT_FALSE(FileExists(tmp.file("fifo")));  // and does not wait for a writer
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(FileExistsByOpen(tmp.file("plain")));
}

TEST_F(DosCallsTest, SearchDirList) {
  TempDir tmp;
  ASSERT_EQ(platform::MakeDir(tmp.file("b")), 0);
  WriteFile(tmp.file("b/tool"), "x");
  ASSERT_EQ(platform::MakeDir(tmp.file("b/dironly")), 0);
  // Both ':' and ';' separate entries. The first two directories don't exist and are passed over,
  // and the trailing slash on the third must not lead to a double slash in the result.
  const std::string list = tmp.file("missing") + ":" + tmp.file("a") + ";" + tmp.file("b") + "/";
  EXPECT_EQ(SearchDirList("tool", list), tmp.file("b") + "/tool");
  // A directory with the wanted name is no match; the search is for files.
  EXPECT_EQ(SearchDirList("dironly", list), "");
  EXPECT_EQ(SearchDirList("none", list), "");
  EXPECT_EQ(SearchDirList(tmp.file("b/tool"), ""), tmp.file("b/tool"));  // as given first
}

TEST_F(DosCallsTest, TempNamesCountAndWrap) {
  struct Case {
    // Names use the counter before it moves on, and its range is 0 to 99999999. So 99999999 is
    // followed by 0, and 100000005 is first reduced to 5.
    std::int32_t start;
    std::string first, second;
  } cases[] = {
      {99999999, "99999999.TMP", "0.TMP"},
      {0, "0.TMP", "1.TMP"},
      {1234, "1234.TMP", "1235.TMP"},
      {100000005, "5.TMP", "6.TMP"},  // set out of range from outside
  };
  for (const auto& c : cases) {
    TempNameCounter = c.start;
    EXPECT_EQ(MakeTempFileName(), c.first) << c.start;
    EXPECT_EQ(MakeTempFileName(), c.second) << c.start;
  }
}

TEST_F(DosCallsTest, TempCounterIsSeededFromTheClock) {
  platform::SetClockForTests(kTuesday);
  // After a reset the next name takes a new seed from the clock, so the clock has to be set first.
  ResetTempCounterForTests();
  EXPECT_EQ(MakeTempFileName(), "9647629.TMP");  // 1709647629 mod 100000000
  // Making a name has moved the counter on, so the old value can return only by seeding again.
  SeedTempCounter();
  EXPECT_EQ(TempNameCounter, 9647629);
}

// The DOS services of the keyboard and the cursor have no meaning on a
// terminal: they neither show nor queue anything, and no modifier is ever
// reported held, whatever was typed. (PrinterError and EnvValueStub are seen
// through the viewer's print and ExpandEnvMacro.)
TEST_F(DosCallsTest, KeyboardAndCursorServicesLeaveTheTerminalAlone) {
  platform::ResetTerminalForTests();
  platform::SetTerminalCursor(platform::CursorShape::Underline);
  // The length is given because the text contains zero bytes; without it the string would end at
  // the first one and be empty. A zero byte followed by a scan code stands for one special key.
  platform::SetScriptedKeysForTests(std::string("\0\x1e\0\x0f", 4));  // Alt-A, Shift-Tab
  (void)platform::TakeTerminalOutputForTests();
  // Pending output was discarded just before, so whatever is read below would come from these two
  // calls.
  SetCursorShape(8192);  // hidden, on DOS
  StuffKey('a', 30);
  EXPECT_EQ(platform::TerminalCursor(), platform::CursorShape::Underline);
  EXPECT_EQ(platform::TakeTerminalOutputForTests(), "");
  // Two keys of two bytes each are still waiting, so StuffKey neither added nor used up input.
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 4u) << "nothing stuffed before the typed keys";
  EXPECT_FALSE(LeftShiftDown() || RightShiftDown() || CtrlDown() || AltDown());
  platform::ResetTerminalForTests();
}

}  // namespace
}  // namespace veldra
