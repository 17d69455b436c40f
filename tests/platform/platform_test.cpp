/*
 * Exercises the platform layer on real files, locks and processes, and checks that failures come
 * back as DOS-style codes. Each test that needs files works in its own temporary directory. For
 * lock conflicts a forked child takes the lock and answers with one byte through a pipe; the
 * parent waits for that byte before it tries its own call, so the outcome doesn't depend on
 * timing. Children that hold a lock are killed and reaped afterwards, which is also what frees the
 * lock.
 */
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

TEST(DosError, MissingFileAndMissingDirectoryDiffer) {
  TempDir t;
  File f;
  // POSIX open gives ENOENT for both of these paths, so the missing directory has to be told apart
  // from the missing file by a further step.
  EXPECT_EQ(f.Open(t.file("nofile"), OpenMode{}), kDosFileNotFound);
  EXPECT_EQ(f.Open(t.file("nodir/nofile"), OpenMode{}), kDosPathNotFound);
  EXPECT_EQ(f.Open(t.path(), OpenMode{}), kDosAccessDenied);  // a directory is no file
}

TEST(File, BlockReadWriteSeekTruncate) {
  TempDir t;
  File f;
  ASSERT_EQ(f.Create(t.file("a.dat")), 0);
  ASSERT_EQ(f.Write("abcdef", 6), 0);
  ASSERT_EQ(f.Seek(2), 0);
  char buf[8] = {};
  ASSERT_EQ(f.Read(buf, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "cde");
  // The first read left the position at 5 of 6 bytes, so only "f" remains for the three asked.
  EXPECT_EQ(f.Read(buf, 3), kDosDiskRead);  // past the end without a count
  std::size_t got = 0;
  // With a count to fill in, a short read is a success: from offset 4 of 6 bytes, 8 are asked for
  // and 2 arrive.
  ASSERT_EQ(f.ReadAt(4, buf, 8, &got), 0);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(f.Seek(3), 0);
  // The cut is made at the current position, so the seek to 3 before it decides the final size.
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
  // The child keeps its File open by pausing, and leaves without returning, so it never runs on
  // into the parent's tests.
  if (pid == 0) {
    File f;
    int r = f.Open(path, OpenMode{Access::Read, held}, true);
    char c = r == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  // Stays 0 if the child dies before it writes, which then counts as a failed setup.
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  File g;
  int r = create ? g.Create(path, true) : g.Open(path, OpenMode{Access::ReadWrite, Share::DenyNone}, true);
  g.Close();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // A child that couldn't get its own lock gives -1, so a broken setup can't pass for the refusal
  // that a test expects.
  return c == 'y' ? r : -1;
}

TEST(File, CreateFailsUnderForeignDenyWriteAndLeavesFile) {
  TempDir t;
  WriteFile(t.file("s.vdr"), "keep me");
  EXPECT_EQ(OpenUnderForeignLock(t.file("s.vdr"), Share::DenyWrite, true), kDosAccessDenied);
  // Intact content shows that the refused create hadn't emptied the file first: the lock must be
  // won before anything is truncated.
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
    // Record locks belong to a process and aren't inherited over a fork, so the child must open
    // the file and take the lock itself to stand for another program.
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // F_SETLK fails at once on a conflict instead of waiting, so the answer always gets written.
    char c = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    (void)!::write(pipeOut, &c, 1);
    // Without hold the child exits and the kernel drops its lock, so asking leaves nothing behind
    // that could disturb the next step.
    if (hold) ::pause();
    ::_exit(0);
  }
  return pid;
}

char ChildLockAnswer(const std::string& path) {
  int p[2];
  if (::pipe(p) != 0) return '?';
  pid_t pid = ClassicLockChild(path, false, p[1]);
  // If no answer arrives this stays "?", which equals neither "y" nor "n" and so fails either
  // expectation.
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
  // Classic record locks would be lost here, since closing any descriptor of a file drops all such
  // locks its process has on it. The range lock must therefore belong to the open file, not to the
  // process.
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
  // The lock is free by now because the child was reaped first; asking straight after the kill
  // could still find it held.
  EXPECT_EQ(TryLockRange(mine, 0, 1), 0);
  File closed;
  EXPECT_EQ(TryLockRange(closed, 0, 1), kDosFileNotOpen);
}

TEST(Fs, SetOpenFileModeIgnoresTheUmask) {
  TempDir t;
  File f;
  ASSERT_EQ(f.CreateNew(t.file("w.new"), 0600), 0);
  // A umask of 022 would turn 0664 into 0644 at a create; setting the mode on the open file gets
  // past that.
  ASSERT_EQ(SetOpenFileMode(f, 0664), 0);
  FileInfo info;
  ASSERT_EQ(StatPath(t.file("w.new"), info), 0);
  EXPECT_EQ(info.mode & 07777, 0664u);
}

TEST(Fs, RenameNeverReplacesUnlessAsked) {
  TempDir t;
  WriteFile(t.file("a"), "A");
  WriteFile(t.file("b"), "B");
  // A plain POSIX rename would silently replace "b", so both contents are checked after the
  // refusal.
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

TEST(Fs, ReplaceFileAtomicallyKeepsOldContentWhenKilled) {
  TempDir t;
  std::string old(100000, 'o');
  WriteFile(t.file("data.vdr"), old);
  pid_t pid = ::fork();
  if (pid == 0) {
    // SIGKILL runs no handlers or destructors, so nothing can tidy up. The old data survives only
    // if the new bytes went to another file that takes the name at the end.
    ReplaceFileAtomically(t.file("data.vdr"), [](File& f) {
      std::string part(50000, 'n');
      f.Write(part.data(), part.size());
      ::raise(SIGKILL);  // dies in the middle of the rewrite
      return 0;
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit would mean the writer never reached its kill, and the check of the old content
  // would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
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

TEST(Fs, DirectorySearchIsSortedAndCaseInsensitive) {
  TempDir t;
  // Made in an order that isn't the sorted one, with mixed case, so the results below can't come
  // out right by luck.
  WriteFile(t.file("b.TIC"), "");
  WriteFile(t.file("a.tic"), "");
  WriteFile(t.file("c.txt"), "");
  WriteFile(t.file(".hidden.tic"), "");
  MakeDir(t.file("d.tic"));
  DirSearch s;
  DirEntry e;
  std::vector<std::string> found;
  // Hidden entries and directories are given only when their attribute bits are asked for, so
  // ".hidden.tic" and "d.tic" stay out of this search.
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
  // A missing directory and a directory without a match give different codes, so a caller can tell
  // a wrong path from an empty result.
  EXPECT_EQ(s.First(t.dir() + "none/*.*", faAnyFile, e), kDosPathNotFound);
  EXPECT_EQ(s.First(t.dir() + "*.zip", faAnyFile, e), kDosNoMoreFiles);
}

TEST(Fs, DosMaskMatchTable) {
  // In "A?C" against "ac" the "?" uses up the "c" and nothing is left for the "C", so it fails;
  // "FILE.*" still takes a name without any dot.
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},   {"*.TIC", "x.tic", true},   {"A?C", "abc", true},
      {"A?C", "ac", false},      {"FILE.*", "FILE", true},   {"*.TIC", "x.tic.bak", false},
      {"*x*", "abxcd", true},    {"ab", "abc", false},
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
  // Rebuilds the names the function will try next, with the number wrapped to at most eight
  // digits: after 99999999 comes 0. If "b" got 17, then 18 and 19 are taken here and the next file
  // must get 20.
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

TEST(Process, ArgumentsReachTheChildUnchanged) {
  TempDir t;
  std::string marker = t.file("ran");
  // Carries a separator, both forms of command substitution and blanks; if a shell ever parsed it,
  // the marker file would appear.
  std::string evil = "a b; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
  ProcessOptions o;
  o.captureOutput = true;
  ProcessResult r;
  // The word after the script becomes $0, so the hostile text is $1 and "x" is $2. printf repeats
  // its format for each argument, and the bars show where each one ended.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "printf '%s|' \"$@\"; exit 3", "sh", evil, "x"}, o, r), 0);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, evil + "|x|");
  EXPECT_FALSE(veldra::testing::Exists(marker));
}

TEST(Process, LargeOutputDoesNotHangAndStdinIsClosed) {
  ProcessOptions o;
  o.captureOutput = true;
  ProcessResult r;
  // cat ends only at the end of its input, so an open stdin would block it. The megabyte that
  // follows is more than a pipe normally holds, so output must be drained while the child still
  // runs.
  ASSERT_EQ(RunProcess({"/bin/sh", "-c", "cat; head -c 1048576 /dev/zero"}, o, r), 0);
  EXPECT_EQ(r.output.size(), 1048576u);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, MissingProgramIsReported) {
  ProcessResult r;
  EXPECT_EQ(RunProcess({"/no/such/program"}, ProcessOptions{}, r), kDosFileNotFound);
  EXPECT_FALSE(r.started);
  // The result is filled in even when the start fails, with the code shells use for a command not
  // found.
  EXPECT_EQ(r.exitCode, 127);
}

TEST(Process, SplitCommandLine) {
  // Quotes group blanks without ending a word, so d"e f"g is one argument, while an empty pair of
  // quotes still counts as an empty argument.
  EXPECT_EQ(SplitCommandLine("  a  \"b c\" d\"e f\"g "), (std::vector<std::string>{"a", "b c", "de fg"}));
  EXPECT_EQ(SplitCommandLine("\"\""), (std::vector<std::string>{""}));
  EXPECT_TRUE(SplitCommandLine("   ").empty());
}

}  // namespace
}  // namespace veldra::platform
