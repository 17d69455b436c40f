// The setup file under faults: a save killed at any point of its writing, a
// file-size limit, and saves and loads of several programs at once. The
// name holds the whole old or the whole new record at every moment.
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "platform/fs.h"
#include "tests/support/bytes.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Clock = std::chrono::steady_clock;

// A record whose every byte tells which one it is (so half of one and half
// of the other can never pass for either), with a loadable version.
VELDRAcfg Filled(char c) {
  VELDRAcfg rec;
  std::memset(static_cast<void*>(&rec), c, sizeof rec);
  rec.Version = kSetupVersion;
  return rec;
}

// The work files a save has left in the directory.
std::vector<std::string> WorkFiles(const TempDir& dir) {
  std::vector<std::string> names, work;
  platform::ListDirectory(dir.path(), names);
  for (const auto& n : names)
    if (n != "setup.vdr") work.push_back(n);
  return work;
}

// How far a killed save got when the kill came.
enum class KillPoint { WorkFileMade, PartWritten, AllWritten, Renamed, kCount };

// Polls (no sleep, with a deadline) until the saving child has got to the
// point; `part` is the size a work file must have reached for PartWritten.
bool ReachedPoint(const TempDir& dir, KillPoint point, std::uint64_t part, ino_t oldInode) {
  if (point == KillPoint::Renamed) {
    struct stat st;
    return ::stat(dir.file("setup.vdr").c_str(), &st) == 0 && st.st_ino != oldInode;
  }
  for (const auto& n : WorkFiles(dir)) {
    platform::FileInfo info;
    if (platform::StatPath(dir.file(n), info) != 0) continue;
    if (point == KillPoint::WorkFileMade) return true;
    if (point == KillPoint::PartWritten && info.size >= part) return true;
    if (point == KillPoint::AllWritten && info.size == kSetupRecordSize) return true;
  }
  return false;
}

TEST(SetupSaveCrash, EveryKilledSaveLeavesTheWholeOldOrTheWholeNewRecord) {
  TempDir dir;
  const std::string name = dir.file("setup.vdr");
  const std::string recA = Bytes(Filled('A')), recB = Bytes(Filled('B'));
  WriteFile(name, recA);
  int kept = 0, replaced = 0;
  constexpr int kKills = 300;
  for (int i = 0; i < kKills; ++i) {
    const std::string before = ReadFile(name);
    const std::string after = before == recA ? recB : recA;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    const auto point = static_cast<KillPoint>(i % static_cast<int>(KillPoint::kCount));
    // Spread over the record, so that some kills fall inside the write.
    const std::uint64_t part = 1 + (static_cast<std::uint64_t>(i) * 4099) % kSetupRecordSize;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Saves the other record, then goes on saving the two in turn, so that
      // the point is reached whatever the scheduler does.
      TSetupFile f;
      for (char c = after[1];; c = c == 'A' ? 'B' : 'A') {
        f.Record() = Filled(c);
        f.SaveToFile(name);
      }
    }
    // While the child saves, every look at the name finds a whole record.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool reached = false, whole = true;
    while (whole && !(reached = ReachedPoint(dir, point, part, st.st_ino)) && Clock::now() < deadline) {
      const std::string seen = ReadFile(name);
      whole = seen == recA || seen == recB;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(whole) << "kill " << i << ": a torn record was seen during the save";
    ASSERT_TRUE(reached) << "kill " << i << ": the save never got to point " << static_cast<int>(point);
    const std::string now = ReadFile(name);
    ASSERT_TRUE(now == recA || now == recB) << "kill " << i << ": " << now.size() << " bytes, torn";
    TSetupFile loaded;
    ASSERT_EQ(loaded.LoadFromFile(name), slOK);
    (now == before ? kept : replaced)++;
    // What the kill left would pass for the next child's work file.
    for (const auto& n : WorkFiles(dir)) platform::RemoveFile(dir.file(n));
  }
  // Both outcomes came up: the kills did fall before and after the rename.
  EXPECT_GT(kept, 0);
  EXPECT_GT(replaced, 0);
}

TEST(SetupSaveCrash, TheNextSaveClearsWhatAKilledSaveLeft) {
  TempDir dir;
  const std::string name = dir.file("setup.vdr");
  WriteFile(name, Bytes(Filled('A')));
  WriteFile(dir.file(".setup.vdr.4711.new"), std::string(16384, 'B'));  // a save killed midway
  WriteFile(dir.file(".setup.vdr.mine.new"), "not a work file of a save");
  TSetupFile f;
  f.Record() = Filled('B');
  ASSERT_TRUE(f.SaveToFile(name));
  EXPECT_EQ(ReadFile(name), Bytes(Filled('B')));
  EXPECT_EQ(WorkFiles(dir), std::vector<std::string>{".setup.vdr.mine.new"});
}

TEST(SetupSaveCrash, AFileSizeLimitLeavesTheOldRecordAndNoWorkFile) {
  TempDir dir;
  const std::string name = dir.file("setup.vdr");
  const std::string recA = Bytes(Filled('A'));
  WriteFile(name, recA);
  const std::string result = testing::DiskFullIn(8192, [&] {
    TSetupFile f;
    f.Record() = Filled('B');
    return f.SaveToFile(name) ? "saved" : "refused";
  });
  EXPECT_EQ(result, "refused") << "the save reported success";
  EXPECT_EQ(ReadFile(name), recA);
  EXPECT_TRUE(WorkFiles(dir).empty());
}

TEST(SetupSaveCrash, SavesAndLoadsOfSeveralProgramsNeverSeeATornRecord) {
  TempDir dir;
  const std::string name = dir.file("setup.vdr");
  const std::string recA = Bytes(Filled('A')), recB = Bytes(Filled('B'));
  WriteFile(name, recA);
  std::vector<pid_t> savers;
  for (char c : {'A', 'B'}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TSetupFile f;
      f.Record() = Filled(c);
      for (int n = 0; n < 400; ++n) f.SaveToFile(name);
      ::_exit(0);
    }
    savers.push_back(pid);
  }
  int loads = 0, refused = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int n = 0; n < 3000 && Clock::now() < deadline; ++n) {
    TSetupFile f;
    const TSetupLoadResult r = f.LoadFromFile(name);
    if (r == slFileError) {  // a saver held its lock
      ++refused;
      continue;
    }
    ASSERT_EQ(r, slOK) << "load " << n;
    const std::string got = Bytes(f.Record());
    ASSERT_TRUE(got == recA || got == recB) << "load " << n;
    ++loads;
  }
  for (pid_t pid : savers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_GT(loads, 0);
  const std::string last = ReadFile(name);
  EXPECT_TRUE(last == recA || last == recB);
  EXPECT_TRUE(WorkFiles(dir).empty());
}

}  // namespace
}  // namespace veldra
