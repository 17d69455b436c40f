#include "tic/tic_run_journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datafiles/keyed_files.h"
#include "datafiles/node_rec.h"
#include "foundation/crc32.h"
#include "foundation/job_journal.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_msg.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/processor_program.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/forward.h"
#include "tic/newfile_queue.h"
#include "tic/processor_run.h"
#include "tic/tic_dupes.h"
#include "tic/tic_writer.h"

namespace veldra {
namespace {

using testing::CrashChild;
using testing::KillAtStep;
using testing::ReadFile;
using testing::RunCrashChild;
using testing::WriteFile;

// The system: 2:5020/1 gets LINUX from 2:5020/9 and sends it on to the
// downlinks 2:5020/2 and 2:5020/3 (Binkley-style outbound); the fileecho
// queues its files for the new-file reports.
const std::vector<std::uint16_t> kDownlinks = {2, 3};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "FILE%04d.ZIP", i);
  return name;
}

constexpr double kCredit = 100.0;

// The CRC of each file as it came, by system directory + name.
std::map<std::string, std::string> received;

std::string Content(int i) { return "the content of file " + std::to_string(i) + std::string(300 + i, 'x'); }

// How the fileecho takes its files: as they come, or changed (each ZIP gets
// a FILE_ID.DIZ written from its description and a banner comment), which
// makes them ready in a stage before the move and changes them after it.
enum class Files { AsTheyCome, Changed };

void BuildSystem(const std::string& dir, int files, Files kind = Files::AsTheyCome,
                 const std::function<void(VELDRAcfg&)>& adjust = {}) {
  const bool changed = kind == Files::Changed;
  testing::WritePairSystem(dir, 1, {{2, "DOWNA", 1}, {3, "DOWNB", 1}, {9, "UPPW", 3}},
                           kFoFilesDatabase | (changed ? kFoCreateDiz : 0));
  testing::EditPairSetup(dir, [&](VELDRAcfg& s) {
    if (adjust) adjust(s);
    if (!changed) return;
    ArcRecord& zip = s.Programs.Archivers[4];
    zip.PackProgram = "zip";
    zip.PackParams = "-q";
    zip.UnpackProgram = "unzip";
    zip.UnpackParams = "-o -q -j";
    zip.CommentParams = "-z @1 <@2";
    zip.Extension = "ZIP";
    zip.Signature = "50 4B 03 04";
    s.TemplatePath = dir + "tpl/";
  });
  {
    TFAreasFile echoes;
    ASSERT_TRUE(echoes.Open(dir));
    const int at = echoes.Find("LINUX");
    FileMGRrec echo;
    ASSERT_TRUE(echoes.Read(at, echo));
    // 2:5020/3 pays 1.00 a file (2.00 shared with this system).
    echo.CostUnit = kCostPerFile;
    echo.FileCost = 2.0;
    if (changed) {
      echo.DescMode = 1;
      echo.Banner = "BANNER";
    }
    ASSERT_TRUE(echoes.Update(at, echo));
  }
  {
    TNodeFile nodes;
    ASSERT_TRUE(nodes.Open(dir));
    const int at = nodes.Find(MakeNetAddress(2, 5020, 3));
    NodeMGRrec n;
    ASSERT_TRUE(nodes.Read(at, n));
    n.Billing = kBillingYes;
    n.BillGroups.add(0);
    n.Credit = kCredit;
    n.StopLevel = -1000.0;
    n.WarnLevel = -1000.0;
    ASSERT_TRUE(nodes.Update(at, n));
  }
  if (kind == Files::Changed) {
    platform::MakeDirPath(dir + "tpl");
    WriteFile(dir + "tpl/BANNER.apl", "Got @FILENAME from the LINUX echo\n");
  }
  for (int i = 0; i < files; ++i) {
    const std::string name = FileName(i);
    if (kind == Files::Changed) {
      WriteFile(dir + "README.TXT", Content(i));
      ASSERT_EQ(testing::RunTool({"zip", "-q", "-j", dir + "inbound/" + name, dir + "README.TXT"}), 0);
      platform::RemoveFile(dir + "README.TXT");
    } else {
      WriteFile(dir + "inbound/" + name, Content(i));
    }
    const std::string data = ReadFile(dir + "inbound/" + name);
    char tic[16];
    std::snprintf(tic, sizeof tic, "%08X.TIC", 0xAB000 + i);
    WriteFile(dir + "inbound/" + tic,
              testing::TicText({"Area LINUX", "Origin 2:5020/9", "From 2:5020/9", "File " + name,
                                "Desc File number " + std::to_string(i), "Crc " + HexLong(StrCrc32(data)),
                                "Path 2:5020/9 1700000000 Tue Nov 14 22:13:20 2023 UTC+0000", "Seenby 2:5020/9",
                                "Pw UPPW"}));
    received[dir + name] = HexLong(StrCrc32(data));
  }
}

// A downlink's node name in the outbound, without extension.
std::string FlowFileOf(std::uint16_t node) {
  char flow[32];
  std::snprintf(flow, sizeof flow, "out/139c%04x", node);
  return flow;
}

int RunFile(const std::string& dir, std::string& output) { return testing::RunProcessorProgram(dir, "FILE", output); }

// Everything a whole run leaves, checked after any number of killed runs
// and one to the end: each file once in the area and its list, once in the
// flow file of each downlink with one TIC each, its dupe key stored, queued
// once for the reports; nothing in the inbound, bad/ or a work file.
void ExpectFinished(const std::string& dir, int files) {
  const std::string log = ReadFile(dir + "veldra.log");
  SCOPED_TRACE(log);
  const std::string area = dir + "areas/LINUX/";
  std::vector<std::string> expected;
  for (int i = 0; i < files; ++i) expected.push_back(FileName(i));
  std::vector<std::string> inArea = expected;
  inArea.push_back("FILES.BBS");
  EXPECT_EQ(Names(area), inArea);
  EXPECT_EQ(Names(dir + "inbound"), std::vector<std::string>{});
  EXPECT_EQ(Names(dir + "bad"), std::vector<std::string>{});

  std::map<std::string, int> listed;
  for (const std::string& line : Lines(ReadFile(area + "FILES.BBS"))) ++listed[line.substr(0, line.find(' '))];
  for (const std::string& name : expected) EXPECT_EQ(listed[name], 1) << name << " in FILES.BBS";
  EXPECT_EQ(listed.size(), expected.size());

  // Each downlink: its flow file names every file once and one TIC for it.
  std::size_t tics = 0;
  for (std::uint16_t node : kDownlinks) {
    const std::string flow = FlowFileOf(node) + ".flo";
    std::map<std::string, int> sent, ticFor;
    for (const std::string& line : Lines(ReadFile(dir + flow))) {
      if (line[0] != '^') {
        ++sent[line];
        continue;
      }
      ++tics;
      std::string named, crc;
      for (const std::string& t : Lines(ReadFile(line.substr(1)))) {
        if (t.rfind("File ", 0) == 0) named = t.substr(5);
        if (t.rfind("Crc ", 0) == 0) crc = t.substr(4);
      }
      ++ticFor[named];
      EXPECT_EQ(crc, HexLong(StrCrc32(ReadFile(area + named)))) << "the TIC describes the area's file";
    }
    for (const std::string& name : expected) {
      EXPECT_EQ(sent[area + name], 1) << name << " to 2:5020/" << node;
      EXPECT_EQ(ticFor[name], 1) << "the TIC of " << name << " to 2:5020/" << node;
    }
    EXPECT_EQ(sent.size(), expected.size()) << flow;
  }
  EXPECT_EQ(Names(dir + "tic").size(), tics) << "no TIC without its flow line";

  // Charged once a file, and billed once.
  {
    TNodeFile nodes;
    ASSERT_TRUE(nodes.Open(dir));
    NodeMGRrec n;
    ASSERT_TRUE(nodes.Read(nodes.Find(MakeNetAddress(2, 5020, 3)), n));
    EXPECT_EQ(n.Credit.get(), kCredit - files);
  }
  std::size_t billed = 0;
  for (const std::string& name : Names(dir))
    if (name.ends_with(".BIL")) billed += ReadFile(dir + name).size() / sizeof(ToBeRepRec);
  EXPECT_EQ(billed, static_cast<std::size_t>(files));

  SetupDir = dir;
  TSetupFile setup;
  ASSERT_EQ(setup.LoadFromFile(dir + "setup.vdr"), slOK);
  Setup = setup.Record();
  for (int i = 0; i < files; ++i) EXPECT_TRUE(IsTicDupe(FileName(i), "LINUX", received[dir + FileName(i)])) << FileName(i);
  EXPECT_EQ(ToBeRepEntryCount(), static_cast<std::uint32_t>(files));
  for (const std::string& name : expected) EXPECT_TRUE(QueuedForReport(name, "LINUX")) << name;

  for (const std::string& name : Names(dir))
    EXPECT_FALSE(name.ends_with(".TMP") || name.ends_with(".out") || name.ends_with(".new") || name.ends_with(".NEW"))
        << name << " left in the system directory";
  EXPECT_EQ(ReadFile(dir + std::string(kTicRunJournalName)), "");
  EXPECT_EQ(Names(dir + "ticrun.wrk"), std::vector<std::string>{});
}

// "veldra FILE" on the system in dir, in this process (the crash children).
int RunFileInThisProcess(const std::string& dir) {
  platform::SetEnvForTests("VELDRA", dir);
  char program[] = "veldra", command[] = "FILE";
  char* argv[] = {program, command, nullptr};
  return ProcessorMain(2, argv);
}

// The child of the kill tests: "veldra FILE" on the system named, in this
// process, killed at a step of the TIC run's journal.
constexpr char kChildVar[] = "VELDRA_TICRUN_CHILD";

[[maybe_unused]] ::testing::Environment* const kChild =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kChildVar, [](const std::string& dir, KillAtStep& kill) {
      SetJournalStepHookForTests([&kill] { kill.Step(); });
      return RunFileInThisProcess(dir);
    }));

// The child of the charge test: "veldra FILE" killed at the step-th charge,
// after the node's bill entry and before its credit changes.
constexpr char kChargeVar[] = "VELDRA_TICRUN_CHARGE";

[[maybe_unused]] ::testing::Environment* const kCharge =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kChargeVar, [](const std::string& dir, KillAtStep& kill) {
      SetChargeStepHookForTests([&kill] { kill.Step(); });
      return RunFileInThisProcess(dir);
    }));

// The child of the flow test: "veldra FILE" on the system named, noting at
// every record of the journal what each downlink's outbound holds: "B" while
// its busy flag is there, else the number of lines in its flow file.
constexpr char kWatchVar[] = "VELDRA_TICRUN_WATCH";

[[maybe_unused]] ::testing::Environment* const kWatch =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kWatchVar, [](const std::string& dir, KillAtStep&) {
      SetJournalStepHookForTests([dir] {
        std::string seen;
        for (std::uint16_t node : kDownlinks) {
          const std::string base = dir + FlowFileOf(node);
          seen += platform::IsRegularFile(base + ".bsy") ? "B " : std::to_string(Lines(ReadFile(base + ".flo")).size()) + " ";
        }
        platform::File report;
        const std::string line = seen + "\r\n";
        if (report.OpenAppend(dir + "watch.txt", true, 0644) == 0) report.Write(line.data(), line.size());
      });
      return RunFileInThisProcess(dir);
    }));

// The child of the sync test: "veldra FILE" on the system named, writing
// how many syncs it made to syncs.txt.
constexpr char kSyncVar[] = "VELDRA_TICRUN_SYNCS";

[[maybe_unused]] ::testing::Environment* const kSyncs =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kSyncVar, [](const std::string& dir, KillAtStep&) {
      const std::uint64_t before = platform::SyncCalls();
      const int r = RunFileInThisProcess(dir);
      const std::string made = std::to_string(platform::SyncCalls() - before);
      platform::File report;
      if (report.Create(dir + "syncs.txt") == 0) report.Write(made.data(), made.size());
      return r;
    }));

// The child of the unwritten-TIC test: "veldra FILE" on the system named,
// the second TIC it writes failing as a full disk would (DOS code 29).
constexpr char kUnwrittenVar[] = "VELDRA_TICRUN_UNWRITTEN";

[[maybe_unused]] ::testing::Environment* const kUnwritten =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kUnwrittenVar, [](const std::string& dir, KillAtStep&) {
      static std::atomic<int> writes{0};
      SetTicWriteFaultForTests([] { return ++writes == 2 ? 29 : 0; });
      return RunFileInThisProcess(dir);
    }));

class TicRunJournalTest : public ::testing::Test {
 protected:
  void KillAtEveryStep(int files, Files kind);
  testing::TempDir root;
};

// The area's files have their DIZ and banner once.
void ExpectChanged(const std::string& dir, int files) {
  for (int i = 0; i < files; ++i) {
    const std::string path = dir + "areas/LINUX/" + FileName(i);
    std::string listing, comment;
    EXPECT_EQ(testing::RunTool({"unzip", "-l", path}, "", &listing), 0);
    EXPECT_NE(listing.find("FILE_ID.DIZ"), std::string::npos) << listing;
    EXPECT_EQ(testing::RunTool({"unzip", "-z", path}, "", &comment), 0);
    EXPECT_NE(comment.find("Got " + FileName(i) + " from the LINUX echo"), std::string::npos) << comment;
  }
}

// Kills at each step, for files taken as they come and files the import
// changes; the next run finishes the work.
TEST_F(TicRunJournalTest, ARunKilledAtAnyStepIsFinishedByTheNextOnce) {
  for (const Files kind : {Files::AsTheyCome, Files::Changed}) {
    SCOPED_TRACE(kind == Files::Changed ? "changed" : "as they come");
    KillAtEveryStep(kind == Files::Changed ? 1 : 2, kind);
  }
}

void TicRunJournalTest::KillAtEveryStep(int kFiles, Files kind) {
  int steps = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    const std::string dir = root.dir() + (kind == Files::Changed ? "c" : "k") + std::to_string(k) + "/";
    BuildSystem(dir, kFiles, kind);
    const platform::ProcessResult child = RunCrashChild(kChildVar, dir, k, "TicRunJournalTest.TwoRunsAtOnce*");
    ASSERT_NE(child.exitCode, -1);
    const bool killed = child.exitCode == 128 + SIGKILL;
    std::string output;
    ASSERT_NE(RunFile(dir, output), -1);
    ExpectFinished(dir, kFiles);
    if (kind == Files::Changed) ExpectChanged(dir, kFiles);
    if (HasFailure() || !killed) break;
    steps = k;
  }
  // On either side of every write of the imports' records (the placing with
  // its two links begun, each step) and of the records the run writes
  // together once its batches are written.
  EXPECT_GE(steps, 2 * (kFiles * 6 + 4)) << steps;
}

// How long "veldra FILE" takes on the system in dir (a reference for the
// moments of the kills, nothing is asserted on it).
double RunSeconds(const std::string& dir) {
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(RunFile(dir, output), -1);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "veldra command" on the system in dir, killed after seconds.
void RunKilledAfter(const std::string& dir, const std::string& command, double seconds) {
  platform::ProcessOptions options;
  options.captureOutput = true;
  platform::ProcessResult result;
  char delay[32];
  std::snprintf(delay, sizeof delay, "%.4f", seconds);
  ASSERT_EQ(platform::RunProcess({"timeout", "-s", "KILL", delay, "env", "VELDRA=" + dir, "TERM=dumb",
                                  VELDRA_BIN_DIR "/veldra", command},
                                 options, result),
            0);
}

// Kills at moments of a seeded random draw, one after the other on the same
// system, then a run to the end. The moments fall between the program's
// start-up and a quarter of the work.
TEST_F(TicRunJournalTest, RunsKilledAtRandomMomentsLeaveEachFileOnceDone) {
  constexpr int kFiles = 24;
  const std::string idle = root.dir() + "idle/", reference = root.dir() + "reference/";
  BuildSystem(idle, 0);
  BuildSystem(reference, kFiles);
  const double startUp = RunSeconds(idle), whole = RunSeconds(reference);
  ExpectFinished(reference, kFiles);

  const std::string dir = root.dir() + "killed/";
  BuildSystem(dir, kFiles);
  std::mt19937 random(54);
  std::uniform_real_distribution<double> moment(startUp * 0.8, startUp + std::max(whole - startUp, 0.0) / 4);
  for (int kill = 0; kill < 8; ++kill) RunKilledAfter(dir, "FILE", moment(random));
  std::string output;
  ASSERT_NE(RunFile(dir, output), -1);
  ExpectFinished(dir, kFiles);
}

// A link whose hand-over fails (its flow file cannot be written, and no
// file-attach netmail either: the run is another user's, to whom both are
// read-only) keeps the TIC for the next run, which serves that link alone.
TEST_F(TicRunJournalTest, ALinkWhoseHandOverFailedIsServedByTheNextRun) {
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, 1);
  WriteFile(dir + "out/139c0003.flo", "");
  ASSERT_EQ(platform::RunProcess({"chmod", "-R", "a+rwX", dir}, {}, *std::make_unique<platform::ProcessResult>()), 0);
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir + "netmail").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((dir + "out/139c0003.flo").c_str(), 0444), 0);
  const std::string log = testing::AsOtherUser([&] {
    std::string output;
    RunFile(dir, output);
    return ReadFile(dir + "veldra.log");
  });
  EXPECT_NE(log.find("Msg  Keeping 000AB000.TIC: the file could not be handed over to every link"),
            std::string::npos)
      << log;
  EXPECT_EQ(Names(dir + "inbound"), std::vector<std::string>{"000AB000.TIC"});
  EXPECT_EQ(Lines(ReadFile(dir + "out/139c0002.flo")).size(), 2u);
  EXPECT_EQ(ReadFile(dir + "out/139c0003.flo"), "");

  std::string output;
  ASSERT_NE(RunFile(dir, output), -1);
  ExpectFinished(dir, 1);
}

// A run killed between a charged node's bill entry and its credit: the
// next run takes the credit and bills the file no second time.
TEST_F(TicRunJournalTest, ARunKilledBetweenTheBillAndTheCreditChargesOnce) {
  for (int charge = 1; charge <= 2; ++charge) {
    SCOPED_TRACE("killed at charge " + std::to_string(charge));
    const std::string dir = root.dir() + "charge" + std::to_string(charge) + "/";
    BuildSystem(dir, 2);
    const platform::ProcessResult child = RunCrashChild(kChargeVar, dir, charge, "TicRunJournalTest.TwoRunsAtOnce*");
    ASSERT_EQ(child.exitCode, 128 + SIGKILL);
    std::string output;
    ASSERT_NE(RunFile(dir, output), -1);
    ExpectFinished(dir, 2);
  }
}

// The flow-file lines of a run are written at its end, each flow file in
// one append: before that no flow file has a line and no downlink is busy,
// so a mailer finds no node busy for the length of the run.
TEST_F(TicRunJournalTest, EachFlowFileIsWrittenOnceARunAndNoNodeIsBusyMeanwhile) {
  constexpr int kFiles = 3;
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, kFiles);
  const platform::ProcessResult child = RunCrashChild(kWatchVar, dir, 0, "TicRunJournalTest.TwoRunsAtOnce*");
  ASSERT_NE(child.exitCode, -1);
  ExpectFinished(dir, kFiles);
  const std::vector<std::string> seen = Lines(ReadFile(dir + "watch.txt"));
  ASSERT_FALSE(seen.empty());
  const std::string none = "0 0 ", all = std::to_string(2 * kFiles) + " " + std::to_string(2 * kFiles) + " ";
  std::size_t before = 0, after = 0;
  for (const std::string& line : seen) {
    EXPECT_TRUE(line == none || line == all) << line;
    (line == none ? before : after) += 1;
    EXPECT_FALSE(line == none && after > 0) << "a flow line went missing again";
  }
  EXPECT_GE(before, static_cast<std::size_t>(kFiles * 10));
  EXPECT_GE(after, 1u);
}

TEST_F(TicRunJournalTest, EachForwardedFileCostsTheRunOneSync) {
  // Runs of 2 and of 6 files to both downlinks: what the run syncs once
  // (its lists, its flow batch, the journal's start and end) is in both.
  std::uint64_t syncs[2] = {};
  const int files[2] = {2, 6};
  for (int k = 0; k < 2; ++k) {
    const std::string dir = root.dir() + "sys" + std::to_string(k) + "/";
    BuildSystem(dir, files[k]);
    const platform::ProcessResult child = RunCrashChild(kSyncVar, dir, 0, "TicRunJournalTest.TwoRunsAtOnce*");
    ASSERT_NE(child.exitCode, -1);
    ExpectFinished(dir, files[k]);
    syncs[k] = std::stoull(ReadFile(dir + "syncs.txt"));
  }
  // The placing and the links begun, before the move, in one sync.
  EXPECT_EQ(syncs[1] - syncs[0], 4u) << syncs[0] << " and " << syncs[1] << " syncs";
}

// The TICs of a run are written while it goes on, by a thread of their
// own; one that could not be written is left out of its flow file, and its
// file goes without it, as when the run writes it itself.
TEST_F(TicRunJournalTest, ATicThatCouldNotBeWrittenLeavesItsFileToGoWithoutIt) {
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, 2);
  const platform::ProcessResult child = RunCrashChild(kUnwrittenVar, dir, 0, "TicRunJournalTest.TwoRunsAtOnce*");
  ASSERT_NE(child.exitCode, -1);
  const std::string log = ReadFile(dir + "veldra.log");
  EXPECT_NE(log.find("Msg  Unable to create TIC file. IO error 29"), std::string::npos) << log;
  EXPECT_NE(log.find("Msg  No TIC file for 2:5020/3, the file goes without one"), std::string::npos) << log;
  const std::string area = dir + "areas/LINUX/";
  std::map<std::uint16_t, std::vector<std::string>> ticFiles;
  for (std::uint16_t node : kDownlinks) {
    std::vector<std::string> files;
    for (const std::string& line : Lines(ReadFile(dir + FlowFileOf(node) + ".flo"))) {
      if (line[0] != '^') {
        files.push_back(line);
        continue;
      }
      const std::string tic = ReadFile(line.substr(1));
      const std::size_t at = tic.find("File ");
      ASSERT_NE(at, std::string::npos) << line << " names a TIC that is there";
      ticFiles[node].push_back(tic.substr(at + 5, tic.find('\r', at) - at - 5));
    }
    EXPECT_EQ(files, (std::vector<std::string>{area + FileName(0), area + FileName(1)})) << node;
  }
  EXPECT_EQ(ticFiles[2], (std::vector<std::string>{FileName(0), FileName(1)}));
  EXPECT_EQ(ticFiles[3], std::vector<std::string>{FileName(1)});
  EXPECT_EQ(Names(dir + "tic").size(), 3u) << "nothing is left of the TIC not written";
  EXPECT_EQ(Names(dir + "inbound"), std::vector<std::string>{}) << "every link was served";
}

// A TIC whose name cannot be a flow-file line goes by netmail: only once
// it is written, so that no netmail names a TIC that could not be.
TEST_F(TicRunJournalTest, ATicThatGoesByNetmailIsWrittenBeforeTheNetmailNamesIt) {
  const std::string dir = root.dir() + "sys/";
  const std::string odd = dir + "odd\r/";
  BuildSystem(dir, 2, Files::AsTheyCome, [&](VELDRAcfg& s) { s.TicOutPath = odd; });
  ASSERT_EQ(platform::MakeDirPath(odd), 0);
  const platform::ProcessResult child = RunCrashChild(kUnwrittenVar, dir, 0, "TicRunJournalTest.TwoRunsAtOnce*");
  ASSERT_NE(child.exitCode, -1);
  const std::string log = ReadFile(dir + "veldra.log");
  EXPECT_NE(log.find("Msg  No TIC file for 2:5020/3, the file goes without one"), std::string::npos) << log;
  std::vector<std::string> subjects;
  for (const std::string& name : Names(dir + "netmail")) {
    NetMail m;
    const std::string bytes = ReadFile(dir + "netmail/" + name);
    ASSERT_GE(bytes.size(), sizeof m);
    std::memcpy(&m, bytes.data(), sizeof m);
    subjects.push_back(m.Subject.str());
  }
  ASSERT_EQ(subjects.size(), 3u) << log;
  for (const std::string& subject : subjects) {
    EXPECT_EQ(subject.rfind(odd, 0), 0u) << subject;
    const std::string tic = ReadFile(subject);
    EXPECT_NE(tic.find("\r\nPw DOWN"), std::string::npos) << subject << ": " << tic;
  }
  EXPECT_EQ(Names(odd).size(), 3u);
  for (std::uint16_t node : kDownlinks)
    EXPECT_EQ(Lines(ReadFile(dir + FlowFileOf(node) + ".flo")).size(), 2u) << "the files alone";
}

TEST_F(TicRunJournalTest, TwoRunsAtOnce) {
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, 1);
  // This process stands for a run that holds the journal.
  SetupDir = dir;
  JobJournal other(kTicRunJournalName, "TIC run");
  ASSERT_EQ(other.Start(), JournalStart::Held);
  std::string output;
  ASSERT_NE(RunFile(dir, output), -1);
  const std::string log = ReadFile(dir + "veldra.log");
  EXPECT_NE(log.find("Another TIC run is active, this one leaves the work to it"), std::string::npos) << log;
  EXPECT_EQ(Names(dir + "inbound").size(), 2u) << "the TIC and its file wait";
  EXPECT_EQ(Names(dir + "areas/LINUX"), std::vector<std::string>{});
  other.Close();
  ASSERT_NE(RunFile(dir, output), -1);
  ExpectFinished(dir, 1);
}

}  // namespace
}  // namespace veldra
