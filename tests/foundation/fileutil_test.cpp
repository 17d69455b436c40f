/*
 * Runs the file helpers on real files in a temporary directory and checks both the returned value
 * and what is on disk afterwards. Many helpers return DOS error codes: 0 for success, 2 for a
 * missing file, 3 for a missing directory and 5 for refused access. Others return a size, a time,
 * a truth value or a move result. LastMoveError and the environment overrides belong to the whole
 * process, so the fixture resets them after each test; tests that change the current directory or
 * SetupDir put it back themselves.
 */
#include "foundation/fileutil.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/file_attr.h"
#include "foundation/textfile.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class FileUtil : public ::testing::Test {
 protected:
  // Without this, a PATH or HOME set by one test would still hold for later tests in the same
  // process.
  void TearDown() override {
    ResetLastMoveErrorForTests();
    platform::ResetEnvForTests();
  }
  TempDir tmp;
};

// Runs the test body inside a directory and always goes back.
class InDir {
 public:
  // The old directory is read in the initializer, before the change; afterwards it could no longer
  // be found out.
  explicit InDir(const std::string& dir) : saved_(platform::CurrentDir()) { platform::ChangeDir(dir); }
  // Also runs when an ASSERT leaves the test early. The fixture's directory is removed later than
  // this local object, so the process is no longer inside it by then.
  ~InDir() { platform::ChangeDir(saved_); }

 private:
  std::string saved_;
};

void MakeExecutable(const std::string& path) {
  WriteFile(path, "#!/bin/sh\nexit 0\n");
  // Adds the owner's rights to those the file was created with and takes none away.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(FileUtil, OpenFileRetryCreatesMissingDirectories) {
  const std::string name = tmp.file("a/b/data.vdr");
  platform::File f;
  // Without create the missing directory is only reported, and not even its first level is made.
  EXPECT_EQ(OpenFileRetry(f, name, false), 3);
  EXPECT_FALSE(Exists(tmp.file("a")));
  EXPECT_EQ(OpenFileRetry(f, name, true), 0);
  EXPECT_TRUE(f.IsOpen());
  ASSERT_EQ(f.Write("xyz", 3), 0);
  f.Close();
  // An existing file is opened, not emptied.
  EXPECT_EQ(OpenFileRetry(f, name, true), 0);
  f.Close();
  EXPECT_EQ(ReadFile(name), "xyz");

  // A rewrite makes the missing directories without being asked to.
  EXPECT_EQ(RewriteFileRetry(f, tmp.file("c/d/new.vdr")), 0);
  f.Close();
  EXPECT_TRUE(Exists(tmp.file("c/d/new.vdr")));
}

TEST_F(FileUtil, OpenTextRetryNeedsASecondCallAfterPathNotFound) {
  TextFile tf;
  tf.Assign(tmp.file("logs/main.log"));
  // The first call makes the directory but still returns the error, so the caller has to call
  // again to get the file.
  EXPECT_EQ(OpenTextRetry(tf, true), 3);
  EXPECT_TRUE(platform::IsDirectory(tmp.file("logs")));
  EXPECT_FALSE(Exists(tmp.file("logs/main.log")));
  EXPECT_EQ(OpenTextRetry(tf, true), 0);
  tf.Close();
  EXPECT_TRUE(Exists(tmp.file("logs/main.log")));

  TextFile out;
  out.Assign(tmp.file("x/y/out.txt"));
  // Unlike OpenTextRetry, this makes the directories and the file in one call.
  EXPECT_EQ(AppendTextRetry(out), 0);
  ASSERT_EQ(out.Write("one\n"), 0);
  out.Close();
  // The file exists now, so the second text has to follow the first.
  EXPECT_EQ(AppendTextRetry(out), 0);
  ASSERT_EQ(out.Write("two\n"), 0);
  out.Close();
  EXPECT_EQ(ReadFile(tmp.file("x/y/out.txt")), "one\ntwo\n");
  EXPECT_EQ(RewriteTextRetry(out), 0);
  out.Close();
  EXPECT_EQ(ReadFile(tmp.file("x/y/out.txt")), "");
}

TEST_F(FileUtil, AnAppendAfterALineWithoutItsEndStartsALineOfItsOwn) {
  // Each row gives the old content, the line end in use and the text expected from the helper.
  // Only the missing part of the line end is put in front: after "old\r" with "\r\n" that is a
  // single "\n". An empty file has no open line, so nothing is added.
  const struct {
    const char* before;
    const char* lineEnd;
    const char* written;
  } cases[] = {
      {"", "\r\n", "new\r\n"},          {"old\r\n", "\r\n", "new\r\n"},  {"old", "\r\n", "\r\nnew\r\n"},
      {"old\r", "\r\n", "\nnew\r\n"},   {"old\n", "\r\n", "new\r\n"},    {"old", "\n", "\nnew\n"},
      {"old\n", "\n", "new\n"},          {"old\r", "\n", "\nnew\n"},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.file("list");
    WriteFile(path, c.before);
    platform::File f;
    // The handle must be readable, because the helper looks at the last bytes of the file to see
    // how it ends.
    ASSERT_EQ(f.OpenAppendReadable(path, false), 0);
    const std::string end(c.lineEnd);
    EXPECT_EQ(AfterLastLine(f, "new" + end, end), c.written) << c.before;
  }
  // Without reading the file, nothing is added.
  platform::File f;
  // The file still holds "old\r" from the last row, so a helper that could read it would put "\n"
  // in front.
  ASSERT_EQ(f.OpenAppend(tmp.file("list"), false), 0);
  EXPECT_EQ(AfterLastLine(f, "new\r\n"), "new\r\n");
}

TEST_F(FileUtil, EraseTruncateRenameAndSizes) {
  WriteFile(tmp.file("a"), "12345");
  EXPECT_EQ(GetFileSize(tmp.file("a")), 5);
  // A size of 0 can mean an empty or a missing file; LastFindResult tells which.
  EXPECT_EQ(LastFindResult, 0);
  EXPECT_EQ(GetFileSize(tmp.file("missing")), 0);
  EXPECT_NE(LastFindResult, 0);
  EXPECT_EQ(GetFileSize(tmp.path()), 0);  // a directory is no plain file
  {
    // A sparse file past 2 GB: the size saturates instead of turning negative.
    std::error_code ec;
    WriteFile(tmp.file("huge"), "");
    fs::resize_file(tmp.file("huge"), 3000000000ULL, ec);
    // A file system may refuse a file of this size; then there is nothing to check.
    if (!ec) {
      // 3,000,000,000 does not fit a signed 32-bit number and would wrap to -1,294,967,296. The
      // largest value, 2,147,483,647, is returned instead.
      EXPECT_EQ(GetFileSize(tmp.file("huge")), 2147483647);
    }
    fs::remove(tmp.file("huge"), ec);
  }
  EXPECT_EQ(GetFileAttr(tmp.file("a")) & platform::faArchive, platform::faArchive);
  EXPECT_EQ(GetFileAttr(tmp.file("missing")), 0);

  EXPECT_EQ(TruncateFile(tmp.file("a")), 0);
  EXPECT_EQ(ReadFile(tmp.file("a")), "");
  // Truncating must not create the file: the name is still free afterwards.
  EXPECT_EQ(TruncateFile(tmp.file("missing")), 2);
  EXPECT_FALSE(Exists(tmp.file("missing")));

  WriteFile(tmp.file("b"), "B");
  // The target exists, although it was emptied above; an empty file is protected from replacement
  // like a full one.
  EXPECT_EQ(RenameFileTo(tmp.file("b"), tmp.file("a")), 5);  // never replaces
  EXPECT_EQ(ReadFile(tmp.file("b")), "B");
  EXPECT_EQ(RenameFileTo(tmp.file("b"), tmp.file("c")), 0);

  EXPECT_EQ(EraseFile(tmp.file("c")), 0);
  EXPECT_FALSE(Exists(tmp.file("c")));
  // A missing file gives 2, a missing directory on the way to it gives 3.
  EXPECT_EQ(EraseFile(tmp.file("c")), 2);
  EXPECT_EQ(EraseFile(tmp.file("nodir/c")), 3);
}

TEST_F(FileUtil, FileTimes) {
  WriteFile(tmp.file("a"), "x");
  ASSERT_EQ(platform::SetModTime(tmp.file("a"), 1000000000), 0);
  EXPECT_EQ(GetFileTime(tmp.file("a")), 1000000000);
  EXPECT_EQ(GetFileTime(tmp.file("missing")), 0);
  // True says only that the plain file is there. The value 5 is not applied, as the next check
  // shows.
  EXPECT_TRUE(SetFileTime(tmp.file("a"), 5));
  EXPECT_EQ(GetFileTime(tmp.file("a")), 1000000000);  // times are left as they are
  EXPECT_FALSE(SetFileTime(tmp.file("missing"), 5));
}

TEST_F(FileUtil, ReadersTakeOnlyPlainFiles) {
  // A FIFO among received files must not make the readers wait for a writer.
  ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  // The name looks like a picture, so the readers have to go by the kind of the entry and not by
  // its extension.
  ASSERT_TRUE(MakeDirPath(tmp.file("dir.gif")));
  EXPECT_EQ(GetFileTime(tmp.file("pipe")), 0);
  EXPECT_FALSE(SetFileTime(tmp.file("pipe"), 5));
  EXPECT_EQ(GetFileTime(tmp.file("dir.gif")), 0);
  platform::File f;
  // Opening a FIFO for reading normally blocks until a writer comes, so it has to be refused and
  // not just fail later on reading.
  EXPECT_EQ(OpenPlainFileForReading(f, tmp.file("pipe")), platform::kDosAccessDenied);
  EXPECT_EQ(OpenPlainFileForReading(f, tmp.file("dir.gif")), platform::kDosAccessDenied);
  EXPECT_EQ(OpenPlainFileForReading(f, tmp.file("missing")), platform::kDosFileNotFound);
}

TEST_F(FileUtil, SwapAndReplace) {
  WriteFile(tmp.file("A"), "first");
  WriteFile(tmp.file("B"), "second");
  EXPECT_TRUE(SwapFiles(tmp.file("A"), tmp.file("B")));
  EXPECT_EQ(ReadFile(tmp.file("A")), "second");
  EXPECT_EQ(ReadFile(tmp.file("B")), "first");
  // The work name used during the swap must be gone once both files have their new names.
  EXPECT_FALSE(Exists(tmp.file("EXC$$$.TMP")));
  // With one file missing the swap fails as a whole, and the other file must be found under its
  // own name with its own content.
  EXPECT_FALSE(SwapFiles(tmp.file("A"), tmp.file("missing")));
  EXPECT_EQ(ReadFile(tmp.file("A")), "second");

  platform::File target, source;
  ASSERT_EQ(target.OpenDefault(tmp.file("A")), 0);
  ASSERT_EQ(source.OpenDefault(tmp.file("B")), 0);
  // After the swap A holds "second" and B "first". The source becomes the new A: its old name
  // disappears and its handle is closed, while the target handle stays open on the new content.
  EXPECT_TRUE(ReplaceFile(target, source));
  EXPECT_TRUE(target.IsOpen());
  EXPECT_FALSE(source.IsOpen());
  EXPECT_FALSE(Exists(tmp.file("B")));
  char buf[5];
  ASSERT_EQ(target.Read(buf, 5), 0);
  // Reading without a seek gives the first bytes, so the target stands at its start again.
  EXPECT_EQ(std::string(buf, 5), "first");
  target.Close();

  platform::File closed;
  ASSERT_EQ(source.OpenDefault(tmp.file("A")), 0);
  // A closed target is treated as an error in the program and throws, where an ordinary failure
  // would return false.
  EXPECT_THROW(ReplaceFile(closed, source), RunTimeError);
}

TEST_F(FileUtil, MoveNeverReplaces) {
  const std::string in = tmp.file("in"), out = tmp.file("out");
  ASSERT_TRUE(MakeDirPath(in));
  ASSERT_TRUE(MakeDirPath(out));
  WriteFile(in + "/file.zip", "new");
  WriteFile(out + "/file.zip", "old");
  // The name is taken in the target directory. The move has to fail and leave both files with
  // their old content.
  EXPECT_EQ(MoveFileChecked(in, out, "file.zip"), UnknownError);
  EXPECT_EQ(LastMoveError, UnknownError);
  // The text passed in is used only after a successful move, so here it is ignored.
  EXPECT_EQ(MoveErrorText("kept"), "Unknown error");
  EXPECT_EQ(ReadFile(in + "/file.zip"), "new");
  EXPECT_EQ(ReadFile(out + "/file.zip"), "old");

  SetMoveCopyForTests(true);  // the copy path must refuse just as well
  EXPECT_EQ(MoveFileChecked(in, out, "file.zip"), UnknownError);
  EXPECT_EQ(ReadFile(out + "/file.zip"), "old");
  EXPECT_EQ(ReadFile(in + "/file.zip"), "new");
}

TEST_F(FileUtil, MoveForms) {
  const std::string in = tmp.file("in"), out = tmp.file("out");
  ASSERT_TRUE(MakeDirPath(in));
  ASSERT_TRUE(MakeDirPath(out));
  WriteFile(in + "/a.tic", "A");

  // Equal directories: nothing is done.
  EXPECT_EQ(MoveFileChecked(in + "/", in, "a.tic"), SuccesMove);
  EXPECT_EQ(MoveErrorText("kept"), "kept");
  EXPECT_TRUE(Exists(in + "/a.tic"));

  EXPECT_EQ(MoveFileChecked(in, out, "a.tic"), SuccesMove);  // "/" added to both
  EXPECT_EQ(ReadFile(out + "/a.tic"), "A");
  EXPECT_FALSE(Exists(in + "/a.tic"));

  {
    InDir here(out);
    // An empty source directory stands for the current one, which is why the process has to be
    // inside "out" here.
    EXPECT_EQ(MoveFileChecked("", in + "/", "a.tic"), SuccesMove);  // from the current directory
  }
  EXPECT_EQ(ReadFile(in + "/a.tic"), "A");

  EXPECT_EQ(MoveFileChecked(in, out, "missing.tic"), UnknownError);
  // A missing target directory is not made for the move, and the file stays where it was.
  EXPECT_EQ(MoveFileChecked(in, tmp.file("nodir"), "a.tic"), UnknownError);
  EXPECT_TRUE(Exists(in + "/a.tic"));
}

TEST_F(FileUtil, MoveErrorTexts) {
  const std::pair<MoveErrorType, const char*> texts[] = {
      {UnknownError, "Unknown error"},           {FileNotFound, "File not found"},
      {ShareViolation, "Share violation"},       {FileAccessDenied, "File access denied"},
      {PathNotFound, "Path not found"},          {InsufficientSpace, "Insufficient disk space"},
      {SuccesMove, "as before"},
  };
  for (const auto& [value, text] : texts) {
    // Set directly, because not all of these errors can be brought about here. The last row shows
    // that success returns the caller's own text.
    LastMoveError = value;
    EXPECT_EQ(MoveErrorText("as before"), text);
  }
}

// Moves the file through the copy path and checks that the data arrives whole
// and that no work file is left behind.
void ExpectCopyMove(const std::string& from, const std::string& to) {
  std::string data;
  // 200,000 bytes in a pattern of 26 letters. No power of two is a multiple of 26, so a block of
  // such a size lost or written twice would break the pattern.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);
  WriteFile(from + "/big.zip", data);
  // An old time makes it visible whether the copy takes over the time of the file or gets the
  // current one.
  ASSERT_EQ(platform::SetModTime(from + "/big.zip", 1234567890), 0);
  EXPECT_EQ(MoveFileChecked(from, to, "big.zip"), SuccesMove);
  EXPECT_FALSE(Exists(from + "/big.zip"));
  EXPECT_EQ(ReadFile(to + "/big.zip"), data);
  EXPECT_EQ(GetFileTime(to + "/big.zip"), 1234567890);
  std::vector<std::string> names;
  ASSERT_EQ(platform::ListDirectory(to, names), 0);
  // The whole listing is compared, so a work file under any name would be noticed.
  EXPECT_EQ(names, std::vector<std::string>{"big.zip"});
}

TEST_F(FileUtil, MoveByCopyKeepsTheDataWhole) {
  const std::string in = tmp.file("in"), out = tmp.file("out");
  ASSERT_TRUE(MakeDirPath(in));
  ASSERT_TRUE(MakeDirPath(out));
  // Both directories lie in the same temporary directory, where a rename would do; this makes the
  // move copy nevertheless.
  SetMoveCopyForTests(true);
  ExpectCopyMove(in, out);
}

TEST_F(FileUtil, MoveAcrossFileSystems) {
  // /dev/shm is a tmpfs on most machines; where it is not another device,
  // the forced copy path above stands in for it.
  platform::FileInfo shm, here;
  // On the same device a rename would work and the test would show nothing new, so it is skipped.
  if (platform::StatPath("/dev/shm", shm) != 0 || !shm.isDir || platform::StatPath(tmp.path(), here) != 0 ||
      shm.device == here.device)
    GTEST_SKIP() << "no second file system";
  const std::string other = "/dev/shm/" + platform::NamePart(tmp.path());
  std::error_code ec;
  if (!fs::create_directory(other, ec)) GTEST_SKIP() << "/dev/shm is not writable";
  // This directory lies outside the fixture's own, which would not remove it. The destructor also
  // runs when an ASSERT ends the test early, and the error code keeps a failed removal from
  // throwing out of it.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{other};
  const std::string in = tmp.file("in");
  ASSERT_TRUE(MakeDirPath(in));
  ExpectCopyMove(in, other);
  // And back again onto an existing name: refused, nothing changes.
  WriteFile(in + "/big.zip", "old");
  // The rule against replacing holds across devices too, and the file must still be in the
  // directory it came from.
  EXPECT_EQ(MoveFileChecked(other, in, "big.zip"), UnknownError);
  EXPECT_EQ(ReadFile(in + "/big.zip"), "old");
  EXPECT_TRUE(Exists(other + "/big.zip"));
}

TEST_F(FileUtil, Directories) {
  // An empty path counts as an existing directory, yet further down it is refused as one to be
  // made.
  EXPECT_TRUE(DirExists(""));
  EXPECT_TRUE(DirExists(tmp.path()));
  EXPECT_TRUE(DirExists(tmp.dir()));
  EXPECT_TRUE(DirExists("/"));
  EXPECT_FALSE(DirExists(tmp.file("missing")));
  WriteFile(tmp.file("plain"), "x");
  EXPECT_FALSE(DirExists(tmp.file("plain")));

  EXPECT_FALSE(MakeDirPath(""));
  EXPECT_TRUE(MakeDirPath("/"));
  // All three levels are made in one call, and the slash at the end does not get in the way.
  EXPECT_TRUE(MakeDirPath(tmp.file("p/q/r/")));
  EXPECT_TRUE(DirExists(tmp.file("p/q/r")));
  // A plain file stands where a directory would be needed, so the path cannot be made.
  EXPECT_FALSE(MakeDirPath(tmp.file("plain/sub")));

  EXPECT_GT(DiskFreeAt(tmp.path()), 0);
  EXPECT_GT(DiskFreeAt(tmp.file("p/q/")), 0);
  EXPECT_GT(DiskFreeAt("/"), 0);
  // An error gives -1, so it can be told from a full disk with 0 bytes free.
  EXPECT_EQ(DiskFreeAt(tmp.file("missing")), -1);
  EXPECT_EQ(DiskFreeAt(tmp.file("plain")), -1);

  const std::string saved = platform::CurrentDir();
  EXPECT_TRUE(ChangeToDir(tmp.file("p/q/")));
  // The system reports the current directory with its links resolved, so the expected path has to
  // be resolved as well.
  EXPECT_EQ(platform::CurrentDir(), fs::canonical(tmp.file("p/q")).string());
  EXPECT_FALSE(ChangeToDir(tmp.file("missing")));
  platform::ChangeDir(saved);
}

TEST_F(FileUtil, ResolveFileNameFindsAnyCase) {
  WriteFile(tmp.file("Fareas.Vdr"), "x");
  WriteFile(tmp.file("NODEFILE.VDR"), "x");
  WriteFile(tmp.file("grpfile.vdr"), "x");
  ASSERT_TRUE(MakeDirPath(tmp.file("Setup.Vdr")));
  // Without a match the name comes back as it was asked for, so the caller still has a usable name
  // for a new file.
  struct Case {
    const char* asked;
    const char* found;
  } cases[] = {
      {"FAREAS.VDR", "Fareas.Vdr"},     {"fareas.vdr", "Fareas.Vdr"},  {"Fareas.Vdr", "Fareas.Vdr"},
      {"nodefile.vdr", "NODEFILE.VDR"}, {"GrpFile.VDR", "grpfile.vdr"},
      {"missing.vdr", "missing.vdr"},   {"SETUP.VDR", "SETUP.VDR"},  // a directory is no match
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveFileName(tmp.dir() + c.asked), tmp.dir() + c.found) << c.asked;
  EXPECT_EQ(ResolveFileName(tmp.file("nodir/x.vdr")), tmp.file("nodir/x.vdr"));
  {
    InDir here(tmp.path());
    // A name without a directory is looked up in the current one and comes back without a
    // directory too.
    EXPECT_EQ(ResolveFileName("FAREAS.VDR"), "Fareas.Vdr");
  }
}

TEST_F(FileUtil, FindInPathIgnoresTheCurrentDirectory) {
  // Puts a decoy "sh" into what becomes the current directory; the search has to pass it over for
  // the real one.
  MakeExecutable(tmp.file("sh"));
  MakeExecutable(tmp.file("tool"));
  ASSERT_TRUE(MakeDirPath(tmp.file("bin")));
  MakeExecutable(tmp.file("bin/unarj"));
  WriteFile(tmp.file("bin/plain"), "not executable");
  ASSERT_TRUE(MakeDirPath(tmp.file("bin/sub.dir")));
  MakeExecutable(tmp.file("bin/PKUNZIP.EXE"));

  const std::string realPath = platform::GetEnv("PATH");
  // The dot, the relative "bin" and the empty entry between the two colons all depend on the
  // current directory and must be skipped. Only absolute entries count, so unarj is found through
  // the full path to "bin" further down.
  platform::SetEnvForTests("PATH", ".:bin::" + tmp.file("bin") + ":" + realPath);
  InDir here(tmp.path());
  ::testing::internal::CaptureStdout();
  const std::string shell = FindInPath("sh");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The line shows PATH as it is set, including the entries that the search skips.
  EXPECT_EQ(out, "Looking for sh in path .:bin::" + tmp.file("bin") + ":" + realPath + "\n");
  EXPECT_FALSE(shell.empty());
  EXPECT_EQ(shell[0], '/');
  EXPECT_NE(shell, tmp.file("sh"));
  EXPECT_TRUE(platform::IsExecutableFile(shell));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FindInPath("tool"), "");  // only in the current directory
  EXPECT_EQ(FindInPath("./tool"), "");
  EXPECT_EQ(FindInPath("unarj"), tmp.file("bin/unarj"));
  // A dot at the end stands for a name without extension, as in DOS, and is dropped.
  EXPECT_EQ(FindInPath("unarj."), tmp.file("bin/unarj"));
  EXPECT_EQ(FindInPath("plain"), "");
  // Directories usually have execute rights as well, so these rights alone do not make a program.
  EXPECT_EQ(FindInPath("sub.dir"), "");
  // Neither the case nor the extension was given: the search tries ".EXE" and any case, then
  // returns the name as it is on disk.
  EXPECT_EQ(FindInPath("pkunzip"), tmp.file("bin/PKUNZIP.EXE"));
  EXPECT_EQ(FindInPath(tmp.file("tool")), tmp.file("tool"));  // absolute: as given
  ::testing::internal::GetCapturedStdout();
  // Not found anywhere: the console line is still written.
  platform::SetEnvForTests("PATH", tmp.file("bin"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FindInPath("nosuchprogram"), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Looking for nosuchprogram in path " + tmp.file("bin") + "\n");
}

TEST_F(FileUtil, ExpandEnvMacro) {
  platform::SetEnvForTests("HOME", "/home/sysop");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%HOME%/files", "/files"},  // the looked-up value is empty in this system
      {"a%x%b%y%c", "ab%y%c"},     // only the first macro
      {"50%", "50%"},
      {"", ""},
      {"%%", ""},
  };
  // The text between the first two marks goes, marks included: "a%x%b%y%c" loses "%x%" and keeps
  // "%y%". A single mark has no partner, so "50%" stays as it is.
  for (const auto& c : cases) {
    std::string s = c.in;
    ExpandEnvMacro(s, '%');
    EXPECT_EQ(s, c.out) << c.in;
  }
}

}  // namespace
}  // namespace veldra

namespace veldra {
namespace {

// Linux keeps no archive bit: a cleared one is remembered in ATTRCLR.VDR of
// the setup directory, and any rewrite of the file sets it again.
TEST(FileUtilArchiveBit, AClearedBitComesBackWhenTheFileIsWrittenAnew) {
  testing::TempDir tmp;
  const std::string saved = SetupDir;
  // The helpers look for ATTRCLR.VDR in this global directory, so it has to point into the
  // temporary one before the first call.
  SetupDir = tmp.path() + "/";
  const std::string dir = tmp.path() + "/";
  testing::WriteFile(dir + "NEWS.TXT", "one\n");
  testing::WriteFile(dir + "OTHER.TXT", "one\n");
  ClearFileAttr(dir, "NEWS.TXT");
  EXPECT_EQ(GetFileAttr(dir + "NEWS.TXT") & platform::faArchive, 0);
  // Clearing the bit of one file must not touch its neighbour in the same directory.
  EXPECT_NE(GetFileAttr(dir + "OTHER.TXT") & platform::faArchive, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "ATTRCLR.VDR"));
  // The new text has 9 bytes instead of 4, so the file differs in size as well as in its time.
  testing::WriteFile(dir + "NEWS.TXT", "one more\n");
  EXPECT_NE(GetFileAttr(dir + "NEWS.TXT") & platform::faArchive, 0);
  ClearFileAttr(dir, "MISSING.TXT");  // nothing to record
  // The checks above are EXPECTs, which do not leave the test when they fail, so the old directory
  // is put back after a failure as well.
  SetupDir = saved;
}

}  // namespace
}  // namespace veldra
