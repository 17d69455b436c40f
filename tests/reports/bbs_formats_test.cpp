/*
 * Checks the conversions that the BBS formats share: padded 8.3 names, date and time encodings,
 * the file names and record sizes of each database kind, and the lines of text lists. The
 * functions are called directly on values in memory, with no BBS files set up. Expected results
 * are either written out in tables or worked out separately by the test fixtures, so an error has
 * to occur in both to go unseen. The only state touched is the global Setup, which one test
 * changes and puts back.
 */
#include "reports/bbs_formats.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/packed.h"
#include "foundation/setup_file.h"
#include "tests/support/datafiles/bbs_fixtures.h"

namespace veldra {
namespace {

using testing::FixtureTime;

TEST(BbsPadding, PadsAndUnpadsEveryForm) {
  struct Case {
    std::string name;
    std::string plain, dotted, undotted;
  };
  // The plain and dotted forms are 12 characters wide and the undotted form 11. They differ most
  // for a name without an extension: plain adds blanks only, while dotted still puts a dot in the
  // ninth place.
  const std::vector<Case> cases = {
      {"FILE.ZIP", "FILE    .ZIP", "FILE    .ZIP", "FILE    ZIP"},
      {"README", "README      ", "README  .   ", "README     "},
      {"ABCDEFGH.T", "ABCDEFGH.T  ", "ABCDEFGH.T  ", "ABCDEFGHT  "},
      {"A.B", "A       .B  ", "A       .B  ", "A       B  "},
      {"", "            ", "        .   ", "           "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PadFileName83(c.name, PadForm::Plain), c.plain);
    EXPECT_EQ(PadFileName83(c.name, PadForm::Dotted), c.dotted);
    EXPECT_EQ(PadFileName83(c.name, PadForm::Undotted), c.undotted);
    // The fixtures pad on their own; both must agree.
    EXPECT_EQ(testing::FixturePadName(c.name, testing::FixturePad::Dotted), c.dotted);
    EXPECT_EQ(testing::FixturePadName(c.name, testing::FixturePad::Undotted), c.undotted);
  }

  // The flag decides about a dot with nothing after it: true drops it, false keeps it. Without a
  // dot in the ninth place, the text from there on is the extension, so "NAME    EXT" becomes
  // NAME.EXT. A text too short for that is the whole name.
  EXPECT_EQ(UnpadFileName83("README  .   ", true), "README");
  EXPECT_EQ(UnpadFileName83("README  .   ", false), "README.");
  EXPECT_EQ(UnpadFileName83("NAME    EXT", true), "NAME.EXT");
  EXPECT_EQ(UnpadFileName83("FILE    .ZIP", true), "FILE.ZIP");
  EXPECT_EQ(UnpadFileName83("README     ", true), "README");
  EXPECT_EQ(UnpadFileName83("SHORT", true), "SHORT");
  EXPECT_EQ(UnpadFileName83("", true), "");
}

TEST(BbsDates, DateTextsConvertWithTheirCentury) {
  struct Case {
    std::string text;
    bool converts;
    std::int64_t t;
  };
  // Two-digit years from 80 up belong to the 1900s and those up to 79 to the 2000s, which is why
  // 79 gives 2079 but 80 gives 1980. A year of four digits is taken as it is.
  const std::vector<Case> cases = {
      {"01-02-99", true, FixtureTime(1999, 1, 2)},  {"01-02-79", true, FixtureTime(2079, 1, 2)},
      {"12/31/80", true, FixtureTime(1980, 12, 31)}, {"01/02/03", true, FixtureTime(2003, 1, 2)},
      {"02-29-2004", true, FixtureTime(2004, 2, 29)}, {"13-01-99", false, 0},
      {"00-10-99", false, 0},                         {"01-32-99", false, 0},
      {"01-00-99", false, 0},                         {"1A-02-99", false, 0},
      {"01-02-", false, 0},                           {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The odd start value shows that a text which does not convert leaves the output alone.
    std::int64_t t = -7;
    EXPECT_EQ(DateTextToFileTime(c.text, t), c.converts);
    EXPECT_EQ(t, c.converts ? c.t : -7);
  }
  EXPECT_EQ(FileTimeToDateText(FixtureTime(2003, 1, 2, 23, 59), '-'), "01-02-03");
  EXPECT_EQ(FileTimeToDateText(FixtureTime(1999, 12, 31), '/'), "12/31/99");
}

TEST(BbsDates, DayCountsAndEzyComWords) {
  // Days before 1985 are held at 0, so 0 stands both for 1 January 1985 and for anything earlier.
  EXPECT_EQ(FileTimeToDays1985(FixtureTime(1984, 12, 31, 23)), 0);
  EXPECT_EQ(FileTimeToDays1985(FixtureTime(1985, 1, 1, 12)), 0);
  EXPECT_EQ(FileTimeToDays1985(FixtureTime(1985, 1, 11, 8)), 10);
  EXPECT_EQ(FileTimeToDays1985(FixtureTime(2024, 3, 5)), testing::FixtureDays1985(FixtureTime(2024, 3, 5)));
  EXPECT_EQ(Days1985ToFileTime(10), FixtureTime(1985, 1, 11));
  // The way back gives midnight, since the time of day is lost in the day count.
  EXPECT_EQ(Days1985ToFileTime(FileTimeToDays1985(FixtureTime(2024, 3, 5, 17))), FixtureTime(2024, 3, 5));

  // The word counts steps of 65536 seconds, a little over 18 hours, less 33. For 1 June 1990
  // 12:34:56, 644243696 / 65536 gives 9830 and the word is 9797. Converting back yields the start
  // of that step, 24816 seconds before the original time.
  for (std::int64_t t : {FixtureTime(1990, 6, 1, 12, 34, 56), FixtureTime(2020, 1, 1), FixtureTime(2035, 7, 7, 7)}) {
    EXPECT_EQ(FileTimeToEzyDate(t), static_cast<std::uint16_t>(t / 65536 - 33));
    EXPECT_EQ(EzyDateToFileTime(FileTimeToEzyDate(t)), (t / 65536) * 65536);
  }

  // Unix times go by the setup's hour offset (the local clock is UTC here).
  veldra::Setup.TimeZoneOffset = 2;
  UnixTime32 u;
  u.setFileTime(FixtureTime(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(u.raw.get(), FixtureTime(2001, 2, 3, 2, 5, 6));
  EXPECT_EQ(u.fileTime(), FixtureTime(2001, 2, 3, 4, 5, 6));
  // Setup is global, so an offset left at 2 would shift the times in tests that run later in the
  // same program.
  veldra::Setup.TimeZoneOffset = 0;
}

TEST(BbsDates, PackedDosDateTimes) {
  // year - 1980 in bits 25-31, month 21-24, day 16-20, hour 11-15, minute
  // 5-10, seconds / 2 in 0-4.
  const auto pack = [](std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi,
                       std::uint32_t s) { return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2; };
  // Seconds are stored halved, so 15 becomes 7 and reads back as 14.
  EXPECT_EQ(FileTimeToDosPacked(FixtureTime(2023, 11, 12, 13, 14, 15)), pack(2023, 11, 12, 13, 14, 14));
  // Years outside the seven-bit range are moved to its nearest end, 1980 or 2107, while month and
  // day are kept.
  EXPECT_EQ(FileTimeToDosPacked(FixtureTime(1975, 6, 7)), pack(1980, 6, 7, 0, 0, 0));
  EXPECT_EQ(FileTimeToDosPacked(FixtureTime(2110, 6, 7)), pack(2107, 6, 7, 0, 0, 0));

  struct Case {
    std::uint32_t packed;
    bool valid;
    std::int64_t t;
  };
  // Each bad value still fits its own bits, such as month 13 in four bits or minute 60 in six, so
  // it spoils no neighbouring field. The refusal must therefore come from a check of that field,
  // and for 29 February from the leap-year rule.
  const Case cases[] = {
      {pack(2023, 11, 12, 13, 14, 14), true, FixtureTime(2023, 11, 12, 13, 14, 14)},
      {pack(2024, 2, 29, 23, 59, 58), true, FixtureTime(2024, 2, 29, 23, 59, 58)},
      {pack(1980, 1, 1, 0, 0, 0), true, FixtureTime(1980, 1, 1)},
      {pack(2023, 2, 29, 0, 0, 0), false, 0}, {pack(2023, 4, 31, 0, 0, 0), false, 0},
      {pack(2023, 0, 1, 0, 0, 0), false, 0},  {pack(2023, 13, 1, 0, 0, 0), false, 0},
      {pack(2023, 1, 0, 0, 0, 0), false, 0},  {pack(2023, 1, 1, 24, 0, 0), false, 0},
      {pack(2023, 1, 1, 0, 60, 0), false, 0}, {pack(2023, 1, 1, 0, 0, 60), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    std::int64_t t = -7;
    EXPECT_EQ(DosPackedToFileTime(c.packed, t), c.valid);
    EXPECT_EQ(t, c.valid ? c.t : -7);
    // The field type takes the same bits but has no way to report failure, so a refused value
    // still has to give some time.
    DosPackedTime32 field;
    field.raw.set(c.packed);
    // What is no packed value is seconds since 1970.
    EXPECT_EQ(field.fileTime(), c.valid ? c.t : static_cast<std::int32_t>(c.packed));
  }
}

TEST(BbsKinds, FilesOfEveryDatabaseKind) {
  FileAreaHeader hdr;
  ZeroRecord(hdr);
  hdr.SystemDir.assign("/bbs/");
  hdr.SecondDir.assign("/bbs/cfg/");
  hdr.FileBaseDir.assign("/bbs/fdb/");
  FileAreaRecord area;
  ZeroRecord(area);
  area.ListName.assign("/bbs/lists/linux");
  area.AreaNumber.set(123);
  area.BaseNumber.set(42);
  // The fixture gets the same directories and numbers as the header and area above. The two must
  // be changed together, or the names compared below will differ.
  const testing::FixtureBbs bbs{0, "/bbs/", "/bbs/cfg/", "/bbs/fdb/"};
  const testing::FixtureArea fixtureArea{"/files/linux/", "/bbs/lists/linux", 123, 42};

  struct Case {
    std::uint8_t kind;
    std::vector<std::uint32_t> sizes;  // files 1 to 5, 0 where unused
  };
  // The position in a row matters, not just the sizes: kind 12 uses files 1, 2 and 5 and leaves 3
  // and 4 empty.
  const std::vector<Case> cases = {
      {4, {110, 16, 168, 0, 0}},  {6, {194, 41, 1, 0, 0}},      {7, {149, 51, 0, 0, 0}},
      {10, {149, 51, 0, 0, 0}},   {12, {128, 20, 0, 0, 1}},     {13, {150, 0, 0, 0, 0}},
      {14, {149, 51, 0, 0, 0}},   {19, {145, 257, 25, 0, 0}},   {21, {118, 22, 512, 4, 0}},
      {23, {30, 1, 0, 0, 0}},     {25, {304, 304, 72, 47, 0}},  {32, {96, 1, 21, 0, 0}},
      {33, {127, 51, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_TRUE(IsDatabaseKind(c.kind));
    const BbsFileSet set = BbsDatabaseFiles(c.kind, hdr, area);
    const std::vector<std::string> names = testing::FixtureDatabaseFiles(c.kind, bbs, fixtureArea);
    for (std::size_t i = 0; i < kBbsFileSlots; ++i) {
      EXPECT_EQ(set[i].name, names[i]) << "file " << i + 1;
      EXPECT_EQ(set[i].recordSize, c.sizes[i]) << "file " << i + 1;
    }
  }
  // Area 123 lies in AREA2, but area 100 below is still in AREA1, so the last number of a hundred
  // belongs to the lower directory.
  EXPECT_EQ(BbsDatabaseFiles(12, hdr, area)[0].name, "/bbs/lists/linuxAREA2/FLH00123.BBS");
  EXPECT_EQ(BbsDatabaseFiles(6, hdr, area)[2].name, "/bbs/fdb/TXT/FDB123.TXT");
  // This kind names its file by the base number, 42, and not by the area number, 123.
  EXPECT_EQ(BbsDatabaseFiles(25, hdr, area)[1].name, "/bbs/FA000042.DAT");
  area.AreaNumber.set(100);
  EXPECT_EQ(BbsDatabaseFiles(12, hdr, area)[4].name, "/bbs/lists/linuxAREA1/FLT00100.BBS");
  EXPECT_EQ(EzyCom110CountName(area), "/bbs/lists/linuxFLCOUNT.BBS");
  EXPECT_EQ(EzyCom110SysInfoName(hdr), "/bbs/cfg/SYSINFO.BBS");
  EXPECT_EQ(ProBoardIndexName(hdr), "/bbs/FILESIDX.PB");

  // Kinds that keep text lists and unknown kinds alike give a full set of slots with empty names,
  // so a caller can loop over the set without asking for the kind first.
  for (std::uint8_t kind : {0, 5, 8, 9, 11, 17, 20, 28, 30, 99}) {
    EXPECT_FALSE(IsDatabaseKind(kind));
    for (const BbsFileSpec& f : BbsDatabaseFiles(kind, hdr, area)) EXPECT_TRUE(f.name.empty());
  }
  for (std::uint8_t kind : {8, 9, 11, 17, 20, 28, 30}) EXPECT_TRUE(IsTextListKind(kind));
  // Not being a database kind does not make a kind a text list: 0 and 5 are neither.
  for (std::uint8_t kind : {0, 5, 4, 99}) EXPECT_FALSE(IsTextListKind(kind));
}

TEST(BbsTextLists, EntryLinesHaveTheColumnsOfTheirKind) {
  const std::int64_t t = FixtureTime(1999, 1, 2, 10);
  struct Case {
    std::uint8_t kind;
    // All that stands before the description, including the blanks that separate it.
    std::string lead;
  };
  // Kinds 0, 5 and 30 show no size or date, kind 9 puts a comma in the thousands, and kind 17
  // begins with the full path. The closing blanks are part of the expected text, because the
  // description follows them directly.
  const std::vector<Case> cases = {
      {0, "FILE.ZIP     "},
      {8, "FILE.ZIP        12345  01-02-99  "},
      {28, "FILE.ZIP        12345  01-02-99  "},
      {9, "FILE.ZIP       12,345  01-02-99  "},
      {11, "FILE.ZIP         12345  01-02-99  "},
      {20, "FILE.ZIP        12345 01-02-99 "},
      {17, "/bbs/files/FILE.ZIP FILE.ZIP     "},
      {30, "FILE.ZIP "},
      {5, "FILE.ZIP     "},
  };
  for (const Case& c : cases) EXPECT_EQ(TextEntryLead(c.kind, "FILE.ZIP", 12345, t, "/bbs/files/"), c.lead) << int(c.kind);
  // The size columns of a kind-8 list line up under its header.
  EXPECT_EQ(TextEntryLead(8, "X.ZIP", 12345678, t, "").size(), std::string_view("============ ========  ========  ").size());
}

TEST(BbsTextLists, ContinuationLines) {
  struct Case {
    std::string line;
    char contChar;
    std::uint8_t indent;
    bool continuation;
  };
  // The character at position `indent`, counted from 0, decides. With '|' and 3 it must be the bar
  // itself, neither earlier nor later. With a blank as the mark, three blanks before the text are
  // too few, since position 3 already holds text, but four or more will do.
  const std::vector<Case> cases = {
      {"   | more", '|', 3, true},   {"  | more", '|', 3, false},  {"    | more", '|', 3, false},
      {"| more", '|', 0, true},       {"   |", '|', 3, true},        {"   ", '|', 3, false},
      {"   + more", '|', 3, false},   {"      more", ' ', 3, true},  {"    more", ' ', 3, true},
      {"   more", ' ', 3, false},     {"    ", ' ', 3, true},        {"   ", ' ', 3, false},
      {"FILE.ZIP x", ' ', 3, false},  {"", ' ', 0, false},          {" x", ' ', 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsContinuationLine(c.line, c.contChar, c.indent), c.continuation)
        << "'" << c.line << "' '" << c.contChar << "' " << int(c.indent);
}

TEST(BbsTextLists, HeadersOfNewLists) {
  EXPECT_EQ(kPCBoardListHeader[0], "Filename       Size      Date    Description of File Contents");
  EXPECT_EQ(kPCBoardListHeader[1], "============ ========  ========  ============================================");

  // Each line has 78 characters, so 77 is the index of the right end in the checks below.
  for (std::string_view line : kType28ListFrame) EXPECT_EQ(line.size(), 78u);
  const auto& f = kType28ListFrame;
  // Left ends, right ends, and where the title's column bars meet the rules.
  EXPECT_EQ(std::string() + f[0][0] + f[2][0] + f[4][0], "\xD5\xC6\xD4");
  EXPECT_EQ(std::string() + f[0][77] + f[2][77] + f[4][77], "\xB8\xB5\xBE");
  EXPECT_EQ(f[0].substr(1, 76), std::string(76, '\xCD'));
  EXPECT_EQ(f[1], "\xB3" + std::string(76, ' ') + "\xB3");
  EXPECT_EQ(f[3], "\xB3 File Name  \xB3  Size \xB3   Date   \xB3    File Description                        \xB3");
  // The columns are 12, 7 and 10 characters wide, each closed by a bar, which puts the bars at 13,
  // 21 and 32. The rules above and below need their joints at those same places.
  for (std::size_t col : {13u, 21u, 32u}) {
    EXPECT_EQ(f[3][col], '\xB3');
    EXPECT_EQ(f[2][col], '\xD1');
    EXPECT_EQ(f[4][col], '\xCF');
  }
  // One place left of a joint, and just before the right end, the plain line must run on.
  EXPECT_EQ(f[2][12], '\xCD');
  EXPECT_EQ(f[4][76], '\xCD');
}

}  // namespace
}  // namespace veldra
