/*
 * Runs the reporting of queued files from end to end: report records and queue entries go in,
 * AnnounceNewFiles renders the template for each output, and a message writer receives the result.
 * For most tests the fixture puts in a writer that keeps the message in memory and can be told to
 * fail, so they can check which outputs got which files and whether the queue was erased or kept.
 * The last two tests put the normal writers back and let external programs read the messages from
 * disk.
 */
#include "tic/newfile_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "reports/template_engine.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/tempdir.h"
#include "tic/newfile_queue.h"
#include "tic/processor_run.h"
#include "tic/tic_hooks.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// The file block sits inside the area block, so the area line is written once per area and the
// file line once per file under it. The text around the blocks appears once per message.
const char* const kAreaTemplate =
    "New files of the week\n@AREABEGIN\nArea @FILEECHO\n@FILEBEGIN\n  @FILENAME @FILEDESC\n@END\n@END\nThe end\n";

struct Posted {
  MsgBaseKind kind;
  PacketRecord rec;
  std::string text;
  // The lines naming a file ("  NAME ...").
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    // The added CR lets a name on the very first line match as well. Lines are found by a CR and
    // two spaces, so templates here must indent nothing but file lines. The name runs to the next
    // space or CR: "  ALPHA.ZIP About ALPHA.ZIP" gives ALPHA.ZIP.
    const std::string t = "\r" + text;
    std::size_t at = 0;
    while ((at = t.find("\r  ", at)) != std::string::npos) {
      at += 3;
      out.push_back(t.substr(at, t.find_first_of(" \r", at) - at));
    }
    return out;
  }
};

// Sets up a small system in the temporary directory: two own addresses, a node file, an empty
// report file and a template called NEWFILES. The clock is fixed so that results do not depend on
// the time of the run.
class NewFileReports : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    platform::SetClockForTests(1709640000);
    SetupDir = dir.dir();
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    veldra::Setup.Akas[1] = MakeNetAddress(2, 280, 11);
    veldra::Setup.TemplatePath.assign(dir.dir());
    veldra::Setup.NetmailPath.assign(dir.dir() + "netmail/");
    platform::MakeDirPath(dir.dir() + "netmail/");
    WriteFile(dir.file("NEWFILES.apl"), kAreaTemplate);
    TNodeFile nodes;
    ASSERT_TRUE(nodes.CreateNew(SetupDir));
    // Node 6 is on hold and nodes 5 and 8 are crash and direct, which the flavour test relies on.
    // Node 7 is left out on purpose, to stand for an address without a node record.
    for (std::uint16_t n : {5, 6, 8}) {
      NodeMGRrec rec;
      ZeroRecord(rec);
      rec.Address = MakeNetAddress(2, 280, n);
      rec.SysopName.assign("Sysop " + std::to_string(n));
      rec.MailStatus = n == 6 ? kStatusHold : kStatusCrashDirect;
      rec.UseAka = -1;
      ASSERT_TRUE(nodes.Add(rec));
    }
    nodes.Close();
    AllocRecordBuffers();
    OpenNodeList();
    ASSERT_TRUE(reports.CreateNew(SetupDir));
    reports.Close();
    for (MsgBaseKind k : {MsgBaseKind::Jam, MsgBaseKind::Hudson, MsgBaseKind::Netmail, MsgBaseKind::Null})
      SetMsgWriterForTests(k, [this, k](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
        Posted p{k, rec, {}};
        bool more = false;
        ReadPartText(p.text, work, more);
        if (failing > 0) {
          --failing;
          return false;
        }
        posts.push_back(p);
        return true;
      });
  }
  void TearDown() override {
    Reset();
    SetupDir.clear();
  }
  // Runs first in SetUp, because it clears the settings and state that the rest of SetUp fills in,
  // and again in TearDown so that nothing reaches the next test.
  static void Reset() {
    ResetToBeRepForTests();
    ResetRunStatsForTests();
    ResetDataAccessForTests();
    ResetMsgUnitForTests();
    ResetTemplateStateForTests();
    ResetSetupForTests();
    platform::SetClockForTests(std::nullopt);
  }

  // A report for one group to a JAM base, with no export entries. Tests change the returned record
  // before they pass it to AddReport.
  GroupMgrRec JamReport(std::uint8_t group) {
    GroupMgrRec r;
    ZeroRecord(r);
    r.Groups.add(group);
    r.Template.assign("NEWFILES");
    r.MsgFrom.assign("Veldra");
    r.MsgTo.assign("All");
    r.MsgSubject.assign("New files");
    r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
    r.MsgPath.assign(dir.dir() + "jam/NEWFILES");
    return r;
  }
  void AddReport(const GroupMgrRec& r) {
    ASSERT_TRUE(reports.Open(SetupDir));
    ASSERT_TRUE(reports.Add(r));
    reports.Close();
  }
  // The description is always "About " and the name, which the expected texts build on.
  void Queue(const std::string& name, std::uint8_t group, const std::string& area = "LINUX") {
    ToBeRepRec r;
    ZeroRecord(r);
    r.FileName.assign(name);
    r.Group = group;
    r.Area.assign(area);
    std::strcpy(r.Description, ("About " + name).c_str());
    ASSERT_TRUE(AddToBeRep(r));
  }
  // Puts the mark in front of the text, so one comparison covers both: '$' and "New file report"
  // become "$New file report".
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (const LoggedLine& l : log.lines) out.push_back(std::string(1, l.mark) + l.text);
    return out;
  }

  testing::TempDir dir;
  testing::LogCapture log;
  TReportFile reports;
  std::vector<Posted> posts;
  int failing = 0;
};

// Files are added out of order to show the sorting: by area tag, then by name. The second
// ALPHA.ZIP is left out under UTILS because LINUX has already listed it. OTHER.ZIP belongs to
// group 2, which no report asks for, yet it goes with the rest of the queue once all reports are
// written.
TEST_F(NewFileReports, AReportListsTheFilesOfItsGroupsUnderTheirTagsAndTheQueueGoes) {
  AddReport(JamReport(1));
  Queue("ZETA.ZIP", 1, "UTILS");
  Queue("OTHER.ZIP", 2);
  Queue("BETA.ZIP", 1);
  Queue("ALPHA.ZIP", 1);
  Queue("ALPHA.ZIP", 1, "UTILS");  // the same name again: listed once
  AnnounceNewFiles();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].kind, MsgBaseKind::Jam);
  EXPECT_EQ(posts[0].Files(), (std::vector<std::string>{"ALPHA.ZIP", "BETA.ZIP", "ZETA.ZIP"}));
  const std::string& text = posts[0].text;
  // Position 0 means that the message starts with this text; more may follow it.
  EXPECT_EQ(text.find("New files of the week\rArea LINUX\r  ALPHA.ZIP About ALPHA.ZIP\r  BETA.ZIP About BETA.ZIP\r"
                      "Area UTILS\r  ZETA.ZIP About ZETA.ZIP\rThe end\r"),
            0u)
      << text;
  EXPECT_EQ(posts[0].rec.Subject.str(), "New files");
  EXPECT_EQ(posts[0].rec.AreaPath.str(), dir.dir() + "jam/NEWFILES");
  EXPECT_EQ(RunCounters.NewFileReports, 1u);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"$New file report, JAM base : " + dir.dir() + "jam/NEWFILES"}));
  EXPECT_FALSE(Exists(ToBeRepDataName()));
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
}

// Unused entries between the links are skipped, and the netmails come in link order. An entry with
// 0 takes its flavour from the node's MailStatus: hold for node 6, crash and direct for node 8. A
// nonzero entry decides for itself, so node 5 gets none of the three although its status is crash
// and direct. Node 7 has no record, so the name falls back to "SysOp".
TEST_F(NewFileReports, EveryUsedExportEntryGetsANetmailWithTheFlavourItAsksFor) {
  GroupMgrRec r = JamReport(1);
  r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Hudson);  // board 0: no base report
  r.Links.at(1) = ExportEntry{MakeNetAddress(2, 280, 5), 0x10};
  r.Links.at(3) = ExportEntry{MakeNetAddress(2, 280, 6), 0};
  r.Links.at(4) = ExportEntry{MakeNetAddress(2, 280, 8), 0};
  r.Links.at(5) = ExportEntry{MakeNetAddress(2, 280, 7), 0x20};  // no node
  AddReport(r);
  Queue("KERNEL.ZIP", 1);
  AnnounceNewFiles();
  ASSERT_EQ(posts.size(), 4u);
  struct Want {
    std::uint16_t node;
    const char* to;
    bool crash, hold, direct;
  } want[] = {{5, "Sysop 5", false, false, false},
              {6, "Sysop 6", false, true, false},
              {8, "Sysop 8", true, false, true},
              {7, "SysOp", false, true, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    const PacketRecord& rec = posts[i].rec;
    EXPECT_EQ(posts[i].kind, MsgBaseKind::Netmail);
    EXPECT_EQ(RecordDestAddress(rec).node.get(), want[i].node) << i;
    EXPECT_EQ(rec.ToName.str(), want[i].to) << i;
    EXPECT_EQ(rec.Flavours.Has(FlavourType::Crash), want[i].crash) << i;
    EXPECT_EQ(rec.Flavours.Has(FlavourType::Hold), want[i].hold) << i;
    EXPECT_EQ(rec.Flavours.Has(FlavourType::Direct), want[i].direct) << i;
    EXPECT_TRUE(rec.Flavours.Has(FlavourType::Pvt));
    EXPECT_EQ(posts[i].Files(), std::vector<std::string>{"KERNEL.ZIP"});
  }
  EXPECT_EQ(log.lines[0].text.rfind("New file report, Netmail folder to 2:280/5 (", 0), 0u) << log.lines[0].text;
  EXPECT_EQ(RunCounters.NewFileReports, 4u);
}

TEST_F(NewFileReports, ALargeQueueIsPostedInPagesOfAThousandFiles) {
  AddReport(JamReport(1));
  WriteFile(dir.file("NEWFILES.apl"), "@FILEBEGIN\n  @FILENAME\n@END\n");
  // Numbers from 10000 to 12499 all have five digits, so sorting by name keeps the order of adding
  // and F12499.ZIP ends the last page. 2500 files make pages of 1000, 1000 and 500.
  for (int i = 0; i < 2500; ++i) Queue("F" + std::to_string(10000 + i) + ".ZIP", 1);
  AnnounceNewFiles();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].Files().size(), 1000u);
  EXPECT_EQ(posts[1].Files().size(), 1000u);
  EXPECT_EQ(posts[2].Files().size(), 500u);
  EXPECT_EQ(posts[2].Files().back(), "F12499.ZIP");
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
}

// A template with a syntax error and a missing template both leave the queue byte for byte as it
// was, so its files can still be reported once the template is right.
TEST_F(NewFileReports, TemplatesThatCannotBeWrittenKeepTheQueue) {
  AddReport(JamReport(1));
  Queue("KERNEL.ZIP", 1);
  const std::string data = ReadFile(ToBeRepDataName()), index = ReadFile(ToBeRepIndexName());
  WriteFile(dir.file("NEWFILES.apl"), "@AREABEGIN\nArea @FILEECHO\n@END\n");
  AnnounceNewFiles();
  EXPECT_TRUE(posts.empty());
  ASSERT_GE(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].text, "Syntax error: no @FILEBEGIN block inside @AREABEGIN in template: NEWFILES");
  platform::RemoveFile(dir.file("NEWFILES.apl"));
  log.lines.clear();
  AnnounceNewFiles();
  EXPECT_EQ(log.lines[0].text, "Unable to open template: NEWFILES");
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(ReadFile(ToBeRepDataName()), data);
  EXPECT_EQ(ReadFile(ToBeRepIndexName()), index);
  // With @NOMSGOUTPUT no message is written, but the report counts as done and the queue is
  // erased.
  WriteFile(dir.file("NEWFILES.apl"), "@NOMSGOUTPUT\n@FILEBEGIN\n@FILENAME\n@END\n");
  log.lines.clear();
  AnnounceNewFiles();
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"$New file report, <no message output>"}));
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
}

// Each output has its own record of the entries it took, so a retry goes only to the output that
// failed. The base report is written before the netmail, which is why one failure hits the base
// and lets the netmail through.
TEST_F(NewFileReports, AFailedOutputIsPostedAgainAloneAndGivenUpAfterThreeRuns) {
  GroupMgrRec r = JamReport(1);
  r.Links.at(1) = ExportEntry{MakeNetAddress(2, 280, 6), 0};
  AddReport(r);
  Queue("KERNEL.ZIP", 1);
  const std::string data = ReadFile(ToBeRepDataName()), index = ReadFile(ToBeRepIndexName());
  failing = 1;  // the base report fails, the netmail goes
  AnnounceNewFiles();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].kind, MsgBaseKind::Netmail);
  EXPECT_EQ(LogTexts()[0], "$Unable to write new file report, JAM base : " + dir.dir() + "jam/NEWFILES");
  EXPECT_EQ(LogTexts().back(), "!Not every new file report was written, the queue is kept for the next run");
  EXPECT_EQ(ReadFile(ToBeRepDataName()), data);
  EXPECT_EQ(ReadFile(ToBeRepIndexName()), index);

  // A file queued since goes to both; the one the netmail took, only to the base.
  Queue("NEWER.ZIP", 1);
  posts.clear();
  AnnounceNewFiles();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].kind, MsgBaseKind::Jam);
  EXPECT_EQ(posts[0].Files(), (std::vector<std::string>{"KERNEL.ZIP", "NEWER.ZIP"}));
  EXPECT_EQ(posts[1].Files(), std::vector<std::string>{"NEWER.ZIP"});
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
  EXPECT_FALSE(Exists(ToBeRepStateName()));

  Queue("LAST.ZIP", 1);
  // The count starts afresh, since the successful run above removed the state: runs 1 and 2 keep
  // the queue and run 3 drops it. The netmail takes LAST.ZIP in run 1, so in runs 2 and 3 only the
  // base is still waiting.
  for (int run = 1; run <= 3; ++run) {
    failing = 1;
    posts.clear();
    log.lines.clear();
    AnnounceNewFiles();
    EXPECT_EQ(Exists(ToBeRepIndexName()), run < 3) << run;
  }
  EXPECT_EQ(LogTexts()[1], "!New file report NEWFILES, JAM base : " + dir.dir() +
                               "jam/NEWFILES failed 3 runs in a row, its files are dropped");
}

// Processor entries and hooks are not covered by the fixture's Reset, so this test clears them
// itself, before installing to prove who registered them and afterwards to leave none behind.
TEST_F(NewFileReports, TheProcessorRunsTheReportsAndTheScan) {
  ResetProcessorEntriesForTests();
  ResetTicHooksForTests();
  InstallNewFileReports();
  EXPECT_TRUE(ProcessorEntryRegistered(ProcessorEntry::AnnounceNewFiles));
  EXPECT_TRUE(static_cast<bool>(TicHooks.ScanFileAreasForNewFiles));
  ResetProcessorEntriesForTests();
  ResetTicHooksForTests();
}

// ---- Real readers ----

TEST_F(NewFileReports, JamnntpdReadsTheReportBack) {
  // Without a replacement the normal JAM writer runs again, so the report reaches the disk. The
  // empty base is made beforehand for it to write into.
  SetMsgWriterForTests(MsgBaseKind::Jam, nullptr);
  platform::MakeDirPath(dir.dir() + "jam/");
  testing::MakeEmptyJamBase(dir.dir() + "jam/NEWFILES", true);
  GroupMgrRec r = JamReport(1);
  r.EchoTag.assign("PEERS.TEST");
  AddReport(r);
  for (const char* name : {"KERNEL.ZIP", "TOOLS.ZIP", "README.TXT"}) Queue(name, 1);
  AnnounceNewFiles();
  const testing::PeerRun run = testing::RunPeerScript(
      VELDRA_SOURCE_DIR, "jam-nntp-read.sh", {"--jam", dir.dir() + "jam/NEWFILES", "--expect", "1", "--no-post"});
  ASSERT_TRUE(run.Passed()) << run.output;
  EXPECT_NE(run.output.find("SUBJECT New files"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Veldra"), std::string::npos);
  for (const char* name : {"KERNEL.ZIP About KERNEL.ZIP", "TOOLS.ZIP About TOOLS.ZIP", "README.TXT About README.TXT"}) {
    const std::size_t at = run.output.find(name);
    EXPECT_NE(at, std::string::npos) << name << "\n" << run.output;
  }
}

// For this kind MsgPath is a directory that holds the messages, not the name of a base as with
// JAM.
TEST_F(NewFileReports, CrashmailReadsAMsgReportArea) {
  SetMsgWriterForTests(MsgBaseKind::Msg, nullptr);
  const std::string area = dir.dir() + "msgarea/";
  platform::MakeDirPath(area);
  GroupMgrRec r = JamReport(1);
  r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Msg);
  r.MsgPath.assign(area);
  r.EchoTag.assign("PEERS.TEST");
  AddReport(r);
  Queue("KERNEL.ZIP", 1);
  AnnounceNewFiles();
  // The area as written: crashmail scans the lower-case names from 2.msg on.
  const testing::PeerRun run = testing::RunPeerScript(VELDRA_SOURCE_DIR, "crashmail-roundtrip.sh", {"--msgdir", area});
  ASSERT_TRUE(run.Passed()) << run.output;
  EXPECT_NE(run.output.find("KERNEL.ZIP"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace veldra
