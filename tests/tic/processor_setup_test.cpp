/*
 * Runs the loading, defaulting, checking and saving of the processor's setup record against a real
 * setup.vdr in a temporary directory. The fixture prepares a usable record in rec; a test changes
 * it, and Load() writes it out and reads it back into the global veldra::Setup. Assertions then
 * look at that global, at the console and log text, or at the bytes SaveProcessorSetup leaves on
 * disk. Setup, SetupDir, the environment overrides and the console sink are shared by the whole
 * process, so the fixture resets them before and after each test. Fatal endings arrive as
 * FatalExit exceptions, which ExitCodeOf turns into numbers.
 */
#include "tic/processor_setup.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/netmail_options.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::Bytes;
using veldra::testing::LogCapture;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

// The path fields whose "\" become "/" at load, by offset.
constexpr std::uint16_t kPathOffsets[] = {
    1,     62,    123,   184,   245,   306,   367,   428,   489,   550,   611,   672,   733,
    794,   855,   916,   977,   1038,  1155,  7857,  7918,  7979,  9234,  9339,  9538,  15236,
    15358, 15460, 15524, 15728, 15958, 16096, 16157, 16710, 16772, 16837, 16898,
};
// The offsets are typed by hand, so the count stops the build when an entry is lost or added by
// accident.
static_assert(sizeof kPathOffsets / sizeof kPathOffsets[0] == 37);

// Views the bytes at offset as a 60-character path field and returns a reference into rec, so
// assigning to the result changes the record itself. The offset must be the start of such a field.
// Entries in kPathOffsets lie at least 61 bytes apart (1, 62, 123), so filling one does not run
// into the next.
PStr<60>& PathAt(VELDRAcfg& rec, std::uint16_t offset) {
  return *reinterpret_cast<PStr<60>*>(reinterpret_cast<unsigned char*>(&rec) + offset);
}

// Gives each test its own directory and a record with main address 2:280/1 and five existing
// directories. rec is a draft: a change to it has no effect on the loaded setup until Load() is
// called.
class ProcessorSetup : public ::testing::Test {
 protected:
  // The resets come first, since the lines after them set up some of the same globals for this
  // test.
  void SetUp() override {
    ResetSetupForTests();
    ResetProcessorSetupForTests();
    ResetNetmailOptionsForTests();
    ResetMgrRecLensForTests();
    ResetPathRulesForTests();
    ResetLoggingForTests();
    platform::ResetEnvForTests();
    // Both variables are made absent whatever the host has set; otherwise the machine's own time
    // zone could replace the record's TimeZoneOffset during a load.
    platform::SetEnvForTests("TZUTC", std::nullopt);
    platform::SetEnvForTests("TZ", std::nullopt);
    SetupDir = dir.dir();
    SetConsoleSinkForTests(&console);
    // The defaults give a record that the loader accepts, so a test has to spoil just the field it
    // is about.
    TSetupFile f;
    f.SetDefaults();
    rec = f.Record();
    rec.Akas[0] = MakeNetAddress(2, 280, 1);
    // CheckDirectories ends the run when a required directory is missing, so the ones named in the
    // record below have to exist on disk.
    for (const char* sub : {"netmail", "inbound", "outbound", "tic", "queue"})
      ASSERT_EQ(platform::MakeDirPath(dir.file(sub)), 0);
    rec.NetmailPath = dir.file("netmail/");
    rec.InboundPath = dir.file("inbound/");
    rec.OutboundPath = dir.file("outbound/");
    rec.TicOutPath = dir.file("tic/");
    rec.QueuePath = dir.file("queue/");
  }
  // The sink is detached first because it points at the member console, which dies with the
  // fixture. SetupDir is reset for the same reason: its directory goes away with dir.
  void TearDown() override {
    SetConsoleSinkForTests(nullptr);
    ResetSetupForTests();
    ResetProcessorSetupForTests();
    ResetNetmailOptionsForTests();
    ResetMgrRecLensForTests();
    ResetPathRulesForTests();
    ResetLoggingForTests();
    ResetSetupDirForTests();
    platform::ResetEnvForTests();
  }
  void Write() { WriteFile(dir.file("setup.vdr"), Bytes(rec)); }
  // Writes rec before loading, so whatever a test has put into setup.vdr by hand is overwritten. A
  // FatalExit from the load passes through to the caller.
  void Load() {
    Write();
    LoadProcessorSetup();
  }
  // The FatalExit code of f, -1 when it returned.
  template <class F>
  int ExitCodeOf(F f) {
    // Other exception types are let through and fail the test. The -1 for a normal return keeps it
    // apart from a FatalExit that carries code 0.
    try {
      f();
    } catch (const FatalExit& e) {
      return e.code;
    }
    return -1;
  }
  TempDir dir;
  VELDRAcfg rec;
  std::string console;
};

// Covers a missing file, one too short to be a record, and a record with a version on either side
// of the accepted one. Each must end with 254, print its text on the console and leave the log
// empty.
TEST_F(ProcessorSetup, AFileThatCannotBeUsedEndsTheRunWithItsLinesOnStandardOutput) {
  struct Case {
    std::string bytes;  // the file's content; empty: no file
    std::string lines;
  };
  // One version too old and one too new. Both expect the same message, so a newer record is
  // refused just like an older one.
  VELDRAcfg older = rec, newer = rec;
  older.Version = 17;
  newer.Version = 19;
  const std::string wrongVersion =
      "setup.vdr contains incorrect version identifier.\nPlease run VSETUP to correct the problem.\n";
  const Case cases[] = {
      {"", "File not found : '" + dir.file("setup.vdr") + "'\n"},
      {std::string(100, 'x'), "SETUP file is corrupt, or incorrect version\n"},
      {Bytes(older), wrongVersion},
      {Bytes(newer), wrongVersion},
  };
  for (const Case& c : cases) {
    // Removes what the previous case left behind. The first row depends on there being no file,
    // and a failed removal does no harm.
    std::remove(dir.file("setup.vdr").c_str());
    if (!c.bytes.empty()) WriteFile(dir.file("setup.vdr"), c.bytes);
    console.clear();
    LogCapture log;
    // Calls the loader directly, since Load() would first replace the case's bytes with the good
    // record.
    EXPECT_EQ(ExitCodeOf(LoadProcessorSetup), 254);
    EXPECT_EQ(console, c.lines);
    EXPECT_TRUE(log.lines.empty());
    // The processor never upgrades or rewrites the file.
    if (!c.bytes.empty()) {
      EXPECT_EQ(ReadFile(dir.file("setup.vdr")), c.bytes);
    }
  }
}

TEST_F(ProcessorSetup, BackslashPathsReadAndSaveWithSlashes) {
  for (std::uint16_t off : kPathOffsets) PathAt(rec, off) = "C:\\FD\\P" + std::to_string(off) + "\\";
  // This is the field at offset 62, so it replaces the text the loop stored there; the check below
  // makes an exception for that offset.
  rec.NetmailPath = "C:\\FD\\NETMAIL\\";
  Load();
  for (std::uint16_t off : kPathOffsets) {
    const std::string want = off == 62 ? "C:/FD/NETMAIL/" : "C:/FD/P" + std::to_string(off) + "/";
    EXPECT_EQ(PathAt(veldra::Setup, off).str(), want) << off;
  }
  SaveProcessorSetup();
  const std::string saved = ReadFile(dir.file("setup.vdr"));
  // Has to hold before the copy below, which would read past the end of a shorter string.
  ASSERT_EQ(saved.size(), kSetupRecordSize);
  // The saved bytes are copied straight into a record rather than loaded, because a load converts
  // backslashes itself and would hide any that the save had written.
  VELDRAcfg back;
  std::memcpy(&back, saved.data(), sizeof back);
  for (std::uint16_t off : kPathOffsets) EXPECT_EQ(PathAt(back, off).view().find('\\'), std::string::npos) << off;
  EXPECT_EQ(back.NetmailPath.str(), "C:/FD/NETMAIL/");
}

// Each row a field (or the fields that go together) as stored empty and as
// set, and what the loaded setup holds: an empty field takes its default, a
// set one keeps its value. One file holds every row's field, as a sysop's
// does; the parameter tells which of the two ways they are stored.
class ProcessorSetupFields : public ProcessorSetup, public ::testing::WithParamInterface<bool> {};

TEST_P(ProcessorSetupFields, EmptyFieldsTakeTheirDefaultsAndSetOnesKeepTheirValues) {
  // The store lambdas capture this by reference, so one table serves both runs.
  const bool set = GetParam();
  const VELDRAcfg& s = veldra::Setup;
  // store writes one row's value into the draft record. loaded is a function and not a value
  // because the table is built before Load(), and the result exists only afterwards. empty and
  // kept are the expected texts of the two runs.
  struct Row {
    const char* field;
    std::function<void(VELDRAcfg&)> store;
    std::function<std::string()> loaded;
    std::string empty, kept;
  };
  auto text = [](auto n) { return std::to_string(n); };
  // The record lengths are a fixed part plus 9 bytes per link: 255 links give 244 + 2295 = 2539
  // and 472 + 2295 = 2767, while 20 links give 424 and 652. "Empty" does not mean zero in every
  // row: a SpoolKeepDays of 4 is replaced by 14, while 5 is kept. In the archiver row the alias is
  // the other spelling of the stored one, LZH for LHA and LHA for LZH.
  const Row rows[] = {
      {"NetmailOutPath", [&](VELDRAcfg& r) { r.NetmailOutPath = set ? dir.file("outbound/") : ""; },
       [&] { return s.NetmailOutPath.str(); }, dir.file("netmail/"), dir.file("outbound/")},
      {"DescLineWidth", [&](VELDRAcfg& r) { r.DescLineWidth = set ? 60 : 0; }, [&] { return text(DescLineWidth); },
       "45", "60"},
      {"MaxLinksPerArea and the record lengths", [&](VELDRAcfg& r) { r.MaxLinksPerArea = set ? 20 : 0; },
       [&] { return text(s.MaxLinksPerArea) + " " + text(FileMgrRecLen) + " " + text(EchoMgrRecLen); },
       "255 2539 2767", "20 " + text(244 + 9 * 20) + " " + text(472 + 9 * 20)},
      {"KeepSentNetmail", [&](VELDRAcfg& r) { r.KeepSentNetmail = set; },
       [] { return NetmailFlavours.Has(FlavourType::KillSent) ? "kill sent" : "keep sent"; }, "kill sent",
       "keep sent"},
      {"Mail.SpoolKeepDays", [&](VELDRAcfg& r) { r.Mail.SpoolKeepDays = set ? 5 : 4; },
       [&] { return text(s.Mail.SpoolKeepDays); }, "14", "5"},
      {"Mail.OutboxPath",
       [&](VELDRAcfg& r) {
         // Both runs store an outbox path; the style decides whether it counts. With 2 the inbox
         // path takes its place, with 3 the stored one stays.
         r.Mail.ClientStyle = set ? 3 : 2;
         r.Mail.InboxPath = "/var/mail/in/";
         r.Mail.OutboxPath = "/var/mail/out/";
       },
       [&] { return s.Mail.OutboxPath.str(); }, "/var/mail/in/", "/var/mail/out/"},
      {"Mail.OutExtension",
       [&](VELDRAcfg& r) {
         // The default for an empty OutExtension is copied from InExtension, so that field needs a
         // recognisable value in the empty run.
         if (!set) r.Mail.InExtension = "MSG";
         r.Mail.OutExtension = set ? "OUT" : "";
       },
       [&] { return s.Mail.OutExtension.str(); }, "MSG", "OUT"},
      {"Mail.ResendDays", [&](VELDRAcfg& r) { r.Mail.ResendDays = set ? 9 : 0; },
       [&] { return text(s.Mail.ResendDays); }, "2", "9"},
      {"Mail.MaxResends", [&](VELDRAcfg& r) { r.Mail.MaxResends = set ? 8 : 0; },
       [&] { return text(s.Mail.MaxResends); }, "3", "8"},
      {"FileRequests.VirfReportTemplate",
       [&](VELDRAcfg& r) {
         // Same pattern: the empty VirfReportTemplate is expected to take over this name.
         if (!set) r.FileRequests.ReportTemplate = "FREQREP";
         r.FileRequests.VirfReportTemplate = set ? "VIRF" : "";
       },
       [&] { return s.FileRequests.VirfReportTemplate.str(); }, "FREQREP", "VIRF"},
      {"UplinkListPath", [&](VELDRAcfg& r) { r.UplinkListPath = set ? "/lists/" : ""; },
       [&] { return s.UplinkListPath.str(); }, dir.dir(), "/lists/"},
      {"the alias of the third archiver's extension",
       [&](VELDRAcfg& r) { r.Programs.Archivers[2].Extension = set ? "LZH" : "LHA"; }, [] { return LzhAlias; }, "LZH",
       "LHA"},
  };
  // All rows go into one record before the single load, so a new row must not touch a field that
  // another row uses.
  for (const Row& r : rows) r.store(rec);
  if (!set) rec.PointNet = 7;
  Load();
  for (const Row& r : rows) EXPECT_EQ(r.loaded(), set ? r.kept : r.empty) << r.field;
  // The checks below rest on values stored in the empty run alone, namely PointNet 7 and the LHA
  // extension of the third archiver.
  if (set) return;
  EXPECT_TRUE(CompareNetAddress(s.PointNetAddress, MakeNetAddress(2, 280, 1, 7)));
  // Compares addresses: the table has to point into the loaded setup itself, not at a copy of it.
  EXPECT_EQ(ArchiverTable, &veldra::Setup.Programs);
  EXPECT_EQ(ArchiverExtensions[0], s.Programs.Archivers[0].Extension.str());
  EXPECT_EQ(ArchiverExtensions[2], "LHA");
  EXPECT_EQ(ArchiverExtensions[10], "EXE");
}

// Runs the test once for each flag value, each with a fresh fixture, and names the runs Set and
// Empty in place of an index.
INSTANTIATE_TEST_SUITE_P(StoredEmptyOrSet, ProcessorSetupFields, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Set" : "Empty"; });

// An unused slot reads as the main address in memory but goes to disk with zone 0. Slot 4, which
// repeats the main address, cannot be told from a filled-in slot and is stored empty as well. Slot
// 0 is the main address itself and must be written in full.
TEST_F(ProcessorSetup, EmptyAkasReadAsTheMainAddressAndAreStoredEmpty) {
  rec.Akas[1] = MakeNetAddress(2, 281, 1);
  rec.Akas[4] = MakeNetAddress(2, 280, 1);  // the sysop repeated the main address
  // Differs from the main address in the zone alone, so a comparison that left out the zone would
  // blank this slot on save.
  rec.Akas[5] = MakeNetAddress(1, 280, 1);
  Load();
  EXPECT_TRUE(CompareNetAddress(veldra::Setup.Akas[3], MakeNetAddress(2, 280, 1)));
  EXPECT_TRUE(CompareNetAddress(veldra::Setup.Akas[40], MakeNetAddress(2, 280, 1)));
  SaveProcessorSetup();
  EXPECT_TRUE(CompareNetAddress(veldra::Setup.Akas[3], MakeNetAddress(2, 280, 1)));  // memory keeps them
  VELDRAcfg back;
  const std::string saved = ReadFile(dir.file("setup.vdr"));
  ASSERT_EQ(saved.size(), sizeof back);
  std::memcpy(&back, saved.data(), sizeof back);
  EXPECT_TRUE(CompareNetAddress(back.Akas[0], MakeNetAddress(2, 280, 1)));
  EXPECT_TRUE(CompareNetAddress(back.Akas[1], MakeNetAddress(2, 281, 1)));
  EXPECT_EQ(back.Akas[3].zone, 0);
  EXPECT_EQ(back.Akas[4].zone, 0);
  EXPECT_TRUE(CompareNetAddress(back.Akas[5], MakeNetAddress(1, 280, 1)));
  EXPECT_EQ(back.Akas[40].zone, 0);
}

// A non-empty TZUTC wins over TZ, and an empty one counts as absent. TZ has the POSIX sign,
// positive west of Greenwich, so EST5EDT gives -5 and CET-1 gives 1. The field holds whole hours
// and the minutes are dropped toward zero: -0530 becomes -5, not -6.
TEST_F(ProcessorSetup, TimeZoneComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> tzutc, tz;
    std::int16_t hours;
  } cases[] = {
      {"+0200", std::nullopt, 2}, {"", "EST5EDT", -5}, {std::nullopt, "CET-1", 1},
      {"-0530", "CET-1", -5},     {std::nullopt, std::nullopt, 3},  // neither: the setup's own value
  };
  // No environment case yields 3, so seeing it proves that the record's own value was used.
  rec.TimeZoneOffset = 3;
  for (const Case& c : cases) {
    platform::SetEnvForTests("TZUTC", c.tzutc);
    platform::SetEnvForTests("TZ", c.tz);
    Load();
    EXPECT_EQ(veldra::Setup.TimeZoneOffset.get(), c.hours) << c.tzutc.value_or("-") << " " << c.tz.value_or("-");
  }
}

// A required path that is empty is reported as not defined, and a path that is set but missing as
// not found; an optional path left empty is passed over. The problems of one check are gathered
// before the run ends, so two bad paths give two lines and a single 254.
TEST_F(ProcessorSetup, DirectoryProblemsAreAllLoggedAndEndTheRunOnce) {
  struct Case {
    std::string name;
    // A plain function pointer takes no capturing lambda, which is why the base directory is
    // handed in as an argument.
    void (*change)(VELDRAcfg&, const std::string& dir);
    std::vector<std::string> lines;
  };
  const std::string d = dir.dir();
  const Case cases[] = {
      {"all there", [](VELDRAcfg&, const std::string&) {}, {}},
      {"inbound and rcvd empty",
       [](VELDRAcfg& s, const std::string&) {
         s.InboundPath = "";
         s.RcvdPath = "";
       },
       {"'Inbound' directory not defined: ''"}},
      {"two required missing",
       [](VELDRAcfg& s, const std::string& base) {
         s.OutboundPath = base + "nowhere/";
         s.QueuePath = "";
       },
       {"'Outbound mail' directory not found: '" + d + "nowhere/'", "'Queue path' directory not defined: ''"}},
      {"optional ones set but missing",
       [](VELDRAcfg& s, const std::string& base) {
         s.MsgBasePath = base + "msgs/";
         s.RcvdPath = base + "rcvd/";
         s.BadTicPath = base + "bad/";
       },
       {"'MSG path' directory not found: '" + d + "msgs/'", "'Rcvd path' directory not found: '" + d + "rcvd/'",
        "'Bad tics' directory not found: '" + d + "bad/'"}},
      {"netmail missing, netmail out taken from it",
       [](VELDRAcfg& s, const std::string& base) {
         // One missing directory yields two lines, because the load copies NetmailPath into the
         // empty NetmailOutPath before the check sees either.
         s.NetmailPath = base + "mail/";
         s.NetmailOutPath = "";
       },
       {"'Netmail' directory not found: '" + d + "mail/'", "'Netmail out' directory not found: '" + d + "mail/'"}},
  };
  const VELDRAcfg good = rec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from the untouched record, so the changes of one case do not leak into the
    // next.
    rec = good;
    c.change(rec, d);
    Load();
    // Noted so that the end of the loop can prove the check leaves the current directory as it
    // was, whether it passed or failed.
    const std::string cwd = platform::CurrentDir();
    LogCapture log;
    const int code = ExitCodeOf(CheckDirectories);
    EXPECT_EQ(code, c.lines.empty() ? -1 : 254);
    std::vector<std::string> texts;
    for (const auto& l : log.lines) {
      EXPECT_EQ(l.mark, '!');
      EXPECT_EQ(l.which, LogSet::Main);
      texts.push_back(l.text);
    }
    EXPECT_EQ(texts, c.lines);
    EXPECT_EQ(platform::CurrentDir(), cwd);
  }
  // After checks that passed, the bill and template directories default to
  // the setup directory.
  rec = good;
  // Shows that a set path is left alone. The test does not create this directory, so the check
  // must not insist on it.
  rec.TemplatePath = "/templates/";
  Load();
  CheckDirectories();
  EXPECT_EQ(veldra::Setup.BillPath.str(), d);
  EXPECT_EQ(veldra::Setup.TemplatePath.str(), "/templates/");
}

TEST_F(ProcessorSetup, AFailedSaveIsLoggedAndTheRunGoesOn) {
  Load();
  TempDir other;
  // Taking the name with a directory makes the save fail even for root, whom file permissions
  // would not stop.
  ASSERT_EQ(platform::MakeDir(other.file("setup.vdr")), 0);  // a directory where the file should be
  // Switched after Load(), so the load still finds the good file and the save alone meets the
  // blocked name. A FatalExit from the save would escape and fail the test.
  SetupDir = other.dir();
  LogCapture log;
  SaveProcessorSetup();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');
  EXPECT_EQ(log.lines[0].text, "Unable to save " + other.file("setup.vdr"));
}

TEST_F(ProcessorSetup, KilledWhileSavingLeavesTheOldOrTheNewRecordWhole) {
  // Two records that differ in every path field; the child saves them in
  // turn and reports each save, and is killed right after some of them, so
  // the kill lands inside the save that follows.
  VELDRAcfg a = rec, b = rec;
  for (std::uint16_t off : kPathOffsets) {
    // Sixty characters fill the field, so a file with part of one record and part of the other
    // matches neither.
    PathAt(a, off) = std::string(60, 'a');
    PathAt(b, off) = std::string(60, 'b');
  }
  WriteFile(dir.file("setup.vdr"), Bytes(a));
  const std::string bytesA = Bytes(a), bytesB = Bytes(b);
  for (int round = 1; round <= 24; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    // The child loops until it is killed and leaves otherwise through _exit. It must not return
    // into the test, where its copy of the fixture would delete the directory the parent still
    // uses.
    if (pid == 0) {
      ::close(report[0]);
      for (int i = 0;; ++i) {
        // i starts at 0, so the first save is b while the file begins as a; after that each save
        // replaces the record with the other one.
        veldra::Setup = (i % 2) ? a : b;
        SaveProcessorSetup();
        if (::write(report[1], "s", 1) != 1) ::_exit(1);
      }
    }
    ::close(report[1]);
    char c;
    // Waits for as many finished saves as the round number, so the kill comes at a different point
    // each round. The parent has closed its own write end, so a child that dies early ends the
    // read instead of blocking it.
    for (int i = 0; i < round && ::read(report[0], &c, 1) == 1; ++i) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(report[0]);
    // Proves that the child was still saving when the signal came and had not left through its
    // _exit(1).
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    const std::string now = ReadFile(dir.file("setup.vdr"));
    ASSERT_TRUE(now == bytesA || now == bytesB) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST_F(ProcessorSetup, RunClockTakesTheLocalTime) {
  platform::SetClockForTests(1709474829);  // 2024-03-03 14:07:09 UTC
  StartRunClock();
  // The real clock is restored here because TearDown does not do it. RunStart has already taken
  // its value, so the checks below still hold.
  platform::SetClockForTests(std::nullopt);
  EXPECT_EQ(RunStart.hour, 14);
  EXPECT_EQ(RunStart.minute, 7);
  EXPECT_EQ(RunStart.second, 9);
  EXPECT_EQ(platform::DefaultOpenMode().access, platform::Access::ReadWrite);
  EXPECT_EQ(platform::DefaultOpenMode().share, platform::Share::DenyNone);
}

}  // namespace
}  // namespace veldra
