/*
 * Pins down the registry that makes file database handlers from a one-byte type number, and the
 * behaviour those handlers inherit. A probe derived from TFDBHandler replaces a real database: the
 * base class's FindFirst, FindNext and AddEntry call into it, and its fields record what arrived.
 * The rest feeds fixed values to the helpers for dates, 8.3 names, descriptions and name hashes.
 * Registrations are global, so the fixture clears them after every test.
 */
#include "robots/fdb_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/dos_calls.h"
#include "foundation/setup_file.h"
#include "tests/support/foundation/fresh_setup.h"

namespace veldra {
namespace {

// A handler that tells what was asked of it.
class ProbeHandler : public TFDBHandler {
 public:
  using TFDBHandler::TFDBHandler;
  bool Open() override { return true; }
  void Close() override {}
  // Succeeds while left lasts and gives back the mask as the name, so a test sees which mask came
  // through. Failed calls count in finds too.
  bool Find(std::string_view mask, std::string_view, filerecord& rec) override {
    ++finds;
    if (left == 0) return false;
    --left;
    rec.Name = std::string(mask);
    return true;
  }
  void WriteEntry(std::uint8_t flag) override {
    lastFlag = flag;
    // Copied here because AddEntry takes the name line out again before it returns.
    linesDuringWrite = DescLines;
  }
  int finds = 0;
  int left = 2;
  std::uint8_t lastFlag = 0;
  std::vector<std::string> linesDuringWrite;
};

class FdbRegistry : public testing::FreshSetupTest {
 protected:
  // A factory may capture a test's locals by reference, as the one counting made does, so no
  // registration may outlive its test.
  void TearDown() override {
    ResetFdbRegistryForTests();
    testing::FreshSetupTest::TearDown();
  }
};

TEST_F(FdbRegistry, EmptyRegistryGivesNoHandlerForAnyType) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int t = 0; t < 256; ++t) EXPECT_EQ(CreateFdbHandler(static_cast<std::uint8_t>(t), "/bbs/a/", 1, 1, 0), nullptr);
}

TEST_F(FdbRegistry, RegisteredClassIsMadeWithPathAndOptionsAndALaterOneReplacesIt) {
  int made = 0;
  RegisterFdbHandler(7, [&](const std::string& path, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    ++made;
    return std::make_unique<ProbeHandler>(path, a, b, c);
  });
  auto h = CreateFdbHandler(7, "/bbs/files/", 1, 1, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(h->AreaPath, "/bbs/files/");
  EXPECT_EQ(h->Option1, 1);
  EXPECT_EQ(h->Option2, 1);
  EXPECT_EQ(h->Option3, 0);
  // A new handler already says found, so Status means something only after a search.
  EXPECT_EQ(h->Status, kFdbFound);
  EXPECT_EQ(h->DescLineCount(), 0u);
  EXPECT_EQ(CreateFdbHandler(8, "/bbs/files/", 1, 1, 0), nullptr);

  // A null factory takes the type out again; it then answers like type 8, which was never
  // registered.
  RegisterFdbHandler(7, nullptr);
  EXPECT_EQ(CreateFdbHandler(7, "/bbs/files/", 1, 1, 0), nullptr);
}

TEST_F(FdbRegistry, FindFirstAndNextSetStatusAndAnEmptyMaskEndsWithoutFind) {
  ProbeHandler h("/a/", 0, 0, 0);
  filerecord rec;
  h.FindFirst("*.ZIP", rec);
  EXPECT_EQ(h.Status, kFdbFound);
  EXPECT_EQ(rec.Name, "*.ZIP");
  h.FindNext(rec);
  EXPECT_EQ(h.Status, kFdbFound);
  h.FindNext(rec);
  EXPECT_EQ(h.Status, kFdbNone);
  EXPECT_EQ(h.finds, 3);

  ProbeHandler empty("/a/", 0, 0, 0);
  empty.FindFirst("", rec);
  // Counted after FindFirst, so the test leaves open whether FindFirst itself asks; FindNext must
  // not ask again.
  const int asked = empty.finds;
  empty.FindNext(rec);
  EXPECT_EQ(empty.Status, kFdbNone);
  EXPECT_EQ(empty.finds, asked);
}

TEST_F(FdbRegistry, AddEntryHoldsTheNameAsADescriptionLineOnlyWhileWriting) {
  ProbeHandler h("/a/", 0, 0, 0);
  h.AddDescLine("OLD.ZIP");
  filerecord rec;
  rec.Name = "NEW.ZIP";
  h.AddEntry("NEW.ZIP", 3, rec);
  EXPECT_EQ(h.lastFlag, 3);
  EXPECT_EQ(h.EntryName, "NEW.ZIP");
  EXPECT_EQ(h.WriteRecord.Name, "NEW.ZIP");
  EXPECT_EQ(h.linesDuringWrite, (std::vector<std::string>{"OLD.ZIP", "NEW.ZIP"}));
  EXPECT_EQ(h.DescLines, std::vector<std::string>{"OLD.ZIP"});
  EXPECT_FALSE(h.DescLineMissing("OLD.ZIP"));
  EXPECT_TRUE(h.DescLineMissing("NEW.ZIP"));
}

TEST_F(FdbRegistry, DescriptionLinesStopAtAHundredAndAreCutAt255) {
  ProbeHandler h("/a/", 0, 0, 0);
  for (int i = 0; i < 105; ++i) h.AddDescLine("L" + std::to_string(i));
  EXPECT_EQ(h.DescLineCount(), 100u);
  EXPECT_EQ(h.DescLines.back(), "L99");
  h.FreeDescLines();
  // The list had to be freed first: on a full one this line would be dropped and DescLines[0]
  // would still be L0.
  h.AddDescLine(std::string(300, 'x'));
  EXPECT_EQ(h.DescLines[0].size(), 255u);

  // With a hundred lines held, the entry's own name is not added, and no
  // line of the others is lost.
  for (int i = 1; i < 100; ++i) h.AddDescLine("M");
  filerecord rec;
  rec.Name = "X.ZIP";
  // One long line and 99 of M make a hundred. Taking the name out after the write must depend on
  // its having been added, or the last M would go instead.
  h.AddEntry("X.ZIP", 0, rec);
  EXPECT_EQ(h.DescLineCount(), 100u);
  EXPECT_TRUE(h.DescLineMissing("X.ZIP"));
}

TEST_F(FdbRegistry, DatesOfTheOldDatabases) {
  VDDateTime dt;
  // Two-digit years turn at 80: 79 is 2079, 80 is 1980. Four digits are taken as they stand.
  FileTimeToCalendar(TFDBHandler::ParseDateText("12-31-79"), dt);
  EXPECT_EQ(dt.Year.get(), 2079);
  EXPECT_EQ(dt.Month.get(), 12);
  EXPECT_EQ(dt.Day.get(), 31);
  EXPECT_EQ(dt.Hour.get(), 0);
  FileTimeToCalendar(TFDBHandler::ParseDateText("01-01-80"), dt);
  EXPECT_EQ(dt.Year.get(), 1980);
  FileTimeToCalendar(TFDBHandler::ParseDateText("07-04-2024"), dt);
  EXPECT_EQ(dt.Year.get(), 2024);
  for (const char* bad : {"", "13-01-99", "ab-01-99", "01-00-99", "01-01"}) EXPECT_EQ(TFDBHandler::ParseDateText(bad), 0) << bad;

  std::int64_t t = 0;
  CalendarToFileTime(MakeDateTime(1999, 7, 4, 15, 30), t);
  EXPECT_EQ(TFDBHandler::DateText(t, '-'), "07-04-99");
  EXPECT_EQ(TFDBHandler::DateText(t, '/'), "07/04/99");
  // The text holds no time of day, so parsing it gives midnight, 55,800 seconds before 15:30.
  EXPECT_EQ(TFDBHandler::ParseDateText(TFDBHandler::DateText(t, '-')), t - (15 * 3600 + 30 * 60));

  CalendarToFileTime(MakeDateTime(1985, 1, 11), t);
  // Day 0 is 1 January 1985, so 11 January is day 10.
  EXPECT_EQ(TFDBHandler::DaysSince1985(t), 10);
  EXPECT_EQ(TFDBHandler::FdbTimeToUnix(t, 1), t - 3600);
  EXPECT_EQ(FdbTimeFromUnix(t), t);
}

TEST_F(FdbRegistry, ShortNames) {
  // Style 0 gives 12 characters and leaves a blank for the dot when there is no extension, style 1
  // writes the dot even then, and style 2 leaves it out for 11.
  EXPECT_EQ(PadName83("FILE.ZIP", 0), "FILE    .ZIP");
  EXPECT_EQ(PadName83("FILE.ZIP", 2), "FILE    ZIP");
  EXPECT_EQ(PadName83("README", 0), "README      ");
  EXPECT_EQ(PadName83("README", 1), "README  .   ");
  EXPECT_EQ(PadName83("LONGNAME.TXT", 2), "LONGNAMETXT");
  EXPECT_EQ(CompactName("FILE    ZIP ", false), "FILE.ZIP");
  EXPECT_EQ(CompactName("FILE    .ZIP", false), "FILE.ZIP");
  EXPECT_EQ(CompactName("README  .   ", true), "README");
  EXPECT_EQ(CompactName("README  .   ", false), "README.");
  EXPECT_EQ(CompactName(PadName83("A.B", 2), false), "A.B");

  // ABCDEFGHIJ.Z has ten characters before the dot and A.ZIPS four after it: both pass the scan
  // and fail the check.
  struct Case {
    const char* name;
    bool check, scan;
  } cases[] = {
      {"", false, false},           {"FILE", false, false},        {"file", true, true},
      {"FILE.ZIP", true, true},     {"LONGNAMES", false, false},   {"ABCDEFGHIJ.Z", false, true},
      {"A.ZIPS", false, true},      {"ABCDEFGHIJKLM", false, false}, {"A+B", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFDBHandler::ShortNameCheck(c.name), c.check) << c.name;
    EXPECT_EQ(TFDBHandler::NameCharScan(c.name), c.scan) << c.name;
  }
}

TEST_F(FdbRegistry, UploaderNameBySetup) {
  veldra::Setup.SysopName.assign("Joe Sysop");
  AllocRecordBuffers();
  CurFileEcho->Tag.assign("LINUX");
  const std::pair<std::uint8_t, const char*> cases[] = {{0, "VELDRA"}, {1, "Joe Sysop"}, {2, "LINUX"}};
  for (const auto& [choice, name] : cases) {
    veldra::Setup.UploaderName = choice;
    EXPECT_EQ(TFDBHandler::UploaderName(), name);
  }
  ResetDataAccessForTests();
}

TEST_F(FdbRegistry, CleanDescriptionIsTheFileListClean) {
  ResetFileAreaListForTests();
  veldra::Setup.DescStripPattern1.assign("<*>");
  const char* text = "  /TB[12] Tool <ad> for (AREA:UTIL) zips  ";
  StringRecord a{}, b{};
  std::strcpy(a.data, text);
  std::strcpy(b.data, text);
  // The code, the pattern's <ad> and the AREA part go and the ends are trimmed, but the blanks
  // around each removed piece stay, hence the double spaces.
  CleanFdbDescription(a);
  StripDescriptionCodes(b.data);
  EXPECT_STREQ(a.data, b.data);
  EXPECT_STREQ(a.data, "Tool  for  zips");
}

TEST_F(FdbRegistry, SquishNameHash) {
  // The hash of MsgAPI: lower-cased characters, the high nibble folded in.
  EXPECT_EQ(SquishNameHash("All"), 0x682Cu);
  // Worked through: 0x61, then 0x610 + 0x6C = 0x67C, then 0x67C0 + 0x6C = 0x682C. Only a longer
  // name, such as the nine characters of Joe Sysop, reaches the folding.
  EXPECT_EQ(SquishNameHash("ALL"), 0x682Cu);
  EXPECT_EQ(SquishNameHash("Joe Sysop"), 0x577B7A70u);
  EXPECT_EQ(SquishNameHash("VELDRA"), 0x07CC2B81u);
  EXPECT_EQ(SquishNameHash(""), 0u);
}

}  // namespace
}  // namespace veldra
