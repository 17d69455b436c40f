#include "tic/area_database.h"

#include <csignal>
#include <cstring>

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

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::int64_t kOld = 1600000000;

class AreaDatabase : public testing::ImportFixture {
 public:
  void SetUp() override {
    ImportFixture::SetUp();
    ASSERT_TRUE(FindFileEcho("LINUX"));
    CurrentTic();
    ZeroRecord(*CurTic);
    CurTic->Desc.assign("A new file");
  }
  // A file of the area, dated hours after kOld.
  void Old(const std::string& name, int hours = 0) {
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
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    platform::ListDirectory(Area(), names);
    return names;
  }
  std::string List() const { return ReadFile(Area() + "FILES.BBS"); }
};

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
    EXPECT_NE(List().find("NODELIST.200 A new file"), std::string::npos) << List();
  }
}

TEST_F(AreaDatabase, VersionMasksAndReplacesValuesThatWouldTakeTooMuchRemoveNothing) {
  // 19990101.TXT has the version mask ????????.TXT.
  Old("19981231.TXT");
  Update("19990101.TXT", 2);
  EXPECT_TRUE(Exists(Area() + "19981231.TXT"));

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
  std::strcpy(CurTic->LDesc, "First line\r\x1b[1mBold\x1b[0m line\rThird");
  veldra::Setup.StripAnsi = true;
  Update("GAMMA.ZIP", 0);
  EXPECT_NE(List().find("GAMMA.ZIP    First line\r\n  |Bold line\r\n  |Third\r\n"), std::string::npos) << List();
}

TEST_F(AreaDatabase, DescriptionFilters) {
  const std::string esc = "\x1b[1;33m";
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
    veldra::Setup.StripAnsi = veldra::Setup.SingleLineDesc = veldra::Setup.CollapseEmptyLines = false;
    veldra::Setup.DescCharFilter = 0;
    veldra::Setup.DescStripPattern1 = veldra::Setup.DescStripPattern2 = veldra::Setup.DescStripPattern3 = "";
    c.set();
    StringRecord text{};
    std::memcpy(text.data, c.in.data(), c.in.size());
    FilterDescription(text.data);
    EXPECT_EQ(std::string(text.data), c.out);
  }
}

TEST_F(AreaDatabase, DescriptIonGetsOneLinePerFile) {
  veldra::Setup.WriteDescriptIon = true;
  Update("KERNEL.ZIP", 0);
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
  CurFileEcho->Options.set(kFoBit14);
  Update("KERNEL.ZIP", 0);
  StringRecord found{};
  EXPECT_TRUE(GetFileDescription(found, Area(), "KERNEL.ZIP", false, true));
  EXPECT_EQ(std::string(found.data), "A new file");
  EXPECT_FALSE(Exists(Area() + "FILES.BBS")) << "the BBS keeps its own database";

  // A list that opens nowhere: two warning lines, and nothing else breaks.
  ResetFileAreaListForTests();
  ASSERT_EQ(platform::MakeDir(Area() + "FILES.BBS"), 0);
  log.lines.clear();
  Update("OTHER.ZIP", 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"? Warn Unable to update file database for echo LINUX",
                                                  "?      BBS file area path: " + Area()}));
  EXPECT_TRUE(Exists(Area() + "OTHER.ZIP"));
}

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

}  // namespace
}  // namespace veldra
