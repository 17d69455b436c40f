#pragma once
// The setup screens on a headless 80 x 25 screen in a fresh setup directory.
// Keys are scripted; F1 in a window or a box takes a shot of the screen (the
// help hook), so a test sees what a window showed while it waited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/filearea_list.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/terminal.h"
#include "setup/install_steps.h"
#include "setup/file_area_list.h"
#include "setup/setup_load.h"
#include "setup/setup_screen.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "tests/support/ui/kit.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/text_editor.h"

namespace veldra::testing {

inline std::string Times(const std::string& key, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += key;
  return s;
}

// The screen rows (1..25) at each F1.
struct Shot {
  std::vector<std::string> rows;
  std::vector<std::uint16_t> cells;  // row by row, 80 a row
  std::uint8_t topic = 0;            // the help topic F1 asked for
  const std::string& Row(int y) const { return rows[static_cast<std::size_t>(y)]; }
  std::uint16_t Cell(int x, int y) const { return cells[static_cast<std::size_t>((y - 1) * 80 + (x - 1))]; }
  bool Shows(const std::string& text) const {
    for (const auto& r : rows)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
};
inline std::vector<Shot> shots;

inline void TakeShot(std::uint8_t topic) {
  Shot s;
  s.topic = topic;
  s.rows.resize(26);
  for (int y = 1; y <= 25; ++y) {
    s.rows[static_cast<std::size_t>(y)] = ScreenRowText(y);
    for (int x = 1; x <= 80; ++x) s.cells.push_back(CellAt(x, y));
  }
  shots.push_back(std::move(s));
}

class SetupScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InitUserInterface();
    ShowHelpHook = TakeShot;
    shots.clear();
    SetupDir = dir.dir();
    TempDirectory = dir.path();
    // A fixed day: 2024-03-05 14:07:09.
    platform::SetClockForTests(1709647629);
  }
  void TearDown() override {
    CloseFileAreaList();
    ResetAll();
    platform::SetClockForTests(std::nullopt);
    platform::SetProgramPath(savedProgram_);
    shots.clear();
  }
  static void ResetAll() {
    ResetKitForTests();
    ResetSetupLoadForTests();
    ResetSetupScreenForTests();
    ResetFileAreaListForTests();
    ResetInstallStepsForTests();
    ResetTextEditorForTests();
    ResetSetupDirForTests();
  }
  static void Keys(const std::string& keys) { platform::SetScriptedKeysForTests(keys); }
  static std::size_t KeysLeft() { return platform::ScriptedKeysLeftForTests(); }
  const Shot& LastShot() const {
    EXPECT_FALSE(shots.empty());
    static const Shot none{std::vector<std::string>(26), std::vector<std::uint16_t>(80 * 25)};
    return shots.empty() ? none : shots.back();
  }

  TempDir dir;
  LogCapture log;  // external programs log their calls; none reaches the console

 private:
  std::string savedProgram_ = platform::ProgramPath();
};

// The date of the fixed clock, packed as a DOS date at 00:00:00.
inline constexpr std::uint32_t kFixedDosDate = ((2024 - 1980) << 25) | (3 << 21) | (5 << 16);

}  // namespace veldra::testing
