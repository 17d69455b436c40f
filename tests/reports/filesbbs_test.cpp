/*
 * Tests FilesBBSobj, which looks up file descriptions in a BBS's database or in a text list, on
 * files built in temporary directories. A test installs an area, calls Init with the path and the
 * switches, then Open, which chooses the source and sets Kind, and reads entries by FindFirst and
 * FindNext while Status stays 0. The order is databases, damaged ones included, then opening, text
 * lists and the handling of descriptions. FileAreaHdr and Setup are shared state that some tests
 * set before a call.
 */
#include "reports/filesbbs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/filearea_list.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "tests/support/datafiles/bbs_fixtures.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/reports/bbs_list_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::FixtureArea;
using testing::FixtureBbs;
using testing::FixtureEntry;
using testing::FixtureTime;
using testing::TempDir;

// Holds the compared fields as copies, since the search reuses one filerecord for each entry. The
// defaulted comparison and the operator below let gtest compare and print whole result lists.
struct Found {
  std::string name;
  std::int32_t size = 0;
  std::int64_t date = 0;
  std::string desc;
  bool operator==(const Found&) const = default;
};

// Carriage returns separate description lines and would garble a failure message on a terminal, so
// they are printed as |.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  std::string d = f.desc;
  for (char& c : d)
    if (c == '\r') c = '|';
  return os << "{" << f.name << ", " << f.size << ", " << f.date << ", '" << d << "'}";
}

Found Of(const filerecord& e) { return {e.Name, e.Size, e.Date, std::string(e.Description.view())}; }

// FindFirst sets Status, so a search without a match gives an empty list. The bound of 1000
// entries ends a search that would otherwise go round in circles and turns it into a failed
// comparison.
std::vector<Found> Walk(FilesBBSobj& obj, std::string_view mask) {
  std::vector<Found> found;
  filerecord e;
  obj.FindFirst(mask, e);
  while (obj.Status == 0 && found.size() < 1000) {
    found.push_back(Of(e));
    obj.FindNext(e);
  }
  return found;
}

class FilesBbsTest : public testing::BbsListTest {};

// ---------------------------------------------------------------------------
// Databases

bool KindMarksDeleted(std::uint8_t kind) {
  // Kinds for which the test database flags BETA.ZIP as deleted. FourEntries and the count for *.*
  // both rely on this list, so a new kind has to be placed here correctly.
  return kind == 4 || kind == 6 || kind == 12 || kind == 13 || kind == 21 || kind == 23;
}
bool KindHasExtendedLines(std::uint8_t kind) {
  // Kinds that get their further lines through the separate extended field. Of the others, 4 and
  // 13 are given a single line and the rest hold the lines in the description itself, parted by
  // carriage returns.
  return kind == 7 || kind == 10 || kind == 14 || kind == 19 || kind == 21 || kind == 25 || kind == 33;
}

std::vector<FixtureEntry> FourEntries(std::uint8_t kind) {
  std::vector<FixtureEntry> v(4);
  v[0] = {"ALPHA.ZIP", 1000, FixtureTime(2001, 2, 3, 4, 5, 6), "Alpha tool"};
  v[1] = {"BETA.ZIP", 2000, FixtureTime(2002, 3, 4), "Beta"};
  // Where the kind marks no entry deleted, the second one is left out by the mask.
  if (KindMarksDeleted(kind)) v[1].deleted = true;
  else v[1].name = "BETA.TXT";
  // The odd second, 15, is there to show the rounding of kinds that store time in steps of two
  // seconds.
  v[2] = {"GAMMA.ZIP", 300000, FixtureTime(2010, 11, 12, 13, 14, 15), "Gamma first"};
  // The empty middle line tells the kinds that keep blank lines from those that drop them.
  if (KindHasExtendedLines(kind)) v[2].extended = {"second line", "", "third line"};
  else if (kind != 4 && kind != 13) v[2].description = "Gamma first\rsecond line\rthird line";
  // For kind 12 the description is left empty, because a search of that kind passes over an entry
  // without one.
  v[3] = {"DELTA.ZIP", 5, FixtureTime(2024, 2, 29, 23, 59, 58), kind == 12 ? "" : "Delta"};
  return v;
}

// What a search gives for an entry: each kind keeps its own part of it.
Found Expected(std::uint8_t kind, const FixtureEntry& e) {
  // Starts from the full entry and takes away what the kind does not store, so a kind without a
  // rule below must give back everything unchanged.
  Found f{e.name, e.size, e.date, e.description};
  // These three kinds give no size back.
  if (kind == 13 || kind == 21 || kind == 23) f.size = 0;
  // The date counts seconds, so the division clears the odd one: 13:14:15 becomes 13:14:14.
  if (kind == 6) f.date = e.date / 2 * 2;  // DOS time keeps even seconds
  if (kind == 13 || kind == 23) f.date = 0;
  // The lower 16 bits are lost, which lowers the value to a multiple of 65,536 seconds. That is a
  // little over 18 hours and so does not fall on midnight.
  if (kind == 4 || kind == 12) f.date = e.date / 65536 * 65536;
  // A day has 86,400 seconds; 2010-11-12 13:14:15 is read back as midnight of that day.
  if (kind == 7 || kind == 10 || kind == 14) f.date = e.date / 86400 * 86400;
  if (!e.extended.empty()) {
    // Kinds 7 and 10 join the first extended line to the description with a blank, and later ones
    // with a carriage return. The empty line disappears, as it does for 14 and 33.
    if (kind == 7 || kind == 10) f.desc += " second line\rthird line";
    else if (kind == 14 || kind == 33) f.desc += "\rsecond line\rthird line";
    else f.desc += "\rsecond line\r\rthird line";  // 19, 21, 25 keep an empty line
  }
  return f;
}

TEST_F(FilesBbsTest, EveryDatabaseKindIsFoundByNameAndByMask) {
  for (std::uint8_t kind : {4, 6, 7, 10, 12, 13, 14, 19, 21, 23, 25, 32, 33}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    TempDir d;
    const std::vector<FixtureEntry> entries = FourEntries(kind);
    const FixtureArea a = Install(kind, d, entries);

    FilesBBSobj obj;
    // The arguments after the path are whether to look for a database, whether to use the area's
    // list name, and whether to create missing files.
    obj.Init(a.path, true, true, false);
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(obj.Kind, kind);
    EXPECT_TRUE(obj.AreaFound);

    // The expected order is that of the file, with GAMMA before DELTA, so a search that sorted its
    // results would fail.
    std::vector<Found> want = {Expected(kind, entries[0]), Expected(kind, entries[2])};
    if (kind != 12) want.push_back(Expected(kind, entries[3]));  // its description is empty
    EXPECT_EQ(Walk(obj, "*.ZIP"), want);
    EXPECT_EQ(Walk(obj, "GAMMA.ZIP"), std::vector<Found>{want[1]});
    EXPECT_TRUE(Walk(obj, "BETA.ZIP").empty());
    // Where nothing is marked deleted, BETA.TXT is one more match for this mask.
    EXPECT_EQ(Walk(obj, "*.*").size(), want.size() + (KindMarksDeleted(kind) ? 0 : 1));
    obj.Close();
  }
}

TEST_F(FilesBbsTest, RemoteAccessDatesArePackedAndOldSecondsStillRead) {
  struct Case {
    const char* what;
    std::uint32_t stored;  // the file date at 61 of FILESHDRrecord (RemoteAccess 2.50)
    std::int64_t date;
  };
  // In the first row the upper half 0x576C splits into year 43 counted from 1980, month 11 and day
  // 12. In the last row the fields form 30 February, so the stored number itself is expected back
  // as seconds.
  const Case cases[] = {
      // 2023-11-12 00:00 as RemoteAccess packs it: read as seconds it was 2016-06-23.
      {"packed", 0x576C0000, FixtureTime(2023, 11, 12)},
      // Seconds since 1970 as this system wrote them before: 2023-11-12
      // 13:31:20, whose halves would be 2030-10-16 25:61:16.
      {"seconds", 1699795880, FixtureTime(2023, 11, 12, 13, 31, 20)},
      // 30 February is no date either.
      {"no date", (43u << 25) | (2u << 21) | (30u << 16), (43 << 25) | (2 << 21) | (30 << 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const FixtureArea a = Install(6, d, {{"A.ZIP", 1, FixtureTime(2001, 1, 1), "a"}});
    // The value is written with its lowest byte first, and each char cast keeps just the lowest
    // eight bits of its shift.
    const std::uint32_t v = c.stored;
    testing::PatchFile(testing::FixtureDatabaseFiles(6, Bbs(6, d), a)[0], 61,
                       std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
    FilesBBSobj obj;
    obj.Init(a.path, true, false, false);
    ASSERT_TRUE(obj.Open());
    const std::vector<Found> found = Walk(obj, "A.ZIP");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].date, c.date);
    obj.Close();
  }
}

TEST_F(FilesBbsTest, DatabaseRulesOfSingleKinds) {
  {  // Ezycom passes over descriptions beginning with "/".
    TempDir d;
    const FixtureArea a = Install(4, d, {{"A.ZIP", 1, 0, "/hidden"}, {"B.ZIP", 2, 0, "shown /here"}});
    FilesBBSobj obj;
    obj.Init(a.path, true, false, false);
    ASSERT_TRUE(obj.Open());
    // One entry is left: in B.ZIP the slash stands inside the text, not at its start.
    ASSERT_EQ(Walk(obj, "*.*").size(), 1u);
  }
  {  // RemoteAccess and EzyCom 1.10 pass over their other flag bits.
    // Each entry carries a single flag bit, so every listed bit has to hide an entry by itself.
    // KEPT.ZIP has 64, which must not hide it.
    for (auto [kind, bits] : {std::pair<int, std::vector<int>>{6, {2, 8, 32}}, {12, {4, 16}}}) {
      TempDir d;
      std::vector<FixtureEntry> entries;
      for (int b : bits) {
        entries.emplace_back("F" + std::to_string(b) + ".ZIP", 1, 0, "text");
        entries.back().flags = static_cast<std::uint8_t>(b);
      }
      entries.emplace_back("KEPT.ZIP", 1, 0, "text");
      entries.back().flags = 64;
      const FixtureArea a = Install(static_cast<std::uint8_t>(kind), d, entries);
      FilesBBSobj obj;
      obj.Init(a.path, true, true, false);
      ASSERT_TRUE(obj.Open());
      const std::vector<Found> found = Walk(obj, "*.*");
      ASSERT_EQ(found.size(), 1u) << kind;
      EXPECT_EQ(found[0].name, "KEPT.ZIP");
    }
  }
  {  // Telegard 2.7 reads back the size it keeps; a block of -1 leaves the first line alone.
    TempDir d;
    // A size cut to whole blocks of 128 bytes would come back as 640 and 0 instead of 657 and 127.
    const FixtureArea a = Install(10, d, {{"A.ZIP", 128 * 5 + 17, 0, "Short text"}, {"B.ZIP", 127, 0, "x"}});
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    ASSERT_TRUE(obj.Open());
    const std::vector<Found> found = Walk(obj, "*.*");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].size, 128 * 5 + 17);
    EXPECT_EQ(found[0].desc, "Short text");
    EXPECT_EQ(found[1].size, 127);
  }
  {  // RemoteAccess text ends at its NUL, its LFs removed.
    TempDir d;
    const FixtureArea a = Install(6, d, {{"A.ZIP", 1, 0, "one\rtwo"}, {"B.ZIP", 1, 0, "next"}});
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(Walk(obj, "A.ZIP").at(0).desc, "one\rtwo");
    const std::string txt = testing::ReadFile(d.dir() + "fdb/TXT/FDB7.TXT");
    // The length of 14 is given because the text contains NULs: 5 bytes for the first line with
    // its CR LF, 4 for "two" and 5 for "next", each with its NUL.
    EXPECT_EQ(txt, std::string("one\r\ntwo\0next\0", 14));
  }
}

// The value is made unsigned before the shift, so negative numbers give their plain bit pattern:
// -5 becomes FB FF FF FF.
std::string Le32(std::int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
  return s;
}

TEST_F(FilesBbsTest, MalformedDatabasesAreReadSafely) {
  struct Case {
    std::uint8_t kind;
    std::string what;
    int file;  // 0-based file of the kind
    std::size_t offset;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> want;  // names and descriptions
  };
  // Each row damages one place in a sound database of two entries. What hangs on the damaged field
  // is lost, be it a description, the further lines or the entry itself, while B.ZIP is still
  // found in every row. Offsets such as 149 * 2 + 131 lead to the third record, because the first
  // one is a header and B.ZIP follows A.ZIP.
  const std::vector<Case> cases = {
      {19, ".FBE chain pointing at itself", 1, 243, Le32(0), {{"A.ZIP", "one"}, {"B.ZIP", "two\rx\ry"}}},
      {19, ".FBE record beyond the file", 0, 145 + 59, Le32(4000), {{"A.ZIP", "one"}, {"B.ZIP", "two"}}},
      {6, "description offset beyond TXT", 0, 170, Le32(1 << 30), {{"A.ZIP", ""}, {"B.ZIP", "two"}}},
      {6, "negative description offset", 0, 170, Le32(-5), {{"A.ZIP", ""}, {"B.ZIP", "two"}}},
      {12, "FLT offset beyond the file", 0, 0, Le32(77777), {{"B.ZIP", "two"}}},
      {23, "TXT offset beyond the file", 0, 23, Le32(77777), {{"A.ZIP", ""}, {"B.ZIP", "two"}}},
      {25, "line number beyond .TXT", 2, 72 + 21, Le32(999), {{"A.ZIP", "one"}, {"B.ZIP", ""}}},
      {25, "line count beyond 18", 2, 72 + 25, "\xFF", {{"A.ZIP", "one"}, {"B.ZIP", "two\rx\ry"}}},
      {21, "index offset beyond .DAT", 1, 11, std::string("\xFF\xFF\x7F", 3), {{"B.ZIP", "two\rx\ry"}}},
      {32, ".FAD name not the record's", 1, 1, "X", {{"A.ZIP", ""}, {"B.ZIP", "two"}}},
      {32, "description length beyond .FAD", 0, 96 + 17, "\xFF\xFF", {{"A.ZIP", "one"}, {"B.ZIP", "two"}}},
      {33, "extended count beyond EXTENDED.DAT", 0, 127 * 2 + 121, "\xF4\x01", {{"A.ZIP", "one"}, {"B.ZIP", "two\rx\ry"}}},
      {7, "block beyond EXTENDED.DAT", 0, 149 * 2 + 131, Le32(5000), {{"A.ZIP", "one"}, {"B.ZIP", "two"}}},
      {7, "negative block", 0, 149 * 2 + 131, Le32(-7), {{"A.ZIP", "one"}, {"B.ZIP", "two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ": " + c.what);
    TempDir d;
    const FixtureArea a = Install(c.kind, d, {{"A.ZIP", 1, 0, "one"}, {"B.ZIP", 2, 0, "two", {"x", "y"}}});
    testing::PatchFile(testing::FixtureDatabaseFiles(c.kind, Bbs(c.kind, d), a)[c.file], c.offset, c.bytes);
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    // The damage must not keep the database from opening; it is met later, while entries are read.
    ASSERT_TRUE(obj.Open());
    std::vector<std::pair<std::string, std::string>> got;
    for (const Found& f : Walk(obj, "*.*")) got.emplace_back(f.name, f.desc);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(FilesBbsTest, LengthsAndCountsAreClamped) {
  {  // A length byte beyond its field's capacity reads the whole field.
    const FixtureArea a = Install(13, dir_, {{"A.ZIP", 1, 0, "one"}});
    const std::string dirFile = testing::FixtureDatabaseFiles(13, Bbs(13, dir_), a)[0];
    // The length byte at 13 of the second record claims 255 characters, while the text behind it
    // has room for 78. The first 150 bytes are the header record.
    testing::PatchFile(dirFile, 150 + 13, "\xFF");
    const std::string field = testing::ReadFile(dirFile).substr(150 + 14, 78);
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    ASSERT_TRUE(obj.Open());
    const std::vector<Found> found = Walk(obj, "*.*");
    ASSERT_EQ(found.size(), 1u);
    // The expected text is taken from the file's own bytes, cut at the first NUL if there is one
    // and trimmed.
    EXPECT_EQ(found[0].desc, TrimCopy(field.substr(0, field.find('\0'))));
  }
  {  // Type 33 reads at most 99 extended lines.
    TempDir d;
    FixtureEntry e{"MANY.ZIP", 1, 0, "first"};
    for (int i = 0; i < 150; ++i) e.extended.push_back("l" + std::to_string(i));
    const FixtureArea a = Install(33, d, {e});
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    ASSERT_TRUE(obj.Open());
    const std::vector<Found> found = Walk(obj, "*.*");
    ASSERT_EQ(found.size(), 1u);
    // Of the 150 lines l0 to l98 remain, each led in by a carriage return, which makes 99 of them
    // behind the first line.
    EXPECT_EQ(std::count(found[0].desc.begin(), found[0].desc.end(), '\r'), 99);
    EXPECT_TRUE(found[0].desc.ends_with("\rl98"));
  }
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(FilesBbsTest, OpenFallsBackToFilesBbsOfTheAreaPath) {
  // The database and FILES.BBS hold different names, so the name found tells which of the two was
  // read.
  const std::vector<FixtureEntry> entries = {{"DB.ZIP", 1, 0, "from the database"}};
  struct Case {
    std::string what;
    std::uint8_t areaFlags;
    bool useDatabase, useListName;
    std::string pathAsked;  // relative to the temp directory
    bool database;          // the database is opened
    bool areaFound;
  };
  // The area is looked up when at least one of the two switches is set, so AreaFound can be true
  // while no database opens, as in the fourth row. Flag 2 makes a listed area count as not found.
  const std::vector<Case> cases = {
      {"found", 0, true, true, "files/linux/", true, true},
      {"found without the trailing slash", 0, true, false, "files/linux", true, true},
      {"area flagged: no database", 2, true, true, "files/linux/", false, false},
      {"database not asked for", 0, false, true, "files/linux/", false, true},
      {"nothing asked for", 0, false, false, "files/linux/", false, false},
      {"area not listed", 0, true, true, "files/other/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    FixtureArea a = Area(d);
    a.flags = c.areaFlags;
    testing::BuildBbsDatabase(13, Bbs(13, d), a, entries);
    testing::InstallFileAreaList(d.dir(), Bbs(13, d), {a});
    const std::string path = d.dir() + c.pathAsked;
    std::filesystem::create_directories(path);
    // One row asks for the path without its closing slash, which is then added here.
    testing::WriteTextList(path + (path.ends_with("/") ? "" : "/") + "FILES.BBS", {"LIST.ZIP from the list"});

    FilesBBSobj obj;
    obj.Init(path, c.useDatabase, c.useListName, false);
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(obj.AreaFound, c.areaFound);
    EXPECT_EQ(obj.Kind, c.database ? 13 : 0);
    const std::vector<Found> found = Walk(obj, "*.*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, c.database ? "DB.ZIP" : "LIST.ZIP");
  }
}

TEST_F(FilesBbsTest, OpenWithAndWithoutCreation) {
  const FixtureArea a = Area(dir_);
  {  // Missing files: without creation nothing opens (no FILES.BBS either).
    testing::InstallFileAreaList(dir_.dir(), Bbs(6, dir_), {a});
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    EXPECT_FALSE(obj.Open());
    // A failed open must leave no directories behind. The next block uses the same temporary
    // directory and depends on that.
    EXPECT_FALSE(testing::Exists(dir_.dir() + "fdb/HDR"));
    filerecord e;
    obj.FindFirst("*.*", e);
    EXPECT_EQ(obj.Status, 255);
  }
  {  // With creation every file is made under its formed name, directories included.
    // The database files were missing in the block before, so those found now come from this call
    // to Open.
    FilesBBSobj obj;
    obj.Init(a.path, true, true, true);
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(obj.Kind, 6);
    for (const char* f : {"fdb/HDR/FDB7.HDR", "fdb/IDX/FDB7.IDX", "fdb/TXT/FDB7.TXT"})
      EXPECT_TRUE(testing::Exists(dir_.dir() + f)) << f;
    filerecord e;
    obj.FindFirst("*.*", e);
    EXPECT_EQ(obj.Status, 255);
  }
  {  // A new Renegade file gets its zeroed header record; a new TAG file one counting itself.
    for (std::uint8_t kind : {7, 13}) {
      TempDir d;
      const FixtureArea area = Area(d);
      testing::InstallFileAreaList(d.dir(), Bbs(kind, d), {area});
      FilesBBSobj obj;
      obj.Init(area.path, true, true, true);
      ASSERT_TRUE(obj.Open());
      const std::string main = testing::FixtureDatabaseFiles(kind, Bbs(kind, d), area)[0];
      const std::string bytes = testing::ReadFile(main);
      // The header record must exist from the start because entries are counted from the record
      // after it. The search below then has to pass over it and end at once with status 255.
      if (kind == 7) {
        EXPECT_EQ(bytes, std::string(149, '\0'));
      } else {
        ASSERT_EQ(bytes.size(), 150u);
        EXPECT_EQ(testing::ReadRawRecords(main, 150)[0].GetU16(95), 1);
      }
      filerecord e;
      obj.FindFirst("*.*", e);
      EXPECT_EQ(obj.Status, 255);
    }
  }
  {  // An empty list name forms no database names.
    TempDir d;
    FixtureArea area = Area(d);
    area.listName.clear();
    testing::InstallFileAreaList(d.dir(), Bbs(19, d), {area});
    FilesBBSobj obj;
    obj.Init(area.path, true, true, true);
    // Open still succeeds, because creation is allowed and the search falls back to a FILES.BBS in
    // the area's directory; Kind 0 shows that no database is in use.
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(obj.Kind, 0);
    EXPECT_TRUE(testing::Exists(area.path + "FILES.BBS"));
    EXPECT_FALSE(testing::Exists(d.dir() + "bbs/FILES.IDX"));
  }
}

TEST_F(FilesBbsTest, DatabaseNamesAreFoundWhateverTheirCase) {
  const FixtureArea a = Area(dir_, "lists/linux");
  testing::BuildBbsDatabase(13, Bbs(13, dir_), a, {{"A.ZIP", 1, 0, "one"}});
  // On a file system that tells upper from lower case the name formed from the area, linux.DIR, no
  // longer exists, so Open has to find the other spelling.
  std::filesystem::rename(dir_.dir() + "lists/linux.DIR", dir_.dir() + "lists/LINUX.dir");
  testing::InstallFileAreaList(dir_.dir(), Bbs(13, dir_), {a});
  FilesBBSobj obj;
  obj.Init(a.path, true, true, false);
  ASSERT_TRUE(obj.Open());
  EXPECT_EQ(obj.Kind, 13);
  EXPECT_EQ(Walk(obj, "*.*").size(), 1u);
}

TEST_F(FilesBbsTest, TextKindListsAreStartedWithTheirHeaders) {
  for (std::uint8_t kind : {8, 28, 9}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir d;
    const FixtureArea a = Area(d, "lists/FILES.LST");
    testing::InstallFileAreaList(d.dir(), Bbs(kind, d), {a});
    std::filesystem::create_directories(d.dir() + "lists");
    testing::WriteFile(a.listName, "");  // an empty list counts as missing
    FilesBBSobj obj;
    obj.Init(a.path, false, true, false);  // started even without creation
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(obj.Kind, kind);
    // Kind 9 has no header, so its list stays empty.
    std::string want;
    if (kind == 8)
      for (std::string_view l : kPCBoardListHeader) want += std::string(l) + "\n";
    if (kind == 28)
      for (std::string_view l : kType28ListFrame) want += std::string(l) + "\n";
    EXPECT_EQ(testing::ReadFile(a.listName), want);
    filerecord e;
    obj.FindFirst("*.*", e);
    EXPECT_EQ(obj.Status, 255);  // the header lines are no entries
  }
}

TEST_F(FilesBbsTest, ProBoardKeepsItsIndexBesideFilesBbs) {
  const FixtureArea a = Area(dir_);
  testing::InstallFileAreaList(dir_.dir(), Bbs(5, dir_), {a});
  std::filesystem::create_directories(a.path);
  // The control characters 1, 2, 4 and 9 are dropped rather than replaced by blanks, so the text
  // comes back as "Clean text!".
  testing::WriteTextList(a.path + "FILES.BBS", {std::string("PB.ZIP Clean\x01\x02 text\x04\x09!")});
  FilesBBSobj obj;
  obj.Init(a.path, false, false, false);
  ASSERT_TRUE(obj.Open());
  // Kind stays 0 because the descriptions are read from FILES.BBS; the index is reported by its
  // own flag. It is created here although the last switch of Init is false.
  EXPECT_EQ(obj.Kind, 0);
  EXPECT_TRUE(obj.ProBoardIndexOpen);
  EXPECT_TRUE(testing::Exists(dir_.dir() + "bbs/FILESIDX.PB"));
  EXPECT_EQ(Walk(obj, "*.*"), (std::vector<Found>{{"PB.ZIP", 0, 0, "Clean text!"}}));
  obj.Close();
  EXPECT_FALSE(obj.Files[0].IsOpen());
}

// ---------------------------------------------------------------------------
// Text lists

struct ListCase {
  std::string what;
  std::uint8_t bbsType;  // the list is the area's list name for text kinds, else FILES.BBS
  std::vector<std::string> lines;
  std::string mask;
  std::vector<Found> want;
};

TEST_F(FilesBbsTest, TextListsGiveNamesSizesDatesAndDescriptions) {
  // With the name and a blank in front the line has 300 characters. Its text must come back whole,
  // and the continuation line behind it must still find its entry.
  const std::string wide(291, 'w');
  // In the plain list a number counts as a size just where a valid date follows; otherwise it
  // stays in the description, as with month 13. The PCBoard list drops lines that lack one of the
  // two columns. Years of two digits fall into two centuries, 99 giving 1999 and 79 giving 2079. A
  // continuation line has two blanks and a |, so the one with three blanks is ignored.
  const std::vector<ListCase> cases = {
      {"SpitFire columns", 9, {"FILE.ZIP   12,345  01-02-99  Text"}, "*.*",
       {{"FILE.ZIP", 12345, FixtureTime(1999, 1, 2), "Text"}}},
      {"SpitFire date of the next century", 9, {"FILE.ZIP   1  01-02-79  T"}, "*.*",
       {{"FILE.ZIP", 1, FixtureTime(2079, 1, 2), "T"}}},
      {"plain list, columns where they stand", 0,
       {"FILE.ZIP 1000 01/02/03 Text", "SIZE.ZIP 1000 Text", "BAD.ZIP 1,000 13-01-03 Bad date", "NONE.ZIP",
        "lower.zip 5 06-07-08 lower case name"},
       "*.*",
       {{"FILE.ZIP", 1000, FixtureTime(2003, 1, 2), "Text"},
        {"SIZE.ZIP", 0, 0, "1000 Text"},
        {"BAD.ZIP", 0, 0, "1,000 13-01-03 Bad date"},
        {"NONE.ZIP", 0, 0, ""},
        {"LOWER.ZIP", 5, FixtureTime(2008, 6, 7), "lower case name"}}},
      {"PCBoard needs both columns", 8,
       {std::string(kPCBoardListHeader[0]), std::string(kPCBoardListHeader[1]), "FILE.ZIP        12345  01-02-99  Text",
        "NOSIZE.ZIP  Text only", "NODATE.ZIP  12  Text"},
       "*.*", {{"FILE.ZIP", 12345, FixtureTime(1999, 1, 2), "Text"}}},
      {"TBBS path in front", 17, {"/bbs/files/FILE.ZIP FILE.ZIP     Path listed", "  |>more"}, "*.*",
       {{"FILE.ZIP", 0, 0, "Path listed\rmore"}}},
      {"continuation lines up to the end", 0,
       {"A.ZIP First", "  |second", "  |third", "B.ZIP Other", "  |more", "  |last"}, "*.*",
       {{"A.ZIP", 0, 0, "First\rsecond\rthird"}, {"B.ZIP", 0, 0, "Other\rmore\rlast"}}},
      {"other lines end an entry and are passed over", 0,
       {"", "  |stray continuation", " indented comment", "A.ZIP First", "", "  |not continued",
        "--- a header ---", "B.ZIP Second", "   | wrong column"},
       "*.ZIP", {{"A.ZIP", 0, 0, "First"}, {"B.ZIP", 0, 0, "Second"}}},
      {"mask", 0, {"A.ZIP a", "B.ARJ b", "C.ZIP c", "README"}, "?.ZIP", {{"A.ZIP", 0, 0, "a"}, {"C.ZIP", 0, 0, "c"}}},
      {"a line longer than 255 characters", 0, {"LONG.ZIP " + wide, "  |after"}, "*.*",
       {{"LONG.ZIP", 0, 0, wide + "\rafter"}}},
      {"empty list", 0, {}, "*.*", {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const FixtureArea a = Area(d, "lists/FILES.LST");
    testing::InstallFileAreaList(d.dir(), Bbs(c.bbsType, d), {a});
    // The two places are exclusive: a text kind reads the file its area names, type 0 reads
    // FILES.BBS in the area's directory.
    testing::WriteTextList(IsTextListKind(c.bbsType) ? a.listName : a.path + "FILES.BBS", c.lines);
    FilesBBSobj obj;
    obj.Init(a.path, true, true, false);
    ASSERT_TRUE(obj.Open());
    EXPECT_EQ(obj.Kind, c.bbsType);
    EXPECT_EQ(Walk(obj, c.mask), c.want);
  }
}

TEST_F(FilesBbsTest, TextListLineEndsAndBlankContinuations) {
  // A continuation line now begins with three blanks of indent and a fourth as the continuation
  // character. From five blanks before "two" one is therefore left, from four before "three" none,
  // and a line of four blanks adds an empty line to B.ZIP. LF CR must count as one line end there,
  // since an empty line between would end the entry.
  veldra::Setup.DescContinuationChar = ' ';
  veldra::Setup.DescIndent = 3;
  const FixtureArea a = Area(dir_);
  testing::InstallFileAreaList(dir_.dir(), Bbs(0, dir_), {});
  std::filesystem::create_directories(a.path);
  // LF, CR, CR LF and LF CR all end lines.
  testing::WriteFile(a.path + "FILES.BBS", "A.ZIP one\n     two\r    three\r\nB.ZIP b\n\r    \nC.ZIP c");
  FilesBBSobj obj;
  obj.Init(a.path, false, false, false);
  ASSERT_TRUE(obj.Open());
  EXPECT_EQ(Walk(obj, "*.*"),
            (std::vector<Found>{{"A.ZIP", 0, 0, "one\r two\rthree"}, {"B.ZIP", 0, 0, "b\r"}, {"C.ZIP", 0, 0, "c"}}));
}

TEST_F(FilesBbsTest, FindNextWithoutSearchMaskReadsNothing) {
  const FixtureArea a = Area(dir_);
  testing::InstallFileAreaList(dir_.dir(), Bbs(0, dir_), {});
  testing::WriteTextList(a.path + "FILES.BBS", {"A.ZIP a", "B.ZIP b"});
  FilesBBSobj obj;
  obj.Init(a.path, false, false, false);
  ASSERT_TRUE(obj.Open());
  filerecord e;
  obj.FindFirst("*.*", e);
  ASSERT_EQ(obj.Status, 0);
  // Without a mask FindNext reports the end and does not move on; with the mask back, B.ZIP is the
  // next entry and has not been skipped.
  obj.SearchMask.clear();
  obj.FindNext(e);
  EXPECT_EQ(obj.Status, 255);
  obj.SearchMask = "*.*";
  obj.FindNext(e);
  EXPECT_EQ(obj.Status, 0);
  EXPECT_EQ(e.Name, "B.ZIP");
  obj.FindNext(e);
  EXPECT_EQ(obj.Status, 255);
}

TEST_F(FilesBbsTest, SpitFireTurnsCharacterTwoIntoLineEnds) {
  const FixtureArea a = Area(dir_, "lists/FILES.LST");
  testing::InstallFileAreaList(dir_.dir(), Bbs(9, dir_), {a});
  // The character with code 2 separates lines within one entry of this list, so no continuation
  // line is needed.
  testing::WriteTextList(a.listName, {"S.ZIP 1 01-01-01 one\x02two"});
  FilesBBSobj obj;
  obj.Init(a.path, true, true, false);
  ASSERT_TRUE(obj.Open());
  EXPECT_EQ(Walk(obj, "*.*").at(0).desc, "one\rtwo");
}

// ---------------------------------------------------------------------------
// Descriptions

TEST_F(FilesBbsTest, StripDescriptionCodes) {
  struct Case {
    std::uint8_t bbsType;
    std::string in, out;
  };
  // A leading bracket is removed with up to five characters inside, and not if it holds another
  // bracket. The colour codes depend on the type: @X codes go for type 8, ^ and | codes for 7, 14
  // and 33, while type 0 keeps them. Type 30 turns @n into a line end and @@ into a single @. The
  // literal after \x03 is split so that 1B is not read as part of the escape.
  const std::vector<Case> cases = {
      {0, "  [12] Useful tool  ", "Useful tool"},
      {0, "[12345] x", "x"},
      {0, "[123456] x", "[123456] x"},
      {0, "[1234567] x", "[1234567] x"},
      {0, "[1[2] x", "[1[2] x"},
      {0, "Win9x] tools", "Win9x] tools"},
      {0, "/TB/BTText", "Text"},
      {0, "/tb/t/bText", "Text"},
      {0, "Tool (AREA:LINUX) here", "Tool  here"},
      {0, "A\x03" "1B", "AB"},
      {0, "@X1FColour ^3Red |12Blue", "@X1FColour ^3Red |12Blue"},
      {8, "@X1FColour @CODE@text @x1f", "Colour text @x1f"},
      {30, "Line@nNext @@ mail@ssize @rremoved kept", "Line\rNext @ mail  kept"},
      {30, "@ltruefile@adate@f end", " end"},
      {7, "^3Red |12Blue ^x", "Red Blue ^x"},
      {14, "^3Red |12Blue", "Red Blue"},
      {33, "^3Red |12Blue", "Red Blue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The type comes from the global area list header, not from an argument, so it has to be set
    // before the call.
    FileAreaHdr.BBSType = c.bbsType;
    StringRecord d;
    std::strcpy(d.data, c.in.c_str());
    StripDescriptionCodes(d.data);
    EXPECT_EQ(d.view(), c.out);
  }

  FileAreaHdr.BBSType = 0;
  // The patterns from the setup are removed wherever they match: <*> takes "<new>" and the third
  // takes "v1.2". The blanks around them stay, which leaves three in a row.
  veldra::Setup.DescStripPattern1.assign("<*>");
  veldra::Setup.DescStripPattern3.assign("v[0..9].[0..9]");
  StringRecord d;
  std::strcpy(d.data, "Tool <new> v1.2 here");
  StripDescriptionCodes(d.data);
  EXPECT_EQ(d.view(), "Tool   here");
}

TEST_F(FilesBbsTest, GetFileDescription) {
  const FixtureArea a = Install(13, dir_, {{"DB.ZIP", 1, 0, "[3] From the database"}, {"BOTH.ZIP", 1, 0, "db"}});
  testing::WriteTextList(a.path + "FILES.BBS", {"LIST.ZIP From the list", "BOTH.ZIP list"});
  struct Case {
    std::string path, name;
    bool remove, useDatabase, found;
    std::string desc;
  };
  const std::string noSlash = a.path.substr(0, a.path.size() - 1);
  // BOTH.ZIP stands in both sources with different texts; the database wins unless it is switched
  // off. A name may hold wildcards for a plain lookup, but with remove set D*.ZIP finds nothing
  // although DB.ZIP would match.
  const std::vector<Case> cases = {
      {a.path, "DB.ZIP", false, true, true, "From the database"},
      {noSlash, "DB.ZIP", false, true, true, "From the database"},
      {a.path, "LIST.ZIP", false, true, true, "From the list"},
      {a.path, "BOTH.ZIP", false, true, true, "db"},
      {a.path, "BOTH.ZIP", false, false, true, "list"},
      {a.path, "DB.ZIP", false, false, false, "Description not found"},
      {a.path, "NONE.ZIP", false, true, false, "Description not found"},
      {a.path, "D?.ZIP", false, true, true, "From the database"},
      {a.path, "D*.ZIP", true, true, false, "Description not found"},
      {dir_.dir() + "nowhere/", "DB.ZIP", false, true, false, "Description not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    StringRecord d;
    // The buffer is filled without a NUL, so the function has to write a complete, terminated text
    // itself, also when nothing is found.
    std::memset(d.data, 'x', sizeof d.data);
    EXPECT_EQ(GetFileDescription(d, c.path, c.name, c.remove, c.useDatabase), c.found);
    EXPECT_EQ(d.view(), c.desc);
  }
  // Looking up a file in a missing directory must not create that directory.
  EXPECT_FALSE(testing::Exists(dir_.dir() + "nowhere"));
}

TEST_F(FilesBbsTest, DropListOfTheUpdate) {
  const FixtureArea a = Install(13, dir_, {{"ONE.ZIP", 1, 0, "one"}, {"TWO.ZIP", 1, 0, "two"}});
  FilesBBSobj obj;
  obj.Init(a.path, true, true, false);
  ASSERT_TRUE(obj.Open());
  filerecord e;
  ASSERT_TRUE(obj.FindEntry("T*.ZIP", "T*.ZIP", e));
  // The mask of the call is kept apart from the name it found, because the place of the update
  // follows the mask.
  EXPECT_EQ(obj.PlaceMask, "T*.ZIP");
  EXPECT_EQ(obj.DropList, std::vector<std::string>{"TWO.ZIP"});  // the entry found, not the mask
  EXPECT_EQ(obj.Current.Name, "TWO.ZIP");
  // Together with TWO.ZIP 121 names are offered; the list has to stop at its limit instead of
  // growing on.
  for (int i = 0; i < 120; ++i) obj.AddDescLine("N" + std::to_string(i) + ".ZIP");
  EXPECT_EQ(obj.DropList.size(), kMaxDropNames);
  obj.FreeDescLines();
  EXPECT_TRUE(obj.DropList.empty());
  obj.AddDescLine("X.ZIP");
  // Close clears the list as well, so names gathered for one area cannot carry over when the
  // object is used again.
  obj.Close();
  EXPECT_TRUE(obj.DropList.empty());
}

}  // namespace
}  // namespace veldra
