/*
 * Checks the log writer by the exact bytes it leaves in files and the text it echoes to the
 * console. The fixture fixes the clock, points SetupDir at a temporary directory and collects
 * console output in a string, so expected lines can be spelled out in full. Most cases open the
 * main log, write through LogLine and compare the whole file. The log state, Setup and the sinks
 * are globals, so each case has to leave them reset for the next.
 */
#include "foundation/logging.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;

// Seconds since 1970 in UTC: 1709474829 is 19785 whole days plus 50829 seconds, which is 14:07:09.
// Single-digit days and hours in these two dates make missing zero padding show up.
constexpr std::int64_t kSunday = 1709474829;    // 2024-03-03 14:07:09
constexpr std::int64_t kSaturday = 1709957106;  // 2024-03-09 04:05:06

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLoggingForTests();
    ResetSetupForTests();
    // 8191 has the low thirteen bits set, so level 8192 is the first one that this mask holds
    // back.
    veldra::Setup.LogMask = 8191;
    SetupDir = dir.dir();
    platform::SetClockForTests(kSunday);
    SetConsoleSinkForTests(&console);
  }
  // The sinks are plain pointers to strings and vectors owned by the case, so they are cleared
  // here before a later case could log into memory that is gone.
  void TearDown() override {
    ResetLoggingForTests();
    ResetSetupForTests();
    ResetSetupDirForTests();
    SetConsoleSinkForTests(nullptr);
    SetLogSinkForTests(nullptr);
    platform::SetClockForTests(std::nullopt);
  }
  // A failed ASSERT_TRUE returns from this helper only, and the calling case carries on. The name
  // has no directory, so the file lands in SetupDir, where Main() looks for it.
  void OpenMain(const std::string& name = "main.log") {
    OpenLogFile(MainLog, MainLogOpen, name, "HDR", LogSet::Main);
    ASSERT_TRUE(MainLogOpen);
  }
  // Reads the file while the log is usually still open, so the cases also depend on LogLine having
  // passed its text on to the file before it returns.
  std::string Main() { return ReadFile(dir.file("main.log")); }

  TempDir dir;
  std::string console;
};

TEST_F(LoggingTest, HeaderAndPrefixOfEachStyle) {
  struct Case {
    int style;
    std::string expected;
  };
  const std::string stars(50, '*');
  const std::string dashes(79, '-');
  // Styles 7 and 255 expect the layout of style 0, the fallback for numbers without a layout of
  // their own. Style 6 puts the time in its header only, not before each line.
  const std::vector<Case> cases = {
      {0, "\n----------  Sun 03 Mar 24, HDR\n# 14:07:09  text\n"},
      {1, "03/03/24 14:07  HDR\n03/03/24 14:07  text\n"},
      {2, "\n> 03-Mar 14:07:09 HDR\n> 03-Mar 14:07:09 VELDRA text\n"},
      {3, "03-Mar-24 14:07  " + stars + "\n03-Mar-24 14:07  HDR\n03-Mar-24 14:07  text\n"},
      {4, "\n+ 03 Mar 14:07:09 VELD HDR\n# 03 Mar 14:07:09 VELD text\n"},
      {5, "\n+ 03 Mar 14:07:09 VELDRA HDR\n# 03 Mar 14:07:09 VELDRA text\n"},
      {6, dashes + "\n14:07 HDR, 03/03/24\n      # text\n"},
      {7, "\n----------  Sun 03 Mar 24, HDR\n# 14:07:09  text\n"},
      {255, "\n----------  Sun 03 Mar 24, HDR\n# 14:07:09  text\n"},
  };
  for (const Case& c : cases) {
    // Opening a log appends to it, so each style needs its own file to be compared as a whole.
    std::string name = "style" + std::to_string(c.style) + ".log";
    veldra::Setup.LogStyle = static_cast<std::uint8_t>(c.style);
    OpenLogFile(MainLog, MainLogOpen, name, "HDR", LogSet::Main);
    ASSERT_TRUE(MainLogOpen);
    LogLine(0, LogSet::Main, '#', "text");
    CloseLogFile(MainLog, MainLogOpen);
    EXPECT_EQ(ReadFile(dir.file(name)), c.expected) << "style " << c.style;
  }
}

TEST_F(LoggingTest, SaturdayAndSingleDigitFields) {
  platform::SetClockForTests(kSaturday);
  // The fields are year, month, day, weekday, hour, minute and second; weekday 6 prints as Sat.
  // Style 0 starts its header with an empty line, which is why the text is element 1.
  LogClock t{2024, 3, 9, 6, 4, 5, 6};
  EXPECT_EQ(LogHeaderLines(0, "H", t).at(1), "----------  Sat 09 Mar 24, H");
  EXPECT_EQ(LogPrefix(0, '!', t), "! 04:05:06  ");
  OpenMain();
  LogLine(0, LogSet::Main, '!', "x");
  EXPECT_EQ(Main(), "\n----------  Sat 09 Mar 24, HDR\n! 04:05:06  x\n");
}

TEST_F(LoggingTest, LevelMask) {
  struct Case {
    std::uint32_t level;
    std::int32_t mask;
    bool written;
  };
  // A line is written when the mask contains every bit of its level. Level 3 needs bits 1 and 2,
  // so mask 1 stops it and mask 3 lets it through. Level 0 needs no bit and passes even mask 0,
  // while -1 has all 32 bits, the top one included.
  const std::vector<Case> cases = {
      {8192, 8191, false}, {8192, -1, true}, {0, 0, true},  {1, 8191, true},
      {3, 1, false},       {3, 3, true},     {4, 0, false}, {0x80000000u, -1, true},
  };
  OpenMain();
  veldra::Setup.LogStyle = 6;
  for (const Case& c : cases) {
    veldra::Setup.LogMask = c.mask;
    console.clear();
    std::size_t before = Main().size();
    LogLine(c.level, LogSet::Main, '#', "m");
    EXPECT_EQ(Main().size() > before, c.written) << c.level << " / " << c.mask;
    EXPECT_EQ(console, "m\n");  // the echo happens whatever the mask
  }
}

TEST_F(LoggingTest, ClosedMainLogGetsOnlyTheConsoleLine) {
  std::vector<LoggedLine> sink;
  SetLogSinkForTests(&sink);
  LogLine(0, LogSet::Main, '#', "only echoed");
  EXPECT_EQ(console, "only echoed\n");
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink[0].text, "only echoed");
  // With the main log closed and the echo off, the line has neither a file nor a console to go to.
  LogEcho = false;
  LogLine(0, LogSet::Main, '#', "nowhere");
  EXPECT_EQ(console, "only echoed\n");
}

TEST_F(LoggingTest, LineEndsInTextBecomeBlanks) {
  OpenMain();
  // CR and LF become one blank each, hence two blanks before the "!". Text passed in therefore
  // cannot begin a log line of its own.
  LogLine(0, LogSet::Main, '#', "from outside\r\n! 00:00:00  forged");
  EXPECT_EQ(Main(), "\n----------  Sun 03 Mar 24, HDR\n# 14:07:09  from outside  ! 00:00:00  forged\n");
  EXPECT_EQ(console, "from outside  ! 00:00:00  forged\n");
}

TEST_F(LoggingTest, OpenProgressTextIsEndedOnTheConsole) {
  OpenMain();
  LogEcho = false;
  // Leaves the cursor behind the text. The next LogLine ends that line even with the echo off, so
  // the newline comes from tracking the column, not from echoing.
  WriteConsole("Scanning...");
  LogLine(0, LogSet::Main, '#', "a");
  EXPECT_EQ(console, "Scanning...\n");
  LogLine(0, LogSet::Main, '#', "b");  // the cursor is in column 1 now
  EXPECT_EQ(console, "Scanning...\n");
}

TEST_F(LoggingTest, AreaMgrLinesWithoutANameGoToTheMainLog) {
  OpenMain();
  LogLine(0, LogSet::AreaMgr, '$', "linked");
  EXPECT_EQ(Main(), "\n----------  Sun 03 Mar 24, HDR\n$ 14:07:09  linked\n");
  // Without a name no opening is attempted, so the started flag stays down.
  EXPECT_FALSE(AreaMgrLogStarted);
}

TEST_F(LoggingTest, AreaMgrLogOpensOnFirstUseInSetupDir) {
  OpenMain();
  veldra::Setup.AreaMgrLogName = "areamgr.log";
  // Set after OpenMain, so the main log keeps its style 0 header while the AreaMgr log is written
  // in style 1.
  veldra::Setup.LogStyle = 1;
  LogLine(0, LogSet::AreaMgr, '$', "first");
  LogLine(0, LogSet::AreaMgr, '$', "second");
  EXPECT_TRUE(AreaMgrLogStarted);
  EXPECT_TRUE(AreaMgrLogOpen);
  // No OpenLogFile call is made here for this log: the first LogLine opens it and writes the
  // header with program name, version and build stamp.
  EXPECT_EQ(ReadFile(dir.file("areamgr.log")), "03/03/24 14:07  VELDRA AreaMgr 6.1.7-20ec2bd " + BuildStamp() +
                                                   "\n03/03/24 14:07  first\n03/03/24 14:07  second\n");
  EXPECT_EQ(Main(), "\n----------  Sun 03 Mar 24, HDR\n");
}

TEST_F(LoggingTest, AreaMgrLogThatCannotBeCreatedFallsBackToTheMainLog) {
  veldra::Setup.AreaMgrLogName = dir.file("missing/dir/areamgr.log");
  // The main log is not open yet either, so the error message and the line itself reach the
  // console only.
  LogLine(0, LogSet::AreaMgr, '$', "before main");
  EXPECT_EQ(console, "Unable to create log file: '" + dir.file("missing/dir/areamgr.log") +
                         "'; IO error 3\nbefore main\n");
  EXPECT_FALSE(AreaMgrLogOpen);
  OpenMain();
  console.clear();
  LogLine(0, LogSet::AreaMgr, '$', "after main");  // no second attempt
  EXPECT_EQ(console, "after main\n");
  EXPECT_EQ(Main(), "\n----------  Sun 03 Mar 24, HDR\n$ 14:07:09  after main\n");
  EXPECT_FALSE(Exists(dir.file("missing")));
}

TEST_F(LoggingTest, AppendsToAnExistingLogAndReopens) {
  veldra::testing::WriteFile(dir.file("main.log"), "old line\n");
  veldra::Setup.LogStyle = 6;
  OpenMain();
  LogLine(0, LogSet::Main, '#', "new");
  CloseLogFile(MainLog, MainLogOpen);
  EXPECT_TRUE(MainLogOpen);  // the flag stays for ReopenLogFile
  // Reopening appends without a second header, so "again" follows "new" directly.
  ReopenLogFile(MainLog, "main.log", MainLogOpen);
  ASSERT_TRUE(MainLogOpen);
  LogLine(0, LogSet::Main, '#', "again");
  EXPECT_EQ(Main(), "old line\n" + std::string(79, '-') + "\n14:07 HDR, 03/03/24\n      # new\n      # again\n");

  CloseLogFile(MainLog, MainLogOpen);
  // The flag works both ways: true on entry asks for the log to be opened again, and false on
  // return says that it failed. Here the directory is missing, which gives the re-open message; a
  // missing file in an existing directory leads to an attempt to create it and the other message.
  bool opened = true;
  ReopenLogFile(MainLog, dir.file("gone/x.log"), opened);
  EXPECT_FALSE(opened);
  EXPECT_NE(console.find("Unable to re-open log file (" + dir.file("gone/x.log") + "); IO error 3"),
            std::string::npos);
  opened = true;
  ReopenLogFile(MainLog, "/proc/no-such-file", opened);  // missing, and cannot be created
  EXPECT_FALSE(opened);
  EXPECT_NE(console.find("Unable to recreate log file (/proc/no-such-file); IO error"), std::string::npos);
  opened = false;
  ReopenLogFile(MainLog, "main.log", opened);  // nothing happens
  EXPECT_FALSE(MainLog.IsOpen());
}

// The first %NAME% of a log name is expanded (to nothing: the DOS-style
// environment lookup answers empty), and the bare name then lies in SetupDir.
TEST_F(LoggingTest, LogNameMacroIsExpandedBeforeThePlacement) {
  OpenLogFile(MainLog, MainLogOpen, "%LOGS%main.log", "HDR", LogSet::Main);
  ASSERT_TRUE(MainLogOpen);
  EXPECT_EQ(MainLog.name, dir.file("main.log"));
  EXPECT_TRUE(Exists(dir.file("main.log")));
}

TEST_F(LoggingTest, EmptyNameOpensNothingAndWriteErrorsAreChecked) {
  bool opened = true;
  OpenLogFile(MainLog, opened, "", "HDR", LogSet::Main);
  EXPECT_FALSE(opened);
  // /dev/full can be opened, but writes to it fail for lack of space, so the error surfaces in
  // LogLine and not at the opening.
  OpenLogFile(MainLog, MainLogOpen, "/dev/full", "HDR", LogSet::Main);
  ASSERT_TRUE(MainLogOpen);
  EXPECT_THROW(LogLine(0, LogSet::Main, '#', "disk full"), RunTimeError);
}

TEST(LoggingTexts, VersionStampAndMoveStrChars) {
  EXPECT_EQ(VersionText(), "6.1.7-20ec2bd");
  EXPECT_TRUE(std::regex_match(BuildStamp(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << BuildStamp();
  // The field has no room for a terminator. MoveStrChars copies at most its five characters and
  // adds neither a zero nor padding, so after "ab" the old x's remain.
  char field[5] = {'x', 'x', 'x', 'x', 'x'};
  MoveStrChars(field, "ab");
  EXPECT_EQ(std::string(field, 5), "abxxx");
  MoveStrChars(field, "too long for it");
  EXPECT_EQ(std::string(field, 5), "too l");
}

// The console as a person or a mailer's batch log reads it: code page 437
// in UTF-8 where the locale says so, the banner's colours only on a terminal.
TEST(LoggingConsole, TheConsoleFollowsTheLocaleAndColoursOnlyATerminal) {
  struct Case {
    const char* name;
    bool terminal;
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {"pipe, no locale", false, nullptr, nullptr, nullptr, false},
      {"pipe, LANG in UTF-8", false, nullptr, nullptr, "en_GB.UTF-8", true},
      {"terminal, LC_CTYPE in utf8", true, nullptr, "de_DE.utf8", "C", true},
      {"terminal, LC_ALL names another set first", true, "de_DE.ISO-8859-1", "C.UTF-8", "C.UTF-8", false},
      {"terminal, an empty LC_ALL does not count", true, "", nullptr, "C.UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string console;
    SetConsoleSinkForTests(&console);
    platform::SetConsoleForTests(platform::TestConsole{c.terminal, 25, ""});
    platform::SetEnvForTests("LC_ALL", c.lcAll ? std::optional<std::string>(c.lcAll) : std::nullopt);
    platform::SetEnvForTests("LC_CTYPE", c.lcCtype ? std::optional<std::string>(c.lcCtype) : std::nullopt);
    platform::SetEnvForTests("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    // Unset explicitly, so that a NO_COLOR in the environment of the test run cannot suppress the
    // colours expected here.
    platform::SetEnvForTests("NO_COLOR", std::nullopt);
    ShowBanner();
    const std::string banner = console;
    console.clear();
    // In code page 437 \xFA is a middle dot and \xC4 a horizontal line. A UTF-8 locale gets them
    // converted; otherwise the bytes pass through unchanged.
    WriteConsole("Received from 2:280/1 \xFA (by \xC4\xC4)\n");
    // This test has no fixture to clean up after it, so each round undoes its own settings, and
    // the sink is dropped before the local string it points to goes away.
    platform::ResetEnvForTests();
    platform::SetConsoleForTests(std::nullopt);
    SetConsoleSinkForTests(nullptr);

    EXPECT_EQ(banner.find('\x1b') != std::string::npos, c.terminal) << banner;
    EXPECT_NE(banner.find("VELDRA for Linux 6.1.7-20ec2bd fileecho processor " + BuildStamp() + "\n"),
              std::string::npos);
    EXPECT_EQ(console, c.utf8 ? "Received from 2:280/1 \u00B7 (by \u2500\u2500)\n"
                              : "Received from 2:280/1 \xFA (by \xC4\xC4)\n");
  }
  // NO_COLOR keeps a terminal plain too.
  std::string console;
  SetConsoleSinkForTests(&console);
  platform::SetConsoleForTests(platform::TestConsole{true, 25, ""});
  platform::SetEnvForTests("NO_COLOR", "1");
  ShowBanner();
  platform::ResetEnvForTests();
  platform::SetConsoleForTests(std::nullopt);
  SetConsoleSinkForTests(nullptr);
  EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
  // The banner ends with an empty line.
  EXPECT_EQ(console.substr(console.size() - 2), "\n\n");
}

}  // namespace
}  // namespace veldra
