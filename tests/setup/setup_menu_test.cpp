// The main menu, the System form and the BBS screen, driven by scripted keys
// over a setup in a fresh directory; what they save is read back at the
// record's documented offsets.
#include "setup/setup_menu.h"

#include <sys/stat.h>

#include "foundation/netaddr.h"
#include "tests/support/setup/setup_fixture.h"
#include "tests/support/byte_fields.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using testing::Exists;
using namespace testing::keys;
using testing::ReadFile;
using testing::shots;
using testing::StrAt;
using testing::U16At;
using testing::WriteFile;

class SetupMenu : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    // A setup as a new one starts.
    Keys("Y");
    ASSERT_TRUE(LoadSetup(true, false));
    ApplySetupColours();
    saved = ReadFile(File());
  }
  std::string File() const { return dir.file("setup.vdr"); }
  std::string saved;
};

TEST_F(SetupMenu, EveryRowOfTheTableIsAnItem) {
  Keys(kF1 + kEsc);
  RunSetupMenu();
  ASSERT_EQ(shots.size(), 1u);
  ASSERT_GE(kSetupMenuCount, 2u);
  for (std::size_t i = 0; i < kSetupMenuCount; ++i) EXPECT_TRUE(shots[0].Shows(kSetupMenu[i].label)) << i;
  EXPECT_EQ(shots[0].Row(25).substr(0, std::strlen(kSetupMenu[0].help)), kSetupMenu[0].help);
  EXPECT_EQ(KeysLeft(), 0u) << "nothing changed: no question";
}

TEST_F(SetupMenu, TheSystemFormEditsTheSetupAndEscSavesIt) {
  const std::string in = dir.file("in") + "/", out = dir.file("out") + "/";
  ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  Keys(kEnter +                                           // System
       kEnter + "Anna Berg" + kEnter +                    // sysop name
       kDown + kEnter + "2:201/329" + kEnter +            // main address
       kDown + kEnter + kDown + kEnter + "330" + kEnter + kEsc +  // Aka 1, completed from the main address
       kDown + kEnter + in + kEnter +                     // inbound
       kDown + kEnter + out + kEnter + kF1 + kEsc +      // outbound
       kEsc + kF1 + "Y");
  RunSetupMenu();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("Sysop name   Anna Berg"));
  EXPECT_TRUE(shots[0].Shows("Main address 2:201/329"));
  EXPECT_TRUE(shots[0].Shows("AKAs         1 set"));
  EXPECT_TRUE(shots[1].Shows("Save changes?"));
  const std::string bytes = ReadFile(File());
  EXPECT_EQ(StrAt(bytes, 1099), "Anna Berg");
  const std::uint16_t mainAddress[] = {2, 201, 329, 0}, aka1[] = {2, 201, 330, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(U16At(bytes, 17104 + 2 * i), mainAddress[i]);
    EXPECT_EQ(U16At(bytes, 17112 + 2 * i), aka1[i]);
  }
  EXPECT_EQ(StrAt(bytes, 184), in);
  EXPECT_EQ(StrAt(bytes, 367), out);
  EXPECT_FALSE(SetupChanged());
}

TEST_F(SetupMenu, TheQuestionOnExit) {
  struct Case {
    const char* name;
    std::string answers;  // after the first Esc on the menu
    bool saved;
  } cases[] = {
      {"No drops the changes", "N", false},
      {"Esc goes back to the menu, which asks again", kEsc + kEsc + "N", false},
      {"Yes after going back", kEsc + kEsc + "Y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), saved);
    veldra::Setup.SysopName.assign("Changed");
    Keys(kEsc + c.answers);
    RunSetupMenu();
    EXPECT_EQ(KeysLeft(), 0u);
    EXPECT_EQ(StrAt(ReadFile(File()), 1099), c.saved ? "Changed" : "");
    EXPECT_EQ(SetupChanged(), !c.saved);
    veldra::Setup.SysopName.assign("");
    ASSERT_TRUE(SaveSetup());
  }
}

TEST_F(SetupMenu, AFailedSaveKeepsTheMenuAndAsksAgain) {
  ASSERT_EQ(::unlink(File().c_str()), 0);
  ASSERT_EQ(::mkdir(File().c_str(), 0700), 0);
  veldra::Setup.SysopName.assign("Changed");
  Keys(kEsc + "Y" + kF1 + kEnter + kEsc + "N");
  RunSetupMenu();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Unable to save " + File()));
  EXPECT_TRUE(SetupChanged());
}

TEST_F(SetupMenu, BbsScreenShowsTheCompiledListAndItsAreas) {
  ByteRecord header(512);
  header.U8(0, 4).Str(1, "/bbs/ezy/").U16(251, 3);
  ByteRecord area(230);
  area.Str(0, "/files/two/").Str(61, "Second area").U16(213, 2);
  WriteFile(dir.file("FILEAREA.VDR"), header.bytes() + area.bytes());
  EXPECT_EQ(CompiledBbsText(), "Ezycom in /bbs/ezy/, 1 area");
  // Down to the BBS screen; its second item lists the areas.
  Keys(kDown + kEnter + kF1 + kDown + kEnter + kF1 + kEsc + kEsc + kEsc);
  RunSetupMenu();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("BBS type   Ezycom in /bbs/ezy/, 1 area"));
  EXPECT_TRUE(shots[1].Shows("1     (empty)"));
  EXPECT_TRUE(shots[1].Shows("2     Second area"));
  EXPECT_TRUE(shots[1].Shows("3     (empty)"));
  EXPECT_FALSE(FileAreaListOpen);
  EXPECT_FALSE(FileAreaListWork.file.IsOpen());

  ::unlink(dir.file("FILEAREA.VDR").c_str());
  EXPECT_EQ(CompiledBbsText(), "FILEAREA.VDR not found");
}

}  // namespace
}  // namespace veldra
