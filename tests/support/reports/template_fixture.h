#pragma once
// The fixture of the template tests: a fresh directory that is the setup
// directory, the template directory and the working directory at once, a
// fixed clock, a caught log, and helpers that write a template (lines given
// with "\n") and render it through the fake caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/logging.h"
#include "foundation/msg_breaks.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "reports/template_engine.h"
#include "reports/template_macros.h"
#include "tests/support/reports/template_caller.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

// 2024-03-05 14:07:09 UTC, a Tuesday.
inline constexpr std::int64_t kTemplateNow = 1709647629;

// One queued file as the callers fill TemplateState.Item.
inline ToBeRepRec TemplateFile(const std::string& name, std::int32_t size, const std::string& area = "",
                               const std::string& description = "") {
  ToBeRepRec r;
  ZeroRecord(r);
  r.FileName.assign(name);
  r.Size = size;
  r.Area.assign(area);
  description.copy(r.Description, sizeof r.Description - 1);
  return r;
}

// CR line ends shown as "\n", so that expected texts read as they print.
inline std::string ShownLines(std::string s) {
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

class TemplateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetDataAccessForTests();
    ResetTemplateStateForTests();
    ResetMsgBreaksForTests();
    SetupDir = dir.dir();
    veldra::Setup.TemplatePath.assign(dir.path());
    platform::SetClockForTests(kTemplateNow);
    cwd_ = platform::CurrentDir();
    ASSERT_EQ(platform::ChangeDir(dir.path()), 0);
    SetLogSinkForTests(&logged);
    SetConsoleSinkForTests(&console);
  }
  void TearDown() override {
    ResetTemplateStateForTests();
    ResetDataAccessForTests();
    ResetMsgBreaksForTests();
    platform::ChangeDir(cwd_);
    platform::SetClockForTests(std::nullopt);
    SetLogSinkForTests(nullptr);
    SetConsoleSinkForTests(nullptr);
    ResetSetupDirForTests();
    ResetSetupForTests();
  }

  // The text with "\n" line ends, as a file of the directory.
  void WriteTemplate(const std::string& name, const std::string& text) { WriteFile(dir.file(name), text); }

  std::uint8_t Load(const std::string& name) {
    return LoadTemplate(name, 1, MakeNetAddress(2, 280, 1), "Joe Sysop", "VELDRA", "Report");
  }

  // Writes T.apl, loads it, lets prepare set the caller's flags and runs
  // the whole output; "" with a failure when it does not load.
  std::string Render(const std::string& text, const TemplateItems& items = {},
                     const std::function<void()>& prepare = {}) {
    WriteTemplate("T.apl", text);
    const std::uint8_t r = Load("T");
    EXPECT_EQ(r, 0) << TemplateErrorText(r);
    if (r != 0) return {};
    if (prepare) prepare();
    TemplateCaller caller;
    caller.Run(items);
    return ShownLines(caller.output);
  }

  // The pieces of a whole output, none of them passed over.
  std::vector<std::string> Pieces() {
    std::vector<std::string> pieces;
    std::string piece;
    while (NextTemplateLine(piece)) pieces.push_back(piece);
    return pieces;
  }

  // Fresh current node and fileecho buffers, shown by the macros.
  void KnowNodeAndEcho() {
    AllocRecordBuffers();
    TemplateState.NodeKnown = TemplateState.AreaKnown = true;
  }

  TempDir dir;
  std::vector<LoggedLine> logged;
  std::string console;

 private:
  std::string cwd_;
};

}  // namespace veldra::testing
