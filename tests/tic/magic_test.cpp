/*
 * Drives magic rules through imports and start-of-run scans on a real directory tree, then checks
 * the alias list updates. A test builds rule records, Rules stores and loads them, and
 * ApplyMagicAndImport or RunMagicScans acts on the loaded list. Results are read from the
 * directories, the forwarded list, RunCounters and the log. The rule list, OptNoMagic and the
 * counters are global, so the fixture resets them around each test. The alias tests at the end
 * need no rules and compare the list's contents before and after.
 */
#include "tic/magic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/import_fixture.h"
#include "tic/command_line.h"
#include "tic/file_name_db.h"
#include "tic/mailer_mode.h"
#include "tic/run_stats.h"
#include "tic/tic_dupes.h"
#include "tic/tic_hooks.h"
#include "tic/tic_run.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// Fills the fields that the tests share; those belonging to one kind, such as TargetTag, Path,
// Path2 or Links, keep their defaults until the caller sets them.
MagicFileMgrRec Rule(MagicType kind, const std::string& mask, const std::string& area = "") {
  MagicFileMgrRec r{};
  r.Kind = kind;
  r.Name = mask;
  r.AreaTag = area;
  r.KeepCount = 0;
  r.Weekdays = 0x80;
  return r;
}

class Magic : public testing::ImportFixture {
 public:
  // The base fixture goes first because the directories and the second echo are added to what it
  // sets up. Tests that need a fresh start call this again after Rebuild.
  void SetUp() override {
    ImportFixture::SetUp();
    OptNoMagic = false;
    RunCounters = RunCounterRec{};
    ASSERT_EQ(platform::MakeDirPath(Dir("files/other")), 0);
    ASSERT_EQ(platform::MakeDirPath(Dir("elsewhere")), 0);
    ASSERT_EQ(platform::MakeDirPath(Dir("alias")), 0);
    FileMGRrec other = testing::Echo("OTHER", 0, "Other programs");
    other.DestDir = Dir("files/other");
    AddFileEcho(other);
    ASSERT_TRUE(FindFileEcho("LINUX"));
  }
  void TearDown() override {
    OptNoMagic = false;
    FreeMagicList();
    ImportFixture::TearDown();
  }
  // The rules go through the file on disk and keep the order of the vector, which matters where
  // one rule changes what the next one matches. The file is closed before LoadMagicList reads it.
  // A failed ASSERT leaves only this helper, not the calling test.
  void Rules(const std::vector<MagicFileMgrRec>& rules) {
    FreeMagicList();
    TMagicFile f;
    ASSERT_TRUE(f.CreateNew(SetupDir));
    for (const MagicFileMgrRec& r : rules) ASSERT_TRUE(f.Add(r));
    f.Close();
    LoadMagicList();
  }
  // Searches for a substring in each line, so "KeepNum: 5" would also be found in a line that says
  // 50.
  bool Logged(const std::string& text) const {
    const std::vector<std::string> lines = LogTexts();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Accepts and imports T.ZIP (from the uplink) through the magic wrap, as the run does.
  bool ImportZip() {
    const std::string crc = Zip(Dir("inbound"), "T.ZIP", {{"readme.txt", "hello\n"}});
    Accept("T.ZIP", crc);
    // A fatal failure inside a helper returns from that helper only, so it has to be checked here
    // before the import goes on.
    if (::testing::Test::HasFatalFailure()) return false;
    return ApplyMagicAndImport(ctx, true, false, true);
  }
};

TEST_F(Magic, TheRulesBeforeTheImportDecideWhereTheFileGoes) {
  struct Case {
    const char* name;
    std::vector<MagicFileMgrRec> rules;
    std::string where;  // the directory that holds T.ZIP afterwards ("" none)
    bool forwarded;
    std::uint32_t actions;
    const char* line;
  };
  MagicFileMgrRec move = Rule(mtMoveToArea, "*.ZIP", "LINUX");
  move.TargetTag = "OTHER";
  MagicFileMgrRec movedNoFwd = Rule(mtNoForward, "*.ZIP", "OTHER");  // matched only after the move
  MagicFileMgrRec other = Rule(mtOtherPath, "T.ZIP");
  other.Path = "elsewhere";
  // The move case depends on rule order: T.ZIP arrives for LINUX, the first rule moves it to
  // OTHER, and only then does the NoForward rule tagged OTHER match. That makes two actions and no
  // forwarding. The last case has a deleting rule for OTHER, which leaves a LINUX file alone.
  std::vector<Case> cases = {
      {"none", {}, "files/linux", true, 0, nullptr},
      {"move", {move, movedNoFwd}, "files/other", false, 2, "Msg  MAGIC:MoveToArea: OTHER"},
      {"noforward", {Rule(mtNoForward, "*.ZIP")}, "files/linux", false, 1, "Msg  MAGIC:NoForward"},
      {"otherpath", {other}, "elsewhere", true, 1, "Msg  MAGIC:OtherPath: /"},
      {"passthru", {Rule(mtPassThruFile, "*.ZIP")}, "queue", true, 1, "Msg  MAGIC:PassThruFile"},
      {"delete", {Rule(mtDeletingFile, "T.*")}, "", false, 1, "Msg  MAGIC:DeletingFile"},
      {"other area", {Rule(mtDeletingFile, "*.ZIP", "OTHER")}, "files/linux", true, 0, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh, since a T.ZIP or a forwarded entry from the previous one would
    // falsify the checks below.
    Rebuild();
    SetUp();
    // Dir is asked again after Rebuild, so that the rule's path lies in the tree this round uses.
    for (MagicFileMgrRec& r : c.rules)
      if (r.Kind.get() == mtOtherPath) r.Path = Dir("elsewhere");
    Rules(c.rules);
    ASSERT_TRUE(ImportZip());
    // Looking in all five directories proves that the file is in the expected place and has left
    // no second copy. No case expects it in inbound, so it must always leave there.
    for (const char* d : {"files/linux", "files/other", "elsewhere", "queue", "inbound"}) {
      const bool expected = c.where == d;
      EXPECT_EQ(Exists(Dir(d) + "T.ZIP"), expected) << d;
    }
    EXPECT_EQ(!forwarded.empty(), c.forwarded);
    EXPECT_EQ(RunCounters.MagicActions, c.actions);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    TearDown();
  }
}

TEST_F(Magic, DeletingFileThroughTheRunErasesTheTicAndStoresTheKey) {
  Rules({Rule(mtDeletingFile, "*.ZIP")});
  // Empties the loaded list but leaves the rule file, so the action counted at the end shows that
  // the run loaded the rules itself.
  FreeMagicList();
  const std::string crc = Zip(Dir("inbound"), "T.ZIP", {{"a.txt", "a\n"}});
  PutTic(Dir("inbound"), "T.TIC", TicFor("T.ZIP", crc));
  TicHooks.ApplyMagicAndImport = ApplyMagicAndImport;
  ImportTics();
  EXPECT_FALSE(Exists(Dir("inbound") + "T.ZIP"));
  EXPECT_FALSE(Exists(Dir("inbound") + "T.TIC"));
  EXPECT_FALSE(Exists(Dir("files/linux") + "T.ZIP"));
  // The key is stored although the file was deleted, so the same file arriving again counts as a
  // duplicate.
  EXPECT_TRUE(IsTicDupe("T.ZIP", "LINUX", crc));
  EXPECT_EQ(RunCounters.MagicActions, 1u);
}

TEST_F(Magic, NoMagicLooksAtNoRule) {
  Rules({Rule(mtDeletingFile, "*.ZIP")});
  OptNoMagic = true;
  ASSERT_TRUE(ImportZip());
  EXPECT_TRUE(Exists(Dir("files/linux") + "T.ZIP"));
  EXPECT_EQ(RunCounters.MagicActions, 0u);
}

TEST_F(Magic, TheLastKeepNumWinsAndAHundredFallsBack) {
  MagicFileMgrRec a = Rule(mtKeepNum, "*.ZIP"), b = Rule(mtKeepNum, "T.ZIP");
  a.KeepCount = 3;
  b.KeepCount = 5;
  Rules({a, b});
  ASSERT_TRUE(ImportZip());
  EXPECT_TRUE(Logged("Msg  MAGIC:KeepNum: 5"));
  // Both masks match T.ZIP and both rules count as actions, even though the later one sets the
  // number.
  EXPECT_EQ(RunCounters.MagicActions, 2u);

  b.KeepCount = 100;
  Rebuild();
  SetUp();
  ChangeEcho([](FileMGRrec& e) { e.KeepCount = 2; });
  Rules({b});
  ASSERT_TRUE(ImportZip());
  EXPECT_TRUE(Logged("Msg  MAGIC:KeepNum: 100"));
}

TEST_F(Magic, TheRulesAfterTheImportCopyUnpackRunAndForward) {
  const std::string log = Dir("bin") + "argv.log";
  const std::string script = Script("record.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> " + log + "\n");
  MagicFileMgrRec copy = Rule(mtCopyFile, "*.ZIP");
  copy.Path = Dir("elsewhere");
  MagicFileMgrRec badCopy = Rule(mtCopyFile, "*.ZIP");
  badCopy.Path = Dir("missing/deeper/") + "x\x01";
  ASSERT_EQ(platform::MakeDirPath(Dir("unpacked")), 0);
  MagicFileMgrRec unpack = Rule(mtUnpackFile, "*.ZIP");
  unpack.Path = Dir("unpacked");
  // This directory is not created, so the rule logs "Invalid directory". It still counts among the
  // six actions, and the rules after it still run.
  MagicFileMgrRec noDir = Rule(mtUnpackFile, "*.ZIP");
  noDir.Path = Dir("nothere");
  MagicFileMgrRec exec = Rule(mtExecCommand, "*.ZIP");
  exec.Path2 = script + " %F";
  MagicFileMgrRec fwd = Rule(mtForwardTo, "*.ZIP");
  fwd.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 9), 1};
  MagicFileMgrRec adopt = Rule(mtAdoptFile, "*.ZIP");
  adopt.TargetTag = "OTHER";
  Rules({copy, unpack, noDir, exec, fwd, adopt});
  ASSERT_TRUE(ImportZip());
  EXPECT_TRUE(Exists(Dir("files/linux") + "T.ZIP"));
  EXPECT_TRUE(Exists(Dir("elsewhere") + "T.ZIP"));
  EXPECT_EQ(ReadFile(Dir("unpacked") + "readme.txt"), "hello\n");
  EXPECT_TRUE(Logged("Msg  Invalid directory"));
  EXPECT_TRUE(Exists(Dir("files/other") + "T.ZIP"));
  EXPECT_NE(ReadFile(log).find("T.ZIP]"), std::string::npos) << ReadFile(log);
  // An import without rules already forwards the file, so the ForwardTo rule has to bring the list
  // to at least two.
  EXPECT_GE(forwarded.size(), 2u);
  EXPECT_EQ(RunCounters.MagicActions, 6u);
  // Adopting puts a copy into OTHER, but the current tic must still belong to LINUX afterwards.
  EXPECT_EQ(CurTic->Area.str(), "LINUX");
}

TEST_F(Magic, ACommandGetsAHostileFileNameAsOneArgument) {
  const std::string log = Dir("bin") + "argv.log";
  const std::string script = Script("record.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> " + log + "\n");
  MagicFileMgrRec exec = Rule(mtExecCommand, "*.ZIP");
  exec.Path2 = script + " %F";
  Rules({exec});
  const std::string crc = PutFile(Dir("inbound"), "A;B$(X).ZIP", "not an archive");
  Accept("A;B$(X).ZIP", crc);
  ASSERT_TRUE(ApplyMagicAndImport(ctx, true, false, true));
  const std::string got = ReadFile(log);
  EXPECT_NE(got.find("A;B$(X).ZIP]"), std::string::npos) << got;
  // The script writes one line for each argument, so a single newline means that the name was not
  // split at the semicolon or expanded at $(X).
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
}

// ---- The scans of the run's start ----

TEST_F(Magic, HatchNewHatchesANewZipOnceAndStoresItsKey) {
  // The database is built before NEW.ZIP is written; in the other order the file would already be
  // known and not count as new.
  ASSERT_EQ(BuildFileNameDatabase(Area()), 0);
  Zip(Area(), "NEW.ZIP", {{"a.txt", "a\n"}});
  MagicFileMgrRec hatch = Rule(mtHatchNew, "*.ZIP");
  hatch.AreaTag = "LINUX";
  Rules({hatch});
  RunMagicScans(ctx);
  EXPECT_EQ(RunCounters.MagicActions, 1u);
  EXPECT_TRUE(Exists(Area() + "NEW.ZIP"));
  vdDataBase db;
  ASSERT_TRUE(db.Open(Area() + "FILES.VDR"));
  EXPECT_TRUE(db.Find(FileNameKey("NEW.ZIP")));
  db.Close();
  RunCounters = RunCounterRec{};
  // The first scan stored the key, so the same file now causes no action.
  RunMagicScans(ctx);
  EXPECT_EQ(RunCounters.MagicActions, 0u);
}

TEST_F(Magic, PickUpSendsAFileOnceAndAgainOnlyAfterItWasRewritten) {
  ASSERT_EQ(platform::MakeDirPath(Dir("pickup")), 0);
  WriteFile(Dir("pickup") + "NEWS.TXT", "first\n");
  MagicFileMgrRec pick = Rule(mtPickUpFile, "*.TXT");
  pick.Path = Dir("pickup");
  pick.Links.entries[0] = ExportEntry{MakeNetAddress(2, 280, 3), 1};
  Rules({pick});
  RunMagicScans(ctx);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].name, "NEWS.TXT");
  RunMagicScans(ctx);
  EXPECT_EQ(forwarded.size(), 1u);
  // The new text has 7 bytes instead of 6, so the file differs in size even if both writes get the
  // same timestamp.
  WriteFile(Dir("pickup") + "NEWS.TXT", "second\n");
  RunMagicScans(ctx);
  EXPECT_EQ(forwarded.size(), 2u);
  // The option holds for the scans too: the third version is not sent and the count stays at 2.
  OptNoMagic = true;
  WriteFile(Dir("pickup") + "NEWS.TXT", "third\n");
  RunMagicScans(ctx);
  EXPECT_EQ(forwarded.size(), 2u);
}

// ---- Alias lists ----

TEST_F(Magic, ABinaryAliasRecordIsUpdatedInPlace) {
  const std::string file = Dir("alias") + "ALIAS.BIN";
  BinaryAliasRec a{}, b{};
  a.Name = "NODELIST";
  a.Path = "/old/NODELIST.A01";
  b.Name = "OTHER";
  b.Path = "/keep/OTHER.ZIP";
  // The list is the plain bytes of the records, 128 each, so the second one starts at offset 128
  // and the file must stay 256 bytes long.
  std::string bytes(reinterpret_cast<const char*>(&a), sizeof a);
  bytes.append(reinterpret_cast<const char*>(&b), sizeof b);
  WriteFile(file, bytes);
  veldra::Setup.FreqAliasFile = file;
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::PortalOfPower);
  // The record is found by its alias name, ignoring case.
  UpdateAliasForTicMagic("/files/", "NODELIST.A02", "nodelist");
  const std::string after = ReadFile(file);
  ASSERT_EQ(after.size(), 256u);
  BinaryAliasRec got{};
  std::memcpy(&got, after.data(), sizeof got);
  EXPECT_EQ(got.Path.str(), "/files/NODELIST.A02");
  EXPECT_EQ(after.substr(128), bytes.substr(128));
  // Here the mask is matched against the file name in the path: OTHER*.ZIP fits OTHER.ZIP, but not
  // the alias name OTHER. The string returned by ReadFile below lives until its statement ends,
  // long enough for the copy.
  UpdateAliasForMagic("/keep/", "OTHER2.ZIP", "OTHER*.ZIP");
  std::memcpy(&got, ReadFile(file).data() + 128, sizeof got);
  EXPECT_EQ(got.Path.str(), "/keep/OTHER2.ZIP");
}

TEST_F(Magic, TextAliasListsReplaceInsertAndAppend) {
  struct Case {
    const char* name;
    std::string before, magic;
    bool at;
    std::string after;
  };
  // A replaced line takes the new spelling of the name and loses its password, but keeps its
  // spacing, comment and line ending. A new name goes before the first wildcard entry, otherwise
  // to the end, padded to the existing column: "Other" plus two spaces and "NEWS" plus three both
  // make 7.
  const std::vector<Case> cases = {
      {"replaced", "; list\r\nnodelist   /old/NODELIST.A01 /pw ; weekly\r\nOther      /x/Y.ZIP\r\n", "NODELIST", false,
       "; list\r\nNODELIST   /f/N.A02 ; weekly\r\nOther      /x/Y.ZIP\r\n"},
      {"before catch-all", "Other  /x/Y.ZIP\n*      /pub/\n*.ZIP  /zip/\n", "NEWS", false,
       "Other  /x/Y.ZIP\nNEWS   /f/N.A02\n*      /pub/\n*.ZIP  /zip/\n"},
      {"appended with @", "@Other  /x/Y.ZIP\n", "NEWS", true, "@Other  /x/Y.ZIP\n@NEWS   /f/N.A02\n"},
      {"at name replaced", "@NEWS /x/old\n", "NEWS", true, "@NEWS /f/N.A02\n"},
      {"empty list", "", "NEWS", false, "NEWS /f/N.A02\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RewriteAliasText(c.before, true, c.magic, "/f/N.A02", c.at).Text, c.after);
  }
  // With false the mask selects paths instead of alias names: only FILE1.ZIP is exchanged, while
  // the password, the other path and the comment stay.
  EXPECT_EQ(RewriteAliasText("A /d/FILE1.ZIP /p /d/OLD.TXT ; c\n", false, "FILE*.ZIP", "/d/FILE2.ZIP", false).Text,
            "A /d/FILE2.ZIP /p /d/OLD.TXT ; c\n");
}

TEST_F(Magic, AnUnusableMagicNameLeavesTheListAlone) {
  const std::string file = Dir("alias") + "ALIAS.TXT";
  const std::string before = "Other  /x/Y.ZIP\n";
  WriteFile(file, before);
  veldra::Setup.FreqAliasFile = file;
  // These names hold wildcards, the comment sign, the @ prefix, path separators or a space, which
  // have their own meaning in a list line.
  for (const char* bad : {"*", "A?", "A;B", "@X", "A/B", "A\\B", "TWO WORDS"}) {
    UpdateAliasForTicMagic("/f/", "N.ZIP", bad);
    EXPECT_EQ(ReadFile(file), before) << bad;
  }
  EXPECT_TRUE(Logged("Warn"));
  // A usable name changes the same file, so the list stayed as it was because of the names and not
  // the setup.
  UpdateAliasForTicMagic("/f/", "N.ZIP", "NEWS");
  EXPECT_EQ(ReadFile(file), "Other  /x/Y.ZIP\nNEWS   /f/N.ZIP\n");
}

}  // namespace
}  // namespace veldra
