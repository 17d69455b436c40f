/*
 * Exercises the upkeep of a mailer's directories: erasing files already sent, moving unclaimed
 * inbound files to the received directory, and merging attach lists into flow files. Most purge
 * tests share one global candidate list: CollectPurgeCandidates fills it, references blank single
 * entries in it, and PurgeOldOutboundFiles works it off. Collection therefore comes first, and
 * marking or scanning flow files comes before the purge. The orphan sweep relies instead on a list
 * of remembered inbound names. The last two tests leave the process, one passing a merged flow
 * file to binkd, the other running the processor on a prepared system.
 */
#include "robots/outbound_maint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/command_line.h"
#include "tic/mailer_mode.h"
#include "tic/outbound_bso.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// 2027-01-02 is a Saturday.
constexpr std::int64_t kSaturday = 1798848000 + 12 * 3600;

// Gives each test its own directory tree, a fixed clock and cleared options, because the code
// under test reads its paths, switches and candidate list from globals that would otherwise carry
// over from one test to the next.
class OutboundMaintTest : public testing::FreshSetupTest {
 protected:
  void SetUp() override {
    // The base class prepares first, so the paths and switches set below are not overwritten by
    // it. TearDown mirrors this and calls the base last.
    FreshSetupTest::SetUp();
    ResetOutboundMaintForTests();
    // The value is noon UTC, so the date is still Saturday in a zone up to eleven hours to either
    // side.
    platform::SetClockForTests(kSaturday);
    for (const char* d : {"tic", "queue", "outbound", "in", "in2", "rcvd", "out"}) MakeDirPath(tmp.dir() + d);
    // The paths end in a slash because file names are appended to them directly, as in "in/" +
    // "FILE.ZIP".
    veldra::Setup.TicOutPath = tmp.dir() + "tic/";
    veldra::Setup.QueuePath = tmp.dir() + "queue/";
    veldra::Setup.OutboundPath = tmp.dir() + "outbound/";
    veldra::Setup.InboundPath = tmp.dir() + "in/";
    veldra::Setup.SecondInboundPath = tmp.dir() + "in2/";
    veldra::Setup.RcvdPath = tmp.dir() + "rcvd/";
    veldra::Setup.MailerOutboundPath = tmp.dir() + "out/";
    OptEcho = OptScan = OptNoKill = false;
    RunCounters = {};
  }
  void TearDown() override {
    // The step hook is a global too; one left installed would fire in the next test that merges an
    // attach list.
    SetAttachMergeStepForTests(nullptr);
    ResetOutboundMaintForTests();
    platform::SetClockForTests(std::nullopt);
    OptEcho = OptScan = OptNoKill = false;
    FreshSetupTest::TearDown();
  }
  // Renders each candidate as name and kind, for example "A3.TIC:T". A referenced entry stays in
  // the list with its name blanked and shows as "-", so a test can tell a protected file from one
  // that was never collected.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& c : PurgeCandidates()) out.push_back(c.Name.empty() ? "-" : c.Name + ":" + c.Kind);
    return out;
  }
  TempDir tmp;
};

TEST_F(OutboundMaintTest, WeekdayCodeComesFromTheClock) { EXPECT_EQ(TodayWeekdayCode(), "SA"); }

TEST_F(OutboundMaintTest, CandidatesByKindAndTodaysBundlesKept) {
  WriteFile(tmp.file("tic/AB000001.TIC"), "t");
  WriteFile(tmp.file("tic/AB000002.ZIC"), "z");
  WriteFile(tmp.file("tic/AB000003.C01"), "c");
  WriteFile(tmp.file("tic/AB000004.CAB"), "x");  // not two digits: no TIC archive
  WriteFile(tmp.file("queue/FILE.ZIP"), "q");
  WriteFile(tmp.file("outbound/00010002.SA0"), "today");
  // The weekday letters match in either case. FR is not the SA of the fixed clock, so this bundle
  // is old, while 00010002.SA0 above is from today and stays.
  WriteFile(tmp.file("outbound/00010002.fr1"), "friday, lower case");
  WriteFile(tmp.file("outbound/00010002.MO0"), "");  // empty: erased without a line
  OptScan = true;
  CollectPurgeCandidates();
  std::vector<std::string> got = Names();
  // Sorting makes the comparison independent of the order in which the directories are read;
  // digits sort before letters, so the bundle comes first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"00010002.fr1:A", "AB000001.TIC:T", "AB000002.ZIC:T", "AB000003.C01:T",
                                           "FILE.ZIP:Q"}));
  testing::LogCapture log;
  PurgeOldOutboundFiles();
  EXPECT_TRUE(Exists(tmp.file("outbound/00010002.SA0")));
  EXPECT_FALSE(Exists(tmp.file("outbound/00010002.fr1")));
  EXPECT_FALSE(Exists(tmp.file("outbound/00010002.MO0")));
  EXPECT_TRUE(Exists(tmp.file("tic/AB000004.CAB")));
  EXPECT_FALSE(Exists(tmp.file("tic/AB000003.C01")));
  // Mark and text are joined into one string, so a single search checks both: "#" followed by the
  // message.
  std::vector<std::string> lines;
  for (const auto& l : log.lines) lines.push_back(std::string(1, l.mark) + l.text);
  // The wording depends on more than the kind: both TIC files were collected as T, yet the .TIC
  // one is logged as a TIC file and the .ZIC one as a TIC archive.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "#Deleting sent TIC file '" + tmp.file("tic/AB000001.TIC") + "'"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "#Deleting sent TIC archive file '" + tmp.file("tic/AB000002.ZIC") + "'"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "#Deleting sent pass through file '" + tmp.file("queue/FILE.ZIP") + "'"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "#Deleting orphan ArcMail file '" + tmp.file("outbound/00010002.fr1") + "'"),
            lines.end());
  // The purge uses up the list, so a second call would have nothing left to delete.
  EXPECT_TRUE(PurgeCandidates().empty());
}

TEST_F(OutboundMaintTest, NoKillDeletesNothingAndDroppedCandidatesNeither) {
  WriteFile(tmp.file("tic/AB000001.TIC"), "t");
  WriteFile(tmp.file("outbound/00010002.MO0"), "");
  OptScan = OptNoKill = true;
  CollectPurgeCandidates();
  // Only the TIC is listed. The empty bundle never becomes a candidate, so its survival below
  // shows that the no-kill switch covers the erasing of empty bundles as well.
  EXPECT_EQ(PurgeCandidates().size(), 1u);
  PurgeOldOutboundFiles();
  EXPECT_TRUE(Exists(tmp.file("tic/AB000001.TIC")));
  EXPECT_TRUE(Exists(tmp.file("outbound/00010002.MO0")));
  OptNoKill = false;
  CollectPurgeCandidates();
  // With no-kill off again the TIC would now be erased; dropping the list between collection and
  // purge is the only thing that keeps it.
  DropPurgeCandidates();
  PurgeOldOutboundFiles();
  EXPECT_TRUE(Exists(tmp.file("tic/AB000001.TIC")));
}

TEST_F(OutboundMaintTest, ReferencesProtectFiles) {
  // Each of A1 to A4 is protected by a different kind of reference. A5 has none, so its deletion
  // at the end shows that the purge did run.
  for (const char* n : {"A1.TIC", "A2.TIC", "A3.TIC", "A4.TIC", "A5.ZIC"}) WriteFile(tmp.file(std::string("tic/") + n), "x");
  // A "????????._??" list naming A1 by its full path.
  WriteFile(tmp.file("tic/LIST0001._01"), tmp.file("tic/A1.TIC") + "\r\n");
  // This hook supplies bare file names without a directory, and that is enough to protect A2.
  OutboundHooks.PreReleaseEntries = [] {
    return std::vector<std::pair<std::string, std::string>>{{"A2.TIC", "NONE"}};
  };
  CollectPurgeCandidates();
  // The DOS path does not exist here, so the match has to come from the last path component alone.
  // The next call shows that letter case is ignored as well.
  EXPECT_TRUE(MarkReferenced("C:\\TIC\\A3.TIC"));
  EXPECT_TRUE(MarkReferenced(tmp.file("tic/a4.tic")));
  EXPECT_FALSE(MarkReferenced(tmp.file("tic/A4.TIC")));  // already blanked
  testing::LogCapture log;
  PurgeOldOutboundFiles();
  for (const char* n : {"A1.TIC", "A2.TIC", "A3.TIC", "A4.TIC"}) EXPECT_TRUE(Exists(tmp.file(std::string("tic/") + n))) << n;
  EXPECT_FALSE(Exists(tmp.file("tic/A5.ZIC")));
}

TEST_F(OutboundMaintTest, FailedEraseIsReported) {
  WriteFile(tmp.file("tic/A1.TIC"), "x");
  CollectPurgeCandidates();
  // Removing the file after it was collected makes the later erase fail, which must give one "!"
  // line and no "Deleting" line.
  platform::RemoveFile(tmp.file("tic/A1.TIC"));
  testing::LogCapture log;
  PurgeOldOutboundFiles();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '!');
  EXPECT_EQ(log.lines[0].text, "Unable to delete sent TIC file '" + tmp.file("tic/A1.TIC") + "'");
}

TEST_F(OutboundMaintTest, OrphansMovedToRcvd) {
  struct Case {
    const char* name;
    bool moved;
  } cases[] = {
      {"NOEXT", true},         {"FILE.ZIP", true},       {"00010002.SU0", false}, {"00010002.su0", false},
      {")(.ID", false},        {"X.PKT", false},         {"X.tic", false},        {"X.REQ", false},
      {"X.C01", false},        {"X.CAB", true},          {"CLAIMED.ZIP", false},  {"a-very-long-name.tar.gz", false},
      {"kernel.zip", false},
  };
  for (const Case& c : cases) WriteFile(tmp.file(std::string("in/") + c.name), "x");
  // Claims have to be registered before the sweep. The third one differs from the stored
  // kernel.zip only in case and must still hold it back.
  RememberInboundFile("CLAIMED.ZIP");
  RememberInboundFile("a-very-long-name.tar.gz");
  RememberInboundFile("KERNEL.ZIP");  // as a TIC names it
  WriteFile(tmp.file("in2/TWO.ZIP"), "2");
  WriteFile(tmp.file("in2/TAKEN.ZIP"), "new");
  // A file of the same name already in the received directory must not be overwritten; the
  // newcomer stays in the second inbound directory and the failure is logged.
  WriteFile(tmp.file("rcvd/TAKEN.ZIP"), "old");
  testing::LogCapture log;
  MoveOrphansToRcvd();
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(tmp.file(std::string("rcvd/") + c.name)), c.moved) << c.name;
    EXPECT_EQ(Exists(tmp.file(std::string("in/") + c.name)), !c.moved) << c.name;
  }
  EXPECT_TRUE(Exists(tmp.file("rcvd/TWO.ZIP")));
  EXPECT_EQ(ReadFile(tmp.file("rcvd/TAKEN.ZIP")), "old");
  EXPECT_TRUE(Exists(tmp.file("in2/TAKEN.ZIP")));
  EXPECT_EQ(RunCounters.OrphansMoved, 5u);
  bool movedLine = false, errorLine = false;
  for (const auto& l : log.lines) {
    if (l.text == "Moved Orphan '" + tmp.file("in/FILE.ZIP") + "' to Rcvd 'FILE.ZIP'" && l.mark == '#') movedLine = true;
    // Only the start of the line is compared, since the reason after the colon is not fixed by
    // this test.
    if (l.text.rfind("Error moving '" + tmp.file("in2/TAKEN.ZIP") + "' to Rcvd: ", 0) == 0 && l.mark == '!')
      errorLine = true;
  }
  EXPECT_TRUE(movedLine);
  EXPECT_TRUE(errorLine);
  // The list is released: nothing is claimed any more.
  EXPECT_TRUE(IsUnknownInboundFile("CLAIMED.ZIP"));
}

TEST_F(OutboundMaintTest, AttachListMergedIntoFlowFileAndReferencesKept) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  WriteFile(tmp.file("tic/A1.TIC"), "x");
  WriteFile(tmp.file("tic/A2.TIC"), "x");
  WriteFile(tmp.file("tic/A3.TIC"), "x");
  const std::string flo = tmp.file("out/00010002.flo");
  WriteFile(flo, "^" + tmp.file("tic/A1.TIC") + "\r\n");
  WriteFile(tmp.file("out/00010002.fvd"), "#" + tmp.file("tic/A2.TIC") + "\r\n");
  // The candidates must exist before the scan, because the scan blanks entries of this list and
  // does not add protection for later collections.
  CollectPurgeCandidates();
  ScanFlowFilesForRouting();
  // The attach list's lines go after the existing ones with their marks unchanged. The list and
  // the busy flag are both gone once the merge is done.
  EXPECT_EQ(ReadFile(flo), "^" + tmp.file("tic/A1.TIC") + "\r\n#" + tmp.file("tic/A2.TIC") + "\r\n");
  EXPECT_FALSE(Exists(tmp.file("out/00010002.fvd")));
  EXPECT_FALSE(Exists(tmp.file("out/00010002.bsy")));
  std::vector<std::string> got = Names();
  std::sort(got.begin(), got.end());
  // A1 was named in the flow file and A2 only in the attach list, and both are blanked; the
  // leading "^" or "#" does not get in the way of the match. A3 is named nowhere and remains a
  // candidate.
  EXPECT_EQ(got, (std::vector<std::string>{"-", "-", "A3.TIC:T"}));
}

// A run killed at any step of a merge leaves the flow file with every line
// it had (the list is erased only after the flow file is synced); the next
// run finishes the merge with each line once, and the busy flag the killed
// run left does not block it. The flow file's last line lacks its line end.
TEST_F(OutboundMaintTest, AKillDuringAMergeLosesNoLine) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  const std::string flo = tmp.file("out/00010002.flo"), list = tmp.file("out/00010002.fvd");
  const std::string bsy = tmp.file("out/00010002.bsy");
  // Without the missing line end being added first, the first listed line would be glued to the
  // A2.TIC path and both entries would be lost.
  const std::string had = "^" + tmp.file("tic/A1.TIC") + "\r\n" + tmp.file("tic/A2.TIC");
  const std::string listed = "#" + tmp.file("tic/A3.TIC") + "\r\n" + tmp.file("tic/A4.TIC") + "\r\n";
  // Static storage lets the lambdas below read the counter without capturing it.
  static int killAt;
  for (killAt = 1; killAt <= 4; ++killAt) {
    WriteFile(flo, had);
    WriteFile(list, listed);
    // The hook is installed inside the child that gets killed, so this process can run the same
    // merge to its end afterwards.
    ASSERT_TRUE(testing::KilledIn([] {
      SetAttachMergeStepForTests([](int step) {
        if (step == killAt) std::raise(SIGKILL);
      });
      ScanFlowFilesForRouting();
    })) << killAt;
    const std::string left = ReadFile(flo);
    // Whatever the step, the old content must still be the unbroken start of the flow file. A kill
    // at step 1 leaves it unchanged, from step 2 on it has grown, and at step 4 the list is
    // already erased.
    EXPECT_EQ(left.rfind(had, 0), 0u) << killAt;
    EXPECT_EQ(left.size() > had.size(), killAt >= 2) << killAt;
    EXPECT_EQ(Exists(list), killAt < 4) << killAt;
    if (Exists(list)) {
      EXPECT_EQ(ReadFile(list), listed) << killAt;
    }
    // SIGKILL cannot be caught, so the child had no chance to remove its busy flag.
    EXPECT_TRUE(Exists(bsy)) << killAt;

    // After a kill at step 2 or 3 the flow file has already grown while the list still exists, so
    // this run must not append the same lines twice. After step 4 only the stale flag is left to
    // clear.
    ScanFlowFilesForRouting();
    EXPECT_EQ(ReadFile(flo), had + "\r\n" + listed) << killAt;
    EXPECT_FALSE(Exists(list)) << killAt;
    EXPECT_FALSE(Exists(bsy)) << killAt;
  }
}

TEST_F(OutboundMaintTest, BusyDirectoryBlocksThePurge) {
  WriteFile(tmp.file("tic/A1.TIC"), "x");
  // In contrast to the flag left by a killed merge, this one counts as a mailer at work and stops
  // the scan.
  WriteFile(tmp.file("out/00010002.bsy"), "123 binkd\n");
  CollectPurgeCandidates();
  testing::LogCapture log;
  ScanFlowFilesForRouting();
  // Unread flow files may still name files waiting to be sent, so the whole list is emptied and
  // the purge that follows deletes nothing.
  EXPECT_TRUE(PurgeCandidates().empty());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().text, "System is busy, .?LO files will not be scanned");
  PurgeOldOutboundFiles();
  EXPECT_TRUE(Exists(tmp.file("tic/A1.TIC")));
}

// binkd sends what the merge left in the flow file: the "#" line's file is
// emptied, the "^" line's erased, and no flow file stays.
TEST_F(OutboundMaintTest, BinkdSendsTheMergedFlowFile) {
  // Our side is node 2 and the flow file is for node 1 of the same net. Its name is net and node
  // in hexadecimal: 280 is 0118 and 1 is 0001, giving 01180001.
  veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 2, 0);
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  MakeDirPath(tmp.dir() + "files");
  const std::string plain = tmp.file("files/plain.txt"), trunc = tmp.file("files/trunc.txt");
  const std::string zapp = tmp.file("files/zapp.tic");
  // Each file gets 2000 bytes so that an emptied file can be told from an untouched one by its
  // size.
  for (const std::string& f : {plain, trunc, zapp}) WriteFile(f, std::string(2000, 'x'));
  WriteFile(tmp.file("out/01180001.flo"), plain + "\r\n");
  WriteFile(tmp.file("out/01180001.fvd"), "#" + trunc + "\r\n^" + zapp + "\r\n");
  ScanFlowFilesForRouting();
  EXPECT_FALSE(Exists(tmp.file("out/01180001.fvd")));
  // Setting TMPDIR keeps temporary files that honour it inside the test's own directory, which is
  // removed with it.
  const testing::PeerRun run =
      testing::RunPeer({"env", "TMPDIR=" + tmp.path(), "bash", VELDRA_SOURCE_DIR "/tests/peers/binkd-pair.sh",
                        "--outbound", tmp.file("out"), "--a-addr", "2:280/2", "--b-addr", "2:280/1", "--expect",
                        "plain.txt", "--expect", "trunc.txt", "--expect", "zapp.tic"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("binkd-pair: 0 failed check(s)"), std::string::npos) << run.output;
  // An entry without a mark is sent and its file left alone, so the full size must remain.
  EXPECT_EQ(ReadFile(plain).size(), 2000u);
  EXPECT_TRUE(Exists(trunc));
  EXPECT_EQ(ReadFile(trunc).size(), 0u);
  EXPECT_FALSE(Exists(zapp));
  EXPECT_FALSE(Exists(tmp.file("out/01180001.flo")));
}

// ---- The FILE command, as a mailer runs it ----

// A TIC whose file is still arriving (stored in small letters) and one for
// another system (a long name) stay with their files through the TIC run,
// the netmail pass and the sweep; only the file nothing claims is swept.
TEST(OrphanSweep, TheFilesOfTicsThatStayAreNotSwept) {
  TempDir root;
  const std::string u = root.dir() + "u/", in = u + "inbound/";
  // The link's node number and password agree with the From and Pw lines of both TICs below, so
  // neither TIC is turned away for its sender.
  testing::WritePairSystem(u, 1, {{9, "UPPW", 3}});
  ASSERT_EQ(platform::MakeDirPath(u + "rcvd"), 0);
  testing::EditPairSetup(u, [&](VELDRAcfg& s) { s.RcvdPath = u + "rcvd/"; });
  WriteFile(in + "kernel.zip", "the first half");
  // The stored file holds 14 bytes against an announced 100000, which makes it incomplete. The TIC
  // also names it in capitals, so the claim has to match across case.
  WriteFile(in + "AB000001.TIC", testing::TicText({"Area LINUX", "Origin 2:5020/9", "From 2:5020/9",
                                                  "File KERNEL.ZIP", "Size 100000", "Pw UPPW"}));
  WriteFile(in + "linux-kernel-6.1.tar.gz", "for another system");
  // The To address is another node, which is the reason for skipping; no Size line is given, so
  // completeness plays no part.
  WriteFile(in + "AB000002.TIC", testing::TicText({"Area LINUX", "Origin 2:5020/9", "From 2:5020/9", "To 2:5020/77",
                                                  "File linux-kernel-6.1.tar.gz", "Pw UPPW"}));
  WriteFile(in + "stray.zip", "claimed by nothing");
  std::string output;
  EXPECT_EQ(testing::RunPairProcessor(u, output), 0) << output;
  const std::string log = ReadFile(u + "veldra.log");
  // The log shows that each TIC was skipped for the intended reason, not merely that the files
  // happened to stay.
  EXPECT_NE(log.find("Skipping AB000001.TIC file (KERNEL.ZIP) is not complete"), std::string::npos) << log;
  EXPECT_NE(log.find("Skipping AB000002.TIC not for us (2:5020/77)"), std::string::npos) << log;
  for (const char* name : {"kernel.zip", "AB000001.TIC", "linux-kernel-6.1.tar.gz", "AB000002.TIC"})
    EXPECT_TRUE(Exists(in + name)) << name << "\n" << log;
  EXPECT_EQ(ReadFile(u + "rcvd/stray.zip"), "claimed by nothing") << log;
  // Listing the directory also catches a claimed file that was copied there while its original
  // stayed in the inbound directory.
  std::vector<std::string> swept;
  platform::ListDirectory(u + "rcvd", swept);
  EXPECT_EQ(swept, std::vector<std::string>{"stray.zip"});
}

}  // namespace
}  // namespace veldra
