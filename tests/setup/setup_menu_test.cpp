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
using testing::Times;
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

// Every directory and file the processor needs, the mailer mode and the two
// mail areas are set on the System form; Esc on the menu saves them at their
// offsets.
TEST_F(SetupMenu, TheSystemFormEditsTheSetupAndEscSavesIt) {
  struct PathRow {
    const char* name;
    std::size_t offset;
  } rows[] = {{"netmail", 62},  {"netmail-out", 977}, {"in", 184},        {"out", 367},  {"queue", 428},
              {"tic", 489},     {"rcvd", 672},        {"bad", 794},       {"dupes", 16157}, {"apl", 15728},
              {"mailer", 916},  {"veldra.log", 245}};
  std::string keys = kEnter +                                          // System
                     kEnter + "Anna Berg" + kEnter +                   // sysop name
                     kDown + kEnter + "2:201/329" + kEnter +           // main address
                     kDown + kEnter + kDown + kEnter + "330" + kEnter + kEsc;  // Aka 1, completed from the main address
  for (const PathRow& r : rows) {
    const std::string path = dir.file(r.name);
    // The directories are there; the log file is a name.
    if (r.offset != 245) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    }
    keys += kDown + kEnter + path + kEnter;
  }
  const std::string jam = dir.file("jam") + "/sent";
  keys += kDown + kEnter + kDown + kEnter;                                                        // Binkley
  keys += kDown + kEnter + kEnter + Times(kDown, 5) + kEnter + kDown + kEnter + jam + kEnter + kEsc;  // JAM
  keys += kDown + kEnter + kEnter + Times(kDown, 2) + kEnter + kDown + kEnter + dir.file("in") + kEnter + kEsc;  // *.MSG
  Keys(keys + kF1 + kEsc + kEsc + kF1 + "Y");
  RunSetupMenu();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  for (const std::string& shown :
       {std::string("Sysop name       Anna Berg"), std::string("Main address     2:201/329"),
        std::string("AKAs             1 set"), "Inbound          " + dir.file("in") + "/",
        std::string("Mailer mode      Binkley"), "Sent mail        JAM, " + jam,
        "Received mail    *.MSG, " + dir.file("in") + "/"})
    EXPECT_TRUE(shots[0].Shows(shown)) << shown;
  EXPECT_TRUE(shots[1].Shows("Save changes?"));
  const std::string bytes = ReadFile(File());
  EXPECT_EQ(StrAt(bytes, 1099), "Anna Berg");
  const std::uint16_t mainAddress[] = {2, 201, 329, 0}, aka1[] = {2, 201, 330, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(U16At(bytes, 17104 + 2 * i), mainAddress[i]);
    EXPECT_EQ(U16At(bytes, 17112 + 2 * i), aka1[i]);
  }
  for (const PathRow& r : rows)
    EXPECT_EQ(StrAt(bytes, r.offset), dir.file(r.name) + (r.offset == 245 ? "" : "/")) << r.name;
  EXPECT_EQ(bytes[15115], 1) << "Binkley";
  EXPECT_EQ(bytes[9231], 5) << "JAM";
  EXPECT_EQ(StrAt(bytes, 9234), jam);
  EXPECT_EQ(bytes[9336], 2) << "*.MSG";
  EXPECT_EQ(StrAt(bytes, 9339), dir.file("in") + "/");
  EXPECT_FALSE(SetupChanged());
}

// What the form refuses leaves the value as it was: an address with a part
// that is no number, a directory that cannot be made.
TEST_F(SetupMenu, TheSystemFormKeepsTheOldValueOfWhatItRefuses) {
  veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 100);
  veldra::Setup.InboundPath.assign("/old/in/");
  ASSERT_TRUE(SaveSetup());
  WriteFile(dir.file("file"), "x");
  Keys(kEnter + kDown + kEnter + "2:/1" + kEnter + kF1 + kEnter +       // "2:abc/1" without its letters
       Times(kDown, 4) + kEnter + dir.file("file") + "/in" + kEnter + "y" + kF1 + kEnter +  // inbound
       kF1 + kEsc + kEsc);
  RunSetupMenu();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(shots[0].Shows("Invalid address"));
  EXPECT_TRUE(shots[1].Shows("Error creating directory"));
  EXPECT_TRUE(shots[1].Shows(dir.file("file") + "/in"));
  EXPECT_TRUE(shots[1].Shows("Path not found"));
  EXPECT_TRUE(shots[2].Shows("Main address     2:280/100"));
  EXPECT_TRUE(shots[2].Shows("Inbound          /old/in/"));
  EXPECT_FALSE(SetupChanged()) << "nothing to save";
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
