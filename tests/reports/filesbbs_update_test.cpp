/*
 * Runs the file list updater end to end on small file areas built in temporary directories, then
 * checks the resulting files byte by byte or at fixed record offsets. Most tests go one way:
 * install an area of a numbered kind, add an entry through FilesBBSobj with an optional list of
 * names to drop, then read the raw files and the entries back through a fresh object. The clock,
 * setup, shared record buffers, log and console are process-wide state, so the fixture sets them
 * before each test and puts them back afterwards. The last tests break the rewrite on purpose, by
 * a failing replacer, a file size limit or a killed process, and expect the old data to survive.
 */
#include "reports/filesbbs.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/datafiles/bbs_fixtures.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/reports/bbs_adder_fixture.h"
#include "tests/support/reports/bbs_list_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::FixtureArea;
using testing::FixtureBbs;
using testing::FixtureEntry;
using testing::FixtureTime;
using testing::RawRecord;
using testing::ReadFile;
using testing::TempDir;

// The clock stands still at this moment, so upload dates can be compared exactly. It differs from
// kFileDate in every part, which makes a record that mixes up the two dates fail.
const std::int64_t kNow = FixtureTime(2024, 5, 6, 7, 8, 9);
const std::int64_t kFileDate = FixtureTime(2023, 11, 12, 13, 14, 15);

// Builds an entry from a cleared record, so fields not named here, such as CRC, hold what Clear
// leaves. The description is copied by length, which lets a test pass CRs or an embedded NUL. The
// text and its closing NUL must fit the description buffer, as nothing here checks the length.
filerecord Entry(const std::string& name, std::int32_t size, std::int64_t date, std::string_view desc) {
  filerecord e;
  e.Clear();
  e.Name = name;
  e.Size = size;
  e.Date = date;
  std::memcpy(e.Description.data, desc.data(), desc.size());
  e.Description.data[desc.size()] = '\0';
  return e;
}

// Every line gets an end, the last one too; an empty vector gives an empty string, not one blank
// line.
std::string Lines(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + std::string(end);
  return s;
}

// Shows CR as '|' so that a description of several lines compares and prints as one: "one\rtwo"
// becomes "one|two". A '|' already in the text looks the same afterwards.
std::string Visible(std::string s) {
  for (char& c : s)
    if (c == '\r') c = '|';
  return s;
}

// Every entry read back through a fresh object: name to description.
std::map<std::string, std::string> ReadBack(const std::string& path, bool database) {
  std::map<std::string, std::string> found;
  FilesBBSobj obj;
  obj.Init(path, database, true, false);
  if (!obj.Open()) return found;
  filerecord e;
  // Status other than 0 ends the walk. The cap of 1000 names keeps a search that fails to advance
  // past new names from filling the map for ever. Equal names share one map slot, so a duplicate
  // entry does not show in the size of the result.
  for (obj.FindFirst("*.*", e); obj.Status == 0 && found.size() < 1000; obj.FindNext(e))
    found[e.Name] = Visible(std::string(e.Description.view()));
  obj.Close();
  return found;
}

// Adds to the list fixture what an update needs beyond reading: a fixed clock, the shared record
// buffers with an area tag, and helpers to install a list and add to it.
class FilesBbsUpdateTest : public testing::BbsListTest {
 protected:
  void SetUp() override {
    BbsListTest::SetUp();
    platform::SetClockForTests(kNow);
    AllocRecordBuffers();
    // CurFileEcho is usable only once AllocRecordBuffers has run, so this assignment has to stay
    // behind it. The tag is what the area tag and uploader tests look for.
    CurFileEcho->Tag.assign("LINUX-UTILS");
  }
  // Undoes each process-wide setting a test may have changed, also when the test stopped at a
  // failed assertion. The replacer and the console sink must go because they can refer to local
  // variables of the finished test.
  void TearDown() override {
    SetBbsFileReplacerForTests({});
    SetConsoleSinkForTests(nullptr);
    DescLineWidth = 45;
    FreeRecordBuffers();
    platform::SetClockForTests(std::nullopt);
    BbsListTest::TearDown();
  }

  // A FILES.BBS list of the area (kind 0) or the list of a text kind.
  std::string InstallList(std::uint8_t kind, const TempDir& d, const std::vector<std::string>& lines) {
    const FixtureArea a = Area(d, "lists/FILES.LST");
    testing::InstallFileAreaList(d.dir(), Bbs(kind, d), {a});
    // A text list kind has its list at the path configured for the area; for the other kinds the
    // list is FILES.BBS in the area's own directory. The returned name is the file whose bytes the
    // test compares.
    const std::string list = IsTextListKind(kind) ? a.listName : a.path + "FILES.BBS";
    testing::WriteTextList(list, lines);
    return list;
  }
  // Gives the path of file n of the kind's database. The numbering is per kind: for kind 6, 0 is
  // the header file, 1 the index and 2 the texts.
  std::string Files(std::uint8_t kind, const TempDir& d, int n) const {
    return testing::FixtureDatabaseFiles(kind, Bbs(kind, d), Area(d))[n];
  }

  // As the TIC import does it: open with creation, name the replaced files,
  // add, close.
  bool Add(const std::string& path, bool database, std::string_view mask, bool append, const filerecord& e,
           const std::vector<std::string>& drops = {}) {
    // A new object for each addition means nothing is carried over between two calls except what
    // is on disk.
    FilesBBSobj obj;
    obj.Init(path, database, false, true);
    if (!obj.Open()) return false;
    // The names to drop go in before AddEntry, which removes them in the same rewrite that adds
    // the new entry.
    for (const std::string& d : drops) obj.AddDescLine(d);
    const bool done = obj.AddEntry(mask, append, e);
    // AddEntry also has to remove an older entry of the name it adds. This checks that the
    // caller's list comes back unchanged, whether the addition succeeded or was refused.
    EXPECT_EQ(obj.DropList, drops) << "AddEntry takes back only its own name";
    obj.Close();
    return done;
  }
};

// ---------------------------------------------------------------------------
// Text lists

TEST_F(FilesBbsUpdateTest, TextListPlacement) {
  // One list before and after an addition. The mask selects the group of entries among which the
  // new name is sorted, and append puts it at the end instead.
  struct Case {
    std::string what;
    std::vector<std::string> before;
    std::string name, mask;
    bool append;
    std::vector<std::string> drops;
    std::vector<std::string> after;
  };
  // The name is padded to 12 characters and followed by a blank, so the description starts in
  // column 14: 7 letters and 6 blanks here.
  const std::string fresh = "NEW.ZIP      fresh";
  // With a matching mask the new line goes in front of the first larger name of its group: NEW.ZIP
  // lands between M.ZIP and Z.ZIP. An older entry outside the mask is overwritten in place, while
  // README under "*.*" is taken out and sorted in again behind A.ZIP. Where OLD.ZIP is dropped,
  // the new line takes its place, ahead of the smaller B.ZIP further down.
  const std::vector<Case> cases = {
      {"between M and Z", {"A.ZIP a", "M.ZIP m", "Z.ZIP z"}, "NEW.ZIP", "*.ZIP", false, {},
       {"A.ZIP a", "M.ZIP m", fresh, "Z.ZIP z"}},
      {"append puts it last", {"A.ZIP a", "M.ZIP m", "Z.ZIP z"}, "NEW.ZIP", "*.ZIP", true, {},
       {"A.ZIP a", "M.ZIP m", "Z.ZIP z", fresh}},
      {"an older entry is replaced where it stands, its continuation lines gone",
       {"A.ZIP a", "NEW.ZIP old", "  |old more", "Z.ZIP z", "B.ZIP b"}, "NEW.ZIP", "*.ARJ", false, {},
       {"A.ZIP a", fresh, "Z.ZIP z", "B.ZIP b"}},
      {"a lower-case name replaces its entry", {"A.ZIP a", "NEW.ZIP old", "Z.ZIP z"}, "new.zip", "*.ARJ", false, {},
       {"A.ZIP a", "new.zip      fresh", "Z.ZIP z"}},
      {"a mask matching nothing appends", {"A.ZIP a", "Z.ZIP z", "B.ARJ b"}, "NEW.ZIP", "*.LZH", false, {},
       {"A.ZIP a", "Z.ZIP z", "B.ARJ b", fresh}},
      {"an all-smaller group ends at a blank line", {"A.ZIP a", "B.ZIP b", "", "--- more ---", "C.ZIP c"}, "NEW.ZIP",
       "*.ZIP", false, {}, {"A.ZIP a", "B.ZIP b", fresh, "", "--- more ---", "C.ZIP c"}},
      {"an all-smaller group ends at a header", {"A.ZIP a", "  |more a", "--- ARJ ---", "B.ARJ b"}, "NEW.ZIP", "*.ZIP",
       false, {}, {"A.ZIP a", "  |more a", fresh, "--- ARJ ---", "B.ARJ b"}},
      {"an all-smaller group ends at a later entry of another group", {"A.ZIP a", "C.ARJ c", "Y.ARJ y"}, "NEW.ZIP",
       "*.ZIP", false, {}, {"A.ZIP a", "C.ARJ c", fresh, "Y.ARJ y"}},
      {"the entry after a removed one keeps its continuation lines",
       {"OLD.ZIP gone", "  |gone too", "README stays", "  |readme more", "B.ZIP b", "  |b more"}, "NEW.ZIP", "*.ZIP",
       false, {"OLD.ZIP"}, {fresh, "README stays", "  |readme more", "B.ZIP b", "  |b more"}},
      {"a name without extension is replaced", {"README old", "  |old", "A.ZIP a"}, "README", "*.*", false, {},
       {"A.ZIP a", "README       fresh"}},
      {"replaced names go wherever they stand", {"OLD1.ZIP x", "A.ZIP a", "OLD2.ARJ y", "  |y"}, "NEW.ZIP", "*.ZIP",
       true, {"OLD1.ZIP", "OLD2.ARJ"}, {"A.ZIP a", fresh}},
      {"an empty list", {}, "NEW.ZIP", "*.ZIP", false, {}, {fresh}},
  };
  // Each case gets its own directory, so a list left by one case cannot influence the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string list = InstallList(0, d, c.before);
    ASSERT_TRUE(Add(Area(d).path, false, c.mask, c.append, Entry(c.name, 10, kFileDate, "fresh"), c.drops));
    EXPECT_EQ(ReadFile(list), Lines(c.after));
    // Names are read back in upper case, even for the line written as new.zip. A map count is at
    // most 1, so this only proves that the entry is found; a duplicate would show in the byte
    // comparison above.
    EXPECT_EQ(ReadBack(Area(d).path, false).count(UpperStr(c.name)), 1u);
  }
}

TEST_F(FilesBbsUpdateTest, TextListKeepsEveryOtherByte) {
  // Line ends of every sort, a line far beyond 255 characters, a NUL-ended
  // line and a last line without an end survive as they were.
  const std::string wide = "WIDE.ZIP " + std::string(3000, 'w');
  // The line ends are in turn LF, CR LF, LF CR, CR and NUL, and the last line has none. Each has
  // to be recognised as an end without being normalised when the list is written again.
  const std::string before = "A.ZIP a\n" + wide + "\r\n  |more\n\r--- x ---\rB.ZIP b" + std::string(1, '\0') +
                             "C.ZIP c";
  const FixtureArea a = Area(dir_);
  testing::InstallFileAreaList(dir_.dir(), Bbs(0, dir_), {a});
  std::filesystem::create_directories(a.path);
  testing::WriteFile(a.path + "FILES.BBS", before);
  ASSERT_TRUE(Add(a.path, false, "*.ZIP", true, Entry("NEW.ZIP", 1, 0, "n")));
  // The unfinished last line must get an end first, or the new entry would run on behind "C.ZIP
  // c". The added ends are LF, like that of the first line here, whereas the CR LF lists of the
  // other tests get CR LF.
  EXPECT_EQ(ReadFile(a.path + "FILES.BBS"), before + "\n" + "NEW.ZIP      n\n");

  // Removing the wide entry keeps the others byte for byte.
  StringRecord desc;
  // The fourth argument asks for the entry to be removed once its description has been fetched;
  // the last one chooses between text list and database.
  ASSERT_TRUE(GetFileDescription(desc, a.path, "WIDE.ZIP", true, false));
  EXPECT_EQ(desc.view().substr(0, 4), "wwww");
  // The continuation line goes together with its entry. Its LF CR counts as one line end, so the
  // CR disappears too and does not stay behind as an empty line in front of the header.
  EXPECT_EQ(ReadFile(a.path + "FILES.BBS"),
            "A.ZIP a\n--- x ---\rB.ZIP b" + std::string(1, '\0') + "C.ZIP c\nNEW.ZIP      n\n");
  // The second request fails because the first one removed the entry, not because the name was
  // wrong.
  EXPECT_FALSE(GetFileDescription(desc, a.path, "WIDE.ZIP", true, false));
}

TEST_F(FilesBbsUpdateTest, DescriptionForms) {
  // Long enough to wrap at each width used below, with a CR that has to survive as a forced line
  // break.
  const std::string text = "The first words of a description that runs on for quite a while\rSecond line";
  // The setup function runs after the defaults have been restored, so a case names only the
  // settings in which it differs.
  struct Case {
    std::string what;
    std::uint8_t kind;
    std::function<void()> setup;
    std::string desc;
    std::vector<std::string> lines;  // after the entry's lead
  };
  // A line must stay shorter than the width. At 45, "The first words of a description that runs
  // on" would be exactly 45 characters, so "on" moves down. At 20, "The first words of a" is
  // exactly 20 and breaks before "a", while "runs on for quite a" with 19 fits.
  const std::vector<Case> cases = {
      {"default width 45", 0, [] {}, text,
       {"The first words of a description that runs", "  |on for quite a while", "  |Second line"}},
      {"TriBBS width 41", 11, [] {}, text,
       {"The first words of a description that", "  |runs on for quite a while", "  |Second line"}},
      {"shared default width", 0, [] { DescLineWidth = 30; }, text,
       {"The first words of a", "  |description that runs on for", "  |quite a while", "  |Second line"}},
      {"setup width", 20, [] { veldra::Setup.DescLineWidth = 20; }, text,
       {"The first words of", "  |a description that", "  |runs on for quite a", "  |while", "  |Second line"}},
      {"indent, character and blanks after it", 0,
       [] {
         veldra::Setup.DescIndent = 4;
         veldra::Setup.DescContinuationChar = '+';
         veldra::Setup.DescContinuationGap = 2;
       },
       "One\rTwo", {"One", "    +  Two"}},
      {"TBBS marks continuations with >", 17, [] {}, "One\rTwo", {"One", "  |>Two"}},
      {"single line", 8, [] { veldra::Setup.SingleLineDesc = true; }, text,
       {"The first words of a description that runs on for quite a while Second line"}},
      {"kind 30 joins with @n", 30, [] {}, text,
       {"The first words of a description that runs@non for quite a while@nSecond line"}},
      {"prefix", 9, [] { veldra::Setup.DescPrefix.assign("[NEW]"); }, "One\rTwo", {"[NEW] One", "  |Two"}},
      {"empty description", 28, [] {}, "", {""}},
      {"empty description with prefix", 0, [] { veldra::Setup.DescPrefix.assign("*"); }, "", {"* "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order matters: first everything back to defaults, then the continuation settings the
    // expected lines assume, then the changes of the case. Otherwise the width or prefix of an
    // earlier case would leak into this one.
    ResetSetupForTests();
    veldra::Setup.DescContinuationChar = '|';
    veldra::Setup.DescIndent = 2;
    DescLineWidth = 45;
    c.setup();
    TempDir d;
    const std::string list = InstallList(c.kind, d, {});
    // A new list of kinds 8 and 28 starts with its header.
    std::string header;
    // The header is written only because the list starts empty, and it changes the line ends: its
    // lines end in LF, and the entry behind it follows suit.
    if (c.kind == 8)
      for (std::string_view l : kPCBoardListHeader) header += std::string(l) + "\n";
    if (c.kind == 28)
      for (std::string_view l : kType28ListFrame) header += std::string(l) + "\n";
    ASSERT_TRUE(Add(Area(d).path, true, "*.*", false, Entry("FILE.ZIP", 12345, kFileDate, c.desc)));
    std::vector<std::string> want = c.lines;
    // The part in front of the description depends on the kind and may hold size and date, so it
    // comes from the same function the updater's format is defined by. Only the wrapping is
    // spelled out in the cases.
    want[0] = TextEntryLead(c.kind, "FILE.ZIP", 12345, kFileDate, d.dir() + "files/linux/") + want[0];
    // Both sides pass through Visible so that a wrong CR can be seen in the failure text.
    EXPECT_EQ(Visible(ReadFile(list)), Visible(header + Lines(want, header.empty() ? "\r\n" : "\n")));
    const std::map<std::string, std::string> back = ReadBack(Area(d).path, true);
    // Exactly one entry proves that no continuation line is mistaken for a file of its own.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.begin()->first, "FILE.ZIP");
  }
}

TEST_F(FilesBbsUpdateTest, ProBoardIndexGetsAnEntryForEachAddedFile) {
  // OLD.ZIP is put into the list directly and so gets no index entry; only files added through
  // AddEntry do.
  const std::string list = InstallList(5, dir_, {"OLD.ZIP old"});
  ASSERT_TRUE(Add(Area(dir_).path, false, "*.*", false, Entry("ONE.ZIP", 1, 0, "one")));
  ASSERT_TRUE(Add(Area(dir_).path, false, "*.*", false, Entry("TWO.ZIP", 2, 0, "two")));
  const std::string index = ReadFile(dir_.dir() + "bbs/FILESIDX.PB");
  // Each entry takes 15 bytes: the name filled with NULs to 13, then a 16-bit 7 with the low byte
  // first. Two entries make the 30 given as length, which is needed because the literal contains
  // NULs.
  EXPECT_EQ(index, std::string("ONE.ZIP\0\0\0\0\0\0\x07\0TWO.ZIP\0\0\0\0\0\0\x07\0", 30));
  EXPECT_EQ(ReadBack(Area(dir_).path, false).size(), 3u);
}

// ---------------------------------------------------------------------------
// What every kind does first

TEST_F(FilesBbsUpdateTest, AreaTagAndUploader) {
  // The place of the tag in the description: 0 for none, 1 and 2 in the same line before or after
  // the text, 3 and 4 in a line of its own before or after it. The '|' stands for a CR.
  struct Case {
    std::uint8_t tagPlace;
    std::string desc;
  };
  const std::vector<Case> tags = {
      {0, "Tool"},
      {1, "(AREA:LINUX-UTILS) Tool"},
      {2, "Tool (AREA:LINUX-UTILS)"},
      {3, "(AREA:LINUX-UTILS)|Tool"},
      {4, "Tool|(AREA:LINUX-UTILS)"},
  };
  for (const Case& c : tags) {
    SCOPED_TRACE(static_cast<int>(c.tagPlace));
    veldra::Setup.AreaTagInDesc = c.tagPlace;
    TempDir d;
    Install(13, d, {});
    ASSERT_TRUE(Add(Area(d).path, true, "*.*", false, Entry("T.ZIP", 1, 0, "Tool")));
    // TAG keeps the description in one line, CRs as blanks.
    std::string stored = c.desc;
    std::replace(stored.begin(), stored.end(), '|', ' ');
    // Record 0 is the header, so the only entry is record 1.
    EXPECT_EQ(testing::ReadRawRecords(Files(13, d, 0), 150).at(1).GetStr(13, 78), stored);
  }
  {  // Without room for the tag the description stays as it is.
    // The tag with its blank needs 19 characters, which would bring the 1995 of the description to
    // 2014. The text is kept whole and the tag left out, rather than either being cut.
    veldra::Setup.AreaTagInDesc = 2;
    TempDir d;
    const std::string list = InstallList(0, d, {});
    veldra::Setup.SingleLineDesc = true;
    ASSERT_TRUE(Add(Area(d).path, false, "*.*", false, Entry("T.ZIP", 1, 0, std::string(1995, 'x'))));
    EXPECT_EQ(ReadFile(list).find("AREA"), std::string::npos);
  }
  veldra::Setup.AreaTagInDesc = 0;
  veldra::Setup.SysopName.assign("Sam Sysop");
  // The three sources of the uploader name: the fixed program name, the sysop from the setup, and
  // the tag of the current area.
  const std::vector<std::pair<int, std::string>> sources = {{0, "VELDRA"}, {1, "Sam Sysop"}, {2, "LINUX-UTILS"}};
  for (const auto& [source, name] : sources) {
    veldra::Setup.UploaderName = static_cast<std::uint8_t>(source);
    TempDir d;
    Install(7, d, {});
    ASSERT_TRUE(Add(Area(d).path, true, "*.*", false, Entry("U.ZIP", 1, 0, "u")));
    EXPECT_EQ(testing::ReadRawRecords(Files(7, d, 0), 149).at(1).GetStr(83, 36), name);
  }
}

TEST_F(FilesBbsUpdateTest, DescriptionsAndNamesFromOutside) {
  const std::string list = InstallList(0, dir_, {"A.ZIP a"});
  // An LF written as it is would start a new line in the list, and "B.ZIP forged" would then read
  // as an entry of its own.
  filerecord e = Entry("EVIL.ZIP", 1, 0, "one\nB.ZIP forged\x1A tail\x01 \x1b[1mbold\x1b[0m");
  ASSERT_TRUE(Add(Area(dir_).path, false, "*.*", true, e));
  // LF and ^Z become blanks; other control bytes (ESC of ANSI codes) stay.
  EXPECT_EQ(ReadFile(list), Lines({"A.ZIP a", "EVIL.ZIP     one B.ZIP forged  tail\x01 \x1b[1mbold\x1b[0m"}));
  // A NUL ends the description: what follows it is never written.
  ASSERT_TRUE(Add(Area(dir_).path, false, "*.*", true, Entry("NUL.ZIP", 1, 0, std::string("one\0C.ZIP x", 11))));
  // Neither B.ZIP nor C.ZIP may turn up here: the first is part of a description, the second stood
  // behind the NUL.
  EXPECT_EQ(ReadBack(Area(dir_).path, false),
            (std::map<std::string, std::string>{{"A.ZIP", "a"}, {"EVIL.ZIP", "one B.ZIP forged  tail\x01 \x1b[1mbold\x1b[0m"}, {"NUL.ZIP", "one"}}));

  const std::string before = ReadFile(list);
  // A blank would end the name early and shift the rest into the description, a slash or ".."
  // would point outside the area's directory, and a CR would break the line. The empty name would
  // leave an entry without a key.
  for (const std::string& bad : std::vector<std::string>{"A B.ZIP", "../X.ZIP", "", "DIR/X.ZIP", "X\rY.ZIP"}) {
    log_.lines.clear();
    EXPECT_FALSE(Add(Area(dir_).path, false, "*.*", true, Entry(bad, 1, 0, "bad")));
    // The log is cleared for each name, so exactly one message per refused entry is demanded.
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].mark, '!');
    EXPECT_EQ(log_.lines[0].text, "Invalid name for the BBS file list: '" + bad + "'");
  }
  // Compared once after all five refusals: none of them may have rewritten the list.
  EXPECT_EQ(ReadFile(list), before);
  {  // A continuation character of NUL from the setup writes no line end.
    TempDir d;
    const std::string other = InstallList(0, d, {});
    // NUL counts as a line end when a list is read, so written as a continuation character it
    // would cut the line and leave "B.ZIP forged" as an entry. A blank takes its place, giving
    // three blanks with the indent of 2.
    veldra::Setup.DescContinuationChar = '\0';
    ASSERT_TRUE(Add(Area(d).path, false, "*.*", true, Entry("N.ZIP", 1, 0, "one\rB.ZIP forged")));
    EXPECT_EQ(ReadFile(other), Lines({"N.ZIP        one", "   B.ZIP forged"}));
    veldra::Setup.DescContinuationChar = '|';
  }
  {  // A database is left alone as well.
    TempDir d;
    // The name is checked before the kind is considered, so the database file must keep its bytes
    // just as the text list did.
    Install(7, d, {{"A.ZIP", 1, 0, "a"}});
    const std::string main = ReadFile(Files(7, d, 0));
    EXPECT_FALSE(Add(Area(d).path, true, "*.*", false, Entry("../X.ZIP", 1, 0, "x")));
    EXPECT_EQ(ReadFile(Files(7, d, 0)), main);
  }
}

// ---------------------------------------------------------------------------
// Databases

TEST_F(FilesBbsUpdateTest, EveryDatabaseKindReplacesRemovesAndAdds) {
  // The same scenario for each kind: one call that replaces ALPHA and drops OLD together, one
  // plain addition, then a removal. What is special to a format is checked in the tests further
  // down.
  for (std::uint8_t kind : {4, 6, 7, 10, 12, 13, 14, 19, 21, 23, 25, 32, 33}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    TempDir d;
    const FixtureArea a = Install(kind, d, {{"ALPHA.ZIP", 100, 0, "alpha"}, {"OLD.ZIP", 200, 0, "old"},
                                            {"GAMMA.ZIP", 300, 0, "gamma"}});
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("ALPHA.ZIP", 5000, kFileDate, "fresh alpha"), {"OLD.ZIP"}));
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 6000, kFileDate, "new one\rsecond line")));
    // Where a kind keeps one line, CRs become blanks (Ezycom drops them).
    const bool oneLine = kind == 7 || kind == 13 || kind == 14 || kind == 33;
    const std::string second = kind == 4 ? "new onesecond line" : oneLine ? "new one second line" : "new one|second line";
    // Comparing the whole map also shows that the untouched GAMMA survived and that the dropped
    // OLD is gone.
    EXPECT_EQ(ReadBack(a.path, true),
              (std::map<std::string, std::string>{{"ALPHA.ZIP", "fresh alpha"}, {"GAMMA.ZIP", "gamma"}, {"NEW.ZIP", second}}));
    FilesBBSobj obj;
    obj.Init(a.path, true, false, false);
    ASSERT_TRUE(obj.Open());
    filerecord e;
    ASSERT_TRUE(obj.FindEntry("ALPHA.ZIP", "", e));
    // For kinds 13, 21 and 23 the reader reports size 0, although their records do hold a size, as
    // the tests of those formats show.
    const bool keepsSize = kind != 13 && kind != 21 && kind != 23;
    const std::int32_t size = keepsSize ? 5000 : 0;
    EXPECT_EQ(e.Size, size);
    obj.Close();

    StringRecord desc;
    ASSERT_TRUE(GetFileDescription(desc, a.path, "GAMMA.ZIP", true, true));
    EXPECT_EQ(desc.view(), "gamma");
    // The first call removed the entry, so the same request now finds nothing and two of the three
    // entries remain.
    EXPECT_FALSE(GetFileDescription(desc, a.path, "GAMMA.ZIP", true, true));
    EXPECT_EQ(ReadBack(a.path, true).size(), 2u);
  }
}

TEST_F(FilesBbsUpdateTest, RenegadeDescriptionsAndBlocks) {
  const std::string fifty(50, 'f');
  const std::string noBlank(120, 'n');
  // One description and where its lines go: the first into the entry's record, the rest into a
  // block of the extended file, or no block at all if the text fits in the record.
  struct Case {
    std::uint8_t kind;
    std::string desc;
    std::int32_t block;                  // -1 or the block number
    std::vector<std::string> recordLines;  // the line at 13, then the block's lines
  };
  // The record holds 50 characters for kinds 7 and 14 and 60 for kind 10. Text that fits when its
  // CRs become blanks needs no block. Longer text is cut at the limit without regard to words: 120
  // letters give 50, 50 and 20, and " nine" keeps its blank. A block has 4 lines, or 9 for kind
  // 14, so the sixth line of a kind 7 description is dropped.
  const std::vector<Case> cases = {
      {7, fifty, -1, {fifty}},
      {7, "one\rtwo", -1, {"one two"}},
      {7, fifty + "x", 1, {fifty, "x", "", "", ""}},
      {7, noBlank, 1, {noBlank.substr(0, 50), noBlank.substr(50, 50), noBlank.substr(100), "", ""}},
      {7, "a\rb\rc\rd\re\rf is lost: " + fifty, 1, {"a", "b", "c", "d", "e"}},
      {14, fifty + " nine", 1, {fifty, " nine", "", "", "", "", "", "", "", ""}},
      {10, std::string(60, 't'), -1, {std::string(60, 't')}},
      {10, std::string(61, 't'), 1, {std::string(60, 't'), "t", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + Visible(c.desc));
    TempDir d;
    FixtureBbs bbs = Bbs(c.kind, d);
    // The divisor goes into the points checked below, and a value other than 1 shows that it is
    // applied.
    bbs.listDivisor = 2;
    const FixtureArea a = Area(d);
    // One entry with a block already: the new block is the second.
    testing::BuildBbsDatabase(c.kind, bbs, a, {{"OLD.ZIP", 1, 0, "old", {"x"}}});
    testing::InstallFileAreaList(d.dir(), bbs, {a});
    // The size is 5125 bytes, 40 whole blocks of 128 and a remainder of 5, so the block count and
    // the remainder can be told apart.
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 128 * 40 + 5, kFileDate, c.desc)));
    const std::vector<RawRecord> recs = testing::ReadRawRecords(Files(c.kind, d, 0), 149);
    ASSERT_EQ(recs.size(), 3u);
    const RawRecord& r = recs[c.kind == 10 ? 1 : 2];  // Telegard 2.7 puts the new record first
    EXPECT_EQ(r.GetStr(0, 12), "NEW     .ZIP");
    EXPECT_EQ(r.GetStr(13, 60), c.recordLines[0]);
    EXPECT_EQ(r.GetI32(131), c.block);
    // Renegade's ulfrec: size div 128 at 79, size mod 128 at 78; Telegard
    // 2.7 keeps the partial block in the count (and gets the remainder too).
    EXPECT_EQ(r.GetU16(79), c.kind == 10 ? 41 : 40);
    EXPECT_EQ(r.GetU8(78), 5);
    // 40 blocks of 128 bytes are 5 units of 1024, and 5 divided by the list divisor 2 gives 2,
    // rounded down. Kind 10 leaves the field at 0.
    EXPECT_EQ(r.GetU16(74), c.kind == 10 ? 0 : 40 / 8 / 2);
    EXPECT_EQ(r.GetI32(135), c.kind == 10 ? 0 : 8);
    // Kind 10 is dated by the file, the other two by the day it was added.
    const std::int64_t dated = c.kind == 10 ? kFileDate : kNow;
    EXPECT_EQ(r.GetStr(120, 8), testing::FixtureDateText(dated, '/'));
    EXPECT_EQ(r.GetU16(129), testing::FixtureDays1985(dated));
    const std::vector<RawRecord> ext = testing::ReadRawRecords(Files(c.kind, d, 1), 51);
    const std::size_t per = c.kind == 14 ? 9 : 4;
    // Extended records come in whole blocks, so the file grows by a full block even for one extra
    // line, and not at all when the text fits in the record.
    ASSERT_EQ(ext.size(), c.block < 0 ? per : 2 * per);
    for (std::size_t i = 1; i < c.recordLines.size(); ++i) EXPECT_EQ(ext[per + i - 1].GetStr(0, 50), c.recordLines[i]);
    if (c.kind == 10) {
      EXPECT_EQ(recs[0].GetU16(79), 2) << "header count: 1 + the records copied";
    }
  }
}

TEST_F(FilesBbsUpdateTest, RenegadeSizesAreBlocksAndTheRemainder) {
  // A 4,242-byte file: 33 whole blocks and 18 bytes (Renegade), 34 blocks
  // with the partial one counted (Telegard 2.7); read back as 4,242.
  for (std::uint8_t kind : {7, 14, 10}) {
    SCOPED_TRACE(int(kind));
    TempDir d;
    const FixtureArea a = Install(kind, d, {});
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 4242, kFileDate, "new")));
    const std::vector<RawRecord> recs = testing::ReadRawRecords(Files(kind, d, 0), 149);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].GetU16(79), kind == 10 ? 34 : 33);
    EXPECT_EQ(recs[1].GetU8(78), 18);
    FilesBBSobj obj;
    obj.Init(a.path, true, false, false);
    ASSERT_TRUE(obj.Open());
    filerecord e;
    obj.FindFirst("NEW.ZIP", e);
    EXPECT_EQ(obj.Status, 0);
    // The reader has to know which way of counting applies: taking 34 blocks and 18 bytes at face
    // value would give 4370 instead of 4242.
    EXPECT_EQ(e.Size, 4242);
    obj.Close();
  }
}

// Checks that stored Unix times stay the same seconds when local time is not UTC. An error in the
// conversion would shift them by three hours, which the other tests, run in UTC, would not notice.
TEST_F(FilesBbsUpdateTest, UnixTimesAreReckonedByTheProcessorsZone) {
  // Local time three hours east of UTC, as TZ and the setup's offset say.
  ::setenv("TZ", "XYZ-3", 1);
  ::tzset();
  // This must agree with TZ, whose sign is reversed: "XYZ-3" lies east of UTC. The local calendar
  // runs three hours ahead and the offset takes the same three hours off again.
  veldra::Setup.TimeZoneOffset = 3;
  struct Case {
    std::uint8_t kind;
    int file;
    std::size_t recordSize, offset;
    std::int64_t expected;
  };
  const Case cases[] = {
      {19, 0, 145, 71, kFileDate},  // .FB file date
      {19, 0, 145, 67, kNow},       // .FB upload date
      {32, 0, 96, 27, kFileDate},   // .FA file date
      {21, 1, 22, 14, kFileDate},   // .IXB file date
      {33, 0, 127, 113, kNow},      // upload date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.offset));
    TempDir d;
    const FixtureArea a = Install(c.kind, d, {});
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 10, kFileDate, "new")));
    const std::vector<RawRecord> recs = testing::ReadRawRecords(Files(c.kind, d, c.file), c.recordSize);
    ASSERT_FALSE(recs.empty());
    // The area starts empty, so the last record of the file is the one just added.
    EXPECT_EQ(recs.back().GetI32(c.offset), c.expected);
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // TearDown does not touch TZ, so both halves of the zone are put back here; tzset is needed for
  // the C library to take up the changed variable.
  veldra::Setup.TimeZoneOffset = 0;
}

TEST_F(FilesBbsUpdateTest, Type33ExtendedLines) {
  const FixtureArea a = Install(33, dir_, {{"OLD.ZIP", 1, 0, "old", {"x", "y"}}});
  // Each of the first two lines fills its 50 characters exactly, so none may be split, and the
  // short third shows where the text ends.
  const std::string desc = std::string(50, 'a') + "\r" + std::string(50, 'b') + "\rc";
  ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 777, kFileDate, desc)));
  const RawRecord r = testing::ReadRawRecords(Files(33, dir_, 0), 127).at(2);
  EXPECT_EQ(r.GetStr(13, 50), std::string(50, 'a'));
  EXPECT_EQ(r.GetI32(70), 777);
  EXPECT_EQ(r.GetI32(113), kNow);
  // The two extended lines of OLD.ZIP are records 0 and 1, so the new text starts at record 2. Its
  // number of lines behind the first is 2 as well, hence the same value in both of these fields.
  EXPECT_EQ(r.GetI32(117), 2);
  EXPECT_EQ(r.GetU16(121), 2);
  EXPECT_EQ(r.GetI32(123), 8);
  const std::vector<RawRecord> ext = testing::ReadRawRecords(Files(33, dir_, 1), 51);
  ASSERT_EQ(ext.size(), 4u);
  EXPECT_EQ(ext[2].GetStr(0, 50), std::string(50, 'b'));
  EXPECT_EQ(ext[3].GetStr(0, 50), "c");
  EXPECT_EQ(ReadBack(a.path, true).at("NEW.ZIP"), std::string(50, 'a') + "|" + std::string(50, 'b') + "|c");
}

// Follows one update through the three files of kind 6: headers, index and texts. Texts are only
// appended, while headers and index keep their positions, so a record number stands for the same
// file in both.
TEST_F(FilesBbsUpdateTest, RemoteAccessTextAndRecordsInStep) {
  const FixtureArea a = Install(6, dir_, {{"KEEP.ZIP", 1, 0, "keep"}, {"SAME.ZIP", 2, 0, "same old"}, {"GONE.ZIP", 3, 0, "gone"}});
  const std::string txtName = Files(6, dir_, 2);
  // The length before the update is the offset at which the new text must start, and the value
  // that header and index have to store.
  const std::size_t txtBefore = ReadFile(txtName).size();
  filerecord e = Entry("SAME.ZIP", 4242, kFileDate, "first\rsecond\r");
  e.CRC = 0xDEADBEEF;
  // The object is used directly and not through Add because Current has to be looked at before it
  // is closed.
  FilesBBSobj obj;
  obj.Init(a.path, true, false, false);
  ASSERT_TRUE(obj.Open());
  obj.AddDescLine("GONE.ZIP");
  ASSERT_TRUE(obj.AddEntry("*.*", false, e));
  // After the update Current describes the entry dropped by name, with size and description as
  // they were, and not the renewed SAME.ZIP.
  EXPECT_EQ(obj.Current.Name, "GONE.ZIP");
  EXPECT_EQ(obj.Current.Size, 3);
  EXPECT_EQ(std::string(obj.Current.Description.view()), "gone");
  obj.Close();

  // Every CR becomes CR LF and a NUL closes the text: 7 and 8 bytes for the two lines and 1 for
  // the NUL make 16.
  EXPECT_EQ(ReadFile(txtName).substr(txtBefore), std::string("first\r\nsecond\r\n\0", 16));
  const std::vector<RawRecord> hdr = testing::ReadRawRecords(Files(6, dir_, 0), 194);
  const std::vector<RawRecord> idx = testing::ReadRawRecords(Files(6, dir_, 1), 41);
  ASSERT_EQ(hdr.size(), 3u) << "the same name is renewed in place";
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(hdr[1].GetI32(13), 4242);
  EXPECT_EQ(static_cast<std::uint32_t>(hdr[1].GetI32(17)), 0xDEADBEEF);
  // RemoteAccess 2.50's FILESHDRrecord and FILESIDXrecord: the dates are
  // packed DOS date-times (upload 57, file 61, last download 65; index 13).
  const auto packed = [](std::int64_t t) { return static_cast<std::int32_t>(testing::FixtureDosPacked(t)); };
  EXPECT_EQ(hdr[1].GetI32(57), packed(kNow));
  EXPECT_EQ(hdr[1].GetI32(61), packed(kFileDate));
  EXPECT_EQ(hdr[1].GetI32(65), packed(kFileDate));
  EXPECT_EQ(hdr[1].GetI32(170), static_cast<std::int32_t>(txtBefore));
  EXPECT_EQ(idx[1].GetI32(37), static_cast<std::int32_t>(txtBefore));
  EXPECT_EQ(idx[1].GetI32(13), packed(kNow));
  // A dropped entry keeps its record and gets bit 0 of the byte at 71 set, which is why the file
  // still has three records. The neighbour is checked to show that only this one is marked.
  EXPECT_EQ(hdr[2].GetU8(71) & 1, 1);
  EXPECT_EQ(hdr[0].GetU8(71) & 1, 0);

  // A new name is appended to all three files, the index in step.
  ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 9, kFileDate, "lone\rcr")));
  const std::vector<RawRecord> hdr2 = testing::ReadRawRecords(Files(6, dir_, 0), 194);
  const std::vector<RawRecord> idx2 = testing::ReadRawRecords(Files(6, dir_, 1), 41);
  ASSERT_EQ(hdr2.size(), 4u);
  ASSERT_EQ(idx2.size(), 4u);
  EXPECT_EQ(hdr2[3].GetStr(0, 12), "NEW.ZIP");
  EXPECT_EQ(hdr2[3].GetStr(21, 35), "VELDRA");
  EXPECT_EQ(idx2[3].GetStr(0, 12), "NEW.ZIP");
  // Header and index must point to the same text, or a reader that goes through the index would
  // show another description.
  EXPECT_EQ(idx2[3].GetI32(37), hdr2[3].GetI32(170));
  EXPECT_EQ(ReadFile(txtName).substr(static_cast<std::size_t>(hdr2[3].GetI32(170))), std::string("lone\r\ncr\0", 9));
  EXPECT_EQ(ReadBack(a.path, true),
            (std::map<std::string, std::string>{{"KEEP.ZIP", "keep"}, {"SAME.ZIP", "first|second|"}, {"NEW.ZIP", "lone|cr"}}));
}

// These indexes serve all areas at once, so a name alone does not identify an entry. The test
// plants the same name for another area and expects the update to leave it alone.
TEST_F(FilesBbsUpdateTest, SharedIndexesKeepOtherAreasEntries) {
  struct Case {
    std::uint8_t kind;
    int indexFile;
    std::size_t size;
    std::size_t areaOffset;
    bool areaIsLong;
  };
  // FFIDX.EZY (area at 13), FFIDX.BBS (board at 13), FILES.IDX and QFILES.IDX (area at 13, 32 bits).
  for (const Case& c : std::vector<Case>{{4, 1, 16, 13, false}, {12, 1, 20, 13, false}, {19, 2, 25, 13, true},
                                         {32, 2, 21, 13, true}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TempDir d;
    const FixtureArea a = Install(c.kind, d, {{"SAME.ZIP", 1, 0, "ours"}});
    const std::string index = Files(c.kind, d, c.indexFile);
    // Another area's entry of the same name, in front of ours.
    std::vector<RawRecord> recs = testing::ReadRawRecords(index, c.size);
    RawRecord other = recs.at(0);
    // Kind 12 tells areas apart by board number, the others by area number; one higher is enough
    // to make the entry foreign.
    const std::uint16_t otherArea = c.kind == 12 ? a.board + 1 : a.number + 1;
    if (c.areaIsLong) other.I32(c.areaOffset, otherArea);
    else other.U16(c.areaOffset, otherArea);
    // In front of ours, because a search that compares only names would stop at this entry first
    // and mark the wrong one.
    recs.insert(recs.begin(), other);
    testing::WriteRawRecords(index, recs);

    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("SAME.ZIP", 5, 0, "renewed")));
    const std::vector<RawRecord> after = testing::ReadRawRecords(index, c.size);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].bytes(), other.bytes()) << "the other area's entry is untouched";
    // The old entry stays in the index and is marked in a way of its own for each kind: the byte
    // at 15 for kind 4, bit 0 of it for kind 12, area -1 for kind 19, and the 32-bit value at 17
    // for kind 32. The new entry follows behind it without the mark.
    switch (c.kind) {
      case 4: EXPECT_EQ(after[1].GetU8(15), 1); EXPECT_EQ(after[2].GetU8(15), 0); break;
      case 12: EXPECT_EQ(after[1].GetU8(15) & 1, 1); EXPECT_EQ(after[2].GetU8(15), 0); EXPECT_EQ(after[2].GetI32(16), 5); break;
      case 19: EXPECT_EQ(after[1].GetI32(13), -1); EXPECT_EQ(after[2].GetI32(13), a.number); break;
      case 32: EXPECT_EQ(after[1].GetI32(17), 1); EXPECT_EQ(after[2].GetI32(17), 0); break;
    }
    EXPECT_EQ(after[2].GetStr(0, 12), "SAME    .ZIP");
    EXPECT_EQ(ReadBack(a.path, true), (std::map<std::string, std::string>{{"SAME.ZIP", "renewed"}}));
  }
}

TEST_F(FilesBbsUpdateTest, EzycomCounters) {
  {  // Ezycom counts every added file in SYSINFO.BBS.
    const FixtureArea a = Install(4, dir_, {{"A.ZIP", 1, 0, "a"}});
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("A.ZIP", 2, kFileDate, "a again\rwith CR")));
    // The one addition here replaces A.ZIP and still raises the counter.
    EXPECT_EQ(testing::ReadRawRecords(Files(4, dir_, 2), 168).at(0).GetU16(46), 2);
    const RawRecord r = testing::ReadRawRecords(Files(4, dir_, 0), 110).at(1);
    // The CR is dropped and no blank put in its place, so the two words run together.
    EXPECT_EQ(r.GetStr(13, 50), "a againwith CR");
    EXPECT_EQ(r.GetU16(68), testing::FixtureEzyDate(kFileDate));
    EXPECT_EQ(r.GetStr(72, 35), "VELDRA");
  }
  {  // EzyCom 1.10: FLCOUNT.BBS is unchanged by a replacement, raised by an addition.
    TempDir d;
    const FixtureArea a = Install(12, d, {{"A.ZIP", 1, 0, "a"}, {"B.ZIP", 1, 0, "b"}});
    // For this kind listName is the start of a path to which file names are appended, not a
    // complete file.
    const std::string count = a.listName + "FLCOUNT.BBS";
    std::string counts(2 * 10, '\0');
    // One 16-bit counter for each area, counted from 1, so area 7 starts at byte 12. Setting the
    // low byte is enough for small numbers.
    counts[2 * 6] = 2;  // area 7
    testing::WriteFile(count, counts);
    // Starting at 40 shows that the counter is raised and not set anew: the two additions below
    // make 42, and the removal of B.ZIP does not lower it again.
    testing::WriteRawRecords(d.dir() + "cfg/SYSINFO.BBS", {RawRecord::Zeroed(168).U16(46, 40)});
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("A.ZIP", 3, kFileDate, "new a")));
    EXPECT_EQ(ReadFile(count), counts);
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("C.ZIP", 3, kFileDate, "c")));
    counts[2 * 6] = 3;
    EXPECT_EQ(ReadFile(count), counts);
    StringRecord desc;
    // A removal does lower the counter of the area, from 3 back to 2.
    ASSERT_TRUE(GetFileDescription(desc, a.path, "B.ZIP", true, true));
    counts[2 * 6] = 2;
    EXPECT_EQ(ReadFile(count), counts);
    EXPECT_EQ(testing::ReadRawRecords(d.dir() + "cfg/SYSINFO.BBS", 168).at(0).GetU16(46), 42);
    const std::vector<RawRecord> flh = testing::ReadRawRecords(Files(12, d, 0), 128);
    // Replaced and removed entries keep their header: old A, B, new A and C make four, so the
    // renewed A.ZIP is record 2.
    ASSERT_EQ(flh.size(), 4u);
    const std::string flt = ReadFile(Files(12, d, 4));
    // Here a line ends in CR alone and each text in a NUL. Reading on to the end of the file also
    // takes in C.ZIP's text: 7 and 3 bytes.
    EXPECT_EQ(flt.substr(static_cast<std::size_t>(flh[2].GetI32(0))), std::string("new a\r\0c\r\0", 10));
    EXPECT_EQ(flh[2].GetU16(4), 7);
    EXPECT_EQ(flh[2].GetU16(20), a.board);
    EXPECT_EQ(flh[2].GetU16(26), testing::FixtureEzyDate(kFileDate));
    EXPECT_EQ(flh[2].GetU16(28), testing::FixtureEzyDate(kNow));
  }
}

// Rewriting a file with a wrong record length would shift every field behind the first record. The
// update must therefore refuse before it writes anything, and say which file and which length it
// expected.
TEST_F(FilesBbsUpdateTest, AFileOfAnotherRecordLengthIsRefusedNotRewritten) {
  struct Case {
    std::uint8_t kind;
    int file;  // the file the kind rewrites whole
    std::size_t recordSize;
  };
  const Case cases[] = {{7, 0, 149}, {14, 0, 149}, {10, 0, 149}, {33, 0, 127}, {13, 0, 150},
                        {19, 0, 145}, {32, 0, 96},  {21, 1, 22},  {25, 2, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    TempDir d;
    const FixtureArea a = Install(c.kind, d, {{"A.ZIP", 1, 0, "a"}, {"B.ZIP", 1, 0, "b"}});
    const std::string name = Files(c.kind, d, c.file);
    // Telegard 2.7's public unit has 146-byte records: three of them are no
    // whole number of 149-byte ones; for the others, a cut record.
    const std::string odd = c.kind == 10 ? std::string(3 * 146, 'r') : ReadFile(name) + std::string(5, 'x');
    testing::WriteFile(name, odd);
    log_.lines.clear();
    // One entry is to be dropped and one added, so both reasons for a rewrite are present and
    // neither may get through.
    EXPECT_FALSE(Add(a.path, true, "*.*", false, Entry("C.ZIP", 5, kFileDate, "c"), {"A.ZIP"}));
    EXPECT_EQ(ReadFile(name), odd);
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines[0].text, "Error: " + name + " is damaged: its size is not whole records of " +
                                      std::to_string(c.recordSize) + " bytes");
  }
}

TEST_F(FilesBbsUpdateTest, ATagEntryNotValidatedIsNeverOfferedAndStaysOnARewrite) {
  // TAG's .DIR: flag bit 0 at 145 marks an upload not validated yet.
  TempDir d;
  FixtureEntry pending{"UP.ZIP", 1, 0, "uploaded"};
  // Set separately because the initialiser above covers only name, size, date and description.
  pending.flags = 1;
  const FixtureArea a = Install(13, d, {{"A.ZIP", 1, 0, "a"}, pending});
  StringRecord desc;
  // The call also asks for removal, so a refusal here means that the record stays in the file as
  // well.
  EXPECT_FALSE(GetFileDescription(desc, a.path, "UP.ZIP", true, true));
  ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("C.ZIP", 1280, kFileDate, "c"), {"A.ZIP"}));
  // The pending entry is hidden from readers, so only C.ZIP shows, although the raw records below
  // still hold both.
  EXPECT_EQ(ReadBack(a.path, true), (std::map<std::string, std::string>{{"C.ZIP", "c"}}));
  const std::vector<RawRecord> recs = testing::ReadRawRecords(Files(13, d, 0), 150);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].GetU16(95), 3);
  // With A.ZIP gone the record has moved up from 2 to 1, and it must bring its flag along.
  EXPECT_EQ(recs[1].GetStr(0, 12), "UP      .ZIP");
  EXPECT_EQ(recs[1].GetU8(145) & 1, 1);
}

TEST_F(FilesBbsUpdateTest, TagAndConcordAndType32Records) {
  {  // TAG: the header counts the records, header included.
    TempDir d;
    const FixtureArea a = Install(13, d, {{"A.ZIP", 1, 0, "a"}, {"B.ZIP", 1, 0, "b"}});
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("C.ZIP", 1280, kFileDate, "c\rline"), {"A.ZIP"}));
    const std::vector<RawRecord> recs = testing::ReadRawRecords(Files(13, d, 0), 150);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].GetU16(95), 3);
    EXPECT_EQ(recs[2].GetStr(0, 12), "C       .ZIP");
    EXPECT_EQ(recs[2].GetStr(13, 78), "c line");
    // The size is kept in blocks of 128 bytes: 1280 gives 10.
    EXPECT_EQ(recs[2].GetU16(95), 10);
    EXPECT_EQ(recs[2].GetStr(134, 8), testing::FixtureDateText(kFileDate, '/'));
    EXPECT_EQ(recs[2].GetU16(143), testing::FixtureDays1985(kFileDate));
  }
  {  // Concord: the description, its NUL and the trailer; the old entry flagged.
    TempDir d;
    const FixtureArea a = Install(23, d, {{"A.ZIP", 1, 0, "a"}});
    // Longer than the format can take, to reach the cut: 1023 characters and the NUL fill the 1024
    // bytes noted at 27.
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("A.ZIP", 99, kFileDate, std::string(1100, 'x'))));
    const std::vector<RawRecord> hdr = testing::ReadRawRecords(Files(23, d, 0), 30);
    ASSERT_EQ(hdr.size(), 2u);
    EXPECT_EQ(hdr[0].GetU16(21) & 1, 1);
    EXPECT_EQ(hdr[1].GetChars(0, 11), "A       ZIP");
    EXPECT_EQ(hdr[1].GetI32(11), 99);
    EXPECT_EQ(hdr[1].GetI32(15), kNow);
    EXPECT_EQ(hdr[1].GetU16(27), 1024);
    // The length of the trailer behind the description: the 6 letters of VELDRA and their NUL.
    EXPECT_EQ(hdr[1].GetU8(29), 7);
    EXPECT_EQ(ReadFile(Files(23, d, 1)).substr(static_cast<std::size_t>(hdr[1].GetI32(23))),
              std::string(1023, 'x') + std::string("\0VELDRA\0", 8));
  }
  {  // Type 32: the padded name and the text in .FAD.
    TempDir d;
    const FixtureArea a = Install(32, d, {{"A.ZIP", 1, 0, "a"}});
    const std::size_t fadBefore = ReadFile(Files(32, d, 1)).size();
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("B.ZIP", 55, kFileDate, "bee")));
    const RawRecord r = testing::ReadRawRecords(Files(32, d, 0), 96).at(1);
    EXPECT_EQ(r.GetI32(13), static_cast<std::int32_t>(fadBefore));
    EXPECT_EQ(r.GetU16(17), 3);
    EXPECT_EQ(r.GetI32(19), 55);
    EXPECT_EQ(r.GetI32(23), kNow);
    EXPECT_EQ(r.GetI32(27), kFileDate);
    EXPECT_EQ(r.GetI32(35), 44);
    // A length byte of 12, the padded name, then the text without an end mark; its length 3 stands
    // in the record. The literal is split because the B would otherwise be read as another hex
    // digit of \x0C.
    EXPECT_EQ(ReadFile(Files(32, d, 1)).substr(fadBefore), "\x0C" "B       .ZIPbee");
  }
}

TEST_F(FilesBbsUpdateTest, Telegard30ChainAndIndexNumbers) {
  // A.ZIP has an extended line of its own, so block 0 is taken before the new description arrives.
  const FixtureArea a = Install(19, dir_, {{"A.ZIP", 1, 0, "a", {"x"}}, {"B.ZIP", 2, 0, "b"}, {"C.ZIP", 3, 0, "c"}});
  std::string desc = "first";
  for (int i = 1; i <= 7; ++i) desc += "\rline " + std::to_string(i);
  ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 10, kFileDate, desc), {"A.ZIP"}));
  const std::vector<RawRecord> fb = testing::ReadRawRecords(Files(19, dir_, 0), 145);
  ASSERT_EQ(fb.size(), 3u);
  EXPECT_EQ(fb[2].GetStr(13, 45), "first");
  EXPECT_EQ(fb[2].GetI32(59), 1);
  EXPECT_EQ(fb[2].GetI32(67), kNow);
  EXPECT_EQ(fb[2].GetI32(71), kFileDate);
  EXPECT_EQ(fb[2].GetU8(79), 44);
  const std::vector<RawRecord> fbe = testing::ReadRawRecords(Files(19, dir_, 1), 257);
  // The block of the removed A.ZIP stays in the file, so the new chain starts at 1 behind it.
  ASSERT_EQ(fbe.size(), 3u);
  EXPECT_EQ(fbe[1].GetI32(243), 2);
  EXPECT_EQ(fbe[2].GetI32(243), -1);
  EXPECT_EQ(fbe[1].GetStr(13, 45), "line 1");
  EXPECT_EQ(fbe[2].GetStr(13 + 46, 45), "line 7");
  // The index follows the records that moved up behind the removed one.
  const std::vector<RawRecord> idx = testing::ReadRawRecords(Files(19, dir_, 2), 25);
  ASSERT_EQ(idx.size(), 4u);
  // The index entry of A.ZIP stays and gets area -1. B and C have each moved up by one record, so
  // their numbers fall to 0 and 1; unchanged numbers would point to the wrong files.
  EXPECT_EQ(idx[0].GetI32(13), -1);
  EXPECT_EQ(idx[1].GetI32(17), 0);
  EXPECT_EQ(idx[2].GetI32(17), 1);
  EXPECT_EQ(idx[3].GetStr(0, 12), "NEW     .ZIP");
  EXPECT_EQ(idx[3].GetI32(17), 2);
  EXPECT_EQ(ReadBack(a.path, true).at("NEW.ZIP"), Visible(desc));
}

TEST_F(FilesBbsUpdateTest, SynchroNetRecordsBlocksAndStamp) {
  veldra::Setup.TimeZoneOffset.set(2);
  const FixtureArea a = Install(21, dir_, {{"A.ZIP", 1, 0, "a"}, {"B.ZIP", 2, 0, "b", {"x"}}});
  // The first line is 60 characters, two more than the record takes, so the rest has to open the
  // extended text.
  const std::string desc = std::string(60, 'd') + "\rsecond\rthird";
  ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 123456, kFileDate, desc), {"A.ZIP"}));
  const std::vector<RawRecord> dat = testing::ReadRawRecords(Files(21, dir_, 0), 118);
  ASSERT_EQ(dat.size(), 3u);
  EXPECT_EQ(dat[0].GetU8(0), 3) << "the removed record is marked";
  const std::string etx4(4, '\x03');
  // The fields have fixed widths and are filled with ETX characters, each followed by CR LF: 7 for
  // the size, 58 for the description, 30 for the uploader. The whole record comes to 118 bytes,
  // the length used to read the file.
  const std::string want = "123456\x03\r\n" + std::string(58, 'd') + "\r\nVELDRA" + std::string(24, '\x03') + "\r\n0" + etx4 +
                           "\r\n0\x03\x03\r\n100\r\n";
  EXPECT_EQ(dat[2].bytes(), want);
  const std::string exb = ReadFile(Files(21, dir_, 2));
  // Each record has a block of 512 bytes at its own number, also A.ZIP, which has no extended
  // text. The new block therefore starts at 1024, and its line ends are LF CR.
  ASSERT_EQ(exb.size(), 3u * 512);
  EXPECT_EQ(exb.substr(1024, 20), std::string("dd\n\rsecond\n\rthird\0\0\0", 20));
  const std::vector<RawRecord> ixb = testing::ReadRawRecords(Files(21, dir_, 1), 22);
  // The removed file leaves the index, while its marked record stays in the data file so that the
  // later offsets remain valid.
  ASSERT_EQ(ixb.size(), 2u);
  EXPECT_EQ(ixb[0].GetChars(0, 11), "B       ZIP");
  EXPECT_EQ(ixb[1].GetChars(0, 11), "NEW     ZIP");
  // The index stores a byte offset in 24 bits and not a record number: 2 records of 118 bytes give
  // 236.
  EXPECT_EQ(ixb[1].GetU24(11), 2u * 118);
  // The local calendar (UTC here) read with the setup's offset of two hours.
  EXPECT_EQ(ixb[1].GetI32(14), kFileDate - 2 * 3600);
  EXPECT_EQ(testing::ReadRawRecords(Files(21, dir_, 3), 4).at(0).GetI32(0), kNow - 2 * 3600);
  // The two characters cut off at 58 come back as a line of their own, so a long first line does
  // not read back as it was given.
  EXPECT_EQ(ReadBack(a.path, true),
            (std::map<std::string, std::string>{{"B.ZIP", "b|x"}, {"NEW.ZIP", std::string(58, 'd') + "|dd|second|third"}}));
}

TEST_F(FilesBbsUpdateTest, ShotGunSortOrdersAndCounters) {
  struct Case {
    std::uint8_t order;
    std::vector<std::string> names;  // in the .FIL file afterwards
  };
  // The list holds B (size 20, date 2) and D (size 40, date 4); the new C has size 30, date 3.
  const std::vector<Case> cases = {
      {2, {"B.ZIP", "C.ZIP", "D.ZIP"}}, {3, {"C.ZIP", "B.ZIP", "D.ZIP"}}, {4, {"B.ZIP", "C.ZIP", "D.ZIP"}},
      {5, {"C.ZIP", "B.ZIP", "D.ZIP"}}, {6, {"B.ZIP", "C.ZIP", "D.ZIP"}}, {7, {"C.ZIP", "B.ZIP", "D.ZIP"}},
      {0, {"B.ZIP", "D.ZIP", "C.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    TempDir d;
    const FixtureArea a = Install(25, d, {{"B.ZIP", 20, 2 * 86400, "b"}, {"OLD.ZIP", 1000, 0, "old"},
                                          {"D.ZIP", 40, 4 * 86400, "d"}});
    // The sort order is a byte at 110 in the area's 304-byte record, so it is patched in the
    // installed file instead of being passed to the fixture.
    testing::PatchFile(Files(25, d, 0), 304 * a.listPos1 + 110, std::string(1, static_cast<char>(c.order)));
    ASSERT_TRUE(Add(a.path, true, "*.*", false, Entry("C.ZIP", 30, 3 * 86400, "c\rsee"), {"OLD.ZIP"}));
    const std::vector<RawRecord> fil = testing::ReadRawRecords(Files(25, d, 2), 72);
    std::vector<std::string> names;
    for (const RawRecord& r : fil) names.push_back(r.GetStr(0, 12));
    EXPECT_EQ(names, c.names);
    const RawRecord& added = fil[std::find(names.begin(), names.end(), "C.ZIP") - names.begin()];
    EXPECT_EQ(added.GetI32(21), 4);  // behind the three lines of the fixture
    EXPECT_EQ(added.GetU8(25), 2);
    EXPECT_EQ(added.GetI32(63), kNow);
    // The area is described in two files, at a different position in each, and both must carry the
    // same totals.
    for (int file : {0, 1}) {
      const RawRecord area = testing::ReadRawRecords(Files(25, d, file), 304).at(file ? a.listPos2 : a.listPos1);
      EXPECT_EQ(area.GetU16(165), 3);
      // The 1000 bytes of the dropped OLD.ZIP are taken off and the 30 of the new file added.
      EXPECT_EQ(area.GetI32(167), 20 + 40 + 30);
    }
    EXPECT_EQ(ReadBack(a.path, true).at("C.ZIP"), "c|see");
  }
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(FilesBbsUpdateTest, AReplacementThatFailsLeavesTheListAsItWas) {
  std::string console;
  SetConsoleSinkForTests(&console);
  const std::string list = InstallList(0, dir_, {"A.ZIP a", "B.ZIP b"});
  const std::string before = ReadFile(list);
  int calls = 0;
  // A rename that never succeeds: the work file is written, then removed again.
  SetBbsFileReplacerForTests([&](const std::string& path, const std::function<int(platform::File&)>& write) {
    ++calls;
    platform::File f;
    std::string work;
    EXPECT_EQ(platform::CreateUniqueFile(platform::DirPart(path), ".work", ".new", f, work), 0);
    const int r = write(f);
    f.Close();
    platform::RemoveFile(work);
    // An error of the writer takes precedence; only after a complete write is the failed rename
    // reported as 5.
    return r == 0 ? 5 : r;
  });
  EXPECT_FALSE(Add(Area(dir_).path, false, "*.*", false, Entry("NEW.ZIP", 1, 0, "new")));
  // Ten attempts with nine waits between them; after the last failure there is nothing left to
  // wait for.
  EXPECT_EQ(calls, 10);
  std::string want;
  for (int n = 0; n < 9; ++n) {
    // Each message is wiped again: CR, as many blanks as it had characters, and CR, so the next
    // one starts on a clean line.
    const std::string w = "Warning unable to rename FILES.$$0, waiting 5 seconds; try : " + std::to_string(n);
    want += w + "\r" + std::string(w.size(), ' ') + "\r";
  }
  EXPECT_EQ(console, want);
  // Nine waits of 5 seconds move the test clock on by 45; no real time has to pass.
  EXPECT_EQ(platform::NowSeconds(), kNow + 45);
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].mark, '?');
  EXPECT_EQ(log_.lines[0].level, 0u);
  EXPECT_EQ(log_.lines[0].text, "Error: unable to rename FILES.$$0 to " + list + " IO=5");
  EXPECT_EQ(ReadFile(list), before);
  std::vector<std::string> names;
  platform::ListDirectory(platform::DirPart(list), names);
  // Only the list itself may remain in the directory, with no work file from any of the ten
  // attempts.
  EXPECT_EQ(names, std::vector<std::string>{"FILES.BBS"});

  // A work file that cannot be created: one log line, nothing waited for.
  console.clear();
  log_.lines.clear();
  // Returns the error without calling the writer, which is what a failed creation looks like to
  // the updater. Waiting would not help then, so it gives up at once.
  SetBbsFileReplacerForTests([](const std::string&, const std::function<int(platform::File&)>&) { return 5; });
  EXPECT_FALSE(Add(Area(dir_).path, false, "*.*", false, Entry("NEW.ZIP", 1, 0, "new")));
  EXPECT_EQ(console, "");
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].text, "Error: unable to create FILES.$$0 for " + list + " IO=5");
  EXPECT_EQ(ReadFile(list), before);

  // SynchroNet changes none of its files then.
  TempDir d;
  const FixtureArea a = Install(21, d, {{"A.ZIP", 1, 0, "a"}});
  std::vector<std::string> files;
  // The replacer that fails is still installed. All four files are compared because an early write
  // to one of them would leave the set out of step.
  for (int i = 0; i < 4; ++i) files.push_back(ReadFile(Files(21, d, i)));
  EXPECT_FALSE(Add(a.path, true, "*.*", false, Entry("NEW.ZIP", 1, 0, "new\rmore")));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFile(Files(21, d, i)), files[i]) << i;
}

TEST_F(FilesBbsUpdateTest, AWriteErrorInTheTextAppendLeavesTheRecordsAlone) {
  // The 900 characters make the text file the largest of the three, so a size limit can hit it
  // alone.
  const FixtureArea a = Install(6, dir_, {{"A.ZIP", 1, 0, std::string(900, 'a')}, {"B.ZIP", 1, 0, "b"}});
  const std::string hdr = ReadFile(Files(6, dir_, 0)), idx = ReadFile(Files(6, dir_, 1));
  const std::string txt = ReadFile(Files(6, dir_, 2));
  // The 194 is one more header record. Without this margin the limit could stop the header file as
  // well, and the test would pass for the wrong reason.
  ASSERT_GT(txt.size(), hdr.size() + 194);
  FilesBBSobj obj;
  obj.Init(a.path, true, false, false);
  ASSERT_TRUE(obj.Open());
  // The text file reaches the limit; the record files stay below it.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit returns an error; by default the signal would
  // end the whole test process.
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  struct rlimit small = limit;
  // Room for 10 bytes more, while the new text has 100, so the append fails partway and not at its
  // very start.
  small.rlim_cur = txt.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(obj.AddEntry("*.*", false, Entry("NEW.ZIP", 1, 0, std::string(100, 'n'))), RunTimeError);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, SIG_DFL);
  // The name AddEntry puts on the list for itself must come off even when it leaves by an
  // exception.
  EXPECT_TRUE(obj.DropList.empty());
  obj.Close();
  EXPECT_EQ(ReadFile(Files(6, dir_, 0)), hdr);
  EXPECT_EQ(ReadFile(Files(6, dir_, 1)), idx);
  // What did fit under the limit must be cut off again, so that the text file ends where it did
  // before.
  EXPECT_EQ(ReadFile(Files(6, dir_, 2)), txt);
}

TEST_F(FilesBbsUpdateTest, AProcessKilledDuringTheUpdateLeavesTheOldOrTheNewListWhole) {
  std::vector<std::string> lines;
  // So many lines make the rewrite last long enough for a kill to fall into the middle of it.
  for (int i = 0; i < 60000; ++i) lines.push_back("F" + std::to_string(i) + ".ZIP Description of file " + std::to_string(i));
  const std::string list = InstallList(0, dir_, lines);
  const std::string old = ReadFile(list);
  const std::string renewed = old + "ZZZ.ZIP      last\r\n";
  int killed = 0;
  for (int linger : {0, 3, 20, 100}) {
    // Each round starts from the old list, since the one before may have finished its update.
    testing::WriteFile(list, old);
    killed += testing::KillDuringRewrite(platform::DirPart(list), ".FILES.BBS.", [&] {
      Add(Area(dir_).path, false, "*.*", true, Entry("ZZZ.ZIP", 1, 0, "last"));
    }, linger);
    const std::string now = ReadFile(list);
    // Both outcomes are allowed, as the kill can come before or after the rename. Anything else
    // would be a list half written.
    EXPECT_TRUE(now == old || now == renewed) << "linger " << linger << ", " << now.size() << " bytes";
    // A killed process cannot tidy up its work file, so that is done here before the next round.
    platform::RemoveStaleReplaceFiles(list);
  }
  // If no round was interrupted, the checks above have proved nothing, so at least one kill is
  // required.
  EXPECT_GT(killed, 0);

  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 40000; ++i) entries.push_back({"F" + std::to_string(i) + ".ZIP", i, 0, "file " + std::to_string(i)});
  TempDir d;
  const FixtureArea a = Install(7, d, entries);
  const std::string main = Files(7, d, 0);
  const std::string oldMain = ReadFile(main);
  auto renew = [&] { Add(a.path, true, "*.*", false, Entry("F7.ZIP", 1, 0, "renewed")); };
  // One undisturbed run supplies the expected new file. The stopped clock gives later runs the
  // same dates, so their result can be compared byte for byte.
  renew();
  const std::string renewedMain = ReadFile(main);
  // If the update changed nothing, old and new could not be told apart and the rounds below would
  // pass without meaning.
  ASSERT_NE(renewedMain, oldMain);
  killed = 0;
  for (int linger : {0, 3, 20, 100}) {
    testing::WriteFile(main, oldMain);
    killed += testing::KillDuringRewrite(platform::DirPart(main), ".LINUX.", renew, linger);
    const std::string now = ReadFile(main);
    EXPECT_TRUE(now == oldMain || now == renewedMain) << "linger " << linger;
    platform::RemoveStaleReplaceFiles(main);
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace veldra
