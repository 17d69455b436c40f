#include "platform/dos_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/tempdir.h"

namespace veldra::platform {
namespace {

using veldra::testing::TempDir;

TEST(DosError, MissingFileAndMissingDirectoryDiffer) {
  TempDir t;
  File f;
  EXPECT_EQ(f.Open(t.file("nofile"), OpenMode{}), kDosFileNotFound);
  EXPECT_EQ(f.Open(t.file("nodir/nofile"), OpenMode{}), kDosPathNotFound);
  EXPECT_EQ(f.Open(t.path(), OpenMode{}), kDosAccessDenied);  // a directory is no file
}

// The one mapping of errno: a name that is taken, a lock held elsewhere
// and a refused permission are all "access denied", as DOS answered them.
TEST(DosError, ErrnoMapsToDosCodes) {
  TempDir t;
  struct Case {
    int err;
    std::string path;
    int code;
  } cases[] = {
      {0, "", kDosOk},
      {ENOENT, "", kDosFileNotFound},
      {ENOENT, t.file("f"), kDosFileNotFound},
      {ENOENT, t.file("nodir/f"), kDosPathNotFound},
      {ENOTDIR, "", kDosPathNotFound},
      {EACCES, "", kDosAccessDenied},
      {EEXIST, "", kDosAccessDenied},
      {EWOULDBLOCK, "", kDosAccessDenied},
      {EMFILE, "", kDosTooManyOpenFiles},
      {EBADF, "", kDosInvalidHandle},
      {EROFS, "", kDosWriteProtect},
      {ENOSPC, "", kDosDiskFull},
      {EFBIG, "", kDosDiskFull},
      {EINVAL, "", kDosInvalidParameter},
      {EIO, "", kDosDiskRead},
  };
  for (const auto& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err, c.path), c.code) << c.err << " " << c.path;
  EXPECT_EQ(DosErrorText(kDosFileNotFound), "File not found");
  EXPECT_EQ(DosErrorText(kDosDiskFull), "Disk full");
  EXPECT_EQ(DosErrorText(222), "Error 222");
}

}  // namespace
}  // namespace veldra::platform
