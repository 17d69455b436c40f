#include "msgbase/base_rewrite.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {
namespace {

using Files = std::map<std::string, std::string>;

class BaseRewriteTest : public ::testing::Test {
 protected:
  void TearDown() override { SetBaseRewriteHookForTests(nullptr); }

  Files Contents() {
    Files files;
    std::vector<std::string> names;
    platform::ListDirectory(dir.path(), names);
    for (const auto& n : names) files[n] = ReadFile(dir.file(n));
    return files;
  }
  void Reset(const Files& files) {
    std::vector<std::string> names;
    platform::ListDirectory(dir.path(), names);
    for (const auto& n : names) platform::RemoveFile(dir.file(n));
    for (const auto& [n, data] : files) WriteFile(dir.file(n), data);
  }
  std::string Marker() const { return dir.file("BASE.RW"); }

  // A rewrite of the base: HDR (its lock file) and TXT get new contents,
  // OLD goes.
  int Rewrite(bool keep) {
    TBaseRewrite rw(Marker(), dir.file("HDR"));
    platform::File* hdr = nullptr;
    platform::File* txt = nullptr;
    if (int r = rw.AddFile(dir.file("HDR"), dir.file("HDR.BAK"), hdr)) return r;
    if (int r = rw.AddFile(dir.file("TXT"), dir.file("TXT.BAK"), txt)) return r;
    rw.DropFile(dir.file("OLD"), dir.file("OLD.BAK"));
    hdr->Write("the new header", 14);
    txt->Write("new text", 8);
    if (int r = rw.Checkpoint()) return r;
    return rw.Commit(keep);
  }

  TempDir dir;
  const Files old_ = {{"HDR", "old header"}, {"TXT", "old text"}, {"OLD", "old index"}};
  const Files new_ = {{"HDR", "the new header"}, {"TXT", "new text"}};
};

TEST_F(BaseRewriteTest, CommitPutsEveryNewFileInPlaceWithTheOldPermissions) {
  Reset(old_);
  platform::File f;
  ASSERT_EQ(f.Open(dir.file("TXT"), {}), 0);
  ASSERT_EQ(platform::SetOpenFileMode(f, 0664), 0);
  f.Close();
  ASSERT_EQ(Rewrite(false), 0);
  EXPECT_EQ(Contents(), new_);  // no marker, no work file, the dropped file gone
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(dir.file("TXT"), info), 0);
  EXPECT_EQ(info.mode & 07777, 0664u);
  ASSERT_EQ(platform::StatPath(dir.file("HDR"), info), 0);
  EXPECT_EQ(info.mode & 07777, 0644u);  // not the 0600 of a work file
}

TEST_F(BaseRewriteTest, KeptBackupsAreTheOldFiles) {
  Files start = old_;
  start["HDR.BAK"] = "a backup of an earlier pack";
  Reset(start);
  ASSERT_EQ(Rewrite(true), 0);
  Files want = new_;
  want["HDR.BAK"] = "old header";
  want["TXT.BAK"] = "old text";
  want["OLD.BAK"] = "old index";
  EXPECT_EQ(Contents(), want);
}

TEST_F(BaseRewriteTest, AFailureAtAnyStepLeavesTheOldOrAfterTheMarkerTheNewFiles) {
  for (bool keep : {false, true}) {
    Reset(old_);
    std::vector<BaseRewriteStep> steps;
    SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string&) {
      steps.push_back(s);
      return 0;
    });
    ASSERT_EQ(Rewrite(keep), 0);
    // Build, two syncs, (three links), the marker and the directory, two
    // renames and a removal, the directory, the marker gone, the directory.
    ASSERT_EQ(steps.size(), keep ? 14u : 11u);
    std::size_t firstRename = 0;
    while (steps[firstRename] != BaseRewriteStep::Rename) ++firstRename;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      Reset(old_);
      std::size_t n = 0;
      SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) { return n++ == k ? 39 : 0; });
      EXPECT_EQ(Rewrite(keep), 39) << k;
      SetBaseRewriteHookForTests(nullptr);
      // Before the marker is whole, the failure itself leaves the old files
      // and nothing else; after it, the next open finishes.
      if (k < firstRename) {
        EXPECT_EQ(Contents().count("BASE.RW"), 0u) << k;
      }
      ASSERT_EQ(FinishBaseRewrite(Marker(), {dir.file("HDR"), dir.file("TXT")}, true), 0) << k;
      Files got = Contents();
      Files backups;
      for (const char* b : {"HDR.BAK", "TXT.BAK", "OLD.BAK"}) {
        if (got.count(b)) backups[b] = got[b];
        got.erase(b);
      }
      EXPECT_EQ(got, k < firstRename ? old_ : new_) << k;
      if (keep && k >= firstRename) {
        EXPECT_EQ(backups, (Files{{"HDR.BAK", "old header"}, {"TXT.BAK", "old text"}, {"OLD.BAK", "old index"}}));
      }
    }
  }
}

TEST_F(BaseRewriteTest, AMarkerCutShortIsNoCommit) {
  Reset(old_);
  std::string markerText;
  Files workFiles;
  SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string&) {
    if (s == BaseRewriteStep::Rename && markerText.empty()) {
      markerText = ReadFile(Marker());
      for (const auto& [n, d] : Contents())
        if (n[0] == '.') workFiles[n] = d;
      return 5;  // stop before the first rename
    }
    return 0;
  });
  EXPECT_EQ(Rewrite(false), 5);
  SetBaseRewriteHookForTests(nullptr);
  ASSERT_FALSE(markerText.empty());
  ASSERT_EQ(workFiles.size(), 2u);
  Files withWork = old_;
  withWork.insert(workFiles.begin(), workFiles.end());
  for (std::size_t cut = 0; cut <= markerText.size(); ++cut) {
    Files state = withWork;
    state["BASE.RW"] = markerText.substr(0, cut);
    Reset(state);
    // Without the lock nothing is cleared; with it, a cut marker and its
    // work files go and the old files stay.
    ASSERT_EQ(FinishBaseRewrite(Marker(), {dir.file("HDR"), dir.file("TXT")}, false), 0);
    if (cut < markerText.size()) {
      EXPECT_EQ(Contents(), state) << cut;
      ASSERT_EQ(FinishBaseRewrite(Marker(), {dir.file("HDR"), dir.file("TXT")}, true), 0);
      EXPECT_EQ(Contents(), old_) << cut;
    } else {
      EXPECT_EQ(Contents(), new_);
    }
  }
}

TEST_F(BaseRewriteTest, AMarkerNamingOtherFilesIsNotCarriedOut) {
  const std::string body[] = {
      "VELDRA base rewrite\nrename ../escape\tHDR\t10\t7\n",
      "VELDRA base rewrite\nrename .HDR.1.rewrite\t../HDR\t10\t7\n",
      "VELDRA base rewrite\nrename TXT\tHDR\t10\t7\n",  // not a work name of HDR
      "VELDRA base rewrite\nremove /etc/passwd\t5\n",
      "something else\nrename .HDR.1.rewrite\tHDR\t10\t7\n",
      "VELDRA base rewrite\nrename .HDR.1.rewrite\tHDR\n",  // no sizes
      "VELDRA base rewrite\nrename .HDR.1.rewrite\tHDR\t10\t-\n",
      "VELDRA base rewrite\nrename .HDR.1.rewrite\tHDR\t1x\t7\n",
  };
  for (const auto& b : body) {
    Files state = old_;
    state[".HDR.1.rewrite"] = "planted";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", StrCrc32(b));
    state["BASE.RW"] = b + "crc " + crc + "\n";
    Reset(state);
    ASSERT_EQ(FinishBaseRewrite(Marker(), {dir.file("HDR")}, false), 0);
    EXPECT_EQ(Contents(), state) << b;
  }
  // The same marker naming its own work file is carried out.
  Files state = old_;
  state[".HDR.1.rewrite"] = "planted";
  const std::string good = "VELDRA base rewrite\nrename .HDR.1.rewrite\tHDR\t10\t7\n";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", StrCrc32(good));
  state["BASE.RW"] = good + "crc " + crc + "\n";
  Reset(state);
  ASSERT_EQ(FinishBaseRewrite(Marker(), {dir.file("HDR")}, false), 0);
  Files want = old_;
  want["HDR"] = "planted";
  EXPECT_EQ(Contents(), want);
}

TEST_F(BaseRewriteTest, AbandonedRewritesLeaveNothingAndLitterGoesUnderTheLock) {
  Reset(old_);
  {
    TBaseRewrite rw(Marker());
    platform::File* f = nullptr;
    ASSERT_EQ(rw.AddFile(dir.file("HDR"), "", f), 0);
    f->Write("half", 4);
    EXPECT_EQ(rw.AddFile(dir.dir() + "sub/HDR", "", f), platform::kDosInvalidParameter);  // not beside the base
  }
  EXPECT_EQ(Contents(), old_);
  // A work name that is taken (litter of a killed pack) is skipped.
  Files litter = old_;
  for (int i = 0; i < 3; ++i) litter[".TXT." + std::to_string(i) + ".rewrite"] = "litter";
  Reset(litter);
  ASSERT_EQ(Rewrite(false), 0);
  Files want = new_;
  for (int i = 0; i < 3; ++i) want[".TXT." + std::to_string(i) + ".rewrite"] = "litter";
  EXPECT_EQ(Contents(), want);
  ASSERT_EQ(FinishBaseRewrite(Marker(), {dir.file("HDR"), dir.file("TXT")}, true), 0);
  EXPECT_EQ(Contents(), new_);
}

// Another program writes to the base after a rewrite stopped in its renames
// (HDR renamed first, then TXT, then OLD removed): what it wrote stays.
TEST_F(BaseRewriteTest, AFinishKeepsWhatWasWrittenSinceTheCommit) {
  struct Case {
    int renamed;         // renames done before the stop
    const char* append;  // the file written to; nullptr: none
    bool salvage;
    Files want;
  };
  const Case cases[] = {
      {0, "HDR", false, {{"HDR", "old header+"}, {"TXT", "old text"}, {"OLD", "old index"}}},
      {1, "TXT", false, {{"HDR", "the new header"}, {"TXT", "old text+"}, {"OLD", "old index"}}},
      {2, "HDR", false, {{"HDR", "the new header+"}, {"TXT", "new text"}}},
      {1, nullptr, false, {{"HDR", "the new header"}, {"TXT", "new text"}}},
      {1, "HDR", true, {}},  // the salvage decides
  };
  for (const auto& c : cases) {
    Reset(old_);
    int renames = 0;
    SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string&) {
      return (s == BaseRewriteStep::Rename || s == BaseRewriteStep::Remove) && renames++ == c.renamed ? 5 : 0;
    });
    ASSERT_EQ(Rewrite(false), 5);
    SetBaseRewriteHookForTests(nullptr);
    if (c.append) WriteFile(dir.file(c.append), ReadFile(dir.file(c.append)) + "+");
    std::vector<BaseRewriteFile> seen;
    const BaseRewriteSalvage salvage = [&](const std::vector<BaseRewriteFile>& files) {
      seen = files;
      return 7;
    };
    const int r = FinishBaseRewrite(Marker(), {dir.file("HDR"), dir.file("TXT")}, !c.salvage,
                                    c.salvage ? salvage : nullptr);
    if (!c.salvage) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Contents(), c.want) << c.renamed << (c.append ? c.append : "");
      continue;
    }
    // The salvage's result is the finish's; it is told how the files stand.
    EXPECT_EQ(r, 7);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].finalName, dir.file("HDR"));
    EXPECT_TRUE(seen[0].renamed);
    EXPECT_EQ(seen[0].newSize, 14);
    EXPECT_EQ(seen[0].committedSize, 14);
    EXPECT_EQ(seen[1].finalName, dir.file("TXT"));
    EXPECT_FALSE(seen[1].renamed);
    EXPECT_EQ(ReadFile(seen[1].workName), "new text");
    EXPECT_EQ(seen[1].newSize, 8);
    EXPECT_EQ(seen[1].committedSize, 8);
    EXPECT_EQ(Contents().count("BASE.RW"), 1u);
  }
}

// Whether another open file description may take the byte-0 lock of the
// file now under the name.
bool LockIsFree(const std::string& path) {
  platform::File f;
  if (f.Open(path, {platform::Access::ReadWrite, platform::Share::DenyNone}) != 0) return false;
  return platform::TryLockRange(f, 0, 1, true) == 0;
}

TEST_F(BaseRewriteTest, TheLockFileStaysLockedOldAndNewUntilTheMarkerIsGone) {
  Reset(old_);
  platform::File pack;  // the pack's own lock on the old file, as a driver holds it
  ASSERT_EQ(pack.Open(dir.file("HDR"), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  ASSERT_EQ(platform::TryLockRange(pack, 0, 1, true), 0);
  std::vector<bool> free;
  SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string&) {
    if (s != BaseRewriteStep::Build && s != BaseRewriteStep::SyncFile) free.push_back(LockIsFree(dir.file("HDR")));
    return 0;
  });
  ASSERT_EQ(Rewrite(false), 0);
  SetBaseRewriteHookForTests(nullptr);
  ASSERT_GE(free.size(), 6u);  // the marker to its removal, the renames between
  EXPECT_EQ(std::count(free.begin(), free.end(), true), 0);
  EXPECT_TRUE(LockIsFree(dir.file("HDR")));  // the new file, once done
  pack.Close();

  // Stopped before its renames: an open waits for the lock before it
  // finishes, and finishes once it has it.
  Reset(old_);
  SetBaseRewriteHookForTests([](BaseRewriteStep s, const std::string&) { return s == BaseRewriteStep::Rename ? 5 : 0; });
  ASSERT_EQ(Rewrite(false), 5);
  SetBaseRewriteHookForTests(nullptr);
  const Files stopped = Contents();
  ASSERT_EQ(pack.Open(dir.file("HDR"), {platform::Access::ReadWrite, platform::Share::DenyNone}), 0);
  ASSERT_EQ(platform::TryLockRange(pack, 0, 1, true), 0);  // another writer of the base
  EXPECT_EQ(FinishBaseRewriteOnOpen(Marker(), {dir.file("HDR"), dir.file("TXT")}, 0, true), platform::kDosAccessDenied);
  EXPECT_EQ(Contents(), stopped);
  pack.Close();
  EXPECT_EQ(FinishBaseRewriteOnOpen(Marker(), {dir.file("HDR"), dir.file("TXT")}, 0, true), 0);
  EXPECT_EQ(Contents(), new_);
}

}  // namespace
}  // namespace veldra::testing
