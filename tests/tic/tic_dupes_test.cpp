/*
 * Checks the duplicate keys of incoming TIC files and the disposal of TICs that are refused. The
 * key tests go through TicDupeKey, AddTicDupe and IsTicDupe to FILEDUPE.VDR in SetupDir, so
 * changing that global changes the database in use. The disposal tests put a TIC and its data file
 * in the inbound, read the TIC, call MoveBadTic and then compare directories, BADTICS.LOG and the
 * captured log. Two further tests kill a child process in the middle of the work and examine what
 * it left on disk.
 */
#include "tic/tic_dupes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/tic/tic_fixture.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

const std::string kHeader =
    "Date     Fileecho             TIC file     File         Error\n" + std::string(95, '-') + "\n";

class TicDupes : public testing::TicFixture {
 public:
  // T.TIC for KERNEL.ZIP, both in the inbound, read into CurTic.
  void Arrive(const std::string& ticName = "T.TIC", const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines = TicFor("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "kernel"));
    // Extra lines follow the standard ones, so a second Area line takes the place of the first,
    // which the log test uses to get an area of 25 letters.
    lines.insert(lines.end(), extra.begin(), extra.end());
    PutTic(Dir("inbound"), ticName, lines);
    Read(Dir("inbound"), ticName);
  }
};

TEST_F(TicDupes, TheKeyFollowsTheSetupsMethod) {
  const std::uint32_t n = StrCrc32("FILE.TAR.GZ"), base = StrCrc32("FILE"), t = StrCrc32("LINUX"), c = 0x1A2B3C4D;
  // The index is the setup's method. The sums are unsigned and wrap at 32 bits. Methods 6 to 9 use
  // the name up to its first dot, so FILE.TAR.GZ gives FILE, and 10 gives the same key as 0.
  const std::uint32_t expected[] = {n, n + t, c, c + t, c + n, c + n + t, base, base + t, c + base, c + base + t, n};
  for (std::uint8_t method = 0; method <= 10; ++method) {
    veldra::Setup.DupeKeyMode = method;
    EXPECT_EQ(static_cast<std::uint32_t>(TicDupeKey("FILE.TAR.GZ", "LINUX", "1A2B3C4D")), expected[method])
        << int(method);
  }
  veldra::Setup.DupeKeyMode = 6;
  EXPECT_EQ(TicDupeKey("NODELIST", "X", "0"), static_cast<std::int32_t>(StrCrc32("NODELIST")));
}

TEST_F(TicDupes, KeysAreStoredInFileDupeAndADatabaseThatCannotBeOpenedStoresNothing) {
  EXPECT_FALSE(IsTicDupe("KERNEL.ZIP", "LINUX", "12345678"));
  AddTicDupe("KERNEL.ZIP", "LINUX", "12345678");
  EXPECT_TRUE(IsTicDupe("KERNEL.ZIP", "LINUX", "12345678"));
  EXPECT_FALSE(IsTicDupe("KERNEL.ZIP", "LINUX", "12345679"));
  EXPECT_TRUE(Exists(base + "FILEDUPE.VDR"));
  EXPECT_TRUE(log.lines.empty());

  // The directory does not exist, so no database can be made there. The add and the lookup log one
  // line each, and the lookup answers false, so the file does not count as a duplicate.
  SetupDir = base + "missing/";
  AddTicDupe("KERNEL.ZIP", "LINUX", "12345678");
  EXPECT_FALSE(IsTicDupe("KERNEL.ZIP", "LINUX", "12345678"));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].text, "Msg  Error opening '" + base + "missing/FILEDUPE.VDR'");
  EXPECT_EQ(log.lines[0].level, 4u);
  EXPECT_EQ(log.lines[0].mark, '?');
}

TEST_F(TicDupes, AKeptOpenDatabaseFollowsItsNameAndTheSetup) {
  std::size_t opens = 0;
  // An opening asks this factory for a database object, so counting its calls counts the openings.
  SetTicDupeDataBaseForTests([&] {
    ++opens;
    return std::make_unique<vdDataBase>();
  });
  {
    TicDupesKeptOpen kept;
    AddTicDupe("A.ZIP", "LINUX", "12345678");
    EXPECT_TRUE(IsTicDupe("A.ZIP", "LINUX", "12345678"));
    AddTicDupe("B.ZIP", "LINUX", "12345678");
    EXPECT_EQ(opens, 1u) << "one opening for the run";

    // Removed under the run: the next use opens (and makes) a fresh one.
    ASSERT_EQ(platform::RemoveFile(base + "FILEDUPE.VDR"), 0);
    // A.ZIP went with the removed file, so this answer has to come from a new, empty database and
    // not from the handle still open on the old one.
    EXPECT_FALSE(IsTicDupe("A.ZIP", "LINUX", "12345678"));
    AddTicDupe("C.ZIP", "LINUX", "12345678");
    EXPECT_EQ(opens, 2u);

    // Replaced by a link: refused, as an opening of the name is.
    const std::string name = base + "FILEDUPE.VDR";
    // The link leads to a valid database that holds C.ZIP, so a false answer means that the link
    // itself was refused.
    ASSERT_EQ(::rename(name.c_str(), (base + "ELSEWHERE.VDR").c_str()), 0);
    ASSERT_EQ(::symlink((base + "ELSEWHERE.VDR").c_str(), name.c_str()), 0);
    bool unavailable = false;
    // False alone cannot tell an absent key from a database that could not be consulted; the flag
    // does.
    EXPECT_FALSE(IsTicDupe("C.ZIP", "LINUX", "12345678", &unavailable));
    EXPECT_TRUE(unavailable);
    ASSERT_EQ(platform::RemoveFile(name), 0);
    ASSERT_EQ(::rename((base + "ELSEWHERE.VDR").c_str(), name.c_str()), 0);

    // Another setup directory: its own database.
    const std::string first = SetupDir;
    SetupDir = base + "other/";
    ASSERT_TRUE(MakeDirPath(SetupDir));
    EXPECT_FALSE(IsTicDupe("C.ZIP", "LINUX", "12345678"));
    SetupDir = first;
    EXPECT_TRUE(IsTicDupe("C.ZIP", "LINUX", "12345678"));
  }
  // Outside a run every use opens and closes.
  const std::size_t before = opens;
  EXPECT_TRUE(IsTicDupe("C.ZIP", "LINUX", "12345678"));
  EXPECT_FALSE(IsTicDupe("B.ZIP", "LINUX", "12345678"));
  EXPECT_EQ(opens, before + 2);
  SetTicDupeDataBaseForTests(nullptr);
}

TEST_F(TicDupes, ABadTicMovesWithItsFileAndGetsItsLogLine) {
  Arrive();
  MoveBadTic(Dir("inbound"), "T.TIC", tcRejected, "CRC check failed: 'KERNEL.ZIP'");
  EXPECT_TRUE(Exists(Dir("bad") + "T.TIC"));
  EXPECT_EQ(ReadFile(Dir("bad") + "KERNEL.ZIP"), "kernel");
  EXPECT_FALSE(Exists(Dir("inbound") + "T.TIC"));
  EXPECT_FALSE(Exists(Dir("inbound") + "KERNEL.ZIP"));
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"! Msg  CRC check failed: 'KERNEL.ZIP'",
                                                  "# Msg  Moving bad TIC file to '" + Dir("bad") + "'",
                                                  "# Msg  Moving orphaned file 'KERNEL.ZIP' to '" + Dir("bad") + "'"}));
  EXPECT_EQ(log.lines[0].level, 8u);
  EXPECT_EQ(log.lines[1].level, 128u);
  EXPECT_EQ(ReadFile(Dir("bad") + "BADTICS.LOG"),
            kHeader + "05-03-24 LINUX                T.TIC        KERNEL.ZIP   CRC check failed: 'KERNEL.ZIP'\n");

  // The second line goes below the first; the columns are cut, the date
  // follows the setup's format.
  veldra::Setup.DateFormat = 2;
  Arrive("A123456789012345.TIC", {"Area " + std::string(25, 'L')});
  MoveBadTic(Dir("inbound"), "A123456789012345.TIC", tcRejected, "");
  // The area is cut from 25 to 20 characters and the TIC name to 12. An empty reason leaves the
  // padded file name at the end of the line. Format 2 writes 5 March 2024 as 24-03-05.
  EXPECT_EQ(ReadFile(Dir("bad") + "BADTICS.LOG"),
            kHeader + "05-03-24 LINUX                T.TIC        KERNEL.ZIP   CRC check failed: 'KERNEL.ZIP'\n" +
                "24-03-05 LLLLLLLLLLLLLLLLLLLL A12345678901 KERNEL.ZIP   \n");
}

TEST_F(TicDupes, WhereEachResultGoes) {
  // The result picks the directory: a duplicate goes to dupes/, or to bad/ when no duplicate
  // directory is set, and a reject goes to bad/. The log lies in the chosen directory unless the
  // setup names a log file. With neither directory the TIC is renamed to .BAD where it is, its
  // file stays, and no log is written.
  struct Case {
    const char* name;
    TicCheckResult result;
    bool dupeDir, badDir, logNames;
    std::string tic, file, logFile;  // relative to the system; "" where none
  } cases[] = {
      {"a duplicate", tcDuplicate, true, true, false, "dupes/T.TIC", "dupes/KERNEL.ZIP", "dupes/BADTICS.LOG"},
      {"a duplicate, no duplicate directory", tcDuplicate, false, true, false, "bad/T.TIC", "bad/KERNEL.ZIP",
       "bad/BADTICS.LOG"},
      {"a reject, logged by name", tcRejected, true, true, true, "bad/T.TIC", "bad/KERNEL.ZIP", "bad.log"},
      {"a duplicate, logged by name", tcDuplicate, true, true, true, "dupes/T.TIC", "dupes/KERNEL.ZIP", "dupes.log"},
      {"neither directory", tcDuplicate, false, false, false, "inbound/T.BAD", "inbound/KERNEL.ZIP", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    if (!c.dupeDir) veldra::Setup.DupeTicPath = "";
    if (!c.badDir) veldra::Setup.BadTicPath = "";
    if (c.logNames) {
      veldra::Setup.BadTicLogName = base + "bad.log";
      veldra::Setup.DupeTicLogName = base + "dupes.log";
    }
    Arrive();
    const std::map<std::string, std::string> before = Tree();
    MoveBadTic(Dir("inbound"), "T.TIC", c.result, "Duplicate file: 'KERNEL.ZIP'");
    std::map<std::string, std::string> expected = before;
    expected[c.tic] = before.at("inbound/T.TIC");
    expected[c.file] = before.at("inbound/KERNEL.ZIP");
    if (c.tic != "inbound/T.TIC") expected.erase("inbound/T.TIC");
    // In the last case the data file's target is its present place, and erasing it would drop the
    // entry set just above.
    if (c.file != "inbound/KERNEL.ZIP") expected.erase("inbound/KERNEL.ZIP");
    if (!c.logFile.empty())
      expected[c.logFile] = kHeader + "05-03-24 LINUX                T.TIC        KERNEL.ZIP   Duplicate file: 'KERNEL.ZIP'\n";
    EXPECT_EQ(Tree(), expected);
  }
}

TEST_F(TicDupes, NothingIsReplaced) {
  // A TIC of the same name in bad/ survives, and so does a file there.
  WriteFile(Dir("bad") + "T.TIC", "an older bad TIC");
  WriteFile(Dir("bad") + "T-1.TIC", "and another");
  WriteFile(Dir("bad") + "KERNEL.ZIP", "an older kernel");
  Arrive();
  MoveBadTic(Dir("inbound"), "T.TIC", tcRejected, "why");
  EXPECT_EQ(ReadFile(Dir("bad") + "T.TIC"), "an older bad TIC");
  EXPECT_EQ(ReadFile(Dir("bad") + "T-1.TIC"), "and another");
  // T.TIC and T-1.TIC are both taken, so the arriving TIC becomes T-2.TIC. The data file gets no
  // new name: when its own is taken, it stays in the inbound.
  EXPECT_NE(ReadFile(Dir("bad") + "T-2.TIC").find("File KERNEL.ZIP"), std::string::npos);
  EXPECT_EQ(ReadFile(Dir("bad") + "KERNEL.ZIP"), "an older kernel");
  EXPECT_EQ(ReadFile(Dir("inbound") + "KERNEL.ZIP"), "kernel");
  EXPECT_EQ(LogTexts().back(), "? Msg  Orphaned file '" + Dir("inbound") + "KERNEL.ZIP' not moved, '" + Dir("bad") +
                                   "KERNEL.ZIP' exists");
  EXPECT_NE(ReadFile(Dir("bad") + "BADTICS.LOG").find(" T-2.TIC      KERNEL.ZIP   why\n"), std::string::npos);

  // In place, ABC.BAD is not replaced either.
  Rebuild();
  veldra::Setup.BadTicPath = "";
  veldra::Setup.DupeTicPath = "";
  WriteFile(Dir("inbound") + "T.BAD", "an older one");
  Arrive();
  MoveBadTic(Dir("inbound"), "T.TIC", tcRejected, "why");
  EXPECT_EQ(ReadFile(Dir("inbound") + "T.BAD"), "an older one");
  EXPECT_TRUE(Exists(Dir("inbound") + "T-1.BAD"));
  EXPECT_FALSE(Exists(Dir("inbound") + "T.TIC"));
}

TEST_F(TicDupes, ATicAlreadyInItsTargetAndTheFileOfAHatchStay) {
  Arrive();
  ASSERT_EQ(platform::RenameNoReplace(Dir("inbound") + "T.TIC", Dir("bad") + "T.TIC"), 0);
  ASSERT_EQ(platform::RenameNoReplace(Dir("inbound") + "KERNEL.ZIP", Dir("bad") + "KERNEL.ZIP"), 0);
  const auto before = Tree();
  // The directory is given without its closing slash and still has to be recognised as the target;
  // otherwise the TIC would collide with itself and be renamed.
  MoveBadTic(base + "bad", "T.TIC", tcRejected, "again");
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"! Msg  again"}));

  Rebuild();
  Arrive("H.TIC", {"Hatch"});
  MoveBadTic(Dir("inbound"), "H.TIC", tcRejected, "File not hatched by local system: 'KERNEL.ZIP'");
  EXPECT_TRUE(Exists(Dir("bad") + "H.TIC"));
  EXPECT_TRUE(Exists(Dir("inbound") + "KERNEL.ZIP"));
}

TEST_F(TicDupes, AFailedMoveIsLoggedAndTheTicStays) {
  veldra::Setup.BadTicPath = base + "no/such/dir/";
  Arrive();
  MoveBadTic(Dir("inbound"), "T.TIC", tcRejected, "");
  // An empty reason gets no log line. After the failed move of the TIC its data file is not
  // touched, so the pair stays together.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"? Msg  Error moving bad TIC file: Unknown error"}));
  EXPECT_TRUE(Exists(Dir("inbound") + "T.TIC"));
  EXPECT_TRUE(Exists(Dir("inbound") + "KERNEL.ZIP"));
}

using testing::KilledIn;

// Tells a lost file (0) and a doubled one (2 or more) from one that stands in a single place (1).
int CountOf(const std::vector<std::string>& paths) {
  int n = 0;
  for (const std::string& p : paths) n += Exists(p) ? 1 : 0;
  return n;
}

TEST_F(TicDupes, KilledDuringABadMoveTheTicAndTheFileAreEachInOnePlace) {
  for (bool copy : {false, true}) {
    for (const char* step : {"tic", "log", "orphan", "done"}) {
      SCOPED_TRACE(std::string(step) + (copy ? " (copying)" : ""));
      Rebuild();
      WriteFile(Dir("bad") + "T.TIC", "a TIC of the same name");
      Arrive();
      // The hooks are set inside the callable because it runs in a child process; they die with it
      // and need no reset here.
      ASSERT_TRUE(KilledIn([&] {
        SetMoveCopyForTests(copy);
        SetBadTicStepHookForTests([&](std::string_view s) {
          if (s == step) std::raise(SIGKILL);
        });
        MoveBadTic(Dir("inbound"), "T.TIC", tcRejected, "why");
      }));
      // T.TIC is taken in bad/, so the TIC may stand under its old name, or under T-1.TIC in
      // either directory, depending on the step.
      EXPECT_EQ(CountOf({Dir("inbound") + "T.TIC", Dir("inbound") + "T-1.TIC", Dir("bad") + "T-1.TIC"}), 1);
      EXPECT_EQ(CountOf({Dir("inbound") + "KERNEL.ZIP", Dir("bad") + "KERNEL.ZIP"}), 1);
      EXPECT_EQ(ReadFile(Dir("bad") + "T.TIC"), "a TIC of the same name");
    }
  }
}

// A database that kills its own process before one chosen page write.
class KillingDataBase : public vdDataBase {
 public:
  explicit KillingDataBase(int& writes, int killAt) : writes_(writes), killAt_(killAt) {}
  void WritePage(const void* page, std::uint32_t& count) override {
    // The count goes up before the write, so with killAt 3 two pages are written and the third is
    // not. With -1 no count matches and the object merely counts.
    if (++writes_ == killAt_) std::raise(SIGKILL);
    vdDataBase::WritePage(page, count);
  }

 private:
  // A reference, because a use outside a run gets a new object and the count has to go on across
  // them.
  int& writes_;
  int killAt_;
};

TEST_F(TicDupes, KilledDuringADupeAddTheDatabaseOpensWithEveryEarlierKey) {
  const int keys = 600;  // enough to split the first page and then the root
  auto name = [](int i) { return "FILE" + std::to_string(i) + ".ZIP"; };
  // The page writes made up to the end of each add.
  int writes = 0;
  std::vector<int> doneAt;
  SetTicDupeDataBaseForTests([&] { return std::make_unique<KillingDataBase>(writes, -1); });
  for (int i = 0; i < keys; ++i) {
    AddTicDupe(name(i), "LINUX", "0");
    doneAt.push_back(writes);
  }
  SetTicDupeDataBaseForTests(nullptr);
  // More writes than keys means that some add wrote more than one page, the case in which a kill
  // can fall between two writes.
  ASSERT_GT(writes, keys);

  for (int killAt : {1, 2, 3, 300, writes / 2, writes - 3, writes}) {
    SCOPED_TRACE(killAt);
    // The child has to start without a database, or its writes would not be numbered as in the
    // counting pass.
    platform::RemoveFile(base + "FILEDUPE.VDR");
    ASSERT_TRUE(KilledIn([&] {
      int count = 0;
      SetTicDupeDataBaseForTests([&] { return std::make_unique<KillingDataBase>(count, killAt); });
      for (int i = 0; i < keys; ++i) AddTicDupe(name(i), "LINUX", "0");
    }));
    vdDataBase db;
    // Opened directly first, since IsTicDupe answers false for a database it cannot open, which
    // would look like a lost key.
    ASSERT_TRUE(db.Open(base + "FILEDUPE.VDR"));
    db.Close();
    // With killAt 300 the last finished write is the 299th, so keys with doneAt up to 299 must be
    // found. Nothing is asserted about the key being added at the kill.
    for (int i = 0; i < keys && doneAt[static_cast<std::size_t>(i)] < killAt; ++i)
      ASSERT_TRUE(IsTicDupe(name(i), "LINUX", "0")) << i;
    EXPECT_FALSE(IsTicDupe("NEVER.ZIP", "LINUX", "0"));
  }
}

}  // namespace
}  // namespace veldra
