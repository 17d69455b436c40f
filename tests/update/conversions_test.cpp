/*
 * Runs ConvertDataFile on real files in a temporary directory and judges it by the outcome it
 * returns, the events its callbacks leave in a RecordingUi, and the names and bytes found on disk
 * afterwards. The fixture points the global DataDir at that directory; a test plants its files,
 * converts, and then looks. Some tests add a second party: a lock held on the data file, a run
 * under another user, or a forked child killed while it writes.
 */
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"
#include "update/conversions.h"
#include "update/old_records.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

// Turns each callback into one string, a fixed word followed by its arguments. Comparing the whole
// list therefore also shows the order of the callbacks and that no other one came.
struct RecordingUi : ConversionUi {
  std::vector<std::string> events;
  void NotFound(const std::string& s) override { events.push_back("notfound " + s); }
  void AlreadyUpdated(const std::string& s) override { events.push_back("updated " + s); }
  void Corrupt(const std::string& s) override { events.push_back("corrupt " + s); }
  void ShareViolation(const std::string& s) override { events.push_back("share " + s); }
  void TooManyBackups(const std::string& s) override { events.push_back("toomany " + s); }
  void BackupFailed(const std::string& s, const std::string& e) override { events.push_back("backup " + s + " " + e); }
  void Status(const std::string& t) override { events.push_back("status " + t); }
  void Completed() override { events.push_back("completed"); }
};

class Conversions : public ::testing::Test {
 protected:
  // The reset comes first and DataDir after it, so that the reset cannot undo the directory.
  // LengthRules repeats these two steps in the same order.
  void SetUp() override {
    ResetConversionsForTests();
    DataDir = dir.dir();
  }
  void TearDown() override { ResetConversionsForTests(); }
  TempDir dir;
  RecordingUi ui;
};

// The conversion looks for the lower-case name, so on a case-sensitive file system HATCH.VDR does
// not count. The callback says HATCH.VDR all the same, because the name shown differs from the one
// on disk. 214 bytes is one old record, so the length is not what stops the run.
TEST_F(Conversions, MissingAndUpperCaseNamesAreNotFound) {
  WriteFile(dir.file("HATCH.VDR"), std::string(214, 'x'));
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::NotFound);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"notfound HATCH.VDR"}));
  EXPECT_FALSE(ConversionDone);
}

// A multiple of the new record size is left alone here, and a multiple of neither size is corrupt.
// Zero is a multiple of any size, so an empty file is already updated. 77212 is both 199 old node
// records of 388 bytes and 194 new ones of 398; with zero bytes throughout, the new reading wins.
TEST_F(Conversions, LengthRules) {
  struct Case {
    ConversionKind kind;
    const char* name;
    std::size_t length;
    ConversionOutcome outcome;
  } cases[] = {
      {ConversionKind::Magic, "MGICFILE.VDR", 0, ConversionOutcome::AlreadyUpdated},
      {ConversionKind::Magic, "MGICFILE.VDR", 2501, ConversionOutcome::Corrupt},
      {ConversionKind::Magic, "MGICFILE.VDR", 2556 * 3, ConversionOutcome::AlreadyUpdated},
      {ConversionKind::Hatch, "hatch.vdr", 25894, ConversionOutcome::AlreadyUpdated},  // fits both layouts
      {ConversionKind::Node, "nodefile.vdr", 77212, ConversionOutcome::AlreadyUpdated},
      {ConversionKind::Node, "nodefile.vdr", 389, ConversionOutcome::Corrupt},
  };
  for (const auto& c : cases) {
    ResetConversionsForTests();
    DataDir = dir.dir();
    std::string content(c.length, '\0');
    WriteFile(dir.file(c.name), content);
    EXPECT_EQ(ConvertDataFile(c.kind, ui), c.outcome) << c.name << " " << c.length;
    EXPECT_EQ(ReadFile(dir.file(c.name)), content);
    EXPECT_FALSE(ConversionDone);
    std::remove(dir.file(c.name).c_str());
  }
}

TEST_F(Conversions, LengthFittingBothIsConvertedWhenOnlyTheOldLayoutReads) {
  // 121 old hatch entries are 25894 bytes, also 107 new ones. Old strings
  // read fine; as new records some length byte lies beyond its field.
  std::string content;
  for (int i = 0; i < 121; ++i) {
    OldHatchRec h;
    ZeroRecord(h);
    h.Tag.assign("TAG");
    h.FileSpec.assign(std::string(79, 'f'));  // length 79 lands where a 12-char text must be
    content.append(reinterpret_cast<const char*>(&h), sizeof h);
  }
  WriteFile(dir.file("hatch.vdr"), content);
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::Converted);
  // Each of the 121 records grows from 214 to 242 bytes, 29282 in all. Taken for 107 new records,
  // the file would have kept its 25894 bytes.
  EXPECT_EQ(ReadFile(dir.file("hatch.vdr")).size(), 121u * 242u);
}

TEST_F(Conversions, FiveThousandBytesBecomeTwoRecordsWithBackup) {
  std::string content(5000, '\0');
  WriteFile(dir.file("MGICFILE.VDR"), content);
  EXPECT_EQ(ConvertDataFile(ConversionKind::Magic, ui), ConversionOutcome::Converted);
  EXPECT_TRUE(ConversionDone);
  EXPECT_EQ(ReadFile(dir.file("MGICFILE.VDR")).size(), 2u * 2556u);
  EXPECT_EQ(ReadFile(dir.file("MGICFILE.BAK")), content);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"status Converting MGICFILE.VDR, please wait", "completed"}));
  // A second run finds the new layout.
  EXPECT_EQ(ConvertDataFile(ConversionKind::Magic, ui), ConversionOutcome::AlreadyUpdated);
}

// The backup names are .bak and then .ba1 to .ba9, ten in all. A name in use is passed over and
// its content kept.
TEST_F(Conversions, BackupNamesMoveOnOnlyWhenTaken) {
  std::string content(214, '\0');
  WriteFile(dir.file("hatch.vdr"), content);
  WriteFile(dir.file("hatch.bak"), "older backup");
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::Converted);
  EXPECT_EQ(ReadFile(dir.file("hatch.bak")), "older backup");
  EXPECT_EQ(ReadFile(dir.file("hatch.ba1")), content);

  // The data file is in the new layout by now, so the old content goes back to make a second
  // conversion necessary. hatch.bak is still there and the loop occupies the nine digit names,
  // which leaves none.
  WriteFile(dir.file("hatch.vdr"), content);
  for (char d = '1'; d <= '9'; ++d) WriteFile(dir.file(std::string("hatch.ba") + d), "taken");
  ui.events.clear();
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::TooManyBackups);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"toomany HATCH.VDR"}));
  EXPECT_EQ(ReadFile(dir.file("hatch.vdr")), content);
}

TEST_F(Conversions, BackupThatCannotBeMadeIsReportedAndChangesNothing) {
  // A directory we may read but not write: the backup name is free, yet it
  // cannot be made. Run as another user where the tests run as root.
  const std::string content(214, '\0');
  WriteFile(dir.file("hatch.vdr"), content);
  // The other user has to be able to read the file itself, or the run could fail before it comes
  // to the backup.
  ASSERT_EQ(::chmod(dir.file("hatch.vdr").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // The result comes back as one string: the outcome's number, the done flag, then a line for each
  // event. An exception becomes "threw", which cannot match the expected head.
  const std::string report = testing::AsOtherUser([] {
    RecordingUi childUi;
    std::string report;
    try {
      ConversionOutcome o = ConvertDataFile(ConversionKind::Hatch, childUi);
      report = std::to_string(static_cast<int>(o)) + (ConversionDone ? " done" : " not done");
    } catch (...) {
      report = "threw";
    }
    for (const auto& e : childUi.events) report += "\n" + e;
    return report;
  });
  ::chmod(dir.path().c_str(), 0700);
  const std::string head = std::to_string(static_cast<int>(ConversionOutcome::BackupFailed)) + " not done\n" +
                           "backup HATCH.VDR ";
  EXPECT_EQ(report.substr(0, head.size()), head) << report;
  EXPECT_GT(report.size(), head.size()) << "the system's error text is shown";
  // Each event in the report starts with a newline, so another newline after the head would mean a
  // second event.
  EXPECT_EQ(report.find('\n', head.size()), std::string::npos) << "one box only: " << report;
  EXPECT_EQ(ReadFile(dir.file("hatch.vdr")), content);
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(dir.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"hatch.vdr"}));
}

// 388 bytes is one old node record, so the length asks for a conversion and the run goes on to the
// lock. A holder that denies only writing is enough to refuse it, even though both opens happen in
// one process.
TEST_F(Conversions, ForeignLockIsAShareViolation) {
  std::string content(388, '\1');
  WriteFile(dir.file("nodefile.vdr"), content);
  platform::File holder;
  ASSERT_EQ(holder.Open(dir.file("nodefile.vdr"), platform::OpenMode{platform::Access::Read, platform::Share::DenyWrite},
                        true),
            0);
  EXPECT_EQ(ConvertDataFile(ConversionKind::Node, ui), ConversionOutcome::ShareViolation);
  EXPECT_EQ(ReadFile(dir.file("nodefile.vdr")), content);
  EXPECT_FALSE(Exists(dir.file("nodefile.bak")));
  EXPECT_EQ(ui.events, (std::vector<std::string>{"share nodefile.vdr"}));
  EXPECT_FALSE(ConversionDone);
}

TEST_F(Conversions, LengthIsJudgedBeforeTheLock) {
  // As the directory search gives it: a held file of the new length is
  // already updated, one of neither length corrupt.
  struct Case {
    std::size_t length;
    ConversionOutcome outcome;
  } cases[] = {{398 * 2, ConversionOutcome::AlreadyUpdated}, {390, ConversionOutcome::Corrupt}};
  // 796 is two new records and no multiple of 388, while 390 fits neither size. The holder belongs
  // to the loop body, so it is gone before the next pass writes the file again.
  for (const auto& c : cases) {
    WriteFile(dir.file("nodefile.vdr"), std::string(c.length, '\1'));
    platform::File holder;
    ASSERT_EQ(holder.Open(dir.file("nodefile.vdr"), platform::OpenMode{platform::Access::Read, platform::Share::DenyAll},
                          true),
              0);
    EXPECT_EQ(ConvertDataFile(ConversionKind::Node, ui), c.outcome) << c.length;
  }
}

// A check that follows links would find nothing behind hatch.bak and call the name free, and
// writing through the link would create the file nowhere. The link itself has to count, which
// sends the backup to hatch.ba1.
TEST_F(Conversions, ALinkToNothingTakesABackupName) {
  std::string content(214, '\0');
  WriteFile(dir.file("hatch.vdr"), content);
  ASSERT_EQ(::symlink("nowhere", dir.file("hatch.bak").c_str()), 0);
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::Converted);
  EXPECT_EQ(ReadFile(dir.file("hatch.ba1")), content);
  EXPECT_FALSE(Exists(dir.file("nowhere")));
}

TEST_F(Conversions, WriteFailureLeavesTheOldFileAndNoStrayFiles) {
  std::string content(2535 * 10, '\0');
  WriteFile(dir.file("fareas.vdr"), content);
  // The fault makes the write of the ten records fail, and the caller gets an exception instead of
  // an outcome. Neither a backup nor a work file may remain, so the data file has to be the only
  // name left.
  SetConversionWriteFaultForTests(6);
  EXPECT_THROW(ConvertDataFile(ConversionKind::FileEcho, ui), RunTimeError);
  EXPECT_EQ(ReadFile(dir.file("fareas.vdr")), content);
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(dir.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"fareas.vdr"}));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_EQ(platform::ListDirectory(dir, names), 0);
  return names;
}

std::string OldFileEchoes(int count) {
  std::string content;
  for (int i = 0; i < count; ++i) {
    OldFileEchoRec r;
    ZeroRecord(r);
    r.Tag.assign("AREA" + std::to_string(i));
    content.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return content;
}

TEST_F(Conversions, KilledAtPointsOfTheWriteLeavesOldOrNewWholeAndTheNextRunTidiesUp) {
  const std::string content = OldFileEchoes(4000);
  WriteFile(dir.file("fareas.vdr"), content);
  ASSERT_EQ(ConvertDataFile(ConversionKind::FileEcho, ui), ConversionOutcome::Converted);
  const std::string converted = ReadFile(dir.file("fareas.vdr"));
  const std::uint64_t full = converted.size();

  // Each point is chosen by what the killed run has written: its backup
  // name, then so many bytes of its work file (the last one: the whole new
  // file, not yet renamed over the data file).
  const std::int64_t kBackupOnly = -1;
  int killedMidway = 0;
  for (std::int64_t point : {kBackupOnly, std::int64_t{0}, std::int64_t{2539}, std::int64_t(full / 3),
                             std::int64_t(2 * full / 3), std::int64_t(full)}) {
    for (const auto& n : Names(dir.path())) std::remove(dir.file(n).c_str());
    WriteFile(dir.file("fareas.vdr"), content);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through _exit, so it runs neither the destructors of the fixture it
      // copied nor the remaining tests.
      RecordingUi childUi;
      ConvertDataFile(ConversionKind::FileEcho, childUi);
      ::_exit(0);
    }
    bool midway = false;
    for (;;) {
      // The child may finish before its point is seen. The loop then ends without a kill, and the
      // checks below accept the converted file.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        break;
      }
      bool workFile = false;
      for (const auto& n : Names(dir.path())) {
        struct stat st;
        // The work file is known by its hidden name, a dot before the data file's name. It can be
        // renamed between the listing and stat, so a failing stat just means it is not counted.
        if (n.rfind(".fareas.vdr.", 0) == 0 && ::stat(dir.file(n).c_str(), &st) == 0) {
          workFile = true;
          if (point >= 0 && st.st_size >= point) midway = true;
        }
      }
      if (point == kBackupOnly && Exists(dir.file("fareas.bak"))) midway = true;
      // Waiting after the kill makes sure the child is gone before the data file is read. Only
      // kills that saw a work file in the same listing are counted.
      if (midway) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        killedMidway += workFile ? 1 : 0;
        break;
      }
    }
    const std::string now = ReadFile(dir.file("fareas.vdr"));
    ASSERT_TRUE(now == content || now == converted) << "point " << point << ": " << now.size() << " bytes";

    // The next run converts what is left or finds it done, removes the work
    // file of the killed run and uses its backup name again.
    ui.events.clear();
    EXPECT_EQ(ConvertDataFile(ConversionKind::FileEcho, ui),
              now == content ? ConversionOutcome::Converted : ConversionOutcome::AlreadyUpdated)
        << "point " << point;
    EXPECT_EQ(ReadFile(dir.file("fareas.vdr")), converted) << "point " << point;
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"fareas.bak", "fareas.vdr"})) << "point " << point;
    // If the old file was left, this run provides the backup; if the file had already been
    // replaced, the killed run did. Either way it has to hold the old bytes.
    EXPECT_EQ(ReadFile(dir.file("fareas.bak")), content) << "point " << point;
  }
  EXPECT_GT(killedMidway, 0) << "no kill landed while the work file was being written";
}

TEST_F(Conversions, OnlyTheRunsOwnStaleWorkFilesAreRemovedAndOnlyUnderTheLock) {
  TempDir outside;
  WriteFile(outside.file("victim"), "outside");
  WriteFile(dir.file("hatch.vdr"), std::string(214, '\0'));
  WriteFile(dir.file(".hatch.vdr.123.new"), "stale");
  WriteFile(dir.file(".hatch.vdr.12x.new"), "not the pattern");
  WriteFile(dir.file(".nodefile.vdr.5.new"), "another file's");
  WriteFile(dir.file("hatch.vdr.5.new"), "not hidden");
  // The link and the directory have names that fit the pattern, so they are kept for not being
  // regular files. The link's target lies outside the directory and must survive too.
  ASSERT_EQ(::symlink(outside.file("victim").c_str(), dir.file(".hatch.vdr.9.new").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file(".hatch.vdr.7.new").c_str(), 0700), 0);
  const std::vector<std::string> kept{".hatch.vdr.12x.new", ".hatch.vdr.7.new", ".hatch.vdr.9.new",
                                      ".nodefile.vdr.5.new", "hatch.vdr", "hatch.vdr.5.new"};

  // While another program holds the file, nothing is touched.
  platform::File holder;
  ASSERT_EQ(holder.Open(dir.file("hatch.vdr"), platform::OpenMode{platform::Access::Read, platform::Share::DenyAll},
                        true),
            0);
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::ShareViolation);
  EXPECT_TRUE(Exists(dir.file(".hatch.vdr.123.new")));
  holder.Close();

  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::Converted);
  std::vector<std::string> expected = kept;
  expected.insert(expected.begin() + 4, "hatch.bak");
  EXPECT_EQ(Names(dir.path()), expected);
  EXPECT_EQ(ReadFile(outside.file("victim")), "outside");
}

TEST_F(Conversions, OnlyAHardLinkToTheDataFileServesAgainAsItsBackup) {
  const std::string content(214, '\0');
  // A name that is the very same file as hatch.vdr can be taken over, as it already holds the old
  // bytes. A symbolic link follows the name instead, so after the conversion it would lead to the
  // new bytes. A copy has equal bytes but is a file of its own and counts as an older backup.
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* backup;
  } cases[] = {
      {"hard link", [&] { ASSERT_EQ(::link(dir.file("hatch.vdr").c_str(), dir.file("hatch.bak").c_str()), 0); },
       "hatch.bak"},
      {"hard link under a digit name",
       [&] {
         WriteFile(dir.file("hatch.bak"), "older");
         ASSERT_EQ(::link(dir.file("hatch.vdr").c_str(), dir.file("hatch.ba1").c_str()), 0);
       },
       "hatch.ba1"},
      {"symbolic link", [&] { ASSERT_EQ(::symlink("hatch.vdr", dir.file("hatch.bak").c_str()), 0); }, "hatch.ba1"},
      {"copy", [&] { WriteFile(dir.file("hatch.bak"), content); }, "hatch.ba1"},
  };
  for (const auto& c : cases) {
    for (const auto& n : Names(dir.path())) std::remove(dir.file(n).c_str());
    WriteFile(dir.file("hatch.vdr"), content);
    c.plant();
    EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::Converted) << c.what;
    EXPECT_EQ(ReadFile(dir.file(c.backup)), content) << c.what;
    const std::vector<std::string> names = Names(dir.path());
    // Taking over hatch.bak leaves two names, the data file and the backup. Otherwise hatch.bak
    // stays beside hatch.ba1, which makes three; a fourth would mean that the digit link was not
    // used again.
    EXPECT_EQ(names.size(), std::string(c.backup) == "hatch.bak" ? 2u : 3u) << c.what;
    EXPECT_EQ(ReadFile(dir.file("hatch.vdr")).size(), 242u) << c.what;
  }
}

}  // namespace
}  // namespace veldra
