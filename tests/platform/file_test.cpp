#include "platform/file.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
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

}  // namespace
}  // namespace veldra::platform
