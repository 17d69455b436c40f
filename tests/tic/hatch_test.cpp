/*
 * Checks the hatch list and the pre-release list by their effects on disk, first through direct
 * calls and then by running the processor program on whole systems. A direct test writes the list
 * file, calls ProcessHatchList, ImportTics or ReleasePreReleaseFiles, and then looks at the
 * directories, the log, the dupe keys and the forwarded files. The pre-release list is global to
 * the process, so the fixture clears it before and after its tests. The program tests share no
 * memory with the processor and judge it by exit code, log and files.
 */
#include "tic/hatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/file_attr.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "foundation/unixtime.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/tic/binkd_pair.h"
#include "tic/mailer_mode.h"
#include "tests/support/tic/import_fixture.h"
#include "tic/command_line.h"
#include "tic/magic.h"
#include "tic/tic_dupes.h"
#include "tic/tic_hooks.h"
#include "tic/tic_run.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// 2024-03-05 00:00:00, the fixture's day.
constexpr std::int32_t kMidnight = 1709596800;

// Starts from a value-initialised record, so fields not set here hold nothing left over. Tests
// change single fields of the result before they store it.
HatchMGRrec Entry(const std::string& spec, const std::string& desc) {
  HatchMGRrec h{};
  h.Tag = "LINUX";
  h.FileSpec = spec;
  h.Desc = desc;
  h.Weekdays = 0x80;
  return h;
}

// Puts the real ApplyMagicAndImport in the import slot, so a hatched or released file is truly
// imported, and the test can then see in `forwarded` what would go to the links.
class Hatching : public testing::ImportFixture {
 public:
  void SetUp() override {
    ImportFixture::SetUp();
    ResetPreReleaseForTests();
    ASSERT_EQ(platform::MakeDirPath(Dir("hatch")), 0);
    InstallHatching();
    // Assigned last, so the slot holds this function whatever the steps before put there.
    TicHooks.ApplyMagicAndImport = ApplyMagicAndImport;
  }
  void TearDown() override {
    ResetPreReleaseForTests();
    ImportFixture::TearDown();
  }
  // Writes the list to SetupDir and closes it, because the code under test opens the file for
  // itself. A failed ASSERT here leaves this helper only, not the test that called it.
  void Entries(const std::vector<HatchMGRrec>& list) {
    THatchFile f;
    ASSERT_TRUE(f.CreateNew(SetupDir));
    for (const HatchMGRrec& h : list) ASSERT_TRUE(f.Add(h));
    f.Close();
  }
  // Reads the entry back from disk, so a test sees what the run saved. It uses EXPECT because
  // ASSERT needs a void function; if reading fails, the caller still gets a record to compare.
  HatchMGRrec Stored(int i) {
    THatchFile f;
    HatchMGRrec h{};
    EXPECT_TRUE(f.Open(SetupDir));
    EXPECT_TRUE(f.Read(i, h));
    f.Close();
    return h;
  }
  // Matches any part of a log line, so callers can leave out the mark in front of "Msg".
  bool Logged(const std::string& text) const {
    const std::vector<std::string> lines = LogTexts();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string ReleaseDb() const { return base + "RELEASE.VDR"; }
  // Writes the records one after another as raw memory, without a header, which is the form
  // ParsePreReleaseDb reads. The layout of PreReleaseRecord is therefore the file format.
  void Records(const std::vector<PreReleaseRecord>& list) {
    std::string bytes;
    for (const PreReleaseRecord& r : list) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    WriteFile(ReleaseDb(), bytes);
  }
  static PreReleaseRecord Rec(const std::string& file, const std::string& tic, std::int32_t release) {
    PreReleaseRecord r{};
    r.FileName = file;
    r.Area = "LINUX";
    r.TicName = tic;
    r.Release.set(release);
    return r;
  }
};

// The clock stands exactly at midnight, so the limit is inclusive: a release at 1709596800 is due,
// and one at 1709596801 is not, nor is one an hour later on the same day.
TEST_F(Hatching, TheReleaseIsDueFromTodaysMidnight) {
  EXPECT_EQ(NowUnixTime(), kMidnight);
  EXPECT_TRUE(IsReleaseDue(kMidnight));
  EXPECT_TRUE(IsReleaseDue(kMidnight - 1));
  EXPECT_FALSE(IsReleaseDue(kMidnight + 1));
  EXPECT_FALSE(IsReleaseDue(kMidnight + 3600));
}

// The file is moved, not copied: it leaves the hatch directory for the area. The import also
// stores a dupe key from name, area and CRC.
TEST_F(Hatching, AHatchEntryHatchesFilesWithTheArchiveBitOnce) {
  const std::string crc = PutFile(Dir("hatch"), "FILE1.TXT", "one\n");
  Entries({Entry(Dir("hatch") + "FILE*.TXT", "Weekly %D news")});
  ProcessHatchList(ctx);
  EXPECT_TRUE(Exists(Dir("files/linux") + "FILE1.TXT"));
  EXPECT_FALSE(Exists(Dir("hatch") + "FILE1.TXT"));
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_TRUE(IsTicDupe("FILE1.TXT", "LINUX", crc));
  // CurTic still describes the last file handled, so it can be examined after the run.
  EXPECT_TRUE(CurTic->Hatch.get());
  EXPECT_EQ(CurTic->CreatedBy.str(), "Internal Hatch");
}

// The key is stored before the run with the same name, area and CRC, so the entry matches a known
// file. Clearing the bit keeps later runs from picking the file up again.
TEST_F(Hatching, ADuplicateIsNotHatchedAndLosesItsArchiveBit) {
  const std::string crc = PutFile(Dir("files/linux"), "DUP.TXT", "dup\n");
  AddTicDupe("DUP.TXT", "LINUX", crc);
  Entries({Entry(Dir("files/linux") + "DUP.TXT", "A file")});
  ProcessHatchList(ctx);
  EXPECT_TRUE(Logged("Msg  Not hatching duplicate file : " + Dir("files/linux") + "DUP.TXT"));
  EXPECT_TRUE(forwarded.empty());
  EXPECT_EQ(GetFileAttr(Dir("files/linux") + "DUP.TXT") & platform::faArchive, 0);
}

// A mask in Replaces stays as written, since it goes on matching later files. A plain name is
// rewritten in the stored entry: FILE.ZIP becomes FILE3.ZIP, the file just hatched.
TEST_F(Hatching, AReplacesNameWithoutWildcardsFollowsTheHatchedFile) {
  PutFile(Dir("files/linux"), "FILE2.ZIP", "not really a zip 2\n");
  HatchMGRrec masked = Entry(Dir("files/linux") + "FILE2.ZIP", "A file");
  masked.Replaces = "FILE*.ZIP";
  masked.Tag = "LINUX";
  Entries({masked});
  ProcessHatchList(ctx);
  EXPECT_EQ(Stored(0).Replaces.str(), "FILE*.ZIP");

  // Starts over for the second case. SetUp must be called by hand because the framework calls it
  // once per test.
  Rebuild();
  SetUp();
  PutFile(Dir("files/linux"), "FILE3.ZIP", "not really a zip 3\n");
  HatchMGRrec plain = Entry(Dir("files/linux") + "FILE3.ZIP", "A file");
  plain.Replaces = "FILE.ZIP";
  Entries({plain});
  ProcessHatchList(ctx);
  EXPECT_EQ(Stored(0).Replaces.str(), "FILE3.ZIP");
  // Hatched from the area itself: the file loses its archive bit, so the
  // next run does not take it again.
  forwarded.clear();
  StartTicRunContext(ctx);
  ProcessHatchList(ctx);
  EXPECT_TRUE(forwarded.empty());
}

TEST_F(Hatching, AnUndefinedFileEchoIsLoggedAndPassedOver) {
  PutFile(Dir("hatch"), "X.TXT", "x\n");
  HatchMGRrec h = Entry(Dir("hatch") + "X.TXT", "x");
  h.Tag = "NOSUCH";
  Entries({h});
  ProcessHatchList(ctx);
  EXPECT_TRUE(Logged("Msg  Undefined fileecho in Hatch manager"));
  EXPECT_TRUE(forwarded.empty());
}

// ---- Pre-release ----

TEST_F(Hatching, AFullDatabaseKeepsTheTicAndFileInTheInboundWithoutAKey) {
  // Each record is due a day later, so the run can release none of them and no slot comes free for
  // the new file.
  Records(std::vector<PreReleaseRecord>(kMaxPreRelease, Rec("OLD.ZIP", "OLD.TIC", kMidnight + 86400)));
  const std::string before = ReadFile(ReleaseDb());
  const std::string crc = PutFile(Dir("inbound"), "NEW.TXT", "new\n");
  std::vector<std::string> lines = TicFor("NEW.TXT", crc);
  lines.push_back("Release " + std::to_string(kMidnight + 86400));
  PutTic(Dir("inbound"), "T.TIC", lines);
  ImportTics();
  EXPECT_TRUE(Logged("Msg  PreRelease database full"));
  EXPECT_TRUE(Exists(Dir("inbound") + "NEW.TXT"));
  EXPECT_TRUE(Exists(Dir("inbound") + "T.TIC"));
  // A key stored now would make the waiting file look like a duplicate when its TIC is tried
  // again.
  EXPECT_FALSE(IsTicDupe("NEW.TXT", "LINUX", crc));
  EXPECT_EQ(ReadFile(ReleaseDb()), before);
}

// One run has to add an entry to the list, release another and write the list back, without either
// step undoing the other.
TEST_F(Hatching, AHeldAndAReleasedEntryBothSurviveTheRun) {
  // A due entry from an earlier run, waiting in the queue.
  const std::string oldCrc = PutFile(Dir("queue"), "DUE.TXT", "due\n");
  std::vector<std::string> oldTic = TicFor("DUE.TXT", oldCrc);
  oldTic.push_back("Release " + std::to_string(kMidnight));
  PutTic(Dir("queue"), "DUE.TIC", oldTic);
  Records({Rec("DUE.TXT", "DUE.TIC", kMidnight)});
  // Loaded before the import, so the new entry joins a list that is already in memory.
  LoadPreReleaseDb();
  ASSERT_EQ(PreReleaseArray.size(), 1u);

  const std::string crc = PutFile(Dir("inbound"), "LATER.TXT", "later\n");
  std::vector<std::string> lines = TicFor("LATER.TXT", crc);
  lines.push_back("Release " + std::to_string(kMidnight + 86400));
  PutTic(Dir("inbound"), "T.TIC", lines);
  ImportTics();

  EXPECT_TRUE(Exists(Dir("files/linux") + "DUE.TXT"));
  EXPECT_FALSE(Exists(Dir("queue") + "DUE.TIC"));
  EXPECT_TRUE(Exists(Dir("queue") + "LATER.TXT"));
  EXPECT_TRUE(Exists(Dir("queue") + "T.TIC"));
  // Unlike a file refused by a full database, a held file gets its dupe key at once.
  EXPECT_TRUE(IsTicDupe("LATER.TXT", "LINUX", crc));
  const std::vector<PreReleaseRecord> left = ParsePreReleaseDb(ReadFile(ReleaseDb()));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].FileName.str(), "LATER.TXT");
  EXPECT_EQ(left[0].TicName.str(), "T.TIC");
  EXPECT_FALSE(left[0].Released.get());
}

// Calls the release step alone. If it took the unloaded list for an empty one, DUE.TXT would stay
// in the queue and the entry for LATER.TXT would be lost on saving.
TEST_F(Hatching, TheReleaseStepLoadsTheListThatNobodyLoadedBefore) {
  const std::string crc = PutFile(Dir("queue"), "DUE.TXT", "due\n");
  PutTic(Dir("queue"), "DUE.TIC", TicFor("DUE.TXT", crc));
  Records({Rec("DUE.TXT", "DUE.TIC", kMidnight), Rec("LATER.TXT", "LATER.TIC", kMidnight + 86400)});
  ASSERT_FALSE(PreReleaseLoaded);
  ReleasePreReleaseFiles(ctx);
  EXPECT_TRUE(Exists(Dir("files/linux") + "DUE.TXT"));
  EXPECT_FALSE(Exists(Dir("queue") + "DUE.TIC"));
  const std::vector<PreReleaseRecord> left = ParsePreReleaseDb(ReadFile(ReleaseDb()));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].FileName.str(), "LATER.TXT");
}

// Entries may be overdue by up to 172800 seconds, two days. B is exactly that old and stays, C is
// one second older and goes, A goes because it is released, and D is still to come.
TEST_F(Hatching, SavingDropsReleasedAndLongOverdueEntries) {
  PreReleaseRecord released = Rec("A", "A.TIC", kMidnight);
  released.Released.set(true);
  Records({released, Rec("B", "B.TIC", kMidnight - 172800), Rec("C", "C.TIC", kMidnight - 172801),
           Rec("D", "D.TIC", kMidnight + 10)});
  LoadPreReleaseDb();
  SavePreReleaseDb();
  const std::vector<PreReleaseRecord> left = ParsePreReleaseDb(ReadFile(ReleaseDb()));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].FileName.str(), "B");
  EXPECT_EQ(left[1].FileName.str(), "D");
  // Saving also empties the list in memory, so it must be loaded again before further use.
  EXPECT_TRUE(PreReleaseArray.empty());
}

TEST_F(Hatching, TheDatabaseReaderTakesWholeRecordsOnly) {
  // 730 bytes hold two records of 315 and a tail of 100, which is ignored. The second input holds
  // 1030 whole records and is cut to kMaxPreRelease.
  std::string bytes(315 * 2 + 100, 'x');
  EXPECT_EQ(ParsePreReleaseDb(bytes).size(), 2u);
  EXPECT_EQ(ParsePreReleaseDb(std::string(315 * 1030, '\0')).size(), kMaxPreRelease);
}

// ---- A pre-released file through the processor program ----

// The TIC that 2:5020/2 sends for NEWS.TXT (content) into LINUX.
std::string IncomingTic(const std::string& content, std::int64_t release) {
  // CRC and size are computed from the content, so the TIC fits the file; the password must equal
  // the one WritePairSystem gives the link.
  return testing::TicText({"Area LINUX", "Origin 2:5020/2", "From 2:5020/2", "File NEWS.TXT", "Desc Weekly news",
                           "Crc " + HexLong(StrCrc32(content)), "Size " + std::to_string(content.size()),
                           "Release " + std::to_string(release),
                           "Path 2:5020/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000", "Seenby 2:5020/2",
                           "Pw PAIRPW"});
}

// The flow files of the outbound, each with what it sends.
std::map<std::string, std::string> Flows(const std::string& out) {
  // Selects by the ending "lo". The map sorts by name, so the order of the directory listing does
  // not matter.
  std::vector<std::string> names;
  platform::ListDirectory(out, names);
  std::map<std::string, std::string> flows;
  for (const std::string& n : names)
    if (n.ends_with("lo")) flows[n] = ReadFile(out + n);
  return flows;
}

TEST(PreReleaseProgram, ADueEntryReleasesTheFileToEveryLinkNotServedYet) {
  testing::TempDir root;
  const std::string u = root.dir() + "u/";
  // 2:5020/2 sends; /3 gets files before their release, /4 and /5 after it.
  testing::WritePairSystem(u, 1, {{2, "PAIRPW", efReceive}, {3, "PAIRPW", efSend | efPreRelease},
                                  {4, "PAIRPW", efSend}, {5, "PAIRPW", efSend}});
  const std::string content = "Weekly news\n";
  // The program runs as its own process on the real clock, so the fixture's fixed day cannot be
  // used here.
  const std::int64_t now = platform::NowSeconds();
  WriteFile(u + "inbound/NEWS.TXT", content);
  WriteFile(u + "inbound/NEWS.TIC", IncomingTic(content, now + 30 * 86400));
  std::string output;
  ASSERT_EQ(testing::RunPairProcessor(u, output), 0) << output;
  ASSERT_TRUE(Exists(u + "queue/NEWS.TXT")) << output;
  std::map<std::string, std::string> flows = Flows(u + "out/");
  ASSERT_EQ(flows.size(), 1u) << output;
  // The binding holds a copy, which is needed because `flows` is assigned anew after the second
  // run.
  const auto [preFlow, preLines] = *flows.begin();
  // The name is net and node in hexadecimal: 5020 is 139c and node 3 is 0003.
  EXPECT_EQ(preFlow.substr(0, 8), "139c0003");

  // The release time back-dated by a day: the next run releases it.
  std::vector<PreReleaseRecord> list = ParsePreReleaseDb(ReadFile(u + "RELEASE.VDR"));
  ASSERT_EQ(list.size(), 1u);
  // A whole day back lies before today's midnight at any hour, yet within the two days after which
  // saving drops an entry.
  list[0].Release.set(static_cast<std::int32_t>(now - 86400));
  WriteFile(u + "RELEASE.VDR", std::string(reinterpret_cast<const char*>(list.data()), sizeof list[0]));
  EXPECT_EQ(testing::RunPairProcessor(u, output), 8) << output;  // a file imported
  const std::string log = ReadFile(u + "veldra.log");
  EXPECT_EQ(ReadFile(u + "areas/LINUX/NEWS.TXT"), content) << log;
  EXPECT_FALSE(Exists(u + "queue/NEWS.TIC"));
  EXPECT_NE(log.find("Msg  Skipping pre-release nodes"), std::string::npos) << log;
  // The released entry is dropped when the list is rewritten.
  EXPECT_EQ(ReadFile(u + "RELEASE.VDR"), "");
  flows = Flows(u + "out/");
  ASSERT_EQ(flows.size(), 3u) << log;
  EXPECT_EQ(flows[preFlow], preLines) << "the pre-release link is not served twice";
  for (const auto& [name, lines] : flows) {
    if (name == preFlow) continue;
    EXPECT_TRUE(name.starts_with("139c0004") || name.starts_with("139c0005")) << name;
    EXPECT_NE(lines.find("NEWS.TXT"), std::string::npos) << name << ": " << lines;
  }
}

// ---- A hatched file over binkd to the next system ----

std::string RunFile(const std::string& dir) {
  // Ignores the exit code and returns output and log together, as the text to show when a later
  // check fails.
  std::string output;
  testing::RunPairProcessor(dir, output);
  return output + ReadFile(dir + "veldra.log");
}

// Systems 1 and 2 have separate trees and the same password. The only things that pass between
// them are the files carried by binkd.
TEST(HatchPair, AHatchedFileReachesTheNextSystemOverBinkdAndIsAccepted) {
  testing::TempDir root;
  const std::string u = root.dir() + "u/", d = root.dir() + "d/";
  testing::WritePairSystem(u, 1, {{2, "PAIRPW", 1}});
  testing::WritePairSystem(d, 2, {{1, "PAIRPW", 3}});
  WriteFile(u + "hatch/NEWS.TXT", "Weekly news\n");
  THatchFile hatch;
  ASSERT_TRUE(hatch.CreateNew(u));
  HatchMGRrec h = Entry(u + "hatch/NEWS.TXT", "Weekly news");
  ASSERT_TRUE(hatch.Add(h));
  hatch.Close();

  const std::string uLog = RunFile(u);
  ASSERT_TRUE(Exists(u + "areas/LINUX/NEWS.TXT")) << uLog;
  // The TIC's name is generated, so it is read from the directory; with one link there must be
  // exactly one.
  std::vector<std::string> tics;
  platform::ListDirectory(u + "tic", tics);
  ASSERT_EQ(tics.size(), 1u) << uLog;
  const std::string carried = root.dir() + "carried";
  const testing::PeerRun run = testing::CarryOverBinkd(root.path(), u + "out", {"NEWS.TXT", tics[0]}, carried);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  testing::TakeCarriedInto(carried, d + "inbound/");
  const std::string dLog = RunFile(d);
  EXPECT_EQ(ReadFile(d + "areas/LINUX/NEWS.TXT"), "Weekly news\n") << dLog;
  // A refused TIC would end up here, so an empty directory shows that system 2 accepted it.
  std::vector<std::string> bad;
  platform::ListDirectory(d + "bad", bad);
  EXPECT_TRUE(bad.empty()) << dLog;
}

}  // namespace
}  // namespace veldra
