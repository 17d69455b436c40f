#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"
#include "update/conversions.h"
#include "update/old_records.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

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
  void SetUp() override {
    ResetConversionsForTests();
    DataDir = dir.dir();
  }
  void TearDown() override { ResetConversionsForTests(); }
  TempDir dir;
  RecordingUi ui;
};

TEST_F(Conversions, MissingAndUpperCaseNamesAreNotFound) {
  WriteFile(dir.file("HATCH.VDR"), std::string(214, 'x'));
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::NotFound);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"notfound HATCH.VDR"}));
  EXPECT_FALSE(ConversionDone);
}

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

TEST_F(Conversions, BackupNamesMoveOnOnlyWhenTaken) {
  std::string content(214, '\0');
  WriteFile(dir.file("hatch.vdr"), content);
  WriteFile(dir.file("hatch.bak"), "older backup");
  EXPECT_EQ(ConvertDataFile(ConversionKind::Hatch, ui), ConversionOutcome::Converted);
  EXPECT_EQ(ReadFile(dir.file("hatch.bak")), "older backup");
  EXPECT_EQ(ReadFile(dir.file("hatch.ba1")), content);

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
  ASSERT_EQ(::chmod(dir.file("hatch.vdr").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(77);
    RecordingUi childUi;
    std::string report;
    try {
      ConversionOutcome o = ConvertDataFile(ConversionKind::Hatch, childUi);
      report = std::to_string(static_cast<int>(o)) + (ConversionDone ? " done" : " not done");
    } catch (...) {
      report = "threw";
    }
    for (const auto& e : childUi.events) report += "\n" + e;
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(dir.path().c_str(), 0700);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot run as another user";
  const std::string head = std::to_string(static_cast<int>(ConversionOutcome::BackupFailed)) + " not done\n" +
                           "backup HATCH.VDR ";
  EXPECT_EQ(report.substr(0, head.size()), head) << report;
  EXPECT_GT(report.size(), head.size()) << "the system's error text is shown";
  EXPECT_EQ(report.find('\n', head.size()), std::string::npos) << "one box only: " << report;
  EXPECT_EQ(ReadFile(dir.file("hatch.vdr")), content);
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(dir.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"hatch.vdr"}));
}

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
  for (const auto& c : cases) {
    WriteFile(dir.file("nodefile.vdr"), std::string(c.length, '\1'));
    platform::File holder;
    ASSERT_EQ(holder.Open(dir.file("nodefile.vdr"), platform::OpenMode{platform::Access::Read, platform::Share::DenyAll},
                          true),
              0);
    EXPECT_EQ(ConvertDataFile(ConversionKind::Node, ui), c.outcome) << c.length;
  }
}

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
  SetConversionWriteFaultForTests(6);
  EXPECT_THROW(ConvertDataFile(ConversionKind::FileEcho, ui), RunTimeError);
  EXPECT_EQ(ReadFile(dir.file("fareas.vdr")), content);
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(dir.path(), names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"fareas.vdr"}));
}

TEST_F(Conversions, KilledAtAnyMomentLeavesOldOrNewWhole) {
  std::string content;
  for (int i = 0; i < 4000; ++i) {
    OldFileEchoRec r;
    ZeroRecord(r);
    r.Tag.assign("AREA" + std::to_string(i));
    content.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  for (int delayUs : {0, 200, 1000, 3000, 8000, 20000}) {
    WriteFile(dir.file("fareas.vdr"), content);
    for (const char* b : {"fareas.bak", "fareas.ba1", "fareas.ba2", "fareas.ba3", "fareas.ba4", "fareas.ba5"})
      std::remove(dir.file(b).c_str());
    pid_t pid = ::fork();
    if (pid == 0) {
      RecordingUi childUi;
      ConvertDataFile(ConversionKind::FileEcho, childUi);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delayUs));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string now = ReadFile(dir.file("fareas.vdr"));
    if (now != content) {
      ASSERT_EQ(now.size(), 4000u * 2539u) << "delay " << delayUs;
      ASSERT_EQ(now.substr(0, 6), std::string("\x05" "AREA0"));
      ASSERT_EQ(now.substr(3999u * 2539u, 9), std::string("\x08" "AREA3999"));
    }
  }
}

}  // namespace
}  // namespace veldra
