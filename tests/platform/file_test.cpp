#include "platform/file.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

TEST(File, BlockReadWriteSeekTruncate) {
  TempDir t;
  File f;
  ASSERT_EQ(f.Create(t.file("a.dat")), 0);
  ASSERT_EQ(f.Write("abcdef", 6), 0);
  ASSERT_EQ(f.Seek(2), 0);
  char buf[8] = {};
  ASSERT_EQ(f.Read(buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(f.Read(buf, 3), kDosDiskRead);  // past the end without a count
  std::size_t got = 0;
  ASSERT_EQ(f.ReadAt(4, buf, 8, &got), 0);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(f.Seek(3), 0);
  ASSERT_EQ(f.Truncate(), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(f.Size(size), 0);
  EXPECT_EQ(size, 3u);
}

// An existing file opened tells the inode it reads and its times at the
// open, which a rename of the name does not change; a file it created, or
// none, tells nothing.
TEST(File, AnOpenedFileTellsWhatItReads) {
  TempDir t;
  WriteFile(t.file("a.dat"), "abc");
  FileInfo named;
  ASSERT_EQ(StatPath(t.file("a.dat"), named), 0);
  File f;
  File::Opened opened;
  EXPECT_FALSE(f.OpenedAs(opened));
  ASSERT_EQ(f.OpenPlainForReading(t.file("a.dat")), 0);
  ASSERT_EQ(std::rename(t.file("a.dat").c_str(), t.file("b.dat").c_str()), 0);
  WriteFile(t.file("a.dat"), "another");
  ASSERT_TRUE(f.OpenedAs(opened));
  EXPECT_EQ(opened.device, named.device);
  EXPECT_EQ(opened.inode, named.inode);
  EXPECT_EQ(opened.size, 3u);
  EXPECT_EQ(opened.mtimeNs, named.mtimeNs);
  EXPECT_EQ(opened.ctimeNs, named.ctimeNs);
  File moved(std::move(f));
  ASSERT_TRUE(moved.OpenedAs(opened));
  EXPECT_EQ(opened.inode, named.inode);
  moved.Close();
  EXPECT_FALSE(moved.OpenedAs(opened));
  File created;
  ASSERT_EQ(created.CreateNew(t.file("c.dat")), 0);
  EXPECT_FALSE(created.OpenedAs(opened));
}

// A child process holds a lock, the parent tries to open.
int OpenUnderForeignLock(const std::string& path, Share held, bool create) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    File f;
    int r = f.Open(path, OpenMode{Access::Read, held}, true);
    char c = r == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  File g;
  int r = create ? g.Create(path, true) : g.Open(path, OpenMode{Access::ReadWrite, Share::DenyNone}, true);
  g.Close();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  return c == 'y' ? r : -1;
}

TEST(File, CreateFailsUnderForeignDenyWriteAndLeavesFile) {
  TempDir t;
  WriteFile(t.file("s.vdr"), "keep me");
  EXPECT_EQ(OpenUnderForeignLock(t.file("s.vdr"), Share::DenyWrite, true), kDosAccessDenied);
  EXPECT_EQ(ReadFile(t.file("s.vdr")), "keep me");
  // Two shared opens agree; an exclusive one refuses a second open.
  EXPECT_EQ(OpenUnderForeignLock(t.file("s.vdr"), Share::DenyNone, false), 0);
  EXPECT_EQ(OpenUnderForeignLock(t.file("s.vdr"), Share::Compat, false), kDosAccessDenied);
}

// A child takes the classic record lock of JAM writers on byte 0 (as jamlib
// and crashmail do: F_SETLK, F_WRLCK, start 0, length 1) and reports whether
// it got it; with hold it keeps it until killed.
pid_t ClassicLockChild(const std::string& path, bool hold, int pipeOut) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    char c = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!::write(pipeOut, &c, 1);
    if (hold) ::pause();
    ::_exit(0);
  }
  return pid;
}

char ChildLockAnswer(const std::string& path) {
  int p[2];
  if (::pipe(p) != 0) return '?';
  pid_t pid = ClassicLockChild(path, false, p[1]);
  char c = '?';
  (void)!::read(p[0], &c, 1);
  ::waitpid(pid, nullptr, 0);
  ::close(p[0]);
  ::close(p[1]);
  return c;
}

TEST(File, RangeLocksMeetClassicRecordLocksOfOtherPrograms) {
  TempDir t;
  WriteFile(t.file("area.jhr"), std::string(2048, 'h'));
  File mine;
  ASSERT_EQ(mine.Open(t.file("area.jhr"), OpenMode{Access::ReadWrite, Share::DenyWrite}, true), 0);
  ASSERT_EQ(TryLockRange(mine, 0, 1), 0);
  EXPECT_EQ(ChildLockAnswer(t.file("area.jhr")), 'n');
  // Another descriptor of the same file, opened and closed, keeps the lock.
  File other;
  ASSERT_EQ(other.Open(t.file("area.jhr"), OpenMode{Access::Read, Share::DenyNone}), 0);
  EXPECT_EQ(TryLockRange(other, 0, 1, false), kDosAccessDenied);  // a second open file conflicts too
  other.Close();
  EXPECT_EQ(ChildLockAnswer(t.file("area.jhr")), 'n');
  ASSERT_EQ(UnlockRange(mine, 0, 1), 0);
  EXPECT_EQ(ChildLockAnswer(t.file("area.jhr")), 'y');

  // A writer's lock held elsewhere: ours is refused without waiting, and
  // given once the writer is gone.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ClassicLockChild(t.file("area.jhr"), true, p[1]);
  char c = 0;
  (void)!::read(p[0], &c, 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(TryLockRange(mine, 0, 1), kDosAccessDenied);
  EXPECT_EQ(TryLockRange(mine, 1, 1), 0);  // other bytes are free
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(TryLockRange(mine, 0, 1), 0);
  File closed;
  EXPECT_EQ(TryLockRange(closed, 0, 1), kDosFileNotOpen);
}

}  // namespace
}  // namespace veldra::platform
