/*
 * Stops the announce run part-way, at counted journal steps or at random moments, then lets a
 * later run finish and checks that nothing was lost or announced twice. BuildSystem lays out a
 * complete system directory with one report and a queue, a child process or the real program works
 * on it, and ExpectAnnouncedOnce reads the results back from disk. The queue calls made in this
 * process find their files through the global SetupDir, so the helpers point it at the right
 * system before they touch the queue.
 */
#include "tic/announce_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "datafiles/keyed_files.h"
#include "foundation/job_journal.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/processor_program.h"
#include "tic/newfile_queue.h"
#include "tic/newfile_report.h"
#include "tic/processor_run.h"

namespace veldra::testing {
namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

// Zero padding keeps the names apart and equally long: 7 gives F00007.ZIP and 1199 gives
// F01199.ZIP.
std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%05d.ZIP", i);
  return name;
}

// 2:5020/1 with a report of group 1 into a JAM base and as netmail to
// 2:5020/2, and the queue of files (two pages of each output for 1,200).
void BuildSystem(const std::string& dir, int files) {
  WritePairSystem(dir, 1, {{2, "DOWNA", 1}});
  EditPairSetup(dir, [&](VELDRAcfg& s) { s.TemplatePath = dir + "tpl/"; });
  platform::MakeDirPath(dir + "tpl");
  WriteFile(dir + "tpl/NEWFILES.apl", "New files\n@FILEBEGIN\n  @FILENAME @FILEDESC\n@END\n");
  GroupMgrRec r;
  ZeroRecord(r);
  // The queue entries below carry the same group number, which ties them to this report.
  r.Groups.add(1);
  r.Template.assign("NEWFILES");
  r.MsgFrom.assign("Veldra");
  r.MsgTo.assign("All");
  r.MsgSubject.assign("New files");
  r.BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  r.MsgPath.assign(dir + "jam/NEWFILES");
  r.Links.at(1) = ExportEntry{MakeNetAddress(2, 5020, 2), 0};
  platform::MakeDirPath(dir + "jam");
  for (const char* ext : {".JHR", ".JDT", ".JDX"}) WriteFile(dir + "jam/NEWFILES" + ext, "");
  TReportFile reports;
  ASSERT_TRUE(reports.CreateNew(dir));
  ASSERT_TRUE(reports.Add(r));
  reports.Close();
  // AddToBeRep takes no directory, so this must be set before the first entry is queued. A test
  // that builds two systems in a row depends on each call moving it.
  SetupDir = dir;
  for (int i = 0; i < files; ++i) {
    ToBeRepRec q;
    ZeroRecord(q);
    q.FileName.assign(FileName(i));
    q.Group = 1;
    q.Area.assign("LINUX");
    std::strcpy(q.Description, ("About " + FileName(i)).c_str());
    ASSERT_TRUE(AddToBeRep(q));
  }
}

// The names a report text lists ("  NAME ..." lines), counted.
void CountListed(const std::string& text, std::map<std::string, int>& counts) {
  // The added return lets a name on the very first line match the same pattern as names on later
  // lines.
  const std::string t = "\r" + text;
  for (std::size_t at = 0; (at = t.find("\r  ", at)) != std::string::npos;) {
    // Steps over the return and the two spaces. In "\r  F00001.ZIP About F00001.ZIP" the name then
    // runs up to the next space; with no space or return left, it runs to the end of the text.
    at += 3;
    ++counts[t.substr(at, t.find_first_of(" \r", at) - at)];
  }
}

// Every queued file announced once in the base and once to the node; the
// queue gone; no work file.
void ExpectAnnouncedOnce(const std::string& dir, int files) {
  // Puts the run's log beside each failure reported below.
  SCOPED_TRACE(ReadFile(dir + "veldra.log"));
  std::map<std::string, int> inBase, toNode;
  TJamBase base(dir + "jam/NEWFILES");
  ASSERT_TRUE(base.OpenReadOnly());
  for (std::int32_t i = 0; i < base.MessageCount(); ++i) {
    TJamMessage m;
    ASSERT_TRUE(base.ReadMessage(i, m));
    CountListed(m.Text, inBase);
  }
  for (const std::string& name : Names(dir + "netmail")) {
    int r = 0;
    std::string error;
    auto msg = TMsgFile::OpenReadOnly(dir + "netmail/" + name, r, error);
    ASSERT_TRUE(msg) << error;
    CountListed(msg->Text(), toNode);
  }
  // A map's size counts different names, so this finds files that are missing but not files that
  // are repeated. With 1,200 files of which one is listed twice the size is still 1200, and only
  // the count of entries other than 1 shows it. Both checks are needed.
  EXPECT_EQ(inBase.size(), static_cast<std::size_t>(files));
  EXPECT_EQ(toNode.size(), static_cast<std::size_t>(files));
  int twice = 0;
  for (const auto& counts : {inBase, toNode})
    for (const auto& [name, n] : counts) twice += n != 1;
  EXPECT_EQ(twice, 0) << "files announced more than once";
  SetupDir = dir;
  EXPECT_EQ(ToBeRepEntryCount(), 0u);
  EXPECT_FALSE(Exists(ToBeRepStateName()));
  for (const std::string& name : Names(dir))
    EXPECT_FALSE(name.ends_with(".TMP") || name.ends_with(".new") || name.ends_with(".NEW")) << name;
  EXPECT_EQ(ReadFile(dir + std::string(kAnnounceJournalName)), "");
  EXPECT_EQ(Names(dir + "announce.wrk"), std::vector<std::string>{});
}

// Callers only compare the result with -1; what the run achieved is judged from the files and the
// log it leaves.
int RunAnnounce(const std::string& dir) {
  std::string output;
  return RunProcessorProgram(dir, "ANNOUNCE", output);
}

constexpr char kChildVar[] = "VELDRA_ANNOUNCE_CHILD";

// The variable exists for its initialiser, which registers the child before main starts any test.
// GoogleTest takes ownership of the environment, hence the bare new.
[[maybe_unused]] ::testing::Environment* const kChild =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kChildVar, [](const std::string& dir, KillAtStep& kill) {
      platform::SetEnvForTests("VELDRA", dir);
      // The hook has to be in place before ProcessorMain starts, or early journal steps would pass
      // unseen.
      SetJournalStepHookForTests([&kill] { kill.Step(); });
      char program[] = "veldra", command[] = "ANNOUNCE";
      char* argv[] = {program, command, nullptr};
      return ProcessorMain(2, argv);
    }));

class AnnounceJournalTest : public ::testing::Test {
 protected:
  TempDir root;
};

// Finds the number of journal steps by itself: k grows until a child is no longer killed. Each k
// gets a directory of its own, so no round sees what another left.
TEST_F(AnnounceJournalTest, ARunKilledAtAnyStepAnnouncesEachFileOnce) {
  constexpr int kFiles = 1200;
  int steps = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    const std::string dir = root.dir() + "k" + std::to_string(k) + "/";
    BuildSystem(dir, kFiles);
    const platform::ProcessResult child = RunCrashChild(kChildVar, dir, k, "AnnounceJournalTest.TwoRunsAtOnce");
    ASSERT_NE(child.exitCode, -1);
    ASSERT_NE(RunAnnounce(dir), -1);
    ExpectAnnouncedOnce(dir, kFiles);
    // A death by SIGKILL shows as 128 + 9 = 137. Another code means that the run ended before step
    // k, so steps keeps the last k that did kill. HasFailure also ends the loop, because a fatal
    // assertion inside a helper returns from that helper only.
    if (HasFailure() || child.exitCode != 128 + SIGKILL) break;
    steps = k;
  }
  // On either side of the two records of each of the four pages.
  EXPECT_GE(steps, 16);
}

TEST_F(AnnounceJournalTest, RunsKilledAtRandomMomentsAnnounceEachFileOnce) {
  constexpr int kFiles = 2200;
  const std::string idle = root.dir() + "idle/", reference = root.dir() + "reference/";
  BuildSystem(idle, 0);
  BuildSystem(reference, kFiles);
  auto seconds = [](const std::string& dir) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunAnnounce(dir), -1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // The idle run measures start-up alone, the reference run start-up plus the work on the full
  // queue.
  const double startUp = seconds(idle), whole = seconds(reference);
  ExpectAnnouncedOnce(reference, kFiles);

  const std::string dir = root.dir() + "killed/";
  BuildSystem(dir, kFiles);
  std::mt19937 random(54);
  // Aims the kills at the end of start-up and the first half of the work. With 0.1 s of start-up
  // and 0.5 s in all, the delays lie between 0.08 and 0.3 s. The max keeps the upper end at
  // start-up or later if the reference run happened to be the quicker one.
  std::uniform_real_distribution<double> moment(startUp * 0.8, startUp + std::max(whole - startUp, 0.0) / 2);
  // The system is not rebuilt between kills, so each run goes on from whatever the one before
  // left.
  for (int kill = 0; kill < 6; ++kill) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.4f", moment(random));
    platform::ProcessOptions options;
    options.captureOutput = true;
    platform::ProcessResult result;
    // env replaces itself with the program, so the signal hits the program itself. The child's
    // exit code is not looked at, since a run may also finish before its delay is over.
    ASSERT_EQ(platform::RunProcess({"timeout", "-s", "KILL", delay, "env", "VELDRA=" + dir, "TERM=dumb",
                                    VELDRA_BIN_DIR "/veldra", "ANNOUNCE"},
                                   options, result),
              0);
  }
  ASSERT_NE(RunAnnounce(dir), -1);
  ExpectAnnouncedOnce(dir, kFiles);
}

TEST_F(AnnounceJournalTest, TwoRunsAtOnce) {
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, 3);
  SetupDir = dir;
  // Holding the journal from this process plays the part of the other active run.
  JobJournal other(kAnnounceJournalName, "new-file report run");
  ASSERT_EQ(other.Start(), JournalStart::Held);
  ASSERT_NE(RunAnnounce(dir), -1);
  const std::string log = ReadFile(dir + "veldra.log");
  EXPECT_NE(log.find("Another new-file report run is active, this one leaves the work to it"), std::string::npos)
      << log;
  SetupDir = dir;
  // The run that stood back has taken nothing from the queue, so after Close the next one still
  // has all three files to announce.
  EXPECT_EQ(ToBeRepEntryCount(), 3u);
  other.Close();
  ASSERT_NE(RunAnnounce(dir), -1);
  ExpectAnnouncedOnce(dir, 3);
}

}  // namespace
}  // namespace veldra::testing
