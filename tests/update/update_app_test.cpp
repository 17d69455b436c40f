// The utility's flow with a scripted keyboard on a headless screen.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/terminal.h"
#include "tests/support/tempdir.h"
#include "ui/boxes.h"
#include "ui/screen.h"
#include "update/conversions.h"
#include "update/update_app.h"

namespace veldra {
namespace {

using veldra::testing::Exists;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

const std::string kEsc = "\x1b";

class UpdateApp : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetBoxesForTests();
    ResetConversionsForTests();
    TerminalOutputMode = false;
    ForceMode = false;
  }
  void TearDown() override {
    platform::ResetEnvForTests();
    ResetConversionsForTests();
    TerminalOutputMode = false;
  }
  std::string Screen() {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += ScreenRowText(y) + "\n";
    return s;
  }
  TempDir dir;
};

TEST_F(UpdateApp, Switches) {
  struct Case {
    std::vector<std::string> args;
    bool force;
    bool terminalMode;
  } cases[] = {
      {{"/FORCE", "/data/old"}, true, false},
      {{"/force"}, false, false},
      {{"/FORCEX"}, false, false},
      {{"-sfi"}, false, true},
      {{"-Sfi"}, false, true},
      {{"-SFI"}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    SetUp();
    platform::SetScriptedKeysForTests(kEsc);  // the question answered with Esc
    RunUpdateUtility(c.args);
    EXPECT_EQ(ForceMode, c.force) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(TerminalOutputMode, c.terminalMode) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(UpdateApp, DataDirectory) {
  platform::SetScriptedKeysForTests(kEsc);
  RunUpdateUtility({"/FORCE", "/data/old"});
  EXPECT_EQ(DataDir, "/data/old");  // a prefix: /data/oldMGICFILE.VDR
  SetUp();
  platform::SetEnvForTests("VELDRA", "/srv/veldra");
  platform::SetScriptedKeysForTests(kEsc);
  RunUpdateUtility({});
  EXPECT_EQ(DataDir, "/srv/veldra/");
  SetUp();
  platform::SetEnvForTests("VELDRA", std::nullopt);
  platform::SetScriptedKeysForTests(kEsc);
  RunUpdateUtility({});
  EXPECT_EQ(DataDir, "");
}

TEST_F(UpdateApp, TitleScreenAndQuestion) {
  platform::SetScriptedKeysForTests("");
  RunUpdateUtility({});
  // The lower window is cleared at the end; the title box stays.
  EXPECT_NE(ScreenRowText(2).find(" UPDATE VELDRA version 4.33 to version 6.01"), std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(ScreenRowText(1)[0]), 213);
  EXPECT_EQ(ScreenRowText(10).find_first_not_of(' '), std::string::npos);
}

TEST_F(UpdateApp, ForceRunConvertsAllFilesInOrderAndAsksForTheSteps) {
  for (const char* name : {"hatch.vdr", "MGICFILE.VDR", "fareas.vdr", "grpfile.vdr", "nodefile.vdr"})
    WriteFile(dir.file(name), "");  // present, nothing to convert
  WriteFile(dir.file("hatch.vdr"), std::string(214, '\0'));
  // Yes; hatch converted (Ok); four "already updated" boxes (Continue).
  platform::SetScriptedKeysForTests("y\r\r\r\r\r\r");
  RunUpdateUtility({"/FORCE", dir.dir()});
  EXPECT_TRUE(ConversionDone);
  EXPECT_TRUE(Exists(dir.file("hatch.bak")));
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
}

TEST_F(UpdateApp, NothingConvertedShowsNoClosingSteps) {
  platform::SetEnvForTests("VELDRA", dir.path());
  // Yes, then item 2 (hatch, not found: Continue), then Esc.
  platform::SetScriptedKeysForTests(std::string("y") + std::string("\0\x50", 2) + "\r" + "\r" + kEsc);
  RunUpdateUtility({});
  EXPECT_FALSE(ConversionDone);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
}

}  // namespace
}  // namespace veldra
