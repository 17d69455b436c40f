#include "platform/flag_file.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::string OwnContent(std::string_view tag) { return std::to_string(CurrentProcessId()) + " " + std::string(tag) + "\n"; }

// Every test runs with flags made without a name and linked (true), and
// with flags created under their name (false), as file systems without
// O_TMPFILE make them.
class FlagFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetNamelessFlagFilesForTests(GetParam()); }
  void TearDown() override { SetNamelessFlagFilesForTests(true); }
};

TEST_P(FlagFileTest, TakeWritesWhoMadeItAndReleaseRemovesIt) {
  TempDir dir;
  const std::string path = dir.file("01180001.bsy");
  {
    FlagFile flag;
    ASSERT_EQ(flag.Take(path, "VELDRA"), kDosOk);
    EXPECT_TRUE(flag.held());
    EXPECT_EQ(ReadFile(path), OwnContent("VELDRA"));
    // A second owner, even in this process, finds it taken: the lock is held.
    FlagFile other;
    EXPECT_EQ(other.Take(path, "VELDRA"), kDosFileExists);
    EXPECT_FALSE(other.held());
    EXPECT_EQ(ReadFile(path), OwnContent("VELDRA"));
    EXPECT_TRUE(flag.Release());
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(other.Take(path, "VELDRA"), kDosOk);
  }
  EXPECT_FALSE(Exists(path)) << "released when the owner goes";
}

TEST_P(FlagFileTest, FlagsOfOthersAreRespected) {
  TempDir dir;
  const std::string path = dir.file("FILQUEUE.LCK");
  // An empty lock file (FrontDoor's), a mailer's process number, another
  // program's tag, and our tag with something behind it.
  for (const std::string content : {"", "12345\n", "12345 BINKD\n", "99999999 VELDRA2\n", "VELDRA\n"}) {
    WriteFile(path, content);
    FlagFile flag;
    EXPECT_EQ(flag.Take(path, "VELDRA"), kDosFileExists) << "'" << content << "'";
    EXPECT_EQ(ReadFile(path), content);
    EXPECT_FALSE(RemoveAbandonedFlag(path, "VELDRA")) << "'" << content << "'";
  }
}

TEST_P(FlagFileTest, AFlagLeftByAKilledRunIsTakenOver) {
  TempDir dir;
  const std::string path = dir.file("01180001.bsy");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FlagFile flag;
    const char c = flag.Take(path, "VELDRA") == kDosOk ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  FlagFile mine;
  EXPECT_EQ(mine.Take(path, "VELDRA"), kDosFileExists) << "its maker is alive";
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(ReadFile(path), std::to_string(pid) + " VELDRA\n");
  EXPECT_EQ(mine.Take(path, "OTHER"), kDosFileExists) << "a flag of another tag stays";
  EXPECT_EQ(mine.Take(path, "VELDRA"), kDosOk);
  EXPECT_EQ(ReadFile(path), OwnContent("VELDRA"));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_P(FlagFileTest, ReleaseLeavesAFlagThatIsNoLongerOurs) {
  TempDir dir;
  const std::string path = dir.file("x.bsy");
  FlagFile flag;
  ASSERT_EQ(flag.Take(path, "VELDRA"), kDosOk);
  ASSERT_EQ(RemoveFile(path), 0);  // the mailer cleared it and made its own
  WriteFile(path, "4242\n");
  flag.Release();
  EXPECT_EQ(ReadFile(path), "4242\n");
}

TEST_P(FlagFileTest, MissingDirectoryIsAnError) {
  TempDir dir;
  FlagFile flag;
  const int r = flag.Take(dir.file("no/such.bsy"), "VELDRA");
  EXPECT_NE(r, kDosOk);
  EXPECT_NE(r, kDosFileExists);
  EXPECT_FALSE(flag.held());
}

INSTANTIATE_TEST_SUITE_P(BothWays, FlagFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nameless" : "Named"; });

}  // namespace
}  // namespace veldra::platform
