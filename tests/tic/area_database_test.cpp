/*
 * Checks what happens to an area's description list and to its older files when a new file
 * arrives. The tests on AreaDatabase put the file in place, fill the import globals by hand and
 * call UpdateFileDatabase or FilterDescription directly. Those on AreaListRuns build a small
 * system, drop files with their TICs into the inbound and let ImportTics do the whole job. Their
 * main check is that one run over many TICs leaves the same files as one run per TIC. CurTic,
 * CurFileEcho and Setup are shared global state, so a test or table row has to set or reset what
 * it depends on.
 */
#include "tic/area_database.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "tests/support/datafiles/bbs_fixtures.h"
#include "tests/support/crash_child.h"
#include "tests/support/tic/import_fixture.h"
#include "tic/archives.h"
#include "tic/import.h"
#include "tic/tic_hooks.h"
#include "tic/tic_run.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// An even number of seconds, and the offsets added to it below are even too, so a DOS time, which
// counts in steps of two seconds, can hold them exactly.
constexpr std::int64_t kOld = 1600000000;

class AreaDatabase : public testing::ImportFixture {
 public:
  // Table tests call this again for each row, on top of the call the test framework makes.
  // CurrentTic() has to come before CurTic is used, and the record is zeroed before it gets the
  // default description.
  void SetUp() override {
    ImportFixture::SetUp();
    ASSERT_TRUE(FindFileEcho("LINUX"));
    CurrentTic();
    ZeroRecord(*CurTic);
    // Update() does not touch Desc, so this text goes into every later entry until a test assigns
    // another one.
    CurTic->Desc.assign("A new file");
  }
  // A file of the area, dated hours after kOld.
  void Old(const std::string& name, int hours = 0) {
    // The time is set after the write, because writing the file would give it the current time
    // again.
    WriteFile(Area() + name, "old " + name);
    ASSERT_TRUE(SetFileDosTime(Area() + name, kOld + 3600 * hours));
  }
  // name arrived in the area; the list is updated for it.
  void Update(const std::string& name, std::int8_t keepNum, const std::string& replaces = "",
              bool useReplaces = true) {
    WriteFile(Area() + name, "new " + name);
    ImportedDir = Area();
    ImportedName = name;
    ImportedSize = static_cast<std::int32_t>(4 + name.size());
    ImportedTime = static_cast<std::int32_t>(kOld + 100 * 3600);
    CurTic->ReplacesName.assign(replaces);
    UpdateFileDatabase(ctx, Area(), keepNum, useReplaces, true);
  }
  // The result includes FILES.BBS once a list exists. Tests compare it with literal vectors, so
  // the order of the names counts.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    platform::ListDirectory(Area(), names);
    return names;
  }
  std::string List() const { return ReadFile(Area() + "FILES.BBS"); }
};

// A mask is refused when it could take unrelated files. The table marks the borders: ABC* is
// refused and ABCD* accepted, and after FILE four question marks pass but five do not. An empty
// mask is refused as well.
TEST_F(AreaDatabase, RemovalMasks) {
  const struct {
    const char* mask;
    bool safe;
  } masks[] = {{"NODELIST.Z*", true}, {"NODELIST.*", true}, {"NODELIST.???", true}, {"*.ZIP", false},
               {"*.*", false},        {"????????.???", false}, {"????????.TXT", false}, {"ABC*", false},
               {"ABCD*", true},       {"FILE????.ZIP", true}, {"FILE?????.ZIP", false}, {"", false}};
  for (const auto& m : masks) EXPECT_EQ(IsSafeReplaceMask(m.mask), m.safe) << m.mask;
  EXPECT_EQ(VersionMask("NODELIST.123"), "NODELIST.???");
  EXPECT_EQ(VersionMask("FILE2024.ZIP"), "FILE????.ZIP");
  EXPECT_EQ(VersionMask("linux-6.1.2.tar.gz"), "linux-?.?.?.tar.gz");
}

// KeepNum counts the new file too. With five older files and keep 3, NODELIST.100 is dated 5 hours
// after kOld, NODELIST.101 4 hours and NODELIST.104 1 hour. The new file takes one of the three
// places and the two latest older ones take the rest, so 102, 103 and 104 go. A choice by name
// instead of by time would keep 103 and 104 and fail the test.
TEST_F(AreaDatabase, KeepNumKeepsThatManyVersionsWithTheNewOne) {
  const struct {
    const char* what;
    int older;
    std::int8_t keepNum;
    std::vector<std::string> stay;
  } cases[] = {
      {"five older, keep 3", 5, 3, {"NODELIST.100", "NODELIST.101", "NODELIST.200"}},
      {"one older, keep 3", 1, 3, {"NODELIST.100", "NODELIST.200"}},
      {"two older, keep 1", 2, 1, {"NODELIST.200"}},
      {"keep 0 removes nothing", 3, 0, {"NODELIST.100", "NODELIST.101", "NODELIST.102", "NODELIST.200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row compares the complete set of files in the area, so nothing of the row before may be
    // left.
    SetUp();
    std::vector<std::string> lines;
    for (int i = 0; i < c.older; ++i) {
      const std::string name = "NODELIST.1" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      // Their names sort the other way round from their times.
      Old(name, c.older - i);
      lines.push_back(name + "  old");
    }
    testing::WriteTextList(Area() + "FILES.BBS", lines);
    Update("NODELIST.200", c.keepNum);
    std::vector<std::string> files = Files();
    files.erase(std::remove(files.begin(), files.end(), "FILES.BBS"), files.end());
    EXPECT_EQ(files, c.stay);
    // The list lost the entries of the removed files, and has the new one.
    for (int i = 0; i < c.older; ++i) {
      const std::string name = "NODELIST.1" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      const bool stays = std::find(c.stay.begin(), c.stay.end(), name) != c.stay.end();
      EXPECT_EQ(List().find(name) != std::string::npos, stays) << name;
    }
    // The name is padded to 12 characters and followed by one blank. NODELIST.200 fills the 12
    // exactly, so a single blank remains before the description.
    EXPECT_NE(List().find("NODELIST.200 A new file"), std::string::npos) << List();
  }
}

TEST_F(AreaDatabase, VersionMasksAndReplacesValuesThatWouldTakeTooMuchRemoveNothing) {
  // 19990101.TXT has the version mask ????????.TXT.
  Old("19981231.TXT");
  Update("19990101.TXT", 2);
  EXPECT_TRUE(Exists(Area() + "19981231.TXT"));

  // The first three masks are too wide, and the last three carry a directory part. KeepNum is 0,
  // which removes nothing by itself, so a file that disappears here could only have gone through
  // REPLACES. Both old files are written anew in every round.
  for (const char* replaces : {"*.*", "*.ZIP", "????????.???", "../FILES/*.ZIP", "SUB/NODEL*", "SUB\\NODEL*"}) {
    SCOPED_TRACE(replaces);
    Old("OTHER.ZIP");
    Old("NODELIST.001");
    Update("NODELIST.002", 0, replaces);
    EXPECT_TRUE(Exists(Area() + "OTHER.ZIP"));
    EXPECT_TRUE(Exists(Area() + "NODELIST.001"));
  }
  // Without the fileecho's option REPLACES is not looked at.
  Update("NODELIST.003", 0, "NODELIST.*", false);
  EXPECT_TRUE(Exists(Area() + "NODELIST.001"));
}

// NODELIST.* also matches NODELIST.003, the file that has just arrived, so the update has to spare
// it by name. NODEDIFF.001 does not match and stays.
TEST_F(AreaDatabase, ReplacesRemovesWhatItNamesButNeverTheNewFileOrAList) {
  Old("NODELIST.001");
  Old("NODELIST.002");
  Old("NODEDIFF.001");
  WriteFile(Area() + "FILES.BAK", "a list's backup");
  Update("NODELIST.003", 0, "NODELIST.*");
  EXPECT_EQ(Files(), (std::vector<std::string>{"FILES.BAK", "FILES.BBS", "NODEDIFF.001", "NODELIST.003"}));

  // A mask that names the lists themselves leaves them.
  Update("FILES.ZIP", 0, "FILES.B*");
  EXPECT_TRUE(Exists(Area() + "FILES.BAK"));
  EXPECT_TRUE(Exists(Area() + "FILES.BBS"));

  // At most 99 files go in one update.
  for (int i = 0; i < 120; ++i) Old("NODELIST.Z" + std::string(i < 10 ? "0" : "") + std::to_string(i), i);
  Update("NODELIST.NEW", 0, "NODELIST.Z*");
  int left = 0;
  for (const std::string& f : Files()) left += f.starts_with("NODELIST.Z") ? 1 : 0;
  EXPECT_EQ(left, 21);
  EXPECT_TRUE(Exists(Area() + "NODELIST.NEW"));
}

// BETA.ZIP has keepNum 0 and goes between ALPHA.ZIP and OMEGA.ZIP. ZULU.ZIP has -1 and goes to the
// end, after the lower-case name. ALPHA.ZIP comes again with -1: its old entry leaves the top and
// the new one is appended, so a name never has two entries.
TEST_F(AreaDatabase, TheNewEntryIsPlacedAppendedOrReplaced) {
  testing::WriteTextList(Area() + "FILES.BBS", {"; The LINUX area", "ALPHA.ZIP    first", "OMEGA.ZIP    last",
                                                "readme.txt   lower case"});
  Update("BETA.ZIP", 0);
  Update("ZULU.ZIP", -1);
  CurTic->Desc.assign("again");
  Update("ALPHA.ZIP", -1);
  EXPECT_EQ(List(), "; The LINUX area\r\nBETA.ZIP     A new file\r\nOMEGA.ZIP    last\r\n"
                    "readme.txt   lower case\r\nZULU.ZIP     A new file\r\nALPHA.ZIP    again\r\n");

  // The long description, filtered, with the fileecho's description mode.
  CurFileEcho->DescMode = 1;
  // A CR ends a line of the long description. The list gets the first line beside the name and the
  // other two as continuation lines starting with "  |". The two escape sequences around Bold are
  // gone by then.
  std::strcpy(CurTic->LDesc, "First line\r\x1b[1mBold\x1b[0m line\rThird");
  veldra::Setup.StripAnsi = true;
  Update("GAMMA.ZIP", 0);
  EXPECT_NE(List().find("GAMMA.ZIP    First line\r\n  |Bold line\r\n  |Third\r\n"), std::string::npos) << List();
}

TEST_F(AreaDatabase, DescriptionFilters) {
  const std::string esc = "\x1b[1;33m";
  // Rows give a description before and after the filter. Mode 1 turns control and high characters
  // into blanks but keeps the CR, while modes 2 and 3 turn the CR into a blank as well. Some
  // literals are split in two because a hex escape takes in every hex digit that follows: "\x01b"
  // would be a single escape character, not a 1 and the letter b.
  const struct {
    const char* what;
    std::function<void()> set;
    std::string in, out;
  } cases[] = {
      {"mode 0 takes LF alone", [] {}, "one\ntwo\r" + esc + "three\x01", "onetwo\r" + esc + "three\x01"},
      {"ANSI sequences", [] { veldra::Setup.StripAnsi = true; }, esc + "Hi\x1b[2J there\x1b[K", "Hi there"},
      {"mode 1", [] { veldra::Setup.DescCharFilter = 1; }, "a\x01" "b\rc\xE9" "d", "a b\rc d"},
      {"mode 2", [] { veldra::Setup.DescCharFilter = 2; }, "a\rb\nc", "a bc"},
      {"mode 3", [] { veldra::Setup.DescCharFilter = 3; }, "a\rb\x80" "c", "a b c"},
      {"single line", [] { veldra::Setup.SingleLineDesc = true; }, "a\rb", "a b"},
      {"empty lines", [] { veldra::Setup.CollapseEmptyLines = true; }, "a\r\rb\r\rc", "a\rb\rc"},
      {"patterns",
       [] {
         veldra::Setup.DescStripPattern1 = "<*>";
         veldra::Setup.DescStripPattern3 = "@X??";
       },
       "Tool <FREE> for @X1Fyou", "Tool  for you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Setup is global and keeps its values from one row to the next. Everything the filter is
    // tested with goes off first, then set() turns on the one setting of the row.
    veldra::Setup.StripAnsi = veldra::Setup.SingleLineDesc = veldra::Setup.CollapseEmptyLines = false;
    veldra::Setup.DescCharFilter = 0;
    veldra::Setup.DescStripPattern1 = veldra::Setup.DescStripPattern2 = veldra::Setup.DescStripPattern3 = "";
    c.set();
    // The record starts zeroed, so the copied bytes are followed by a NUL although memcpy copies
    // none. FilterDescription changes the text in place, and the input has to be shorter than the
    // record.
    StringRecord text{};
    std::memcpy(text.data, c.in.data(), c.in.size());
    FilterDescription(text.data);
    EXPECT_EQ(std::string(text.data), c.out);
  }
}

TEST_F(AreaDatabase, DescriptIonGetsOneLinePerFile) {
  veldra::Setup.WriteDescriptIon = true;
  Update("KERNEL.ZIP", 0);
  // The length is given because the text ends in a NUL, which a plain literal would lose: 20
  // characters and the NUL make 21. The LF, the \x1A and the NUL each become a blank in the
  // output, since any of them could break the rule of one line per file.
  CurTic->Desc.assign(std::string("two\nlines\x1A and a NUL\0", 21));
  Update("Tools.Arj", 0);
  EXPECT_EQ(ReadFile(Area() + "DESCRIPT.ION"), "kernel.zip A new file\r\ntools.arj two lines  and a NUL \r\n");
  // One already there in lower case is the one appended to.
  platform::RenameNoReplace(Area() + "DESCRIPT.ION", Area() + "descript.ion");
  CurTic->Desc.assign("A new file");
  Update("THIRD.ZIP", 0);
  EXPECT_FALSE(Exists(Area() + "DESCRIPT.ION"));
  EXPECT_NE(ReadFile(Area() + "descript.ion").find("third.zip A new file\r\n"), std::string::npos);
}

TEST_F(AreaDatabase, TheBbsDatabaseOrTheFallbackList) {
  const testing::FixtureBbs bbs{bkRemoteAccess, base + "bbs/", base + "cfg/", base + "fdb/"};
  const testing::FixtureArea area{Area(), base + "lists/LINUX", 7, 3, 0, 1, 2};
  testing::BuildBbsDatabase(bkRemoteAccess, bbs, area, {{"OLD.ZIP", 10, kOld, "an old file"}});
  testing::InstallFileAreaList(base, bbs, {area});
  FileAreaHdr.ListOption = true;
  // This sets the whole option word to the single bit that makes the update use the BBS's own
  // database. The entry is then read back through GetFileDescription, and no FILES.BBS may appear.
  CurFileEcho->Options.set(kFoBit14);
  Update("KERNEL.ZIP", 0);
  StringRecord found{};
  EXPECT_TRUE(GetFileDescription(found, Area(), "KERNEL.ZIP", false, true));
  EXPECT_EQ(std::string(found.data), "A new file");
  EXPECT_FALSE(Exists(Area() + "FILES.BBS")) << "the BBS keeps its own database";

  // A list that opens nowhere: two warning lines, and nothing else breaks.
  ResetFileAreaListForTests();
  // A directory with the list's name cannot be opened as a file, which makes the update fail. The
  // directory can be created because the first half of the test left no FILES.BBS behind.
  ASSERT_EQ(platform::MakeDir(Area() + "FILES.BBS"), 0);
  // Emptied so that the comparison below sees the lines of this one update and nothing earlier.
  log.lines.clear();
  Update("OTHER.ZIP", 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"? Warn Unable to update file database for echo LINUX",
                                                  "?      BBS file area path: " + Area()}));
  EXPECT_TRUE(Exists(Area() + "OTHER.ZIP"));
}

// The list is first updated undisturbed to learn what the finished text looks like. Then it is
// restored and updated again with a kill at one of two points. Afterwards it must equal one of the
// two texts completely, never a mixture or a part.
TEST_F(AreaDatabase, KilledDuringTheListUpdateTheOldOrTheNewListIsWhole) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2000; ++i) lines.push_back("FILE" + std::to_string(i) + ".ZIP  file number " + std::to_string(i));
  testing::WriteTextList(Area() + "FILES.BBS", lines);
  const std::string before = List();
  Update("NEW.ZIP", -1);
  const std::string after = List();
  ASSERT_NE(after, before);

  // Killed while the new list is written, and after it took the name.
  for (int step : {0, 1}) {
    SCOPED_TRACE(step);
    testing::WriteTextList(Area() + "FILES.BBS", lines);
    ASSERT_TRUE(testing::KilledIn([&] {
      // The replacer wraps the real atomic replacement. In step 0 the kill comes when the new
      // content is written but the replacement has not finished, so the old list must still be
      // there. In step 1 it comes after the replacement returned, so the new list must be. SIGKILL
      // cannot be caught, so no clean-up code gets to run. The test goes on afterwards because
      // KilledIn runs this in another process.
      SetBbsFileReplacerForTests([step](const std::string& path, const std::function<int(platform::File&)>& write) {
        const int r = platform::ReplaceFileAtomically(path, [&](platform::File& out) {
          const int w = write(out);
          if (step == 0) std::raise(SIGKILL);
          return w;
        });
        std::raise(SIGKILL);
        return r;
      });
      Update("NEW.ZIP", -1);
    }));
    EXPECT_EQ(List(), step == 0 ? before : after);
  }
}

// ---------------------------------------------------------------------------
// A run of many TICs leaves each list exactly as the same TICs would, taken
// one run each.

// A file that arrives with its TIC, in the order the run takes them.
struct Arrival {
  Arrival(std::string n, std::string d, std::string r = "")
      : name(std::move(n)), desc(std::move(d)), replaces(std::move(r)) {}
  std::string name, desc, replaces;
};

// One case for AreaListRuns::Check. When after is empty, neither it nor stay is looked at, and the
// case only requires that both ways of running agree.
struct ListRun {
  std::string what;
  std::uint8_t kind = bkPlainList;  // the BBSType of the area list
  bool ownDatabase = false;         // the BBS keeps its own list or database
  bool listToo = false;             // and FILES.BBS beside it
  std::int8_t keepNum = 0;
  bool replaces = false;
  std::vector<std::string> list;                   // the list before
  std::vector<std::pair<std::string, int>> files;  // in the area, hours after kOld
  std::vector<Arrival> tics;
  std::vector<std::string> after;  // the list afterwards, when the case pins it
  std::vector<std::string> stay;   // the area's files afterwards, with it
};

// The last line gets its line end too, as in the lists the import writes.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

class AreaListRuns : public AreaDatabase {
 public:
  // A new system for the case, its list and files in place.
  void Build(const ListRun& c) {
    SetUp();
    TicHooks.ApplyMagicAndImport = ImportWithoutMagic;
    ChangeEcho([&](FileMGRrec& e) {
      e.KeepCount = c.keepNum;
      std::uint16_t options = e.Options.get();
      if (c.replaces) options |= kFoReplaces;
      if (c.ownDatabase) options |= kFoBit14;
      e.Options.set(options);
      if (c.listToo) e.Options2.set(static_cast<std::uint16_t>(e.Options2.get() | kFo2SecondDatabaseUpdate));
    });
    for (const auto& [name, hours] : c.files) Old(name, hours);
    const testing::FixtureBbs bbs{c.kind, base + "bbs/", base + "cfg/", base + "fdb/"};
    const testing::FixtureArea area{Area(), base + "lists/LINUX", 7, 3, 0, 1, 2};
    if (c.kind != bkPlainList) {
      testing::InstallFileAreaList(base, bbs, {area});
      // The patch changes the file on disk, so it has to follow InstallFileAreaList, and the reset
      // has to follow the patch for the changed file to be read.
      if (c.ownDatabase) testing::PatchFile(base + "FILEAREA.VDR", 245, std::string(1, '\1'));
      ResetFileAreaListForTests();
    }
    if (IsDatabaseKind(c.kind)) {
      std::vector<testing::FixtureEntry> entries;
      // Each line is split at its first run of blanks: "OMEGA.ZIP    omega" gives the name
      // OMEGA.ZIP and the text omega. A line without a blank, or with nothing after it, makes
      // substr throw, so cases for a database may hold plain entries only, no comments or
      // continuation lines.
      for (const std::string& line : c.list) {
        const std::size_t blank = line.find(' ');
        entries.push_back({line.substr(0, blank), 10, kOld, line.substr(line.find_first_not_of(' ', blank))});
      }
      testing::BuildBbsDatabase(c.kind, bbs, area, entries);
    } else if (!c.list.empty()) {
      // The list wins over raw when a case gives both. With neither, the area starts without a
      // list.
      testing::WriteTextList(ListPath(c), c.list);
    } else if (!raw.empty()) {
      WriteFile(ListPath(c), raw);
    }
  }
  // A BBS with its own text list has it outside the area. In the other cases the path is that of
  // FILES.BBS, even where a binary database is kept.
  std::string ListPath(const ListRun& c) const {
    return c.ownDatabase && IsTextListKind(c.kind) ? base + "lists/LINUX" : Area() + "FILES.BBS";
  }
  // The file and TIC of tic number i, put where they arrive.
  void Arrive(int i, const Arrival& a) {
    const std::string dir = Dir("inbound");
    const std::string crc = PutFile(dir, a.name, "new " + a.name + " #" + std::to_string(i));
    // Later than every file Build puts in the area, and one minute later for each TIC. KeepNum
    // therefore sees a later arrival as the newer version.
    ASSERT_TRUE(SetFileDosTime(dir + a.name, kOld + 200 * 3600 + 60 * i));
    std::vector<std::string> lines = TicFor(a.name, crc);
    for (std::string& l : lines)
      if (l.starts_with("Desc ")) l = "Desc " + a.desc;
    if (!a.replaces.empty()) lines.push_back("Replaces " + a.replaces);
    char name[16];
    // Three digits with leading zeros make the names sort in the order of arrival, as long as a
    // case has no more than 1000 TICs.
    std::snprintf(name, sizeof name, "T%03d.TIC", i);
    PutTic(dir, name, lines);
  }
  // Every file of the system but the inbound's, the system's path taken
  // out of their content.
  std::map<std::string, std::string> Outcome() const {
    std::map<std::string, std::string> out;
    for (auto [name, content] : Tree()) {
      if (name.starts_with("inbound") || name == "FILEAREA.VDR") continue;
      for (std::size_t at; (at = content.find(base)) != std::string::npos;) content.replace(at, base.size(), "<base>");
      out[name] = content;
    }
    return out;
  }
  // The case in one run, and in one run per TIC; both leave the same.
  void Check(const ListRun& c) {
    SCOPED_TRACE(c.what);
    Build(c);
    for (std::size_t i = 0; i < c.tics.size(); ++i) Arrive(static_cast<int>(i), c.tics[i]);
    ImportTics();
    EXPECT_EQ(Names(Dir("inbound")), std::vector<std::string>{}) << "every TIC imported";
    // The pinned result is checked for the batched run only. The comparison at the end carries it
    // over to the run per TIC.
    if (!c.after.empty()) {
      EXPECT_EQ(ReadFile(ListPath(c)), Crlf(c.after));
      std::vector<std::string> files = Files();
      std::erase(files, "FILES.BBS");
      EXPECT_EQ(files, c.stay);
    }

    const std::map<std::string, std::string> batched = Outcome();

    Build(c);
    for (std::size_t i = 0; i < c.tics.size(); ++i) {
      Arrive(static_cast<int>(i), c.tics[i]);
      ImportTics();
    }
    const std::map<std::string, std::string> single = Outcome();
    // The first loop finds files that differ or that only the batched run left. The second is
    // needed for the opposite case, a file only the single runs left.
    for (const auto& [name, content] : batched) EXPECT_EQ(content, single.count(name) ? single.at(name) : "<none>") << name;
    for (const auto& [name, content] : single) EXPECT_TRUE(batched.count(name)) << name << " only after one run per TIC";
  }
  // Build uses it only when the case's list is empty. It belongs to the fixture, not to the case.
  std::string raw;  // the list before, as bytes, when the case gives none
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    platform::ListDirectory(dir, names);
    return names;
  }
};

TEST_F(AreaListRuns, PlacedRemovedAndReplacedAsOneTicARunWould) {
  // The list breaks it at a blank into parts of 40 and 30 characters, the second on a continuation
  // line. An entry placed later must not land between the two.
  const std::string cut = "A description long enough to be cut over more than one line of the list";
  // Two cases depend on the order of removals and arrivals. With KeepNum 2, NODELIST.010 pushes
  // out 001 and 002, then 011 pushes out 003, and finally 003 returns and pushes out 010, leaving
  // 003 and 011. An earlier removal must not swallow the later arrival. With Replaces, TOOLA102
  // removes 100 and 101, 100 arrives again, and TOOLB then removes both 100 and 102, files that
  // came in the same run.
  const std::vector<ListRun> cases = {
      {"the place mask's group, names outside it, a description of several lines",
       bkPlainList, false, false, 0, false,
       {"; The LINUX area", "ALPHA.ZIP    first", "  |more alpha", "OMEGA.ZIP    last", "",
        "--- long names ---", "linux-6.1.tar.gz  a kernel", "ZETA.ZIP     zeta"},
       {},
       {{"MIDDLE.ZIP", cut}, {"BETA.ZIP", "beta"}, {"ZZTOP.ZIP", "zztop"}, {"linux-6.2.tar.gz", "newer kernel"},
        {"AARDVARK.ZIP", "aardvark"}, {"MIDDLE2.ZIP", "after the cut one"}},
       {"; The LINUX area", "AARDVARK.ZIP aardvark", "ALPHA.ZIP    first", "  |more alpha", "BETA.ZIP     beta",
        "MIDDLE2.ZIP  after the cut one", "linux-6.2.tar.gz newer kernel",
        "MIDDLE.ZIP   A description long enough to be cut over", "  |more than one line of the list",
        "OMEGA.ZIP    last", "ZZTOP.ZIP    zztop", "", "--- long names ---", "linux-6.1.tar.gz  a kernel",
        "ZETA.ZIP     zeta"},
       {"AARDVARK.ZIP", "BETA.ZIP", "MIDDLE.ZIP", "MIDDLE2.ZIP", "ZZTOP.ZIP", "linux-6.2.tar.gz"}},
      {"KeepNum keeps the newest, a version removed earlier in the run comes again",
       bkPlainList, false, false, 2, false,
       {"NODELIST.001 old 1", "NODELIST.002 old 2", "NODELIST.003 old 3", "README.TXT   read me"},
       {{"NODELIST.001", 1}, {"NODELIST.002", 2}, {"NODELIST.003", 3}},
       {{"NODELIST.010", "ten"}, {"NODELIST.011", "eleven"}, {"NODELIST.003", "three again"}},
       {"NODELIST.003 three again", "NODELIST.011 eleven", "README.TXT   read me"},
       {"NODELIST.003", "NODELIST.011"}},
      {"Replaces removes files listed before and files this run brought",
       bkPlainList, false, false, 0, true,
       {"OTHER.ZIP    other", "TOOLA100.ZIP tool 100", "TOOLA101.ZIP tool 101"},
       {{"OTHER.ZIP", 1}, {"TOOLA100.ZIP", 2}, {"TOOLA101.ZIP", 3}},
       {{"TOOLA102.ZIP", "tool 102", "TOOLA1*.ZIP"}, {"TOOLA100.ZIP", "tool 100 again"},
        {"TOOLB.ZIP", "tool b", "TOOLA10?.ZIP"}},
       {"OTHER.ZIP    other", "TOOLB.ZIP    tool b"},
       {"OTHER.ZIP", "TOOLB.ZIP"}},
      {"a name already listed is replaced where it stands, also in lower case",
       bkPlainList, false, false, 0, false,
       {"A.ZIP        a", "SAME.ZIP     old text", "  |old more", "Z.ZIP        z"},
       {{"SAME.ZIP", 1}},
       {{"SAME.ZIP", "new copy"}, {"z.zip", "lower"}},
       {"A.ZIP        a", "SAME.ZIP     new copy", "z.zip        lower"},
       {"SAME.ZIP", "z.zip"}},
      {"names with and without a dot, arriving in order and before others",
       bkPlainList, false, false, 0, false,
       {"A.ZIP        a", "READ+ME      read me"},
       {{"A.ZIP", 1}, {"READ+ME", 2}},
       {{"READ.ME", "dot"}, {"READ+MF", "f"}, {"READ+MF.TXT", "txt"}, {"REA+", "rea"}, {"ZZ.ZIP", "zz"}},
       {"A.ZIP        a", "REA+         rea", "READ+MF.TXT  txt", "READ.ME      dot", "READ+ME      read me",
        "READ+MF      f", "ZZ.ZIP       zz"},
       {"A.ZIP", "REA+", "READ+ME", "READ+MF", "READ+MF.TXT", "READ.ME", "ZZ.ZIP"}},
      {"names arriving in order before a last line without a name",
       bkPlainList, false, false, 0, false,
       {"A.ZIP        a", "B.ZIP        b", "", "; end of the list"},
       {{"A.ZIP", 1}, {"B.ZIP", 2}},
       {{"C.ZIP", "c"}, {"D.ZIP", "d"}},
       {"A.ZIP        a", "B.ZIP        b", "C.ZIP        c", "D.ZIP        d", "", "; end of the list"},
       {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}},
      {"appended", bkPlainList, false, false, -1, false,
       {"B.ZIP        b", "A.ZIP        a"}, {},
       {{"C.ZIP", "c"}, {"A.ZIP", "a again"}},
       {"B.ZIP        b", "C.ZIP        c", "A.ZIP        a again"},
       {"A.ZIP", "C.ZIP"}},
  };
  for (const ListRun& c : cases) Check(c);
}

// Every kind of list and database the import writes, with and without the
// BBS's own list.
TEST_F(AreaListRuns, EachKindOfListAsOneTicARunWould) {
  const std::string cut = "A description long enough to be cut over more than one line of the list";
  // One mixture of events serves all kinds. NODELIST.002 is in the area but not in the list.
  // NODELIST.003 pushes out 001, and 004 pushes out 002. GAMMA.ZIP removes ALPHA.ZIP, which then
  // arrives again. No result is pinned, since each kind stores its list in its own form.
  ListRun c{"", bkPlainList, false, false, 2, true,
            {"ALPHA.ZIP    alpha", "NODELIST.001 n1", "OMEGA.ZIP    omega"},
            {{"ALPHA.ZIP", 1}, {"NODELIST.001", 2}, {"NODELIST.002", 3}},
            {{"BETA.ZIP", cut}, {"NODELIST.003", "n3"}, {"GAMMA.ZIP", "gamma", "ALPHA.ZIP"},
             {"ALPHA.ZIP", "alpha again"}, {"NODELIST.004", "n4"}},
            {}, {}};
  const std::uint8_t textKinds[] = {bkPlainList, bkProBoard, bkPCBoard, bkSpitFire, bkTriBBS,
                                    bkTBBS,      bkTriBBS10, bkType28,  bkType30};
  const std::uint8_t databaseKinds[] = {bkEzycom,     bkRemoteAccess, bkRenegade,    bkTelegard27, bkEzyCom110,
                                        bkTag,        bkRenegadeNew,  bkTelegard30,  bkSynchroNet, bkConcord,
                                        bkShotGun,    bkType32,       bkType33};
  for (const std::uint8_t kind : textKinds)
    for (const bool own : {false, true}) {
      if (own && !IsTextListKind(kind)) continue;  // FILES.BBS either way
      c.what = "text kind " + std::to_string(kind) + (own ? " in its own list" : " in FILES.BBS");
      c.kind = kind;
      c.ownDatabase = own;
      Check(c);
    }
  for (const std::uint8_t kind : databaseKinds) {
    c.what = "database kind " + std::to_string(kind);
    c.kind = kind;
    c.ownDatabase = true;
    Check(c);
  }
  // The case still has ownDatabase set from the loop above, so this run has to keep both the
  // database and FILES.BBS up to date.
  c.what = "RemoteAccess and FILES.BBS";
  c.kind = bkRemoteAccess;
  c.listToo = true;
  Check(c);
}

// Lists as other programs leave them: the line ends of each list kept, a
// last line without one, lines ended by a NUL, and a lone CR left behind a
// removed entry, which the next update reads as part of the line end before.
TEST_F(AreaListRuns, OddLineEndsAsOneTicARunWould) {
  const std::vector<Arrival> tics = {{"D.ZIP", "d", "B.ZIP"}, {"A2.ZIP", "a two"}, {"ZZ.ZIP", "last"},
                                     {"C.ZIP", "c again"}, {"AA.ZIP", "aa"}};
  // Why the lone CR matters: once the entry of B.ZIP is removed, the LF after A.ZIP is followed
  // directly by that CR, and the next update reads LF CR as one line end. Single runs read the
  // list anew after each TIC and meet this pair, so the batched run has to arrive at the same
  // bytes without rereading.
  const struct {
    const char* what;
    std::string raw;
  } lists[] = {
      {"LF alone", "; list\nA.ZIP        a\nB.ZIP        b\n  |more b\nC.ZIP        c\n"},
      {"no line end at the end", "A.ZIP        a\r\nB.ZIP        b\r\nC.ZIP        c"},
      {"a removed entry at the end without a line end", "A.ZIP        a\r\nC.ZIP        c\r\nB.ZIP        b"},
      {"NUL-ended lines", std::string("; list\0A.ZIP        a\r\nB.ZIP        b\0C.ZIP        c\r\n", 50)},
      {"a lone CR after a removed entry", "; list\nA.ZIP        a\nB.ZIP        b\r\n\rC.ZIP        c\r\n"},
      {"CR alone and LF CR pairs", "A.ZIP        a\rB.ZIP        b\n\r\n\nC.ZIP        c\r"},
  };
  for (const auto& l : lists) {
    ListRun c;
    c.what = l.what;
    c.replaces = true;
    raw = l.raw;
    c.files = {{"A.ZIP", 1}, {"B.ZIP", 2}, {"C.ZIP", 3}};
    c.tics = tics;
    Check(c);
  }
}

// Killed after every TIC was imported and erased, before the one rewrite of
// the list: the next run lists every file, once.
TEST_F(AreaListRuns, KilledBeforeTheListRewriteTheNextRunListsEveryFile) {
  ListRun c;
  c.list = {"ALPHA.ZIP    alpha", "OMEGA.ZIP    omega"};
  c.tics = {{"BETA.ZIP", "beta"}, {"ZETA.ZIP", "zeta"}, {"ALPHA.ZIP", "alpha again"}};
  Build(c);
  for (std::size_t i = 0; i < c.tics.size(); ++i) Arrive(static_cast<int>(i), c.tics[i]);
  // The replacer kills the process before calling write, so no byte of the new list exists. It was
  // set in the process that died, and the run further down works with the normal one.
  ASSERT_TRUE(testing::KilledIn([] {
    SetBbsFileReplacerForTests([](const std::string&, const std::function<int(platform::File&)>&) {
      std::raise(SIGKILL);
      return 0;
    });
    ImportTics();
  }));
  EXPECT_EQ(Names(Dir("inbound")), std::vector<std::string>{}) << "every TIC imported";
  EXPECT_EQ(List(), Crlf(c.list));
  // The inbound is empty now, so this run can take the names and descriptions only from what the
  // killed run left on disk.
  ImportTics();
  EXPECT_EQ(List(), Crlf({"ALPHA.ZIP    alpha again", "BETA.ZIP     beta", "OMEGA.ZIP    omega", "ZETA.ZIP     zeta"}));
}

// The run writes the area's list once for all its TICs.
TEST_F(AreaListRuns, OneRewriteOfTheListForTheWholeRun) {
  ListRun c;
  c.list = {"ALPHA.ZIP    alpha", "OMEGA.ZIP    omega"};
  c.tics = {{"BETA.ZIP", "beta"}, {"ZETA.ZIP", "zeta"}, {"GAMMA.ZIP", "gamma"}, {"AAA.ZIP", "aaa"}};
  Build(c);
  for (std::size_t i = 0; i < c.tics.size(); ++i) Arrive(static_cast<int>(i), c.tics[i]);
  int rewrites = 0;
  // Counts and then does the real replacement, so the content can be checked as well. Other files
  // may pass through the same function, hence the test of the path's end.
  SetBbsFileReplacerForTests([&](const std::string& path, const std::function<int(platform::File&)>& write) {
    if (path.ends_with("FILES.BBS")) ++rewrites;
    return platform::ReplaceFileAtomically(path, write);
  });
  ImportTics();
  // The function holds a reference to the local counter, so it has to be taken out before the test
  // returns.
  SetBbsFileReplacerForTests({});
  EXPECT_EQ(rewrites, 1);
  EXPECT_EQ(List(), Crlf({"AAA.ZIP      aaa", "ALPHA.ZIP    alpha", "BETA.ZIP     beta", "GAMMA.ZIP    gamma",
                          "OMEGA.ZIP    omega", "ZETA.ZIP     zeta"}));
}

}  // namespace
}  // namespace veldra
