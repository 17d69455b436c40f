#include "reports/bbs_renegade.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "tests/support/byte_fields.h"
#include "tests/support/crash_child.h"
#include "tests/support/reports/bbs_adder_fixture.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::size_t kSize = 242;

// An area of FBASES.DAT: name at 0, base at 41, download at 54, upload at 95.
std::string Area(const std::string& base, const std::string& path) {
  return ByteRecord(kSize).Str(0, "Area").Str(41, base).Str(54, path).Str(95, path);
}

class RenegadeAdderTest : public testing::BbsAdderTest {
 protected:
  void SetUp() override {
    BbsAdderTest::SetUp();
    MakeList(7);
    WriteFile(Bbs("FBASES.DAT"), Area("GAMES", "/files/games/"));
    log_.lines.clear();
  }
  // The base name and list name of the area added last.
  std::pair<std::string, std::string> Added() {
    const std::string file = ReadFile(Bbs("FBASES.DAT"));
    return {testing::StrAt(file, file.size() - kSize + 41), ListRecord(ListRecords()).ListName.str()};
  }
};

TEST_F(RenegadeAdderTest, TheBaseNameIsTheTagsStartWithCharactersUnfitForNamesReplaced) {
  EXPECT_EQ(RenegadeBaseName("LIN.UX"), "LIN_UX");
  EXPECT_EQ(RenegadeBaseName("A&*+,./:"), "A_______");
  EXPECT_EQ(RenegadeBaseName(";<=>?[\\]|"), "________");
  EXPECT_EQ(RenegadeBaseName("LINUXFILES"), "LINUXFIL");
  EXPECT_EQ(RenegadeBaseName("A-B_C!D#"), "A-B_C!D#");

  Add(NewEcho("LIN.UX", "Linux", "/files/linux/"));
  EXPECT_EQ(Added(), std::make_pair(std::string("LIN_UX"), BbsDir() + "LIN_UX.DIR"));
}

TEST_F(RenegadeAdderTest, TwoAreasNeverShareABaseOrItsFileList) {
  Add(NewEcho("LINUXFILES", "Linux", "/files/linux/"));
  EXPECT_EQ(Added(), std::make_pair(std::string("LINUXFIL"), BbsDir() + "LINUXFIL.DIR"));
  Add(NewEcho("LINUXFILEZ", "Linux too", "/files/linux2/"));
  EXPECT_EQ(Added(), std::make_pair(std::string("LINUXFI1"), BbsDir() + "LINUXFI1.DIR"));
  // A list left by an area removed since is not taken over either.
  WriteFile(Bbs("linuxfi2.dir"), "old list\n");
  Add(NewEcho("LINUXFILEY", "Linux three", "/files/linux3/"));
  EXPECT_EQ(Added(), std::make_pair(std::string("LINUXFI3"), BbsDir() + "LINUXFI3.DIR"));
  // A base of another case is the same DOS name; a short one gets its counter appended.
  WriteFile(Bbs("FBASES.DAT"), Area("games", "/files/games/"));
  Add(NewEcho("GAMES", "Games", "/files/games2/"));
  EXPECT_EQ(Added().first, "GAMES1");
}

TEST_F(RenegadeAdderTest, AFailedWriteLeavesTheAreaFileAndTheListAsTheyWere) {
  const std::string fbases = ReadFile(Bbs("FBASES.DAT"));
  const std::string list = ReadFile(ListFile());
  // No file may grow beyond the area file's present size: the append fails.
  const std::string result = testing::DiskFullIn(fbases.size() + 100, [&] {
    try {
      Add(NewEcho("NEW", "New files", "/files/new/"));
      return "added";
    } catch (const RunTimeError&) {
      return "refused";
    }
  });
  EXPECT_EQ(result, "refused");
  EXPECT_EQ(ReadFile(Bbs("FBASES.DAT")), fbases);
  EXPECT_EQ(ReadFile(ListFile()), list);
}

}  // namespace
}  // namespace veldra
