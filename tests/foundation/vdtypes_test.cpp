/*
 * Checks the search for the setup directory and two record lengths that depend on a maximum count.
 * The search tries the setup file in the current directory, then beside the program, then the
 * VELDRA variable, and falls back to the program's directory; the result is left in the global
 * SetupDir with a closing slash. The fixture changes the working directory, program path and
 * environment of the whole process, so it has to put them back.
 */
#include "foundation/vdtypes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::TempDir;
using veldra::testing::WriteFile;

class FindSetupDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before any step that can fail, because TearDown runs even after a failed ASSERT here
    // and restores from these.
    oldCwd_ = platform::CurrentDir();
    oldProgram_ = platform::ProgramPath();
    ASSERT_EQ(platform::MakeDir(tmp_.file("cwd")), 0);
    ASSERT_EQ(platform::MakeDir(tmp_.file("bin")), 0);
    ASSERT_EQ(platform::ChangeDir(tmp_.file("cwd")), 0);
    // No such program file is made; only the directory part of the path matters.
    platform::SetProgramPath(tmp_.file("bin/vdrupdate"));
    platform::SetEnvForTests("VELDRA", std::nullopt);
  }
  void TearDown() override {
    platform::ChangeDir(oldCwd_);
    platform::SetProgramPath(oldProgram_);
    platform::ResetEnvForTests();
    ResetSetupDirForTests();
  }
  TempDir tmp_;
  std::string oldCwd_, oldProgram_;
};

TEST_F(FindSetupDirectoryTest, EachPlaceInTurn) {
  // VELDRA is set in rows that also have a file, to show that the file wins. An empty value counts
  // as unset.
  struct Case {
    const char* file;  // relative to the temp dir, nullptr for none
    const char* env;   // nullptr for unset
    std::string expected;
  } cases[] = {
      {"cwd/setup.vdr", "/data", tmp_.file("cwd") + "/"},
      {"cwd/SETUP.VDR", "/data", tmp_.file("cwd") + "/"},
      {"bin/setup.vdr", "/data", tmp_.file("bin") + "/"},
      {"bin/SETUP.VDR", nullptr, tmp_.file("bin") + "/"},
      {nullptr, "/data", "/data/"},
      {nullptr, "/data/", "/data/"},
      {nullptr, "", tmp_.file("bin") + "/"},
      {nullptr, nullptr, tmp_.file("bin") + "/"},
      {"cwd/Setup.Vdr", nullptr, tmp_.file("bin") + "/"},  // only the three spellings
  };
  for (const auto& c : cases) {
    // A file left from the row before would be found first and hide the place under test.
    for (const char* name : {"cwd/setup.vdr", "cwd/SETUP.VDR", "bin/setup.vdr", "bin/SETUP.VDR",
                             "cwd/Setup.Vdr"})
      platform::RemoveFile(tmp_.file(name));
    if (c.file) WriteFile(tmp_.file(c.file), "x");
    platform::SetEnvForTests("VELDRA",
                             c.env ? std::optional<std::string>(c.env) : std::nullopt);
    FindSetupDirectory();
    EXPECT_EQ(SetupDir, c.expected) << (c.file ? c.file : "-") << " " << (c.env ? c.env : "-");
  }
}

TEST_F(FindSetupDirectoryTest, ADirectoryNamedSetupVdrDoesNotCount) {
  ASSERT_EQ(platform::MakeDir(tmp_.file("cwd/setup.vdr")), 0);
  FindSetupDirectory();
  EXPECT_EQ(SetupDir, tmp_.file("bin") + "/");
}

TEST_F(FindSetupDirectoryTest, LongPathsAreKeptWhole) {
  // The two levels alone add 122 characters with their slashes, so the path passes 79 wherever the
  // temp directory lies.
  std::string deep = tmp_.file(std::string(60, 'd'));
  ASSERT_EQ(platform::MakeDir(deep), 0);
  deep += "/" + std::string(60, 'e');
  ASSERT_EQ(platform::MakeDir(deep), 0);
  WriteFile(deep + "/setup.vdr", "x");
  ASSERT_EQ(platform::ChangeDir(deep), 0);
  FindSetupDirectory();
  EXPECT_GT(SetupDir.size(), 79u);
  EXPECT_EQ(SetupDir, deep + "/");
}

TEST(MgrRecLens, FollowTheSetupsMaximumOfConnectedSystems) {
  std::uint16_t len = 0;
  FileMgrRecSize(len);
  EXPECT_EQ(len, 2539);
  EchoMgrRecSize(len);
  EXPECT_EQ(len, 2767);

  std::uint8_t n = 10;
  SetMgrRecLens(n);
  EXPECT_EQ(n, 10);
  // Both lengths grow by 9 bytes per system: 244 + 10 * 9 = 334 and 472 + 10 * 9 = 562. With 255
  // systems they reach 2539 and 2767.
  EXPECT_EQ(FileMgrRecLen, 334);
  EXPECT_EQ(EchoMgrRecLen, 562);
  // Zero selects the maximum, and the caller's variable is changed to 255 as well.
  n = 0;
  SetMgrRecLens(n);
  EXPECT_EQ(n, 255);
  EXPECT_EQ(FileMgrRecLen, 2539);
  EXPECT_EQ(EchoMgrRecLen, 2767);
  ResetMgrRecLensForTests();
}

}  // namespace
}  // namespace veldra
