/*
 * Checks how an accepted file gets from the inbound into its area: unpacking, scanning,
 * converting, describing, moving and handing on to the links. Most tests set options on the file
 * echo, put a file and its TIC in the inbound, import it, and compare directories, log lines and
 * the TIC data in `forwarded`. ImportNow tests the import step by itself, while RunTic goes
 * through ImportTics and so also shows what happens to a refused TIC. Loops over several cases
 * call SetUp again, since the cases share global setup, counters and hooks.
 */
#include "tic/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tests/support/foundation/stored_zip.h"
#include "tests/support/tic/archive_fixture.h"
#include "tests/support/tic/import_fixture.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/file_name_db.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_hooks.h"
#include "tic/processor_run.h"
#include "tic/tic_run.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

const std::string kReadme = "The kernel sources, version 6.1\n";

// Adds helpers to read the results back and to change the echo. The expected log lines in this
// class are whole lines, including the mark in front.
class Import : public testing::ImportFixture {
 public:
  std::vector<std::string> Files(const std::string& dir) const {
    std::vector<std::string> names;
    platform::ListDirectory(dir, names);
    return names;
  }
  std::string List() const { return ReadFile(Area() + "FILES.BBS"); }
  // Every log line whose text begins with "Msg  ".
  std::vector<std::string> MsgLines() const {
    // A log text starts with a mark and a blank, as in "# Msg  Unpacking README.TXT"; substr(2)
    // skips these two and throws if a line is shorter. Errorlevel lines are left out, so tests can
    // compare the exact sequence of import steps.
    std::vector<std::string> out;
    for (const std::string& l : LogTexts())
      if (l.substr(2).starts_with("Msg  ") && !l.substr(2).starts_with("Msg  Errorlevel")) out.push_back(l);
    return out;
  }
  // Compares the whole line, so the mark counts too: "# Msg" and "! Msg" are different results.
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogTexts();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The archiver number replaces the old one, but the option bits are added to those already set,
  // so a call never switches an option off.
  void ConvertTo(std::uint8_t archiver, std::uint16_t options = 0, std::uint16_t archiveOptions = 0) {
    ChangeEcho([&](FileMGRrec& e) {
      e.HatchOption = static_cast<std::int8_t>(archiver);
      e.Options.set(e.Options.get() | options);
      e.Options2.set(e.Options2.get() | archiveOptions);
    });
  }
  // The TIC and its file go through the whole TIC run.
  void RunTic(const std::string& file, const std::string& crc) {
    // Needs the file in the inbound already, with the CRC that PutFile or Zip returned. The slot
    // gets ImportWithoutMagic, so no magic is applied, and a failed import ends in the bad
    // directory with a line in BADTICS.LOG.
    PutTic(Dir("inbound"), "T.TIC", TicFor(file, crc));
    TicHooks.ApplyMagicAndImport = ImportWithoutMagic;
    ImportTics();
  }
  // Finds the last T.TIC and returns the log from the start of that line. If it is the first line,
  // rfind gives npos, and npos + 1 wraps to 0, the start of the log. Without a T.TIC the result is
  // empty.
  std::string BadLogLine() const {
    const std::string log = ReadFile(Dir("bad") + "BADTICS.LOG");
    const std::size_t last = log.rfind("T.TIC");
    return last == std::string::npos ? "" : log.substr(log.rfind('\n', last) + 1);
  }
};

// Conversion can serve everyone or the area alone. With kFoBit10 the links still get the received
// ZIP from the queue, while the area gets the ARJ in both cases.
TEST_F(Import, ZipConvertedToArjReachesTheAreaAndTheLinks) {
  for (bool keepReceived : {false, true}) {
    SCOPED_TRACE(keepReceived ? "keep received" : "converted for all");
    SetUp();
    ConvertTo(testing::kArj, keepReceived ? kFoBit10 : 0);
    const std::string crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"README.TXT", kReadme}});
    // Read before the import, because the file leaves the inbound.
    const std::string received = ReadFile(Dir("inbound") + "KERNEL.ZIP");
    ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc)) << ctx.Reason;

    EXPECT_EQ(Files(Area()), (std::vector<std::string>{"FILES.BBS", "KERNEL.ARJ"}));
    EXPECT_EQ(ArjMembers(Area() + "KERNEL.ARJ"), std::vector<std::string>{"README.TXT"});
    // The import step takes the file and leaves the TIC, which the full run removes later.
    EXPECT_TRUE(Files(Dir("inbound")) == std::vector<std::string>{"T.TIC"});
    EXPECT_EQ(List(), "KERNEL.ARJ   A file\r\n");
    EXPECT_TRUE(Logged("# Msg  Converting KERNEL.ZIP to KERNEL.ARJ"));
    ASSERT_EQ(forwarded.size(), 1u);
    const testing::ForwardedFile& f = forwarded[0];
    if (keepReceived) {
      // The links get the file as it came, the TIC as it came.
      EXPECT_EQ(f.dir + f.name, Dir("queue") + "KERNEL.ZIP");
      EXPECT_EQ(ReadFile(f.dir + f.name), received);
      EXPECT_EQ(f.ticName, "KERNEL.ZIP");
      EXPECT_EQ(f.ticCrc, crc);
    } else {
      // The links get the converted file, so name, size and CRC in the TIC must be those of the
      // ARJ; the old values would make the next system refuse it.
      EXPECT_EQ(f.dir + f.name, Area() + "KERNEL.ARJ");
      EXPECT_EQ(f.ticName, "KERNEL.ARJ");
      EXPECT_EQ(f.ticSize, f.size);
      EXPECT_EQ(f.ticCrc, f.crc);
      EXPECT_NE(f.crc, crc);
    }
    // Nothing may remain of the work files used to unpack and repack.
    EXPECT_TRUE(WorkLeft().empty());
    EXPECT_EQ(RunCounters.FilesImported, 1u);
  }
}

// Repacking would destroy the AV mark, so by default the archive goes into the area byte for byte,
// and the import still succeeds. With kFoBit15 it is converted and the log tells of the loss.
TEST_F(Import, AnAvMarkedZipIsLeftAsItIsUnlessTheFileEchoAllowsIt) {
  const std::string av = testing::StoredZip({{"README.TXT", kReadme, true, 0x0007}});
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "left");
    SetUp();
    ConvertTo(testing::kArj, allowed ? kFoBit15 : 0);
    const std::string crc = PutFile(Dir("inbound"), "KERNEL.ZIP", av);
    // Makes sure the built archive is recognised as marked; otherwise the case without the option
    // would not test the mark.
    ASSERT_EQ(GetArchiveType(Dir("inbound") + "KERNEL.ZIP"), testing::kZip + kAvMarked);
    ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc)) << ctx.Reason;
    if (allowed) {
      EXPECT_TRUE(Logged("# Msg  Converting KERNEL.ZIP to KERNEL.ARJ (losing AV protection)"));
      EXPECT_EQ(ArjMembers(Area() + "KERNEL.ARJ"), std::vector<std::string>{"README.TXT"});
    } else {
      EXPECT_TRUE(Logged("# Msg  Not converting/updating AV protected archive"));
      EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), av);
      EXPECT_FALSE(Exists(Area() + "KERNEL.ARJ"));
    }
  }
}

// The import first tries to unpack, finds nothing, and then packs the file itself into README.ZIP.
// The exact list of messages fixes this order.
TEST_F(Import, AFileThatIsNoArchiveIsPackedAnewWithArchiveOption8) {
  ConvertTo(testing::kZip, 0, kFo2Bit3);
  const std::string crc = PutFile(Dir("inbound"), "README.TXT", kReadme);
  ASSERT_TRUE(ImportNow("README.TXT", crc)) << ctx.Reason;
  EXPECT_EQ(MsgLines(), (std::vector<std::string>{"# Msg  Unpacking README.TXT", "# Msg  No files unpacked",
                                                  "# Msg  Making new archive README.ZIP"}));
  EXPECT_EQ(Files(Area()), (std::vector<std::string>{"FILES.BBS", "README.ZIP"}));
  EXPECT_EQ(ZipMembers(Area() + "README.ZIP"), std::vector<std::string>{"README.TXT"});
  EXPECT_FALSE(Exists(Dir("inbound") + "README.TXT"));
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].ticName, "README.ZIP");
  // Without the option the file goes in as it is.
  SetUp();
  // The target format alone is not enough: without kFo2Bit3 a file that is no archive keeps its
  // name and content.
  ConvertTo(testing::kZip);
  ASSERT_TRUE(ImportNow("README.TXT", PutFile(Dir("inbound"), "README.TXT", kReadme)));
  EXPECT_EQ(ReadFile(Area() + "README.TXT"), kReadme);
}

TEST_F(Import, TheVirusScannerDecidesOverTheProgramsOfAnArchive) {
  for (int exitCode : {0, 3}) {
    SCOPED_TRACE(exitCode);
    SetUp();
    const std::string seen = base + "scanned";
    // The scanner script writes a listing of the directory it is given, so `seen` shows exactly
    // what was there to scan: PROG.EXE but not README.TXT.
    veldra::Setup.Programs.VirusScanner.Program = Script("scan", "ls \"$1\" > " + seen + "\nexit " + std::to_string(exitCode));
    veldra::Setup.Programs.VirusScanner.Parameters = "@1";
    // The highest exit code that counts as no virus. With 0 here, exit code 0 lets the file in and
    // 3 refuses it.
    veldra::Setup.VirusScanMaxOk = 0;
    // FILE_ID.DIZ is asked for but missing: the programs are unpacked all the same.
    ChangeEcho([](FileMGRrec& e) {
      e.Options.set(e.Options.get() | kFoVirusScan);
      e.DescMode = 1;
    });
    const std::string crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"PROG.EXE", "MZ a program"}, {"README.TXT", kReadme}});
    const std::string received = ReadFile(Dir("inbound") + "KERNEL.ZIP");
    RunTic("KERNEL.ZIP", crc);
    EXPECT_EQ(ReadFile(seen), "PROG.EXE\n");
    EXPECT_TRUE(Logged("# Msg  Unpacking *.EXE *.COM *.OVR *.DLL and FILE_ID.DIZ files from KERNEL.ZIP"));
    if (exitCode == 0) {
      EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), received);
      EXPECT_EQ(RunCounters.FilesImported, 1u);
    } else {
      // A refused file goes to the bad directory unchanged together with its TIC, and neither the
      // area nor the links get anything.
      EXPECT_TRUE(Logged("! Msg  Possible virus detected in KERNEL.ZIP"));
      EXPECT_EQ(ReadFile(Dir("bad") + "KERNEL.ZIP"), received);
      EXPECT_TRUE(Exists(Dir("bad") + "T.TIC"));
      EXPECT_NE(BadLogLine().find("T.TIC        KERNEL.ZIP   Possible virus detected"), std::string::npos)
          << BadLogLine();
      EXPECT_EQ(Files(Area()), std::vector<std::string>{});
      EXPECT_TRUE(forwarded.empty());
      EXPECT_EQ(RunCounters.FilesImported, 0u);
    }
    EXPECT_TRUE(WorkLeft().empty());
  }
}

// The member unpacks to 1048576 bytes, far over the 65536 named in the message. The refusal costs
// only the description: the archive is imported unchanged.
TEST_F(Import, AFileIdDizPastItsBoundIsRefusedAndTheImportGoesOn) {
  ChangeEcho([](FileMGRrec& e) { e.DescMode = 1; });
  // A megabyte of blanks packs into a few kilobytes.
  const std::string crc =
      Zip(Dir("inbound"), "KERNEL.ZIP", {{"FILE_ID.DIZ", std::string(1 << 20, ' ')}, {"README.TXT", kReadme}});
  const std::string received = ReadFile(Dir("inbound") + "KERNEL.ZIP");
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc));
  EXPECT_TRUE(Logged("! Msg  Refused to unpack " + Dir("inbound") + "KERNEL.ZIP: it unpacks to 65536 bytes or more"));
  EXPECT_TRUE(Logged("# Msg  No files unpacked"));
  EXPECT_EQ(List(), "KERNEL.ZIP   A file\r\n");  // the TIC's description
  EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), received);
  EXPECT_EQ(forwarded.size(), 1u);
  EXPECT_TRUE(WorkLeft().empty());
}

// The check and the move are two steps, and the file must be the same one in both. Equal bytes are
// not enough, so comparing content or CRC would not do here.
TEST_F(Import, OnlyTheFileThatValidationCheckedIsMovedIntoTheArea) {
  const std::string crc = PutFile(Dir("inbound"), "KERNEL.ZIP", "the checked file");
  // Runs the checks alone, which leaves room for the swap before ImportWithoutMagic. The loop does
  // not call SetUp, so both cases rely on this one acceptance.
  Accept("KERNEL.ZIP", crc);
  // Another file takes the name between the check and the move, with the
  // same bytes, and then a link to a file elsewhere.
  const std::string in = Dir("inbound") + "KERNEL.ZIP";
  WriteFile(base + "elsewhere", "the checked file");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "another file");
    const std::string swap = Dir("inbound") + "swap";
    if (link) ASSERT_EQ(::symlink((base + "elsewhere").c_str(), swap.c_str()), 0);
    else WriteFile(swap, "the checked file");
    // The rename puts a different file under the name in one step. In the second pass it is a
    // symbolic link, which must not be followed.
    ASSERT_EQ(::rename(swap.c_str(), in.c_str()), 0);
    EXPECT_FALSE(ImportWithoutMagic(ctx, true, false, true));
    EXPECT_EQ(ctx.Reason, "Not the file that was checked: 'KERNEL.ZIP'");
    EXPECT_EQ(Files(Area()), std::vector<std::string>{});
    EXPECT_TRUE(forwarded.empty());
  }
  EXPECT_EQ(ReadFile(base + "elsewhere"), "the checked file");
}

// With DescMode 1 the archive's FILE_ID.DIZ wins over the TIC's description. Its second line
// appears in FILES.BBS as a continuation that starts with "  |".
TEST_F(Import, FileIdDizIsTakenOrWritten) {
  // Taken as the description of the list.
  ChangeEcho([](FileMGRrec& e) { e.DescMode = 1; });
  std::string crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"FILE_ID.DIZ", "Kernel 6.1\r\nThe sources\r\n"}, {"README.TXT", kReadme}});
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc));
  EXPECT_TRUE(Logged("# Msg  Unpacking FILE_ID.DIZ from KERNEL.ZIP"));
  EXPECT_EQ(List(), "KERNEL.ZIP   Kernel 6.1\r\n  |The sources\r\n");

  // Written into an archive that has none, from the TIC's description.
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "AV marked" : "plain");
    SetUp();
    ChangeEcho([](FileMGRrec& e) {
      e.DescMode = 1;
      // Asks for a FILE_ID.DIZ to be made if the archive has none. This changes the archive, so
      // the TIC needs a new CRC and size; a marked archive is left alone and keeps the received
      // CRC.
      e.Options.set(e.Options.get() | kFoCreateDiz);
    });
    if (marked) crc = PutFile(Dir("inbound"), "KERNEL.ZIP", testing::StoredZip({{"README.TXT", kReadme, true, 0x0007}}));
    else crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"README.TXT", kReadme}});
    ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc));
    std::vector<std::string> members = ZipMembers(Area() + "KERNEL.ZIP");
    // Sorted because the order of members depends on how the archive was updated, which is not
    // tested here.
    std::sort(members.begin(), members.end());
    ASSERT_EQ(forwarded.size(), 1u);
    if (marked) {
      EXPECT_TRUE(Logged("# Msg  Not adding FILE_ID.DIZ to AV protected archive"));
      EXPECT_EQ(members, std::vector<std::string>{"README.TXT"});
      EXPECT_EQ(forwarded[0].ticCrc, crc);
    } else {
      EXPECT_TRUE(Logged("# Msg  New FILE_ID.DIZ file created"));
      EXPECT_EQ(members, (std::vector<std::string>{"FILE_ID.DIZ", "README.TXT"}));
      EXPECT_EQ(forwarded[0].ticCrc, forwarded[0].crc);
      EXPECT_EQ(forwarded[0].ticSize, forwarded[0].size);
    }
  }
}

// The archive already has the target format, so it is updated under its own name instead of being
// converted. Its content still changes, and the TIC must carry the new CRC.
TEST_F(Import, UnwantedAndAddedFilesUpdateAnArchiveOfTheTargetFormatInPlace) {
  WriteFile(base + "unwanted.lst", "*.BAK\r\n");
  ASSERT_EQ(platform::MakeDir(base + "ads"), 0);
  WriteFile(base + "ads/BBS.TXT", "Call our BBS\n");
  // The list gives a full path, but the archive and the log have only the name BBS.TXT.
  WriteFile(base + "added.lst", base + "ads/BBS.TXT\r\n");
  veldra::Setup.UnwantedFilesList = base + "unwanted.lst";
  veldra::Setup.AddFilesList = base + "added.lst";
  ConvertTo(testing::kZip);
  const std::string crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"README.TXT", kReadme}, {"OLD.BAK", "stale"}});
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc));
  EXPECT_EQ(MsgLines(), (std::vector<std::string>{"# Msg  Unpacking KERNEL.ZIP", "# Msg  Removing unwanted file : OLD.BAK",
                                                  "# Msg  Added file to archive : BBS.TXT",
                                                  "# Msg  Updating KERNEL.ZIP"}));
  std::vector<std::string> members = ZipMembers(Area() + "KERNEL.ZIP");
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"BBS.TXT", "README.TXT"}));
  EXPECT_FALSE(Exists(Dir("inbound") + "KERNEL.ZIP"));
  EXPECT_EQ(forwarded.at(0).ticCrc, forwarded.at(0).crc);
}

// The banner becomes the ZIP comment, which alters bytes and length. The file's time must survive
// the rewrite, and the fixed time in the past makes a lost one show.
TEST_F(Import, TheBannerChangesTheCrcAndSizeButNotTheDate) {
  WriteFile(Dir("templates") + "BANNER.apl", "Welcome to @FILENAME\n");
  ChangeEcho([](FileMGRrec& e) { e.Banner = "BANNER"; });
  const std::string crc = Zip(Dir("inbound"), "KERNEL.ZIP", {{"README.TXT", kReadme}});
  ASSERT_TRUE(SetFileDosTime(Dir("inbound") + "KERNEL.ZIP", 1700000000));
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc));
  std::string comment;
  // The option -z makes unzip print the archive comment, where @FILENAME must have been replaced
  // by KERNEL.ZIP.
  EXPECT_EQ(testing::RunTool({"unzip", "-z", Area() + "KERNEL.ZIP"}, "", &comment), 0);
  EXPECT_NE(comment.find("Welcome to KERNEL.ZIP"), std::string::npos) << comment;
  EXPECT_EQ(GetFileTime(Area() + "KERNEL.ZIP"), 1700000000);
  const testing::ForwardedFile& f = forwarded.at(0);
  EXPECT_NE(f.ticCrc, crc);
  EXPECT_EQ(f.ticCrc, f.crc);
  EXPECT_EQ(f.ticSize, f.size);
}

// Covers a plain rename, a copy between file systems, and a copy that fails. The old file may only
// disappear once the new one is complete.
TEST_F(Import, AnOlderFileIsReplacedInOneStepAndAFullDiskLeavesItThere) {
  WriteFile(Area() + "KERNEL.ZIP", "the old version");
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "the new version")));
  EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), "the new version");
  EXPECT_FALSE(Exists(Dir("inbound") + "KERNEL.ZIP"));

  // Between file systems: copied under a new name and renamed over the old
  // one, the time kept.
  SetUp();
  WriteFile(Area() + "KERNEL.ZIP", "the old version");
  // Forces the copying path, so the test needs no second file system. The second argument can make
  // the copy fail; null lets it run through.
  SetPlacementForTests(true, nullptr);
  const std::string big(300000, 'k');
  std::string crc = PutFile(Dir("inbound"), "KERNEL.ZIP", big);
  ASSERT_TRUE(SetFileDosTime(Dir("inbound") + "KERNEL.ZIP", 1700000000));
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", crc));
  EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), big);
  EXPECT_EQ(GetFileTime(Area() + "KERNEL.ZIP"), 1700000000);
  EXPECT_FALSE(Exists(Dir("inbound") + "KERNEL.ZIP"));

  // The disk fills up during that copy.
  SetUp();
  WriteFile(Area() + "KERNEL.ZIP", "the old version");
  // The function gets the bytes written so far and returns a DOS error, or 0 to go on. As the file
  // has 300000 bytes, failing from 65536 on stops the copy partway, when a work file may already
  // exist.
  SetPlacementForTests(true, [](std::uint64_t written) { return written >= 65536 ? int(platform::kDosDiskFull) : 0; });
  crc = PutFile(Dir("inbound"), "KERNEL.ZIP", big);
  RunTic("KERNEL.ZIP", crc);
  EXPECT_EQ(Files(Area()), std::vector<std::string>{"KERNEL.ZIP"}) << "no work file is left";
  EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), "the old version");
  EXPECT_EQ(ReadFile(Dir("bad") + "KERNEL.ZIP"), big);
  EXPECT_TRUE(Exists(Dir("bad") + "T.TIC"));
  EXPECT_NE(BadLogLine().find("Error moving file to destination: Insufficient disk space"), std::string::npos)
      << BadLogLine();
  EXPECT_TRUE(forwarded.empty());
  EXPECT_EQ(RunCounters.FilesImported, 0u);
}

// A destination that is missing or no directory is refused as a path not
// found, by the rename and by the copy alike; the file stays.
TEST_F(Import, APlacementWithoutItsDirectoryLeavesTheFile) {
  // A plain file used as a directory must give the same error as a missing one.
  WriteFile(Dir("inbound") + "NOTADIR", "a plain file");
  for (const bool copying : {false, true}) {
    SetPlacementForTests(copying, nullptr);
    for (const std::string& dest : {Dir("inbound") + "missing/", Dir("inbound") + "NOTADIR/"}) {
      SCOPED_TRACE(dest + (copying ? " (copying)" : ""));
      WriteFile(Dir("inbound") + "KERNEL.ZIP", "the file");
      EXPECT_EQ(PlaceFile(Dir("inbound"), dest, "KERNEL.ZIP", false), platform::kDosPathNotFound);
      EXPECT_EQ(ReadFile(Dir("inbound") + "KERNEL.ZIP"), "the file");
    }
    // Shows that the refusals did no harm: the same file can still be placed. In the second pass
    // it replaces the copy that the first pass left in the area.
    EXPECT_EQ(PlaceFile(Dir("inbound"), Area(), "KERNEL.ZIP", false), platform::kDosOk);
    EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), "the file");
    EXPECT_FALSE(Exists(Dir("inbound") + "KERNEL.ZIP"));
  }
  SetPlacementForTests(false, nullptr);
}

// The copy kept for the links must not overwrite a file already waiting in the queue. That failure
// is logged but does not stop the import, and the links are then served from the area.
TEST_F(Import, AKeptCopyNeedsAFreeNameInTheQueue) {
  ChangeEcho([](FileMGRrec& e) { e.Options.set(e.Options.get() | kFoBit10); });
  WriteFile(Dir("queue") + "KERNEL.ZIP", "another file on its way");
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "the kernel")));
  EXPECT_TRUE(Logged("? Msg  Error moving file to destination: File access denied"));
  EXPECT_EQ(ReadFile(Dir("queue") + "KERNEL.ZIP"), "another file on its way");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].dir, Area());

  // The copy kept for the links goes when the import fails.
  SetUp();
  ChangeEcho([](FileMGRrec& e) { e.Options.set(e.Options.get() | kFoBit10); });
  // Fails however little has been written, so the import cannot succeed. The source must then
  // still be in the inbound, and no partial file in the queue or the area.
  SetPlacementForTests(true, [](std::uint64_t) { return int(platform::kDosDiskFull); });
  EXPECT_FALSE(ImportNow("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "the kernel")));
  EXPECT_EQ(ctx.Reason, "Error moving file to destination: Insufficient disk space");
  EXPECT_EQ(Files(Dir("queue")), std::vector<std::string>{});
  EXPECT_EQ(Files(Area()), std::vector<std::string>{});
  EXPECT_TRUE(Exists(Dir("inbound") + "KERNEL.ZIP"));
}

// With the limits at 10 and 20, one exit code is tried in each range: 5 leaves the file where it
// is, 15 means a possible virus, and 25 imports it unconverted. Code 0 means that a converted file
// is to be looked for.
TEST_F(Import, TheExternalConverterDecidesByItsExitCode) {
  const struct {
    int exitCode;
    bool imported;
    std::vector<std::string> area;
  } cases[] = {
      {0, true, {"FILES.BBS", "KERNEL.ARJ"}},
      {5, true, {}},  // not moved: the file stays out of the area
      {15, false, {}},  // a possible virus
      {25, true, {"FILES.BBS", "KERNEL.ZIP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    SetUp();
    veldra::Setup.ConverterLimitA = 10;
    veldra::Setup.ConverterLimitB = 20;
    // For exit code 0 the script renames its argument: the shell cuts .ZIP from KERNEL.ZIP and
    // adds .ARJ. The import has to find that new name by itself.
    veldra::Setup.Programs.Converter.Program =
        Script("convert", c.exitCode == 0 ? "mv \"$1\" \"${1%.ZIP}.ARJ\"" : "exit " + std::to_string(c.exitCode));
    veldra::Setup.Programs.Converter.Parameters = "@1";
    // Number 11 selects the external converter instead of one of the archivers.
    ConvertTo(11);
    const std::string crc = PutFile(Dir("inbound"), "KERNEL.ZIP", "a file to convert");
    EXPECT_EQ(ImportNow("KERNEL.ZIP", crc), c.imported) << ctx.Reason;
    EXPECT_EQ(Files(Area()), c.area);
    EXPECT_TRUE(Logged("# Msg  Converting KERNEL.ZIP"));
    if (c.exitCode == 0) {
      EXPECT_TRUE(Logged("# Msg  Found converted file KERNEL.ARJ"));
      EXPECT_FALSE(Exists(Dir("inbound") + "KERNEL.ZIP"));
      EXPECT_EQ(forwarded.at(0).ticName, "KERNEL.ARJ");
    }
    if (c.exitCode == 15) {
      EXPECT_EQ(ctx.Reason, "Possible virus detected");
    }
    if (c.exitCode == 5) {
      EXPECT_TRUE(Exists(Dir("inbound") + "KERNEL.ZIP"));
    }
    EXPECT_TRUE(WorkLeft().empty());
  }
}

// Each record the import makes goes through a hook, and the hooks note their calls in one list, so
// the order is tested too. A pass-through file skips the upload log and request index but still
// counts in report and statistics.
TEST_F(Import, TheImportedFileIsRecordedWhereTheSystemAsks) {
  for (bool passThrough : {false, true}) {
    SCOPED_TRACE(passThrough ? "pass-through" : "into the area");
    SetUp();
    // The hooks keep a reference to this list, which ends with each pass, so they must be set
    // again every time.
    std::vector<std::string> calls;
    TicHooks.LogUpload = [&](const std::string& dir, const std::string& name) { calls.push_back("upload " + dir + name); };
    TicHooks.AddToRequestIdx = [&](const std::string& name) { calls.push_back("request " + name); };
    TicHooks.AddBillOrReportEntry = [&](bool report) { calls.push_back(report ? "report" : "bill"); };
    TicHooks.AddTicStatistics = [&](TicRunContext&) { calls.push_back("statistics"); };
    FileAreaHdr.BBSType = 5;
    FileAreaHdr.SystemDir = "/bbs/";
    // An empty file is enough: its presence alone switches the request index on.
    WriteFile(base + "REQUEST.IDX", "");
    // Built before the import, so a key found afterwards must have been added by the import
    // itself.
    ASSERT_EQ(BuildFileNameDatabase(Area()), 0);
    ChangeEcho([&](FileMGRrec& e) { e.Options.set(e.Options.get() | kFoFilesDatabase | (passThrough ? kFoPassThrough : 0)); });
    ASSERT_TRUE(ImportNow("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "the kernel")));
    vdDataBase names;
    ASSERT_TRUE(names.Open(Area() + "FILES.VDR"));
    // The lookup is in small letters although the file is KERNEL.ZIP, so the key must not depend
    // on case.
    EXPECT_EQ(names.Find(FileNameKey("kernel.zip")), !passThrough);
    names.Close();
    if (passThrough) {
      EXPECT_EQ(calls, (std::vector<std::string>{"report", "statistics"}));
      EXPECT_TRUE(Exists(Dir("queue") + "KERNEL.ZIP"));
      EXPECT_FALSE(Exists(Area() + "FILES.BBS"));
    } else {
      EXPECT_EQ(calls, (std::vector<std::string>{"upload /bbs/KERNEL.ZIP", "request KERNEL.ZIP", "report", "statistics"}));
    }
  }
  // No REQUEST.IDX, no request index entry.
  SetUp();
  std::vector<std::string> calls;
  TicHooks.AddToRequestIdx = [&](const std::string& name) { calls.push_back("request " + name); };
  ASSERT_TRUE(ImportNow("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "the kernel")));
  EXPECT_TRUE(calls.empty());
}

TEST_F(Import, CopiesHatchesAndPictures) {
  // A copy leaves the source; a hatch is counted as one.
  Accept("KERNEL.ZIP", PutFile(Dir("inbound"), "KERNEL.ZIP", "the kernel"));
  // Set after Accept, which fills CurTic. The two flags are independent: the first keeps the
  // source, the second moves the count from FilesImported to FilesHatched.
  CurTic->CopyFileOnly = true;
  CurTic->Hatch = true;
  ASSERT_TRUE(ImportWithoutMagic(ctx, true, false, true));
  EXPECT_EQ(ReadFile(Dir("inbound") + "KERNEL.ZIP"), "the kernel");
  EXPECT_EQ(ReadFile(Area() + "KERNEL.ZIP"), "the kernel");
  EXPECT_EQ(RunCounters.FilesHatched, 1u);
  EXPECT_EQ(RunCounters.FilesImported, 0u);

  // A GIF's description gets its size with option 2048.
  SetUp();
  ChangeEcho([](FileMGRrec& e) { e.Options.set(e.Options.get() | kFoBit11); });
  // GIF sizes are little-endian: 40 01 is 320 and C8 00 is 200. The low three bits of 07 give
  // 2^(7+1) = 256 colours. The length 7 is needed because the string would otherwise end at the
  // first zero byte.
  const std::string gif = std::string("GIF87a") + std::string("\x40\x01\xC8\x00\x07\x00\x00", 7) + "rest";
  ASSERT_TRUE(ImportNow("PIC.GIF", PutFile(Dir("inbound"), "PIC.GIF", gif)));
  EXPECT_EQ(List(), "PIC.GIF      (320x200x256) A file\r\n");
}

// Uses the hooks that InstallTicRun sets instead of the fixture's, so it proves that the parts are
// connected. The entries are global, hence the reset at both ends.
TEST_F(Import, TheRunImportsAnAcceptedTicThroughItsSlot) {
  ResetProcessorEntriesForTests();
  InstallTicRun();
  ASSERT_TRUE(TicHooks.ApplyMagicAndImport);
  // A BBS that keeps an upload log gets the file's line there.
  FileAreaHdr.BBSType = 5;
  platform::MakeDir(base + "bbs");
  FileAreaHdr.SystemDir = Dir("bbs");
  // The real forwarding slots attach the file by netmail: keep it here.
  platform::MakeDir(base + "netmail");
  veldra::Setup.NetmailOutPath = Dir("netmail");
  const std::string crc = PutFile(Dir("inbound"), "KERNEL.ZIP", "the kernel");
  PutTic(Dir("inbound"), "T.TIC", TicFor("KERNEL.ZIP", crc));
  ImportTics();
  EXPECT_NE(ReadFile(Dir("bbs") + "UPLOAD.LOG").find("KERNEL.ZIP"), std::string::npos);
  // Here the whole run is done, so both the file and its TIC have left the inbound.
  EXPECT_EQ(Files(Dir("inbound")), std::vector<std::string>{});
  EXPECT_EQ(Files(Area()), (std::vector<std::string>{"FILES.BBS", "KERNEL.ZIP"}));
  EXPECT_EQ(List(), "KERNEL.ZIP   A file\r\n");
  EXPECT_TRUE(IsTicDupe("KERNEL.ZIP", "LINUX", crc));
  EXPECT_EQ(RunCounters.FilesImported, 1u);
  ResetProcessorEntriesForTests();
}

}  // namespace
}  // namespace veldra
