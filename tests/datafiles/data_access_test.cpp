/*
 * Exercises the data access layer through the global state it shares with its callers: the open
 * lists, their counts, and the current record and index of each. A test writes .VDR and .IDX pairs
 * into a temporary directory, opens a list and compares those globals after each step, so the
 * order of steps within a test matters. The fixture resets the layer before and after each test.
 * Paths that end the program run in a forked child, which reports its log, console text and exit
 * code to the parent.
 */
#include "datafiles/data_access.h"

#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Echo;
using testing::Exists;
using testing::Hatch;
using testing::Magic;
using testing::Node;
using testing::TempDir;
using testing::Template;
using testing::WriteFile;

// The record is zeroed before the two fields are set, so that what a test does not name has fixed
// contents in the file.
EchoMGRrec Area(const std::string& tag, std::uint8_t group) {
  EchoMGRrec r;
  ZeroRecord(r);
  r.Tag.assign(tag);
  r.Group = group;
  return r;
}

// The flag decides whether the report is listed: LoadReportList leaves out one that has it set, as
// the Reports test checks.
GroupMgrRec Report(std::uint8_t group, bool flag, const std::string& subject) {
  GroupMgrRec r;
  ZeroRecord(r);
  r.Groups.add(group);
  r.Flag = flag;
  r.MsgSubject.assign(subject);
  return r;
}

// A keyed pair holding recs, closed again so that the layer can lock it.
template <class F, class R>
void MakePair(const std::string& dir, const std::vector<R>& recs) {
  // A failed ASSERT in here ends only this function; the calling test goes on with an incomplete
  // pair and fails at its own checks.
  F f;
  ASSERT_TRUE(f.CreateNew(dir));
  for (const R& r : recs) ASSERT_TRUE(f.Add(r));
}

// Gives each test its own setup directory, fresh layer state, and sinks that catch log lines and
// console text in members.
class DataAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetDataAccessForTests();
    SetupDir = dir.dir();
    SetLogSinkForTests(&logged);
    SetConsoleSinkForTests(&console);
  }
  void TearDown() override {
    // Members are destroyed after TearDown, so the layer lets go of its files while the directory
    // still exists.
    ResetDataAccessForTests();
    // The sinks point at members of this object and must be unhooked before it goes away.
    SetLogSinkForTests(nullptr);
    SetConsoleSinkForTests(nullptr);
    ResetSetupDirForTests();
    ResetSetupForTests();
  }
  TempDir dir;
  std::vector<LoggedLine> logged;
  std::string console;
};

// ---- Fatal paths, each in a child process as the program entry ends it ----

struct ChildEnd {
  // Stays -1 when the pipe could not be made, and is set to -1 when the child ended by a signal
  // instead of an exit.
  int exitCode = -1;
  std::string report;  // "level mark text" per logged line, then "console:" + console text
};

// Runs the body in a forked copy of the process. The child inherits whatever the parent prepared,
// while its own changes to the globals vanish with it; only the report, through a pipe, and the
// exit code come back.
ChildEnd RunInChild(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The fixture's sinks are mere copies in the child, which the parent would never see filled,
    // so the child collects into its own and sends the text over.
    std::vector<LoggedLine> lines;
    std::string out;
    SetLogSinkForTests(&lines);
    SetConsoleSinkForTests(&out);
    LogEcho = false;  // the console shows only what is written to it directly
    // A body that returns without a fatal error leaves 0, which the caller's check for 254 then
    // reports.
    int code = 0;
    try {
      body();
    } catch (const FatalExit& e) {
      code = e.code;
    }
    std::string report;
    for (const LoggedLine& l : lines)
      report += std::to_string(l.level) + (l.which == LogSet::Main ? " main " : " areamgr ") + l.mark + " " +
                l.text + "\n";
    report += "console:" + out;
    const char* p = report.data();
    std::size_t left = report.size();
    // A write may take just part of the text; the loop goes on from where it stopped and gives up
    // on an error.
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  // With the parent's copy of the write end closed, read returns 0 once the child is gone. Reading
  // comes before waitpid because a report larger than the pipe's buffer would otherwise block the
  // child while the parent waits for it.
  ChildEnd end;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) end.report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit status carries only the low eight bits of the code; 254 fits.
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

// A prefix and a number (GCC 12 warns falsely on "x" + std::to_string(n)).
std::string Numbered(const char* prefix, int n, const char* suffix = "") {
  std::string s(prefix);
  s += std::to_string(n);
  s += suffix;
  return s;
}

// The two log lines a damaged index leads to. Cases append "console:" with nothing behind it,
// which also checks that nothing goes to the console directly.
std::string Broken(const std::string& name) {
  return "0 main ! Unrecoverable error encountered with " + name +
         ".idx index file\n0 main ! Please run VSETUP INDEX to rebuild the index files.\n";
}

TEST_F(DataAccess, FatalPathsEndWith254AndTheirTexts) {
  // An index entry pointing behind the data: one record, entry RecNo 5.
  auto brokenPair = [&](const std::string& name, const void* entry, std::size_t entrySize, std::size_t recSize) {
    // The data file gets exactly one record, number 0, since record numbers count from 0. An entry
    // with RecNo 5, 9 or 3 therefore points past its end.
    WriteFile(dir.file(name + ".VDR"), std::string(recSize, '\0'));
    WriteFile(dir.file(name + ".IDX"), std::string(static_cast<const char*>(entry), entrySize));
  };
  struct Case {
    const char* what;
    // Runs in the parent and leaves files on disk; the body then meets them in the child.
    std::function<void()> prepare;
    std::function<void()> body;
    std::string report;
  } cases[] = {
      {"FAREAS missing", [] {}, [] { OpenFileEchoList(); }, "0 main ! File missing FAREAS.vdr\nconsole:"},
      {"NODEFILE missing", [] {}, [] { OpenNodeList(); }, "console:No nodes defined\n"},
      {"FAREAS record unreadable",
       [&] {
         FileMGRidx e;
         ZeroRecord(e);
         e.Tag.assign("A");
         e.RecNo.set(5);
         brokenPair("FAREAS", &e, sizeof e, sizeof(FileMGRrec));
       },
       [] {
         OpenFileEchoList();
         ReadFileEcho(0);
       },
       Broken("FAREAS") + "console:"},
      {"MAREAS record unreadable",
       [&] {
         EchoMgrIdx e;
         ZeroRecord(e);
         e.Tag.assign("A");
         e.RecNo.set(5);
         brokenPair("MAREAS", &e, sizeof e, sizeof(EchoMGRrec));
       },
       [] { SeekEchoArea(0, -1); }, Broken("MAREAS") + "console:"},
      {"node number above the count",
       [&] { MakePair<TNodeFile>(dir.path(), std::vector<NodeMGRrec>{Node(2, 1, 1, "A")}); },
       [] {
         OpenNodeList();
         // Node numbers count from 1, so with one node in the file 2 is the first that is too
         // high.
         ReadNodeRecord(2);
       },
       Broken("NODEFILE") + "console:"},
      {"node record unreadable",
       [&] {
         NodeMGRidx e;
         ZeroRecord(e);
         e.Address = MakeNetAddress(2, 1, 1);
         e.RecNo.set(9);
         brokenPair("NODEFILE", &e, sizeof e, sizeof(NodeMGRrec));
       },
       [] {
         OpenNodeList();
         FindNode(MakeNetAddress(2, 1, 1));
       },
       Broken("NODEFILE") + "console:"},
      {"magic number above the count",
       [&] { MakePair<TMagicFile>(dir.path(), std::vector{Magic("*.ZIP", mtAdoptFile, "")}); },
       [] {
         LoadMagicList();
         ReadMagicRecord(2);
       },
       Broken("MGICFILE") + "console:"},
      {"magic file closed",
       [&] { MakePair<TMagicFile>(dir.path(), std::vector{Magic("*.ZIP", mtAdoptFile, "")}); },
       [] {
         LoadMagicList();
         // The loaded list survives the closing of its file, so number 1 still passes the count
         // check and the failure comes from the file itself. That is why this text differs from
         // the index error above.
         MagicFile.Close();
         ReadMagicRecord(1);
       },
       "0 main ! File missing MGICFILE.vdr\nconsole:"},
      {"report number above the count", [] {}, [] { ReadReportRecord(1); }, Broken("REPORTS") + "console:"},
      {"hatch number above the count", [] {}, [] { ReadHatchRecord(1); }, Broken("HATCH") + "console:"},
      {"hatch record unreadable",
       [&] {
         HatchMgrIdx e;
         ZeroRecord(e);
         e.Tag.assign("A");
         e.RecNo.set(3);
         brokenPair("HATCH", &e, sizeof e, sizeof(HatchMGRrec));
       },
       [] { LoadHatchList(); }, Broken("HATCH") + "console:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDataAccessForTests();
    // Each case has to start without the pairs of the earlier ones. REPORTS is not named because
    // no case writes it.
    for (const char* name : {"FAREAS", "MAREAS", "NODEFILE", "MGICFILE", "HATCH"}) {
      platform::RemoveFile(dir.file(std::string(name) + ".VDR"));
      platform::RemoveFile(dir.file(std::string(name) + ".IDX"));
    }
    c.prepare();
    ChildEnd end = RunInChild(c.body);
    EXPECT_EQ(end.exitCode, 254);
    EXPECT_EQ(end.report, c.report);
  }
  // A number that stands for no data file gives a marker text and does not end the program.
  EXPECT_EQ(DataFileName(6), "GRPFILE");
  EXPECT_EQ(DataFileName(0), "<error>");
  EXPECT_EQ(DataFileName(8), "<error>");
}

// ---- Fileechos and echomail areas ----

TEST_F(DataAccess, SeeksOverMixedGroups) {
  MakePair<TFAreasFile>(dir.path(), std::vector{Echo("A", 1), Echo("B", 2), Echo("C", 1), Echo("D", 3, "about D")});
  AllocRecordBuffers();
  OpenFileEchoList();
  ASSERT_TRUE(CurTic);
  EXPECT_EQ(FileEchoCount, 4);
  // Mode 0 looks for the first match, 1 for the next one after the current, and 2 goes to the last
  // entry whatever its group; group -1 matches any. From A, {1, 1} passes over B (group 2) and
  // stops at C; the same step again fails and leaves C current. An unknown mode such as 7 moves
  // nothing and answers true.
  struct Step {
    int mode, group;
    bool result;
    const char* current;  // tag of CurFileEcho afterwards
  } steps[] = {
      {0, 1, true, "A"},  {1, 1, true, "C"},  {1, 1, false, "C"}, {0, 2, true, "B"},  {0, 5, false, "B"},
      {2, -1, true, "D"}, {0, -1, true, "A"}, {1, -1, true, "B"}, {1, 3, true, "D"},  {1, -1, false, "D"},
      {7, 1, true, "D"},  {0, 3, true, "D"},  {2, 1, true, "D"},  {0, 300, false, "D"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.mode) + "," + std::to_string(s.group));
    EXPECT_EQ(SeekFileEcho(s.mode, s.group), s.result);
    EXPECT_EQ(CurFileEcho->Tag.view(), s.current);
    // The index has to follow the record on each step, failed seeks included, as later updates and
    // deletes go by it.
    EXPECT_EQ(FileEchoFile.GetKey(CurFileEchoIndex), s.current);
  }
  // The comment is checked to show that a seek reads the record itself and not just its index
  // entry.
  EXPECT_EQ(CurFileEcho->Comment.view(), "about D");
  CloseFileEchoList();
  EXPECT_FALSE(CurTic);
  EXPECT_FALSE(FileEchoListOpen);
}

TEST_F(DataAccess, AllGroupsSeenNeverHidesAGroupThatExists) {
  MakePair<TFAreasFile>(dir.path(), std::vector{Echo("A", 1), Echo("B", 1)});
  MakePair<TMAreasFile>(dir.path(), std::vector{Area("M1", 1), Area("M2", 9)});
  AllocRecordBuffers();
  OpenFileEchoList();
  ASSERT_TRUE(ReadFileEcho(1));
  // Trying to go past the last entry is what sets AllGroupsSeen, although only the groups met so
  // far are marked.
  EXPECT_FALSE(SeekFileEcho(1, -1));  // on the last one
  EXPECT_TRUE(AllGroupsSeen);
  // With false as its second argument GroupSeen only asks; with true it marks the group, as the
  // last two lines of this test show.
  EXPECT_FALSE(GroupSeen(9, false));
  // Group 9 was never met, yet its echomail area is found.
  EXPECT_TRUE(SeekEchoArea(0, 9));
  EXPECT_EQ(CurEchoArea->Tag.view(), "M2");
  // A fileecho added after the flag was set is found by its group too.
  AddFileEcho(Echo("C", 7));
  EXPECT_FALSE(GroupSeen(7, false));
  // The add made C the current one. Moving to A first means that the next seek has to find C by
  // its group.
  ASSERT_TRUE(SeekFileEcho(0, 1));
  EXPECT_TRUE(SeekFileEcho(0, 7));
  EXPECT_EQ(CurFileEcho->Tag.view(), "C");
  // And one whose group changes through an update.
  ASSERT_TRUE(FindFileEcho("A"));
  CurFileEcho->Group = 8;
  ASSERT_TRUE(UpdateFileEcho());
  ASSERT_TRUE(SeekFileEcho(0, -1));
  EXPECT_TRUE(SeekFileEcho(0, 8));
  EXPECT_EQ(CurFileEcho->Tag.view(), "A");
  EXPECT_FALSE(SeekFileEcho(0, 200));
  GroupSeen(200, true);
  EXPECT_TRUE(GroupSeen(200, false));
}

// The old shortcut answered "none" here: group 6 was in the file from the
// start but never read or peeked before the walk reached the end.
TEST_F(DataAccess, AllGroupsSeenStillFindsAFileEchoThatWasNeverMet) {
  MakePair<TFAreasFile>(dir.path(), std::vector{Echo("A", 1), Echo("B", 6), Echo("C", 1)});
  AllocRecordBuffers();
  OpenFileEchoList();
  // Jumps straight to C, so that B with its group 6 is neither read nor peeked.
  ASSERT_TRUE(ReadFileEcho(2));
  EXPECT_FALSE(SeekFileEcho(1, -1));
  ASSERT_TRUE(AllGroupsSeen);
  EXPECT_FALSE(GroupSeen(6, false));
  EXPECT_TRUE(SeekFileEcho(0, 6));
  EXPECT_EQ(CurFileEcho->Tag.view(), "B");
  EXPECT_FALSE(SeekFileEcho(0, 2));  // a group no entry has is still answered at once
  // The failed seek leaves the previous find current.
  EXPECT_EQ(CurFileEcho->Tag.view(), "B");
}

TEST_F(DataAccess, EchoAreaSeeksUseTheirOwnCount) {
  // One fileecho against four areas: M3 stands at index 2, which a seek bounded by FileEchoCount
  // (1) would never reach.
  MakePair<TFAreasFile>(dir.path(), std::vector{Echo("ONE", 0)});
  MakePair<TMAreasFile>(dir.path(), std::vector{Area("M1", 0), Area("M2", 0), Area("M3", 4), Area("M4", 0)});
  AllocRecordBuffers();
  OpenFileEchoList();
  EXPECT_TRUE(SeekEchoArea(0, 4));
  EXPECT_EQ(CurEchoArea->Tag.view(), "M3");
  EXPECT_EQ(CurEchoAreaIndex, 2);
  EXPECT_TRUE(SeekEchoArea(2, -1));
  EXPECT_EQ(CurEchoArea->Tag.view(), "M4");
  EXPECT_TRUE(EchoAreaListOpened);
  CloseEchoAreaListIfOpen();
  EXPECT_FALSE(EchoAreaListOpened);
  EXPECT_FALSE(EchoAreaFile);
  // The tag is given in small letters and still finds M2, so the lookup ignores case.
  EXPECT_TRUE(FindEchoArea("m2"));  // opens the list again
  EXPECT_EQ(CurEchoArea->Tag.view(), "M2");
}

TEST_F(DataAccess, EchoAreaListIsCreatedOnlyWhenNoneOfItExists) {
  AllocRecordBuffers();
  // The seek fails because there is no area yet, but it leaves a new, empty pair behind.
  EXPECT_FALSE(SeekEchoArea(0, -1));
  EXPECT_TRUE(Exists(dir.file("MAREAS.VDR")));
  EXPECT_TRUE(Exists(dir.file("MAREAS.IDX")));
  AddEchoArea(Area("NEW", 2));
  EXPECT_EQ(EchoAreaCount, 1);
  CloseEchoAreaList();

  // Half a pair is someone's data: it is neither emptied nor replaced.
  platform::RemoveFile(dir.file("MAREAS.IDX"));
  // The bytes are kept for comparison: with the index missing, the seek fails, the add does
  // nothing, the count stays 0, and neither file is written or created.
  const std::string before = testing::ReadFile(dir.file("MAREAS.VDR"));
  EXPECT_FALSE(SeekEchoArea(0, -1));
  AddEchoArea(Area("OTHER", 2));
  EXPECT_EQ(EchoAreaCount, 0);
  EXPECT_EQ(testing::ReadFile(dir.file("MAREAS.VDR")), before);
  EXPECT_FALSE(Exists(dir.file("MAREAS.IDX")));
}

TEST_F(DataAccess, EchoAreasInGroupOrder) {
  veldra::Setup.AreasByGroup = true;
  MakePair<TMAreasFile>(dir.path(), std::vector{Area("A", 5), Area("B", 1), Area("C", 3)});
  AllocRecordBuffers();
  // Groups 1, 3 and 5 decide the order, not the tags.
  const char* order[] = {"B", "C", "A"};
  ASSERT_TRUE(SeekEchoArea(0, -1));
  for (const char* tag : order) {
    EXPECT_EQ(CurEchoArea->Tag.view(), tag);
    // The result is not checked: after A there is no next area, and the failed seek leaves A
    // current.
    SeekEchoArea(1, -1);
  }
  // A rewrite that moves the area keeps it current.
  ASSERT_TRUE(FindEchoArea("B"));
  CurEchoArea->Group = 9;
  UpdateEchoArea();
  EXPECT_EQ(EchoAreaFile->GetKey(CurEchoAreaIndex), "B");
  // With group 9 the order becomes C (3), A (5), B (9), so B goes from index 0 to 2.
  EXPECT_EQ(CurEchoAreaIndex, 2);
  DeleteEchoArea();
  EXPECT_EQ(EchoAreaCount, 2);
  // B was the last entry, so the one that is now last takes over.
  EXPECT_EQ(CurEchoArea->Tag.view(), "A");
}

TEST_F(DataAccess, DeleteFileEcho) {
  struct Case {
    std::vector<std::string> tags;
    int deleteAt;
    int count;
    // The entry that moves into the freed place becomes current: deleting index 1 of A, B, C makes
    // C current at 1. When the last one goes, the new last one takes over, so deleting index 2
    // gives B at 1. With none left the index is -1.
    int current;          // CurFileEchoIndex afterwards
    const char* tag;      // CurFileEcho afterwards ("" when nothing was read)
  } cases[] = {
      {{"A", "B", "C"}, 2, 2, 1, "B"},
      {{"A", "B", "C"}, 0, 2, 0, "B"},
      {{"A", "B", "C"}, 1, 2, 1, "C"},
      {{"A"}, 0, 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleteAt);
    ResetDataAccessForTests();
    std::vector<FileMGRrec> recs;
    for (const std::string& t : c.tags) recs.push_back(Echo(t, 0));
    MakePair<TFAreasFile>(dir.path(), recs);
    AllocRecordBuffers();
    OpenFileEchoList();
    ASSERT_TRUE(ReadFileEcho(c.deleteAt));
    // Empties the buffer before the delete. The deletion must therefore go by CurFileEchoIndex and
    // not by the tag in the record, and a tag seen afterwards proves that a new record was read.
    ZeroRecord(*CurFileEcho);
    DeleteFileEcho();
    EXPECT_EQ(FileEchoCount, c.count);
    EXPECT_EQ(CurFileEchoIndex, c.current);
    EXPECT_EQ(CurFileEcho->Tag.view(), c.tag);
    if (c.count == 0) {
      // With no current fileecho there is nothing to rewrite, and the update has to refuse.
      EXPECT_FALSE(UpdateFileEcho());
    }
  }
}

TEST_F(DataAccess, AddAndUpdateFileEchoKeepTheCurrentOneInStep) {
  MakePair<TFAreasFile>(dir.path(), std::vector{Echo("B", 0), Echo("D", 0, "about D")});
  AllocRecordBuffers();
  OpenFileEchoList();
  AddFileEcho(Echo("C", 3));
  EXPECT_EQ(FileEchoCount, 3);
  // C sorts between B and D, so the index must move to its place and not to the end.
  EXPECT_EQ(CurFileEchoIndex, 1);
  EXPECT_EQ(CurFileEchoEntry.Tag.view(), "C");
  EXPECT_EQ(CurFileEcho->Tag.view(), "C");
  // A renamed fileecho moves in the index; the next rewrite still hits it.
  CurFileEcho->Tag.assign("Z");
  ASSERT_TRUE(UpdateFileEcho());
  // The order is now B, D, Z, and the index goes from 1 to 2.
  EXPECT_EQ(CurFileEchoIndex, 2);
  CurFileEcho->Comment.assign("changed");
  // Had the index stayed at 1, this rewrite would land on D; the comment of D is checked below for
  // that reason.
  ASSERT_TRUE(UpdateFileEcho());
  ASSERT_TRUE(FindFileEcho("D"));
  EXPECT_EQ(CurFileEcho->Comment.view(), "about D");
  ASSERT_TRUE(FindFileEcho("Z"));
  EXPECT_EQ(CurFileEcho->Comment.view(), "changed");
  EXPECT_FALSE(FindFileEcho("C"));
  // Indexes count from 0, so with three entries 3 is the first one too high.
  EXPECT_FALSE(ReadFileEcho(3));
  EXPECT_FALSE(ReadFileEcho(-1));
  // A peek changes CurFileEchoEntry alone, so the entry and the record may belong to different
  // fileechos afterwards.
  EXPECT_TRUE(PeekFileEcho(0));
  EXPECT_EQ(CurFileEchoEntry.Tag.view(), "B");
  EXPECT_EQ(CurFileEcho->Tag.view(), "Z");  // a peek reads nothing
}

// ---- Nodes ----

TEST_F(DataAccess, EmptyNodeFileAndNewNodeDefaults) {
  MakePair<TNodeFile>(dir.path(), std::vector<NodeMGRrec>{});
  NodeDefaults& d = veldra::Setup.NewNodeDefaults;
  d.FileAttachStatus = 2;
  d.OtherMailStatus = 3;
  d.TicFileMode = 1;
  d.IncludeTemplate = true;
  d.SendNotifyList = true;
  d.CompressionType = 7;
  d.RemoteMaintenance = true;
  d.PackingMode = 2;
  d.Groups.add(4);
  d.ForwardRequests = true;  // not taken over
  AllocRecordBuffers();
  OpenNodeList();
  EXPECT_EQ(NodeCount, 0);
  // A failed search does not leave CurNode alone: it turns it into a new node with the address
  // sought and the defaults from the setup.
  FindNode(MakeNetAddress(2, 280, 5, 1));
  EXPECT_FALSE(NodeFound);
  const auto* b = reinterpret_cast<const std::uint8_t*>(CurNode.get());
  NodeMGRrec expect;
  ZeroRecord(expect);
  expect.Address = MakeNetAddress(2, 280, 5, 1);
  const std::uint8_t sysop[] = {5, 'S', 'y', 's', 'O', 'p'};
  // The name is stored with a length byte in front: 5, then the five letters, directly behind the
  // eight bytes of the address.
  std::memcpy(reinterpret_cast<std::uint8_t*>(&expect) + 8, sysop, sizeof sysop);
  auto* e = reinterpret_cast<std::uint8_t*>(&expect);
  // The groups are a bit set with group 0 in the lowest bit of the first byte, so group 4 is 1 <<
  // 4 = 0x10.
  e[65 + 0] = 0x10;  // group 4
  e[102] = 2;
  e[103] = 3;
  e[104] = 1;
  e[105] = 255;
  e[106] = 1;
  e[107] = 1;
  e[108] = 7;
  e[132] = 1;
  e[133] = 2;
  // Comparing whole records also covers the bytes not set above: they must be zero, which would
  // reveal a field wrongly taken over.
  EXPECT_EQ(std::memcmp(b, e, sizeof expect), 0);
  // The new node is not written over another one by UpdateNode.
  UpdateNode();
  // The list gives up the file first, so that the test can open it with an object of its own and
  // count what was really stored.
  CloseNodeList();
  TNodeFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(f.Count(), 0);
}

TEST_F(DataAccess, AddNodeBeforeExistingNodes) {
  MakePair<TNodeFile>(dir.path(), std::vector{Node(2, 5, 1, "Five"), Node(2, 9, 1, "Nine"), Node(3, 1, 1, "Three")});
  AllocRecordBuffers();
  OpenNodeList();
  ASSERT_EQ(NodeCount, 3);
  FindNode(MakeNetAddress(1, 1, 1));
  ASSERT_FALSE(NodeFound);
  AddNode(Node(1, 1, 1, "One"));
  EXPECT_EQ(NodeCount, 4);
  // Nodes are kept in address order: 1:1/1 goes in front of the three others, and 2:7/1 then goes
  // between 2:5/1 and 2:9/1, at index 2.
  EXPECT_EQ(CurNodeIndex, 0);
  AddNode(Node(2, 7, 1, "Seven"));
  EXPECT_EQ(CurNodeIndex, 2);
  const char* names[] = {"One", "Five", "Seven", "Nine", "Three"};
  for (int n = 1; n <= NodeCount; ++n) {
    // Record numbers count from 1 but CurNodeIndex from 0, hence the n - 1 in both checks.
    ReadNodeRecord(n);
    EXPECT_EQ(CurNode->SysopName.view(), names[n - 1]);
    EXPECT_EQ(CurNodeIndex, n - 1);
  }
  FindNode(MakeNetAddress(2, 9, 1));
  ASSERT_TRUE(NodeFound);
  // Nine was added second and now stands fourth by address. The update has to reach its record
  // through the index entry, and the loop below shows that no neighbour was hit.
  CurNode->SysopName.assign("Nine changed");
  UpdateNode();
  const char* after[] = {"One", "Five", "Seven", "Nine changed", "Three"};
  for (int n = 1; n <= NodeCount; ++n) {
    ReadNodeRecord(n);
    EXPECT_EQ(CurNode->SysopName.view(), after[n - 1]);
  }
  // After a FindNode that found nothing, CurNode is a new node: UpdateNode
  // must not write it over the node that was current before.
  FindNode(MakeNetAddress(4, 4, 4));
  ASSERT_FALSE(NodeFound);
  UpdateNode();
  // And it all holds when the file is opened afresh.
  CloseNodeList();
  OpenNodeList();
  for (int n = 1; n <= NodeCount; ++n) {
    ReadNodeRecord(n);
    EXPECT_EQ(CurNode->SysopName.view(), after[n - 1]);
  }
}

TEST_F(DataAccess, FindNodeIsExact) {
  std::vector<NodeMGRrec> nodes;
  // The name carries the net number, so a search that stops one entry off is noticed.
  for (std::uint16_t net = 1; net <= 40; ++net) nodes.push_back(Node(2, net, net % 3, Numbered("N", net)));
  MakePair<TNodeFile>(dir.path(), nodes);
  AllocRecordBuffers();
  OpenNodeList();
  for (const NodeMGRrec& n : nodes) {
    FindNode(n.Address);
    ASSERT_TRUE(NodeFound);
    EXPECT_EQ(CurNode->SysopName.view(), n.SysopName.view());
  }
  // Near misses on each side: another node number in net 1, a point of an existing node, a lower
  // zone, a net above the last one, and a higher zone.
  for (const netaddress& a : {MakeNetAddress(2, 1, 2), MakeNetAddress(2, 1, 1, 1), MakeNetAddress(1, 1, 1),
                              MakeNetAddress(2, 41, 2), MakeNetAddress(3, 0, 0)}) {
    FindNode(a);
    EXPECT_FALSE(NodeFound);
    // A miss still leaves the address sought in CurNode, ready for a new node.
    EXPECT_EQ(TNodeFile::CompareKey(CurNode->Address, a), 0);
  }
}

TEST_F(DataAccess, FindNodeByEmailAnswersAsAScanWould) {
  MakePair<TNodeFile>(dir.path(), std::vector{Node(2, 1, 1, "A", "a@x"), Node(2, 1, 2, "B", "b@x"),
                                              Node(2, 1, 3, "C", "same@x"), Node(2, 1, 4, "D", "d@x")});
  AllocRecordBuffers();
  OpenNodeList();
  // The steps build on each other. Several nodes share same@x, and the one with the lowest address
  // has to win: C stays first when E is added behind it, Z takes over from the front, C returns
  // once Z has another address, and E is left when the address of C is emptied.
  struct Step {
    std::function<void()> change;
    const char* text;
    bool found;
    // A miss leaves the last node by address current, as a scan that read to the end would: D even
    // when B was current before, and E once it has been added.
    const char* sysop;  // CurNode afterwards
  } steps[] = {
      {[] {}, "d@x", true, "D"},
      {[] {}, "nobody@x", false, "D"},
      {[] {}, "A@X", true, "A"},  // the case of an address does not count
      {[] {}, "b@x", true, "B"},
      {[] {}, "nobody@x", false, "D"},
      {[] { AddNode(Node(2, 1, 5, "E", "same@x")); }, "same@x", true, "C"},
      {[] { AddNode(Node(1, 1, 1, "Z", "same@x")); }, "same@x", true, "Z"},
      {[] {
         FindNode(MakeNetAddress(1, 1, 1));
         CurNode->InetAddress.assign("z@x");
         UpdateNode();
       },
       "same@x", true, "C"},
      {[] {}, "z@x", true, "Z"},
      {[] {
         FindNode(MakeNetAddress(2, 1, 3));
         CurNode->InetAddress.assign("");
         UpdateNode();
       },
       "same@x", true, "E"},
      {[] {}, "nobody@x", false, "E"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    s.change();
    FindNodeByEmail(s.text);
    EXPECT_EQ(NodeFound, s.found);
    EXPECT_EQ(CurNode->SysopName.view(), s.sysop);
    // The reference: every node read in address order.
    int first = 0;
    // Runs from the back, so that the value left in first is the lowest matching number. It reads
    // through NodeFile into a local record and leaves CurNode as it is.
    for (int n = NodeCount; n >= 1; --n) {
      NodeMGRrec r;
      ASSERT_TRUE(NodeFile.Read(NodeIndex[static_cast<std::size_t>(n - 1)].Position, r));
      if (UpperStr(r.InetAddress.view()) == UpperStr(s.text)) first = n;
    }
    EXPECT_EQ(first != 0, s.found);
    if (first != 0) {
      EXPECT_EQ(CurNodeIndex, first - 1);
    }
  }
}

// ---- Magic names, reports, hatch entries, group templates ----

TEST_F(DataAccess, MagicRules) {
  MakePair<TMagicFile>(dir.path(), std::vector{Magic("*.ZIP", mtAdoptFile, "area"), Magic("*.ZIP", mtCopyFile, "AREA"),
                                               Magic("FILE.ZIP", mtHatchNew, "*** ALL ***"),
                                               Magic("NODELIST.*", mtService, "")});
  AllocRecordBuffers();
  LoadMagicList();
  ASSERT_EQ(MagicCount, 4);
  // Index order: *.ZIP(1), *.ZIP(8), FILE.ZIP, NODELIST.*.
  struct Step {
    const char* file;
    const char* area;
    int mode;
    int type;
    int index;
  } steps[] = {
      {"FILE.ZIP", "AREA", 0, mtCopyFile, 2},  {"FILE.ZIP", "AREA", 1, mtHatchNew, 3},
      {"FILE.ZIP", "AREA", 1, 0, 3},           {"FILE.ZIP", "OTHER", 0, mtHatchNew, 3},
      {"NODELIST.123", "X", 0, mtService, 4},  {"README.TXT", "AREA", 0, 0, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.file) + " " + s.area);
    EXPECT_EQ(FindMagicByName(s.file, s.area, s.mode), s.type);
    EXPECT_EQ(CurMagicIndex, s.index);
  }
  // An empty set accepts whatever type comes next, so these two calls walk through the rules one
  // by one.
  ByteSet none;
  none.clear();
  EXPECT_EQ(FindMagicByType(none, 0), mtAdoptFile);
  EXPECT_EQ(FindMagicByType(none, 1), mtCopyFile);
  // The saved position is 2. The search for mtService moves on to 4, and after the restore the
  // next rule is again number 3, mtHatchNew.
  SaveMagicPosition();
  ByteSet service;
  service.clear();
  service.add(mtService);
  EXPECT_EQ(FindMagicByType(service, 0), mtService);
  EXPECT_EQ(FindMagicByType(service, 1), 0);
  RestoreMagicPosition();
  EXPECT_EQ(CurMagicIndex, 2);
  EXPECT_EQ(FindMagicByType(none, 1), mtHatchNew);
  FreeMagicList();
  EXPECT_EQ(MagicCount, 0);
  // A search in a freed list has to answer 0 without touching any rule.
  EXPECT_EQ(FindMagicByName("FILE.ZIP", "AREA", 0), 0);
}

TEST_F(DataAccess, ListsGrowPastTheirOldLimit) {
  std::vector<MagicFileMgrRec> rules;
  std::vector<HatchMGRrec> hatches;
  for (int i = 0; i < 300; ++i) {
    // Counting from 1000 keeps four digits in each name, so text order equals number order, as a
    // hand-written index requires. F2 would sort behind F10.
    rules.push_back(Magic(Numbered("F", 1000 + i, ".ZIP"), mtAdoptFile, ""));
    hatches.push_back(Hatch(Numbered("H", 1000 + i), Numbered("/x/", i)));
  }
  // A type of its own for the last rule proves that the search got to number 300.
  rules.back().Kind = mtService;
  // Written whole (both lists are in index order already): 600 single adds
  // would each sync the index.
  std::string data, index;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    data.append(reinterpret_cast<const char*>(&rules[i]), sizeof rules[i]);
    // The second argument is the record number from 0, which here equals the position in both
    // files.
    MagicMGRidx e = TMagicFile().MakeEntryFor(rules[i], static_cast<std::uint16_t>(i));
    index.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  WriteFile(dir.file("MGICFILE.VDR"), data);
  WriteFile(dir.file("MGICFILE.IDX"), index);
  data.clear();
  index.clear();
  for (std::size_t i = 0; i < hatches.size(); ++i) {
    data.append(reinterpret_cast<const char*>(&hatches[i]), sizeof hatches[i]);
    HatchMgrIdx e = THatchFile().MakeEntryFor(hatches[i], static_cast<std::uint16_t>(i));
    index.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  WriteFile(dir.file("HATCH.VDR"), data);
  WriteFile(dir.file("HATCH.IDX"), index);
  AllocRecordBuffers();
  LoadMagicList();
  EXPECT_EQ(MagicCount, 300);
  EXPECT_EQ(FindMagicByName("F1299.ZIP", "X", 0), mtService);
  LoadHatchList();
  ASSERT_EQ(HatchCount, 300);
  ReadHatchRecord(300);
  EXPECT_EQ(CurHatch->Tag.view(), "H1299");
  EXPECT_EQ(CurHatch->FileSpec.view(), "/x/299");
  // The hatch file is not held open.
  THatchFile f;
  EXPECT_TRUE(f.Open(dir.path()));
  FreeHatchList();
  EXPECT_EQ(HatchCount, 0);
}

TEST_F(DataAccess, EmptyAndMissingListFiles) {
  AllocRecordBuffers();
  LoadMagicList();
  LoadReportList();
  LoadHatchList();
  // With false only the templates present are listed, so a missing file gives 0; with true,
  // further down, the list is filled up to one entry for each of the 256 groups.
  LoadGroupList(false);
  EXPECT_EQ(MagicCount + ReportCount + HatchCount + GroupCount, 0);
  EXPECT_FALSE(ReportListOpen());
  EXPECT_EQ(GroupName(0), "");
  FileMGRrec rec;
  EXPECT_FALSE(ApplyGroupTemplate("ANY", rec, 0));
  GrpFileMgrRec g;
  EXPECT_FALSE(ReadGroupRecord(0, g));

  MakePair<TMagicFile>(dir.path(), std::vector<MagicFileMgrRec>{});
  MakePair<TReportFile>(dir.path(), std::vector<GroupMgrRec>{});
  MakePair<THatchFile>(dir.path(), std::vector<HatchMGRrec>{});
  MakePair<TGroupFile>(dir.path(), std::vector<GrpFileMgrRec>{});
  LoadMagicList();
  LoadReportList();
  LoadHatchList();
  LoadGroupList(true);
  EXPECT_EQ(MagicCount + ReportCount + HatchCount, 0);
  // An empty pair counts as open and a missing one does not, although ReportCount is 0 in both
  // cases.
  EXPECT_TRUE(ReportListOpen());
  ASSERT_EQ(GroupCount, 256);
  for (int g2 = 0; g2 < 256; ++g2) {
    EXPECT_EQ(GroupList[static_cast<std::size_t>(g2)].Group, g2);
    // 0xFFFF marks a group that has no template record.
    EXPECT_EQ(GroupList[static_cast<std::size_t>(g2)].RecNo.get(), 0xFFFF);
    EXPECT_TRUE(GroupList[static_cast<std::size_t>(g2)].Masks.empty());
  }
}

TEST_F(DataAccess, Reports) {
  MakePair<TReportFile>(dir.path(), std::vector{Report(1, false, "one"), Report(2, true, "two"), Report(3, false, "three")});
  AllocRecordBuffers();
  LoadReportList();
  ASSERT_EQ(ReportCount, 2);
  EXPECT_EQ(ReportList[1].RecNo.get(), 2);  // its index position
  // Number 2 counts the listed reports. It leads to ReportList[1] and from there to index position
  // 2, which is "three"; the flagged report in between keeps its position but has no number.
  ReadReportRecord(2);
  EXPECT_EQ(CurReport->MsgSubject.view(), "three");
  ReadReportRecord(1);
  EXPECT_EQ(CurReport->MsgSubject.view(), "one");
  CloseReportList();
  EXPECT_FALSE(ReportListOpen());
  EXPECT_EQ(ReportCount, 0);
}

TEST_F(DataAccess, GroupTemplates) {
  MakePair<TGroupFile>(dir.path(), std::vector{Template("FOO*", 5, 0, "First five"), Template("BAR*", 5, 0, "Second five"),
                                               Template("FOOBAR*", 2, 2, "Uplink two"),
                                               Template("FOOB*", 7, 3, "Uplink three", "from Uplink three")});
  LoadGroupList(true);
  ASSERT_EQ(GroupCount, 256);
  // When a group has two templates, the list entry holds the later one, while GroupName and
  // ReadGroupRecord give the first.
  EXPECT_EQ(GroupList[5].GrpName.view(), "Second five");
  EXPECT_EQ(GroupList[5].RecNo.get(), 2);  // index order: group 2, then the two of 5, then 7
  EXPECT_EQ(GroupList[2].RecNo.get(), 0);
  EXPECT_EQ(GroupList[6].RecNo.get(), 0xFFFF);
  EXPECT_EQ(GroupName(5), "First five");
  EXPECT_EQ(GroupName(6), "");

  FileMGRrec rec;
  ZeroRecord(rec);
  // FOO* fits the name too but has uplink 0, and FOOBAR* belongs to uplink 2, so FOOB* with uplink
  // 3 supplies group and comment.
  ASSERT_TRUE(ApplyGroupTemplate("FOOBARX", rec, 3));  // the uplink 2 template is passed over
  EXPECT_EQ(rec.Group, 7);
  EXPECT_EQ(rec.Uplink, 3);
  EXPECT_EQ(rec.Tag.view(), "FOOBARX");
  EXPECT_EQ(rec.Comment.view(), "from Uplink three");
  ASSERT_TRUE(ApplyGroupTemplate("FOOBARX", rec, 2));
  EXPECT_EQ(rec.Group, 2);
  // The name has 3 + 47 = 50 characters; the tag keeps the first 40, which is FOO and 37 times X.
  ASSERT_TRUE(ApplyGroupTemplate("FOO" + std::string(47, 'X'), rec, 0));
  EXPECT_EQ(rec.Tag.view(), "FOO" + std::string(37, 'X'));
  EXPECT_EQ(rec.Group, 5);
  EXPECT_FALSE(ApplyGroupTemplate("QUUX", rec, 0));

  GrpFileMgrRec g;
  ASSERT_TRUE(ReadGroupRecord(5, g));
  EXPECT_EQ(g.GrpName.view(), "First five");
  EXPECT_FALSE(ReadGroupRecord(9, g));

  FreeGroupList();
  LoadGroupList(false);
  ASSERT_EQ(GroupCount, 4);
  // Without the filling up, an index into the list is a position and no longer a group number:
  // group 7 stands at 3.
  EXPECT_EQ(GroupList[3].GrpName.view(), "Uplink three");
  EXPECT_EQ(GroupList[3].RecNo.get(), 3);
  FreeGroupList();
  EXPECT_EQ(GroupName(5), "");
}

// ---- New area directories ----

TEST_F(DataAccess, MakeAreaPath) {
  const std::string base = dir.dir();
  struct Case {
    std::string base;
    const char* tag;
    // When false, the tag plays no part and the base comes back with a separator at its end; one
    // that already ends in a slash or backslash gets no second.
    bool own;
    std::string expect;
  } cases[] = {
      {"/files/", "MY.AREA.TAG", false, "/files/"},
      {"/files", "X", false, "/files/"},
      {"C:\\FILES\\", "X", false, "C:\\FILES\\"},
      {base, "MY.AREA.TAG", true, base + "MYAREATA.G/"},
      {base, "ABCDEFGH.TX", true, base + "ABCDEFGH._TX/"},
      {base, "SHORT.EX", true, base + "SHORT.EX/"},
      {base, "NINECHARS", true, base + "NINECHAR.S/"},
      {base, "A*B?C:D", true, base + "A_B_C_D/"},
      {base, "-RF\x01X", true, base + "_RF_X/"},
      {base, "../../ETC", true, base + "__ETC/"},
      {base, ".ABC", true, base + "_.ABC/"},
      {dir.path(), "Z", true, base + "Z/"},
  };
  // A tag turns into a name of at most eight characters plus an extension. MY.AREA.TAG loses its
  // dots and is split after the eighth character into MYAREATA.G, while SHORT.EX fits and stays.
  // Characters such as * ? : and / become underscores, so ../../ETC gives __ETC below the base.
  for (const Case& c : cases) EXPECT_EQ(MakeAreaPath(c.base, c.tag, c.own), c.expect) << c.tag;

  // Taken names, whatever their case, give numbered ones.
  ASSERT_EQ(platform::MakeDir(base + "myareata.g"), 0);
  EXPECT_EQ(MakeAreaPath(base, "MY.AREA.TAG", true), base + "MYAREATA.000/");
  // MakeAreaPath proposes a name that is free; the test then occupies it, so that the next call
  // has to go on to another number.
  ASSERT_EQ(platform::MakeDir(base + "MYAREATA.000"), 0);
  // A plain file blocks a name just as a directory does, so 001 is passed over and 002 comes next.
  WriteFile(base + "MYAREATA.001", "a file");
  EXPECT_EQ(MakeAreaPath(base, "MY.AREA.TAG", true), base + "MYAREATA.002/");
  // Together with 000 and 001 this takes each number up to 254. No name is left then, and an empty
  // result says so.
  for (int n = 2; n < 255; ++n) {
    // Room for three digits and the closing zero byte.
    char number[4];
    std::snprintf(number, sizeof number, "%03d", n);
    ASSERT_EQ(platform::MakeDir(base + "MYAREATA." + number), 0);
  }
  EXPECT_EQ(MakeAreaPath(base, "MY.AREA.TAG", true), "");
}

}  // namespace
}  // namespace veldra
