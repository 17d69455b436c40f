#include "platform/fs.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

TEST(Fs, RenameNeverReplacesUnlessAsked) {
  TempDir t;
  WriteFile(t.file("a"), "A");
  WriteFile(t.file("b"), "B");
  EXPECT_EQ(RenameNoReplace(t.file("a"), t.file("b")), kDosAccessDenied);
  EXPECT_EQ(ReadFile(t.file("a")), "A");
  EXPECT_EQ(ReadFile(t.file("b")), "B");
  EXPECT_EQ(RenameNoReplace(t.file("a"), t.file("c")), 0);
  EXPECT_EQ(ReadFile(t.file("c")), "A");
  EXPECT_EQ(RenameNoReplace(t.file("missing"), t.file("d")), kDosFileNotFound);
  EXPECT_EQ(RenameNoReplace(t.file("c"), t.file("nodir/d")), kDosPathNotFound);
  EXPECT_EQ(RenameReplace(t.file("c"), t.file("b")), 0);
  EXPECT_EQ(ReadFile(t.file("b")), "A");
}

// A file goes, a link goes as itself, a directory and a missing name are
// refused.
TEST(Fs, RemoveFileTakesFilesAndLinksOnly) {
  TempDir t;
  WriteFile(t.file("a"), "A");
  WriteFile(t.file("target"), "T");
  ASSERT_EQ(::symlink(t.file("target").c_str(), t.file("link").c_str()), 0);
  ASSERT_EQ(MakeDir(t.file("dir")), 0);
  EXPECT_EQ(RemoveFile(t.file("a")), kDosOk);
  EXPECT_FALSE(NameInUse(t.file("a")));
  EXPECT_EQ(RemoveFile(t.file("link")), kDosOk);
  EXPECT_FALSE(NameInUse(t.file("link")));
  EXPECT_EQ(ReadFile(t.file("target")), "T");
  EXPECT_EQ(RemoveFile(t.file("dir")), kDosAccessDenied);
  EXPECT_TRUE(IsDirectory(t.file("dir")));
  EXPECT_EQ(RemoveFile(t.file("missing")), kDosFileNotFound);
}

TEST(Fs, ReplaceFileAtomicallyKeepsOldContentWhenKilled) {
  TempDir t;
  std::string old(100000, 'o');
  WriteFile(t.file("data.vdr"), old);
  ASSERT_TRUE(testing::KilledIn([&] {
    ReplaceFileAtomically(t.file("data.vdr"), [](File& f) {
      std::string part(50000, 'n');
      f.Write(part.data(), part.size());
      ::raise(SIGKILL);  // dies in the middle of the rewrite
      return 0;
    });
  }));
  EXPECT_EQ(ReadFile(t.file("data.vdr")), old);

  // A writer that fails leaves the old file and no stray file behind.
  EXPECT_EQ(ReplaceFileAtomically(t.file("data.vdr"), [](File&) { return int(kDosDiskFull); }), kDosDiskFull);
  EXPECT_EQ(ReadFile(t.file("data.vdr")), old);
  EXPECT_EQ(ReplaceFileContents(t.file("data.vdr"), "new"), 0);
  EXPECT_EQ(ReadFile(t.file("data.vdr")), "new");
  std::vector<std::string> names;
  ASSERT_EQ(ListDirectory(t.path(), names), 0);
  // The killed child's work file may remain (it was never renamed); no other.
  for (const auto& n : names) EXPECT_TRUE(n == "data.vdr" || n.find(".new") != std::string::npos) << n;
}

// Files and directories flushed together: closed files are passed over, a
// directory that is not there is the failure reported, and the others are
// flushed all the same (many at once as well).
TEST(Fs, SyncTogetherFlushesEveryFileAndDirectoryAndTellsTheFirstFailure) {
  TempDir dir;
  std::vector<File> files(40);
  std::vector<File*> all;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(files[i].Create(dir.file("f" + std::to_string(i))), kDosOk);
    ASSERT_EQ(files[i].Write("data", 4), kDosOk);
    all.push_back(&files[i]);
  }
  File closed;
  all.push_back(&closed);
  EXPECT_EQ(SyncTogether(all, {dir.dir()}), kDosOk);
  EXPECT_EQ(SyncTogether({}, {}), kDosOk);
  EXPECT_EQ(SyncTogether(all, {dir.file("gone"), dir.dir()}), kDosFileNotFound);
}

// Two TICs in either case, another file, a hidden TIC and a directory.
void MakeSearchedDirectory(const TempDir& t) {
  WriteFile(t.file("b.TIC"), "");
  WriteFile(t.file("a.tic"), "");
  WriteFile(t.file("c.txt"), "");
  WriteFile(t.file(".hidden.tic"), "");
  MakeDir(t.file("d.tic"));
}

TEST(Fs, DirectorySearchIsSortedAndCaseInsensitive) {
  TempDir t;
  MakeSearchedDirectory(t);
  DirSearch s;
  DirEntry e;
  std::vector<std::string> found;
  for (int r = s.First(t.dir() + "*.TIC", faArchive | faReadOnly, e); r == 0; r = s.Next(e)) found.push_back(e.name);
  EXPECT_EQ(found, (std::vector<std::string>{"a.tic", "b.TIC"}));
  EXPECT_EQ(s.Next(e), kDosNoMoreFiles);
  found.clear();
  std::vector<int> attrs;
  for (int r = s.First(t.dir() + "*.tic", faAnyFile, e); r == 0; r = s.Next(e)) {
    found.push_back(e.name);
    attrs.push_back(e.attr & (faHidden | faDirectory | faArchive));
  }
  EXPECT_EQ(found, (std::vector<std::string>{".hidden.tic", "a.tic", "b.TIC", "d.tic"}));
  EXPECT_EQ(attrs, (std::vector<int>{faHidden | faArchive, faArchive, faArchive, faDirectory}));
  EXPECT_EQ(s.First(t.dir() + "none/*.*", faAnyFile, e), kDosPathNotFound);
  EXPECT_EQ(s.First(t.dir() + "*.zip", faAnyFile, e), kDosNoMoreFiles);
}

// The plain-file listing gives what a search for plain files gives, links
// and odd entries included, without asking each entry's attributes.
TEST(Fs, PlainFileListingMatchesThePlainFileSearch) {
  TempDir t;
  MakeSearchedDirectory(t);
  ASSERT_EQ(::symlink(t.file("a.tic").c_str(), t.file("e.tic").c_str()), 0);
  ASSERT_EQ(::symlink(t.file("gone").c_str(), t.file("f.tic").c_str()), 0);
  ASSERT_EQ(::symlink(t.file("d.tic").c_str(), t.file("g.tic").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.file("h.tic").c_str(), 0644), 0);
  for (const char* mask : {"*.TIC", "*.*", "A.TIC", "c.txt", "*.zip"}) {
    SCOPED_TRACE(mask);
    std::vector<std::string> searched, listed;
    DirSearch s;
    DirEntry e;
    for (int r = s.First(t.dir() + mask, 0, e); r == 0; r = s.Next(e)) searched.push_back(e.name);
    ASSERT_EQ(ListPlainFiles(t.dir(), mask, listed), kDosOk);
    EXPECT_EQ(listed, searched);
  }
  std::vector<std::string> listed;
  ListPlainFiles(t.dir(), "*.TIC", listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"a.tic", "b.TIC", "e.tic"}));
  EXPECT_EQ(ListPlainFiles(t.dir() + "none/", "*.*", listed), kDosPathNotFound);
}

TEST(Fs, DosMaskMatchTable) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},   {"*.TIC", "x.tic", true},   {"A?C", "abc", true},
      {"A?C", "ac", false},      {"FILE.*", "FILE", true},   {"*.TIC", "x.tic.bak", false},
      {"*x*", "abxcd", true},    {"ab", "abc", false},
      // A plain mask names one file whatever its case; "@" is no wildcard.
      {"KERNEL.ZIP", "kernel.zip", true}, {"A@B", "AXB", false}, {"A@B", "a@b", true},
      {"*.NFO", "release-notes.nfo", true}, {"*.*", "linux-6.1.tar.gz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(DosMaskMatch(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(Fs, CreateUniqueFileSkipsTakenNames) {
  TempDir t;
  File a, b;
  std::string pa, pb;
  ASSERT_EQ(CreateUniqueFile(t.dir(), "w", ".tmp", a, pa), 0);
  ASSERT_EQ(CreateUniqueFile(t.dir(), "w", ".tmp", b, pb), 0);
  EXPECT_NE(pa, pb);
  // The names that come next are taken: they are skipped and left as they were.
  const unsigned long n = std::stoul(pb.substr(t.dir().size() + 1));
  auto name = [&](unsigned long k) { return t.dir() + "w" + std::to_string(k % 100000000u) + ".tmp"; };
  WriteFile(name(n + 1), "taken 1");
  WriteFile(name(n + 2), "taken 2");
  File c;
  std::string pc;
  ASSERT_EQ(CreateUniqueFile(t.dir(), "w", ".tmp", c, pc), 0);
  EXPECT_EQ(pc, name(n + 3));
  EXPECT_EQ(ReadFile(name(n + 1)), "taken 1");
  EXPECT_EQ(ReadFile(name(n + 2)), "taken 2");
  FileInfo info;
  ASSERT_EQ(StatPath(pc, info), 0);
  EXPECT_EQ(info.mode & 0777, 0600u);  // work files may hold passwords
}

// The bits asked for at a create are those a new file gets unless the umask
// takes some away or a default ACL of the directory decides them.
TEST(Fs, ANewFileHasTheModeAskedUnlessTheUmaskOrADefaultAclDecides) {
  TempDir t;
  const mode_t saved = ::umask(022);
  EXPECT_TRUE(CreatesWithModeAsked(t.path(), 0640));
  EXPECT_FALSE(CreatesWithModeAsked(t.path(), 0666));
  ::umask(077);
  EXPECT_FALSE(CreatesWithModeAsked(t.path(), 0640));
  EXPECT_TRUE(CreatesWithModeAsked(t.path(), 0600));
  ::umask(022);
  ASSERT_EQ(MakeDir(t.file("acl")), 0);
  if (veldra::testing::SetDefaultAcl(t.file("acl"), 6, 0, 0)) {
    EXPECT_FALSE(CreatesWithModeAsked(t.file("acl"), 0640));
    File f;
    ASSERT_EQ(f.CreateNew(t.file("acl/new"), 0640), 0);
    FileInfo info;
    ASSERT_EQ(StatPath(t.file("acl/new"), info), 0);
    EXPECT_EQ(info.mode & 0777, 0600u) << "the ACL, not the umask, took the group's bits";
  }
  EXPECT_FALSE(CreatesWithModeAsked(t.file("missing"), 0640));
  ::umask(saved);
}

TEST(Fs, SetOpenFileModeIgnoresTheUmask) {
  TempDir t;
  File f;
  ASSERT_EQ(f.CreateNew(t.file("w.new"), 0600), 0);
  ASSERT_EQ(SetOpenFileMode(f, 0664), 0);
  FileInfo info;
  ASSERT_EQ(StatPath(t.file("w.new"), info), 0);
  EXPECT_EQ(info.mode & 07777, 0664u);
}

}  // namespace
}  // namespace veldra::platform
