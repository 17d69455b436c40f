/*
 * Tests one pass over incoming TIC files at two levels. The TicRun tests call ImportTics in the
 * test process, after setting the global Setup, the Opt switches and the functions in TicHooks;
 * these functions note their calls, and the tests then compare calls, log lines and directories.
 * The SystemRun tests build a complete system on disk, start the processor on it as another user
 * and judge by its log and the files left behind. Hooks and setup must be in place before the run
 * starts, and tests that loop over cases in process call Rebuild before they prepare the next one.
 */
#include "tic/tic_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "datafiles/data_access.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/crash_child.h"
#include "tests/support/planted_link.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"
#include "tic/processor_run.h"
#include "tic/archives.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_hooks.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// Adds to the fixture what most tests here share: a way to put a TIC with its file into a
// directory, a filter over the log, and a list in which the hooks leave their trace.
class TicRun : public testing::TicFixture {
 public:
  // A file and its TIC from the uplink, changed by the extra lines.
  void Arrive(const std::string& dir, const std::string& tic, const std::string& file,
              const std::vector<std::string>& extra = {}, int from = 2, const std::string& password = "UPLINK") {
    // The content follows from the name, so a test can work out the duplicate key itself: A.ZIP
    // holds "the file A.ZIP", and StrCrc32 of that text is what IsTicDupe is asked for. PutFile
    // runs first because its result goes into the TIC.
    std::vector<std::string> lines = TicFor(file, PutFile(dir, file, "the file " + file), from, password);
    lines.insert(lines.end(), extra.begin(), extra.end());
    PutTic(dir, tic, lines);
  }
  // Every log line that begins with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    // A log line starts with a level mark and a blank, which substr(2) skips: "# Msg  Skipping
    // B.TIC" is matched by "Msg  Skipping". The returned lines keep the mark, so the expectations
    // check the level too. A line shorter than two characters would make substr throw.
    for (const std::string& l : LogTexts())
      if (l.substr(2).starts_with(prefix)) out.push_back(l);
    return out;
  }
  // Filled by the hooks in the order in which the run calls them, so one comparison checks order,
  // arguments and the absence of further calls. Tests that run more than once clear it themselves.
  std::vector<std::string> calls;
};

// The names come in near pairs to pin the edges of the match: NODE.C01 and NODE.12C count while
// NODE.CXY and NODE.1XC do not, and ALLTICS.ZIP counts while X.ZIP does not. Lower case makes no
// difference.
TEST_F(TicRun, TicArchiveNames) {
  struct Case {
    const char* name;
    bool archive;
  } cases[] = {{"ALLTICS.ZIP", true}, {"alltics.arj", true}, {"NODE.C01", true}, {"node.c99", true},
               {"NODE.CXY", false},   {"NODE.12C", true},    {"NODE.1XC", false}, {"X.PTF", true},
               {"X.ZIC", true},       {"X.JIC", true},       {"X.RIC", true},     {"X.AIC", true},
               {"X.SIC", true},       {"X.LIC", true},       {"X.TIC", false},    {"X.ZIP", false},
               {"X.TAR", false}};
  for (const Case& c : cases) EXPECT_EQ(IsTicArchive(ctx, c.name), c.archive) << c.name;

  // Masks from the setup add to the built-in names and do not replace them: ALLTICS.ZIP still
  // matches, and X.TAR, refused in the table above, now does too.
  veldra::Setup.TicArchiveMasks = "*.TAR;*.TGZ";
  for (const char* n : {"X.TAR", "X.TGZ", "ALLTICS.ZIP"}) EXPECT_TRUE(IsTicArchive(ctx, n)) << n;
  EXPECT_FALSE(IsListedTicArchive(ctx, "X.LZH"));
  // The comma is looked for first: "A.TAR,B.TGZ;C.LZH" is the items "A.TAR"
  // and "B.TGZ;C.LZH".
  veldra::Setup.TicArchiveMasks = "B.TGZ;C.LZH";
  // With no comma in the list the semicolon divides it, so both names match here. The same two
  // names fail below, once a comma stands in front of them.
  for (const char* n : {"B.TGZ", "C.LZH"}) EXPECT_TRUE(IsListedTicArchive(ctx, n)) << n;
  veldra::Setup.TicArchiveMasks = "A.TAR,B.TGZ;C.LZH";
  for (const char* n : {"A.TAR", "B.TGZ;C.LZH"}) EXPECT_TRUE(IsListedTicArchive(ctx, n)) << n;
  for (const char* n : {"B.TGZ", "C.LZH"}) EXPECT_FALSE(IsListedTicArchive(ctx, n)) << n;
  veldra::Setup.TicArchiveMasks = "";
  EXPECT_FALSE(IsListedTicArchive(ctx, "X.TAR"));
}

// Five TICs, one for each outcome: A is imported, B is addressed to another system, C gives a size
// its file does not have, D carries a wrong password and E fails inside the import hook. They
// share one run, so a failure must not stop the TICs after it.
TEST_F(TicRun, EachResultTakesItsWay) {
  std::vector<std::string> remembered;
  TicHooks.RememberInboundFile = [&](const std::string& f) { remembered.push_back(f); };
  TicHooks.ApplyMagicAndImport = [&](TicRunContext& c, bool updateLists, bool skipPreRelease, bool clearAttr) {
    // The flags become words in the text: "import A.ZIP lists clear" says that updateLists and
    // clearAttr were true and skipPreRelease was false.
    calls.push_back("import " + FoundName + (updateLists ? " lists" : "") + (skipPreRelease ? " skip" : "") +
                    (clearAttr ? " clear" : ""));
    if (FoundName == "E.ZIP") {
      // The text set here is what the run writes as the last column of the entry for E.TIC in
      // BADTICS.LOG, as the comparison further down shows.
      c.Reason = "Unable to import";
      return false;
    }
    // The hook has to move the file itself, as the real import would; the run then erases the TIC
    // when it gets true.
    return MoveFileChecked(FoundDir, Dir("files/linux"), FoundName) == SuccesMove;
  };
  const std::string in = Dir("inbound");
  Arrive(in, "A.TIC", "A.ZIP");
  Arrive(in, "B.TIC", "B.ZIP", {"To 2:280/9"});
  Arrive(in, "C.TIC", "C.ZIP", {"Size 99999"});
  Arrive(in, "D.TIC", "D.ZIP", {}, 3, "FORGED");
  Arrive(in, "E.TIC", "E.ZIP");
  ImportTics();

  EXPECT_EQ(calls, (std::vector<std::string>{"import A.ZIP lists clear", "import E.ZIP lists clear"}));
  // Files whose TIC stays in the inbound are reported by name through this hook. The imported file
  // and the two moved to bad/ are not.
  EXPECT_EQ(remembered, (std::vector<std::string>{"B.ZIP", "C.ZIP"}));
  // Imported: the TIC is gone, the key stored from what was received.
  EXPECT_FALSE(Exists(in + "A.TIC"));
  EXPECT_TRUE(Exists(Dir("files/linux") + "A.ZIP"));
  EXPECT_TRUE(IsTicDupe("A.ZIP", "LINUX", HexLong(StrCrc32("the file A.ZIP"))));
  // Not for us and not complete: both stay.
  for (const char* f : {"B.TIC", "B.ZIP", "C.TIC", "C.ZIP"}) EXPECT_TRUE(Exists(in + f)) << f;
  EXPECT_EQ(Lines("Msg  Skipping"), (std::vector<std::string>{"# Msg  Skipping B.TIC not for us (2:280/9)",
                                                              "# Msg  Skipping C.TIC file (C.ZIP) is not complete"}));
  // Rejected, and failed in the import: both in bad/ with their files.
  for (const char* f : {"D.TIC", "D.ZIP", "E.TIC", "E.ZIP"}) EXPECT_TRUE(Exists(Dir("bad") + f)) << f;
  // Compared as a whole, so the header, the rule of 95 dashes and the order of the entries count
  // as well. The wrong password appears as '***', both here and in the log.
  EXPECT_EQ(ReadFile(Dir("bad") + "BADTICS.LOG"),
            std::string(kBadTicsHeader) + "\n" + std::string(95, '-') + "\n" +
                "05-03-24 LINUX                D.TIC        D.ZIP        Invalid password '***' from : 2:280/3\n"
                "05-03-24 LINUX                E.TIC        E.ZIP        Unable to import\n");
  // B and C have no such line: they are skipped before the run gets as far as processing them.
  EXPECT_EQ(Lines("Processing"), (std::vector<std::string>{"# Processing " + in + "A.TIC from 2:280/2 \xFA (Unknown)",
                                                           "# Processing " + in + "D.TIC from 2:280/3 \xFA (Unknown)",
                                                           "# Processing " + in + "E.TIC from 2:280/2 \xFA (Unknown)"}));
  // One, although two TICs ended in bad/: not every move to that directory raises this counter.
  EXPECT_EQ(RunCounters.BadTics, 1u);
  // No line anywhere shows the password.
  for (const std::string& l : LogTexts()) EXPECT_EQ(l.find("FORGED"), std::string::npos) << l;
}

// This test sets no import hook. The TIC must then wait in the inbound with its file, and no key
// may be stored, because the key would make the same TIC look like a duplicate once the import is
// there.
TEST_F(TicRun, WithoutTheImportInThisBuildAnAcceptedTicStays) {
  Arrive(Dir("inbound"), "A.TIC", "A.ZIP");
  ImportTics();
  EXPECT_TRUE(Exists(Dir("inbound") + "A.TIC"));
  EXPECT_TRUE(Exists(Dir("inbound") + "A.ZIP"));
  EXPECT_FALSE(IsTicDupe("A.ZIP", "LINUX", HexLong(StrCrc32("the file A.ZIP"))));
  EXPECT_EQ(Lines("Msg"), (std::vector<std::string>{
                              "! Msg  Skipping A.TIC: the file import is not available in this build"}));
}

// Plays a release that is not yet due twice, once with a hold that succeeds and once with one that
// fails. The trace in calls must read due, hold, cost, forward in the first case and end after
// hold in the second.
TEST_F(TicRun, AFutureReleaseIsHeldFirstAndOnlyThenKeyedAndSentToPreReleaseSystems) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held);
    Rebuild();
    calls.clear();
    TicHooks.IsReleaseDue = [&](std::int32_t release) {
      calls.push_back("due " + std::to_string(release));
      return false;
    };
    TicHooks.AddPreRelease = [&](const std::string& fileDir, const std::string& fileName, const std::string& ticDir,
                                 const std::string& ticName, std::int32_t release) {
      calls.push_back("hold " + fileName + " " + ticName + " " + std::to_string(release));
      // Checked from inside the hook, because afterwards the order could no longer be seen. Were
      // the key stored before the hold and the hold then failed, the waiting TIC would meet its
      // own key on the next run.
      EXPECT_FALSE(IsTicDupe("A.ZIP", "LINUX", HexLong(StrCrc32("the file A.ZIP"))));
      if (!held) return false;
      // The TIC follows only if the file was moved, and true means that both now lie in queue/.
      return platform::RenameNoReplace(fileDir + fileName, Dir("queue") + fileName) == 0 &&
             platform::RenameNoReplace(ticDir + ticName, Dir("queue") + ticName) == 0;
    };
    TicHooks.ComputeOutgoingCost = [&](TicRunContext&, bool preReleaseOnly, bool skip) {
      calls.push_back(std::string("cost") + (preReleaseOnly ? " pre-release only" : "") + (skip ? " skip" : ""));
      return true;
    };
    TicHooks.ForwardFileToLinks = [&](ExportArray_type2&, bool withoutTic, const std::string& tmpl, int mode,
                                      bool seenByFromList, const std::string& dir, const std::string& name) {
      calls.push_back("forward " + dir + name + " mode " + std::to_string(mode) + (withoutTic ? " no TIC" : "") +
                      (seenByFromList ? " seen-by" : "") + " [" + tmpl + "]");
    };
    TicHooks.ApplyMagicAndImport = [&](TicRunContext&, bool, bool, bool) {
      calls.push_back("import");
      return true;
    };
    Arrive(Dir("inbound"), "A.TIC", "A.ZIP", {"Release 1709856000"});
    ImportTics();
    const bool keyed = IsTicDupe("A.ZIP", "LINUX", HexLong(StrCrc32("the file A.ZIP")));
    if (held) {
      // The forward names the file in queue/, where the hold put it, and no longer in the inbound.
      // Import is missing from the list: a held file is not imported in this run.
      EXPECT_EQ(calls, (std::vector<std::string>{"due 1709856000", "hold A.ZIP A.TIC 1709856000",
                                                 "cost pre-release only",
                                                 "forward " + Dir("queue") + "A.ZIP mode 2 []"}));
      EXPECT_TRUE(keyed);
      EXPECT_EQ(Lines("Msg  Sending"), (std::vector<std::string>{"# Msg  Sending to pre-release nodes only"}));
    } else {
      // A failed hold ends the handling of this TIC: no cost, no forward and no key, and both
      // files are still in the inbound for a later run.
      EXPECT_EQ(calls, (std::vector<std::string>{"due 1709856000", "hold A.ZIP A.TIC 1709856000"}));
      EXPECT_FALSE(keyed);
      EXPECT_TRUE(Exists(Dir("inbound") + "A.TIC"));
      EXPECT_TRUE(Exists(Dir("inbound") + "A.ZIP"));
    }
  }
  // A release time that has come is imported at once, as released now.
  Rebuild();
  calls.clear();
  TicHooks.IsReleaseDue = [](std::int32_t) { return true; };
  TicHooks.ApplyMagicAndImport = [&](TicRunContext&, bool, bool, bool) {
    // Reads the release time at the moment of the call. The TIC said 1709000000, but by then the
    // run has set it to 0, so the import sees a file without a release date.
    calls.push_back("import, release " + std::to_string(CurTic->Release.get()));
    return true;
  };
  Arrive(Dir("inbound"), "A.TIC", "A.ZIP", {"Release 1709000000"});
  ImportTics();
  EXPECT_EQ(calls, (std::vector<std::string>{"import, release 0"}));
}

// The same five TICs serve all three runs, since a TIC for another system is left where it lies.
// The order of the names in the log is therefore the order in which the directories were read.
TEST_F(TicRun, DirectoriesAreReadInTheirOrderAndBadOnesOnlyWithTossBad) {
  // Every TIC is for another system, so each is named once in the log.
  for (auto [dir, tic] : {std::pair{"dupes", "D.TIC"}, {"bad", "B.TIC"}, {"inbound", "I.TIC"},
                          {"inbound", "lower.tic"}, {"inbound2", "J.TIC"}})
    Arrive(Dir(dir), tic, std::string(tic).substr(0, std::string(tic).find('.')) + ".ZIP", {"To 2:280/9"});
  auto skipped = [&] {
    std::vector<std::string> names;
    // "# Msg  Skipping " is 16 characters long, so the name starts at index 16 and ends before the
    // next blank: "# Msg  Skipping I.TIC not for us" gives I.TIC.
    for (const std::string& l : Lines("Msg  Skipping")) names.push_back(l.substr(16, l.find(' ', 16) - 16));
    // Without this the next call would return the names of the earlier runs again.
    log.lines.clear();
    return names;
  };
  ImportTics();
  EXPECT_EQ(skipped(), (std::vector<std::string>{"I.TIC", "lower.tic", "J.TIC"}));
  OptTossBad = true;
  ImportTics();
  EXPECT_EQ(skipped(), (std::vector<std::string>{"D.TIC", "B.TIC", "I.TIC", "lower.tic", "J.TIC"}));
  // A directory the setup leaves empty is passed over.
  veldra::Setup.DupeTicPath = "";
  veldra::Setup.SecondInboundPath = "";
  ImportTics();
  // OptTossBad is still set from the second run, which is why B.TIC is read here. D.TIC and J.TIC
  // drop out because their directories are no longer set.
  EXPECT_EQ(skipped(), (std::vector<std::string>{"B.TIC", "I.TIC", "lower.tic"}));
}

// The file is there and its CRC fits the TIC, so the name alone can be the reason for the "File
// missing" line. The names are tried in both cases.
TEST_F(TicRun, TheFilesOfBbsListsAreNeverTheFileOfATic) {
  for (const char* name : {"FILES.BBS", "files.bbs", "DIR.BBS", ")(.ID"}) {
    SCOPED_TRACE(name);
    Rebuild();
    WriteFile(Dir("inbound") + name, "a BBS list");
    PutTic(Dir("inbound"), "T.TIC", TicFor(UpperStr(name), HexLong(StrCrc32("a BBS list"))));
    ImportTics();
    EXPECT_EQ(Lines("Msg  File missing"), (std::vector<std::string>{"! Msg  File missing: '" + UpperStr(name) + "'"}));
  }
}

TEST_F(TicRun, TooLittleSpaceSendsTheTicAndItsFileToBad) {
  // 50 KiB would hold the 14 bytes of A.ZIP many times over, so the run must want a reserve beyond
  // the size of the file. The import hook returns true and cannot be the cause of the rejection.
  SetDiskFreeForTests([](const std::string&) { return std::int64_t{50 * 1024}; });
  TicHooks.ApplyMagicAndImport = [](TicRunContext&, bool, bool, bool) { return true; };
  Arrive(Dir("inbound"), "A.TIC", "A.ZIP");
  ImportTics();
  EXPECT_TRUE(Exists(Dir("bad") + "A.TIC"));
  EXPECT_TRUE(Exists(Dir("bad") + "A.ZIP"));
  // From here on this text hides the fixture's own log member, so the check below reads
  // BADTICS.LOG and not the captured log lines.
  const std::string log = ReadFile(Dir("bad") + "BADTICS.LOG");
  EXPECT_NE(log.find(" A.ZIP        Insufficient disk space on destination drive: '" + Dir("files/linux") + "'\n"),
            std::string::npos)
      << log;
}

// Each hook notes the sender address it finds in the context. The scans, the hatch list and the
// release step must see the system's own 2:280/1, the import the uplink's 2:280/2, so the address
// has to be put back after the last TIC.
TEST_F(TicRun, TheScansAndTheHatchListFrameTheRun) {
  auto record = [&](const char* what) {
    // The returned function outlives this call, so what is captured by value; the pointer stays
    // valid because the callers pass string literals.
    return [this, what](TicRunContext& c) { calls.push_back(std::string(what) + " " + NetAddressToStr(c.SenderAka)); };
  };
  TicHooks.RunMagicScans = record("magic");
  TicHooks.ScanFileAreasForNewFiles = [&] { calls.push_back("new files"); };
  TicHooks.ProcessHatchList = record("hatch");
  TicHooks.ReleasePreReleaseFiles = record("release");
  TicHooks.ApplyMagicAndImport = [&](TicRunContext& c, bool, bool, bool) {
    calls.push_back("import " + NetAddressToStr(c.SenderAka));
    return true;
  };
  Arrive(Dir("inbound"), "A.TIC", "A.ZIP");
  ImportTics();
  EXPECT_EQ(calls, (std::vector<std::string>{"magic 2:280/1", "new files", "import 2:280/2", "hatch 2:280/1",
                                             "release 2:280/1"}));
  calls.clear();
  OptNoMagic = true;
  OptNewFiles = false;
  ImportTics();
  // The first run erased A.TIC after its import, so no import appears here. The two switches take
  // away the magic scan and the search for new files, while hatch and release still run.
  EXPECT_EQ(calls, (std::vector<std::string>{"hatch 2:280/1", "release 2:280/1"}));
}

// The setup's archivers 2 and 5 are this machine's arj and zip.
void UseArchivers(const std::string& work) {
  // A pointer into Setup and not a copy, so the records filled in below are the ones an archiver
  // lookup through this table sees.
  ArchiverTable = &veldra::Setup.Programs;
  veldra::Setup.WorkPath = work;
  veldra::Setup.CaptureProgramOutput = true;
  // The options must keep the programs from asking questions, as nobody answers them: -y for arj
  // and -o for unzip agree to overwriting in advance. With -j unzip drops stored directory names,
  // so members land directly in the target directory.
  struct Archiver {
    int n;
    const char *pack, *packOptions, *unpack, *unpackOptions, *ext, *signature;
  } archivers[] = {{2, "arj", "a -y -e", "arj", "e -y", "ARJ", "60 EA"},
                   {5, "zip", "-q", "unzip", "-o -q -j", "ZIP", "50 4B 03 04"}};
  for (const Archiver& a : archivers) {
    // Archivers are numbered from 1 and the table from 0: archiver 5, zip, is Archivers[4].
    ArcRecord& r = veldra::Setup.Programs.Archivers[a.n - 1];
    // Clears the record first, so that fields not set below keep nothing from an earlier setup.
    ZeroRecord(r);
    r.PackProgram = a.pack;
    r.PackParams = a.packOptions;
    r.UnpackProgram = a.unpack;
    r.UnpackParams = a.unpackOptions;
    r.Extension = a.ext;
    r.Signature = a.signature;
    // The extensions are also held in a table of their own, which has to agree with the record.
    ArchiverExtensions[static_cast<std::size_t>(a.n - 1)] = a.ext;
  }
}

// Packs the named files of dir into archive with the real program.
void Pack(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.captureOutput = true;
  platform::ProcessResult r;
  // Three checks, because a program can fail to start, or start and then report an error. A
  // failing ASSERT leaves only this helper; the test that called it goes on to its next line.
  ASSERT_EQ(platform::RunProcess(argv, options, r), 0);
  ASSERT_TRUE(r.started) << argv[0] << " is needed for this test";
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Four archives, each with its own TIC: Z in a ZIP under the fixed name, J in an ARJ named
// NODE.C01, K in a damaged NODE.C02, and X in a NODE.CXY whose name does not count. The extension
// C01 does not say which program packed the file.
TEST_F(TicRun, TicArchivesAreUnpackedIntoTheInboundBeforeAnyTicIsRead) {
  const std::string work = base + "work/", in = Dir("inbound");
  ASSERT_EQ(platform::MakeDirPath(work), 0);
  UseArchivers(work);
  TicHooks.ApplyMagicAndImport = [&](TicRunContext&, bool, bool, bool) {
    calls.push_back("import " + FoundName);
    return platform::RenameNoReplace(FoundDir + FoundName, Dir("files/linux") + FoundName) == 0;
  };
  // Built in the work directory, so a TIC that turns up in the inbound can only have come out of
  // an archive.
  for (const char* n : {"Z", "J", "K", "X"}) Arrive(work, std::string(n) + ".TIC", std::string(n) + ".ZIP");
  Pack({"zip", "-q", "-j", in + "ALLTICS.ZIP", work + "Z.TIC", work + "Z.ZIP"});
  Pack({"arj", "a", "-y", "-e", in + "NODE.C01", work + "J.TIC", work + "J.ZIP"});
  // Packed beside the inbound, since only the damaged copy made below may arrive there.
  Pack({"arj", "a", "-y", "-e", work + "NODE.C02", work + "K.TIC", work + "K.ZIP"});
  Pack({"zip", "-q", "-j", in + "NODE.CXY", work + "X.TIC", work + "X.ZIP"});
  // A corrupt copy: sixteen bytes flipped in the middle.
  std::string corrupt = ReadFile(work + "NODE.C02");
  // Inverting a byte changes it whatever its value, so the copy is sure to differ. The archive
  // must be at least 32 bytes long for the loop to stay inside it.
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 16; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  WriteFile(in + "NODE.C02", corrupt);
  ImportTics();

  // ALLTICS.ZIP is unpacked before NODE.C01, yet J is imported before Z. That order is possible
  // only if all archives are unpacked first and the TICs are then read by name.
  EXPECT_EQ(calls, (std::vector<std::string>{"import J.ZIP", "import Z.ZIP"}));
  for (const char* gone : {"ALLTICS.ZIP", "NODE.C01", "J.TIC", "Z.TIC"}) EXPECT_FALSE(Exists(in + gone)) << gone;
  EXPECT_EQ(ReadFile(in + "NODE.C02"), corrupt);  // stays as it came
  EXPECT_TRUE(Exists(in + "NODE.CXY"));           // no TIC archive
  EXPECT_FALSE(Exists(in + "X.TIC"));
  EXPECT_EQ(Lines("Unpacking"), (std::vector<std::string>{"# Unpacking TIC archive file: " + in + "ALLTICS.ZIP",
                                                          "# Unpacking TIC archive file: " + in + "NODE.C01",
                                                          "# Unpacking TIC archive file: " + in + "NODE.C02"}));
  // The line names the archiver's exit code, as its call's line does.
  const std::vector<std::string> exits = Lines("Msg  Errorlevel");
  ASSERT_FALSE(exits.empty());
  const std::string& last = exits.back();  // "! Msg  Errorlevel N from ..."
  // "! Msg  Errorlevel " has 18 characters, so the number starts at index 18 and ends before the
  // next blank. The last such line belongs to NODE.C02, the last archive unpacked; its code is
  // read from the log so that the test does not depend on one fixed value.
  const std::string code = last.substr(18, last.find(' ', 18) - 18);
  EXPECT_NE(code, "0");
  EXPECT_EQ(Lines("Msg  Unable"), (std::vector<std::string>{"! Msg  Unable to unpack TIC archive file: " + in +
                                                             "NODE.C02 (errorlevel " + code + "), it stays"}));
  std::vector<std::string> left;
  ASSERT_EQ(platform::ListDirectory(work, left), 0);
  for (const std::string& n : left) EXPECT_FALSE(n.ends_with(".TMP")) << n;  // every unpack directory removed
}

// The first member of a stored ZIP whole, the data of the second spoiled:
// unzip writes both and ends with 2 (bad CRC).
std::string SpoilSecondMember(std::string zip) {
  // The search starts at 4 to pass the signature of the first member at offset 0. The archive must
  // hold at least two members.
  const std::size_t second = zip.find("PK\x03\x04", 4);
  // A local header has 30 fixed bytes, so an offset of 60 leaves 30 more for the name and the
  // extra field. Callers pack with -0: in stored data an inverted byte changes one byte of content
  // and does not upset a compressed stream.
  for (std::size_t i = second + 60; i < second + 80; ++i) zip[i] = static_cast<char>(~zip[i]);
  return zip;
}

// An archive is taken whole or not at all. With NameTaken it unpacks well, but one of its names
// already exists in the inbound; with SpoiledMember unzip itself fails after writing A.TIC intact.
// In both cases A.TIC must not appear in the inbound, or it would be processed without the rest.
TEST_F(TicRun, AnArchiveThatCannotBeUnpackedWholeStaysWithAllItsTicsAndLeavesNothing) {
  enum class Fault { NameTaken, SpoiledMember };
  for (const Fault fault : {Fault::NameTaken, Fault::SpoiledMember}) {
    SCOPED_TRACE(fault == Fault::NameTaken ? "name taken" : "spoiled member");
    Rebuild();
    calls.clear();
    std::vector<std::string> remembered;
    TicHooks.RememberInboundFile = [&](const std::string& f) { remembered.push_back(f); };
    TicHooks.ApplyMagicAndImport = [&](TicRunContext&, bool, bool, bool) {
      calls.push_back("import " + FoundName);
      return platform::RenameNoReplace(FoundDir + FoundName, Dir("files/linux") + FoundName) == 0;
    };
    const std::string work = base + "work/", in = Dir("inbound");
    ASSERT_EQ(platform::MakeDirPath(work), 0);
    UseArchivers(work);
    Arrive(work, "A.TIC", "A.ZIP");
    WriteFile(work + "B.TXT", std::string(3000, 'b'));
    Pack({"zip", "-q", "-0", "-j", work + "ALLTICS.ZIP", work + "A.TIC", work + "A.ZIP", work + "B.TXT"});
    const std::string archive =
        fault == Fault::NameTaken ? ReadFile(work + "ALLTICS.ZIP") : SpoilSecondMember(ReadFile(work + "ALLTICS.ZIP"));
    WriteFile(in + "ALLTICS.ZIP", archive);
    // The work directory must be empty before the run, because the check afterwards expects it
    // empty and would otherwise find these files instead of forgotten unpack directories.
    for (const char* f : {"A.TIC", "A.ZIP", "B.TXT", "ALLTICS.ZIP"}) ASSERT_EQ(platform::RemoveFile(work + f), 0);
    if (fault == Fault::NameTaken) WriteFile(in + "B.TXT", "already here");
    ImportTics();

    // Nothing of it reached the inbound; it stays as it came, claimed.
    EXPECT_EQ(ReadFile(in + "ALLTICS.ZIP"), archive);
    EXPECT_FALSE(Exists(in + "A.TIC"));
    EXPECT_FALSE(Exists(in + "A.ZIP"));
    EXPECT_TRUE(calls.empty());
    // The archive is reported by name like the file of a waiting TIC, once in this run.
    EXPECT_EQ(remembered, std::vector<std::string>{"ALLTICS.ZIP"});
    std::vector<std::string> left;
    ASSERT_EQ(platform::ListDirectory(work, left), 0);
    EXPECT_EQ(left, std::vector<std::string>{});  // every unpack directory removed
    if (fault == Fault::NameTaken) {
      EXPECT_EQ(ReadFile(in + "B.TXT"), "already here");
      EXPECT_EQ(Lines("Msg  Not unpacking"), (std::vector<std::string>{"? Msg  Not unpacking 'B.TXT' of the TIC archive: '" +
                                                                       in + "B.TXT' exists"}));
      EXPECT_EQ(Lines("Msg  TIC archive"), (std::vector<std::string>{"! Msg  TIC archive file '" + in +
                                                                     "ALLTICS.ZIP' was not unpacked whole and stays"}));
      // Once the name is free, a later run unpacks it whole.
      ASSERT_EQ(platform::RemoveFile(in + "B.TXT"), 0);
      // Same hooks, same archive; only the blocking file is gone. B.TXT then arrives with the
      // archive's 3000 bytes, so members that are neither TICs nor their files reach the inbound
      // too.
      ImportTics();
      EXPECT_EQ(calls, std::vector<std::string>{"import A.ZIP"});
      EXPECT_FALSE(Exists(in + "ALLTICS.ZIP"));
      EXPECT_EQ(ReadFile(in + "B.TXT"), std::string(3000, 'b'));
    } else {
      EXPECT_FALSE(Exists(in + "B.TXT"));
      EXPECT_EQ(Lines("Msg  Unable"), (std::vector<std::string>{"! Msg  Unable to unpack TIC archive file: " + in +
                                                                 "ALLTICS.ZIP (errorlevel 2), it stays"}));
    }
  }
}

// The archive holds a good TIC with its file beside the zeros. None of the three may reach the
// inbound, and B.TIC, which lies there unpacked, must still be imported in the same run.
TEST_F(TicRun, ATicArchiveThatUnpacksPastItsBoundIsRefusedAndTheRunGoesOn) {
  SetArchiveUnpackFloorForTests(1 << 20);
  const std::string work = base + "work/", in = Dir("inbound");
  ASSERT_EQ(platform::MakeDirPath(work), 0);
  UseArchivers(work);
  TicHooks.ApplyMagicAndImport = [&](TicRunContext&, bool, bool, bool) {
    calls.push_back("import " + FoundName);
    return platform::RenameNoReplace(FoundDir + FoundName, Dir("files/linux") + FoundName) == 0;
  };
  // 8 MiB of zeros pack into a few KB: a hundred times that is below the
  // floor of 1 MiB, which is then the bound.
  Arrive(work, "Z.TIC", "Z.ZIP");
  WriteFile(work + "ZEROS", std::string(8 << 20, '\0'));
  Pack({"zip", "-q", "-j", in + "ALLTICS.ZIP", work + "Z.TIC", work + "Z.ZIP", work + "ZEROS"});
  for (const char* f : {"Z.TIC", "Z.ZIP", "ZEROS"}) ASSERT_EQ(platform::RemoveFile(work + f), 0);
  const std::string bomb = ReadFile(in + "ALLTICS.ZIP");
  // Makes sure that the floor decides: the archive must be smaller than 10486 bytes, so that a
  // hundred times its size stays under 1048576. A larger one would raise the bound and change the
  // number in the expected message.
  ASSERT_LT(bomb.size() * 100, 1u << 20);
  Arrive(in, "B.TIC", "B.ZIP");
  ImportTics();
  SetArchiveUnpackFloorForTests(0);

  // The message gives the bound and "or more", not the 8 MiB of zeros: it claims no more than that
  // the limit was reached.
  EXPECT_EQ(Lines("Msg  Refused"), (std::vector<std::string>{"! Msg  Refused to unpack " + in +
                                                              "ALLTICS.ZIP: it unpacks to 1048576 bytes or more"}));
  EXPECT_EQ(ReadFile(in + "ALLTICS.ZIP"), bomb);
  EXPECT_EQ(calls, std::vector<std::string>{"import B.ZIP"});
  for (const char* gone : {"ZEROS", "Z.TIC", "Z.ZIP"}) EXPECT_FALSE(Exists(in + gone)) << gone;
  std::vector<std::string> left;
  ASSERT_EQ(platform::ListDirectory(work, left), 0);
  EXPECT_EQ(left, std::vector<std::string>{});
}

// Covers the way from the command word to the run: InstallTicRun registers the entry,
// ParseArguments selects it and RunSelectedCommands calls it. A TIC with a wrong password is
// enough as proof, since its move to bad/ needs no import hook.
TEST_F(TicRun, TheCommandFileRunsTheTicRun) {
  // Emptied first, so that the registration checked below can only come from InstallTicRun, and
  // again at the end, so that the entry does not reach into other tests.
  ResetProcessorEntriesForTests();
  InstallTicRun();
  EXPECT_TRUE(ProcessorEntryRegistered(ProcessorEntry::ImportTics));
  Arrive(Dir("inbound"), "D.TIC", "D.ZIP", {}, 3, "FORGED");
  ASSERT_TRUE(ParseArguments({"FILE"}));
  RunSelectedCommands();
  EXPECT_TRUE(Exists(Dir("bad") + "D.TIC"));
  ResetProcessorEntriesForTests();
}

// ---- The FILE run of a whole system, as the user the mailer runs it as ----

// A system 2:5020/1 whose fileecho LINUX (duplicates checked) comes from the
// uplink 2:5020/9 and goes to 2:5020/2, with KERNEL.ZIP and its TIC in the
// inbound; beside it, outside the system, the file that a planted link
// names. All of it belongs to the user nobody, who runs the processor, so
// a write through the link would succeed.
class NobodysSystem {
 public:
  static constexpr const char* kKernel = "the kernel sources";

  // A forged system differs only in the password line of its TIC. The text is kept in tic, so a
  // test can put the same TIC elsewhere, behind a link or inside an archive.
  explicit NobodysSystem(bool forged = false) {
    testing::WritePairSystem(sys, 1, {{2, "DOWNPW", 1}, {9, "UPPW", 3}}, kFoDupeCheck);
    EXPECT_EQ(platform::MakeDir(outside), 0);
    WriteFile(sys + "inbound/KERNEL.ZIP", kKernel);
    tic = TicOf(forged ? "FORGED" : "UPPW");
    WriteFile(sys + "inbound/AB12CD34.TIC", tic);
  }

  static std::string TicOf(const std::string& password) {
    return testing::TicText({"Area LINUX", "Origin 2:5020/9", "From 2:5020/9", "File KERNEL.ZIP", "Desc The kernel",
                             "Crc " + HexLong(StrCrc32(kKernel)),
                             "Path 2:5020/9 1700000000 Tue Nov 14 22:13:20 2023 UTC+0000", "Seenby 2:5020/9",
                             "Pw " + password});
  }

  // The outside file with its bytes, and a link to it at the name below the
  // system (in place of a file there).
  void Plant(const std::string& name, const std::string& bytes = testing::PlantedLink::OutsideBytes()) {
    // The bytes are also kept in victim, which OutsideUntouched compares with later. There is one
    // outside file for each system, so a second call would replace its content.
    WriteFile(outside + "victim", bytes);
    victim = bytes;
    ::unlink((sys + name).c_str());
    // symlink fails if the name exists, which is why the name is removed first. The result of that
    // removal is ignored, because often there is nothing to remove.
    EXPECT_EQ(::symlink((outside + "victim").c_str(), (sys + name).c_str()), 0) << name;
  }

  // "veldra FILE" as nobody; the main log afterwards.
  std::string Run() {
    // The other user must be able to enter the temporary directory. Everything a test prepares has
    // to be in place before this point, since files added later would not change owner.
    EXPECT_EQ(::chmod(root.path().c_str(), 0755), 0);
    // With -h the planted link itself changes owner. 65534 is the user and group nobody, given as
    // numbers so that no name has to be looked up. Giving files away needs privileges, so the test
    // itself has to run with them.
    EXPECT_EQ(testing::RunTool({"chown", "-R", "-h", "65534:65534", root.path()}), 0);
    const std::string report = testing::AsOtherUser([&] {
      std::string output;
      return std::to_string(testing::RunPairProcessor(sys, output));
    });
    // Rules out a child that did not finish and a processor that returned -1. Other exit codes
    // pass, as the tests judge by the log and the files.
    EXPECT_NE(report, "child failed");
    EXPECT_NE(report, "-1");
    return ReadFile(sys + "veldra.log");
  }

  bool OutsideUntouched() const {
    // lstat does not follow links, so an outside file that was replaced by a link would fail here
    // even if its bytes still matched.
    struct stat st;
    return ::lstat((outside + "victim").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ReadFile(outside + "victim") == victim;
  }
  bool IsLink(const std::string& name) const {
    struct stat st;
    return ::lstat((sys + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // Asks for a link separately, so that a name counts as present even when the link's target is
  // gone.
  bool Has(const std::string& name) const { return testing::Exists(sys + name) || IsLink(name); }

  // ZIP archives unpack with unzip, and the orphan sweep moves to rcvd/.
  void UseUnzip() {
    // The processor runs in a child that reads its setup from disk, so the change has to be saved
    // in the file, and before Run is called.
    TSetupFile setup;
    ASSERT_EQ(setup.LoadFromFile(sys + "setup.vdr"), slOK);
    ArcRecord& zip = setup.Record().Programs.Archivers[testing::kZip - 1];
    zip.UnpackProgram = "unzip";
    zip.UnpackParams = "-o -q -j";
    zip.reserved_187 = "";
    setup.Record().RcvdPath = sys + "rcvd/";
    ASSERT_EQ(platform::MakeDir(sys + "rcvd"), 0);
    ASSERT_TRUE(setup.SaveToFile(sys + "setup.vdr"));
  }

  testing::TempDir root;
  // Members are built in the order of their declaration, so root must stay above these two, which
  // take their paths from it.
  const std::string sys = root.dir() + "sys/", outside = root.dir() + "outside/";
  std::string tic, victim;
};

// Each case puts a link where the run wants to write. The link must survive, the file behind it
// must keep its bytes, and the TIC must end where a failure at that step leaves it: in the inbound
// for the first two, in bad/ for the third, even though the list there cannot be written.
TEST(SystemRun, NothingIsWrittenThroughALinkUnderAFileTheRunWrites) {
  // The flow file is named after its link 2:5020/2 in hexadecimal: net 5020 is 139c and node 2 is
  // 0002.
  struct Case {
    const char* at;
    bool forged;  // the TIC carries a wrong password
    std::vector<std::string> logged;
    std::vector<std::string> after;  // names below the system that exist afterwards
    std::vector<std::string> gone;   // and those that do not
  } cases[] = {
      // The key database is not started afresh: the TIC waits with its file.
      {"FILEDUPE.VDR", false, {"Msg  Skipping AB12CD34.TIC: the duplicate database cannot be opened"},
       {"inbound/AB12CD34.TIC", "inbound/KERNEL.ZIP"}, {"areas/LINUX/KERNEL.ZIP"}},
      // The downlink's flow file: the file is in the area, the TIC waits
      // for the forward, and no netmail goes around the link.
      {"out/139c0002.flo", false, {"Msg  Keeping AB12CD34.TIC: the file could not be handed over to every link"},
       {"inbound/AB12CD34.TIC", "areas/LINUX/KERNEL.ZIP"}, {"inbound/KERNEL.ZIP"}},
      {"bad/BADTICS.LOG", true, {"Msg  Invalid password '***' from : 2:5020/9"}, {"bad/AB12CD34.TIC", "bad/KERNEL.ZIP"},
       {"inbound/AB12CD34.TIC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    NobodysSystem s(c.forged);
    s.Plant(c.at);
    const std::string log = s.Run();
    EXPECT_TRUE(s.OutsideUntouched());
    EXPECT_TRUE(s.IsLink(c.at));
    // The logged path is that of the link below the system, not of the file it points to.
    EXPECT_NE(log.find("Msg  Not writing through the symbolic link " + s.sys + c.at), std::string::npos) << log;
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const std::string& name : c.after) EXPECT_TRUE(s.Has(name)) << name;
    for (const std::string& name : c.gone) EXPECT_FALSE(s.Has(name)) << name;
    std::vector<std::string> netmail;
    platform::ListDirectory(s.sys + "netmail", netmail);
    EXPECT_EQ(netmail, std::vector<std::string>{});
  }
}

TEST(SystemRun, TheFileATicNamesIsTakenOnlyAsAPlainFile) {
  NobodysSystem s;
  // Because the bytes fit, the CRC cannot be what rejects the TIC; the kind of file must be.
  s.Plant("inbound/KERNEL.ZIP", NobodysSystem::kKernel);  // bytes that the TIC's CRC fits
  const std::string log = s.Run();
  EXPECT_TRUE(s.OutsideUntouched());
  EXPECT_NE(log.find("Msg  Not a plain file: 'KERNEL.ZIP'"), std::string::npos) << log;
  EXPECT_TRUE(s.Has("bad/AB12CD34.TIC"));
  // The link itself was moved to bad/, not a copy of what it points to.
  EXPECT_TRUE(s.IsLink("bad/KERNEL.ZIP"));
  EXPECT_FALSE(s.Has("areas/LINUX/KERNEL.ZIP"));
  EXPECT_FALSE(s.Has("out/139c0002.flo")) << "nothing is handed to the mailer";
}

// The counterpart to the refusals above: here the run replaces the link with a new file, erases
// it, or only reads through it. The import must succeed without the warning about links, and the
// outside file must still be unchanged.
TEST(SystemRun, LinksThatTheRunReplacesOrOnlyReadsKeepHolding) {
  struct Case {
    const char* at;
    const char* plain;  // the name that holds a plain file afterwards ("" for none)
    std::string content;
  } cases[] = {
      {"areas/LINUX/FILES.BBS", "areas/LINUX/FILES.BBS", "KERNEL.ZIP"},
      {"areas/LINUX/KERNEL.ZIP", "areas/LINUX/KERNEL.ZIP", NobodysSystem::kKernel},
      {"inbound/AB12CD34.TIC", "", ""},  // the TIC read through it, then erased
      {"inbound/ALLTICS.ZIP", "areas/LINUX/KERNEL.ZIP", NobodysSystem::kKernel},  // a link inside a TIC archive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    NobodysSystem s;
    const std::string at = c.at, sys = s.sys;
    if (at == "inbound/AB12CD34.TIC") {
      s.Plant(at, s.tic);
    } else if (at == "inbound/ALLTICS.ZIP") {
      // The archive holds the TIC, its file and a link to the outside file.
      s.Plant("EVIL.TXT");
      const std::string pack = s.root.dir() + "pack/";
      ASSERT_EQ(platform::MakeDir(pack), 0);
      for (const char* f : {"AB12CD34.TIC", "KERNEL.ZIP"})
        ASSERT_EQ(::rename((sys + "inbound/" + f).c_str(), (pack + f).c_str()), 0);
      // rename moves the link and leaves its target alone, so it can be planted below the system
      // and then carried to the packing directory.
      ASSERT_EQ(::rename((sys + "EVIL.TXT").c_str(), (pack + "EVIL.TXT").c_str()), 0);
      // With -y zip stores the link as a link; without it the archive would hold a plain copy of
      // the outside bytes and the case would test nothing.
      ASSERT_EQ(testing::RunTool({"zip", "-q", "-y", "-j", sys + at, pack + "AB12CD34.TIC", pack + "KERNEL.ZIP",
                                  pack + "EVIL.TXT"}),
                0);
      s.UseUnzip();
    } else {
      s.Plant(at);
    }
    const std::string log = s.Run();
    EXPECT_TRUE(s.OutsideUntouched());
    EXPECT_EQ(log.find("Msg  Not writing through"), std::string::npos) << log;
    EXPECT_FALSE(s.Has("inbound/AB12CD34.TIC")) << log;
    EXPECT_TRUE(s.Has("areas/LINUX/KERNEL.ZIP")) << log;
    if (*c.plain) {
      EXPECT_FALSE(s.IsLink(c.plain));
      // Searches instead of comparing, because FILES.BBS holds the file name among other text.
      EXPECT_NE(ReadFile(sys + c.plain).find(c.content), std::string::npos) << ReadFile(sys + c.plain);
    }
    if (at == "inbound/ALLTICS.ZIP") {
      EXPECT_NE(log.find("Msg  Not taking EVIL.TXT from the archive: not a plain file"), std::string::npos) << log;
      EXPECT_FALSE(s.Has("inbound/EVIL.TXT"));
    }
  }
}

TEST(SystemRun, TicArchivesThatDoNotUnpackStayThroughTheWholeFileRun) {
  NobodysSystem s;
  s.UseUnzip();
  // Both hold the TIC and its file: one is cut short, the other has its
  // second member spoiled.
  const std::string pack = s.root.dir() + "pack/";
  ASSERT_EQ(platform::MakeDir(pack), 0);
  WriteFile(pack + "AB12CD34.TIC", s.tic);
  // 3000 stored bytes make the second member long enough for the twenty spoiled ones to stay
  // inside it.
  WriteFile(pack + "KERNEL.ZIP", std::string(3000, 'k'));
  ASSERT_EQ(testing::RunTool({"zip", "-q", "-0", "-j", pack + "T.ZIP", pack + "AB12CD34.TIC", pack + "KERNEL.ZIP"}), 0);
  const std::string whole = ReadFile(pack + "T.ZIP");
  // unzip looks for the directory at the end of an archive, so the first half alone gives
  // errorlevel 9. The spoiled one still has its directory and fails on the CRC with 2.
  const std::string cut = whole.substr(0, whole.size() / 2), spoiled = SpoilSecondMember(whole);
  // With the loose TIC and its file gone, any that turn up afterwards must have come out of an
  // archive.
  ASSERT_EQ(::unlink((s.sys + "inbound/AB12CD34.TIC").c_str()), 0);
  ASSERT_EQ(::unlink((s.sys + "inbound/KERNEL.ZIP").c_str()), 0);
  WriteFile(s.sys + "inbound/NODE.C01", cut);
  WriteFile(s.sys + "inbound/NODE.C02", spoiled);
  const std::string log = s.Run();
  EXPECT_EQ(ReadFile(s.sys + "inbound/NODE.C01"), cut);
  EXPECT_EQ(ReadFile(s.sys + "inbound/NODE.C02"), spoiled);
  // The names in rcvd/ are there for the orphan sweep, which runs in the same FILE run: it must
  // not carry off an archive that was left to wait.
  for (const char* n : {"inbound/AB12CD34.TIC", "inbound/KERNEL.ZIP", "areas/LINUX/KERNEL.ZIP", "rcvd/NODE.C01",
                        "rcvd/NODE.C02"})
    EXPECT_FALSE(s.Has(n)) << n;
  for (const std::string& line : {"Msg  Unable to unpack TIC archive file: " + s.sys + "inbound/NODE.C01 (errorlevel 9), it stays",
                                  "Msg  Unable to unpack TIC archive file: " + s.sys + "inbound/NODE.C02 (errorlevel 2), it stays"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  std::vector<std::string> work;
  // The unpack directories of this system would lie directly below it, so its own top directory is
  // searched for leftovers.
  platform::ListDirectory(s.sys, work);
  for (const std::string& n : work) EXPECT_FALSE(n.ends_with(".TMP")) << n;
}

}  // namespace
}  // namespace veldra
