#include "platform/flag_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_error.h"

namespace veldra::platform {

namespace {

constexpr std::size_t kMaxFlagRead = 128;
bool g_nameless = true;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LockNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

// The first line of a flag is "<digits> <tag>".
bool IsFlagOf(std::string_view content, std::string_view tag) {
  const std::size_t end = content.find_first_of("\r\n");
  const std::string_view line = content.substr(0, end);
  std::size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 0 || i >= line.size() || line[i] != ' ') return false;
  return line.substr(i + 1) == tag;
}

bool SameInode(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

long CurrentProcessId() { return static_cast<long>(::getpid()); }

void SetNamelessFlagFilesForTests(bool allowed) { g_nameless = allowed; }

FlagFile::~FlagFile() { Release(); }

namespace {

constexpr int kNamelessUnsupported = -1;

// The flag made without a name and then linked to path; kNamelessUnsupported
// when the file system (or a missing /proc) does not allow that.
int CreateNameless(const std::string& path, const std::string& content, int& held) {
  if (!g_nameless) return kNamelessUnsupported;
  const int fd = ::open(DirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kNamelessUnsupported
                                                                      : DosErrorFromErrno(errno, path);
  if (!WriteAll(fd, content) || !LockNow(fd)) {
    ::close(fd);
    return kDosDiskWrite;
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    held = fd;
    return kDosOk;
  }
  const int err = errno;
  ::close(fd);
  if (err == EEXIST) return kDosFileExists;
  if (err == ENOENT || err == EPERM || err == EXDEV || err == EOPNOTSUPP) return kNamelessUnsupported;
  return DosErrorFromErrno(err, path);
}

// The flag created under its name and locked at once.
int CreateNamed(const std::string& path, const std::string& content, int& held) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno == EEXIST ? kDosFileExists : DosErrorFromErrno(errno, path);
  // Nobody else can hold the lock of a file this young but a run testing
  // whether it is abandoned, which lets go at once.
  bool locked = false;
  for (int i = 0; i < 1000 && !locked; ++i) {
    locked = LockNow(fd);
    if (!locked) ::usleep(100);
  }
  if (!locked || !WriteAll(fd, content)) {
    ::unlink(path.c_str());
    ::close(fd);
    return kDosDiskWrite;
  }
  held = fd;
  return kDosOk;
}

}  // namespace

int FlagFile::Create(const std::string& path, const std::string& content) {
  int fd = -1;
  int r = CreateNameless(path, content, fd);
  if (r == kNamelessUnsupported) r = CreateNamed(path, content, fd);
  if (r == kDosOk) {
    fd_ = fd;
    path_ = path;
  }
  return r;
}

int FlagFile::Take(const std::string& path, std::string_view tag) {
  Release();
  const std::string content = std::to_string(CurrentProcessId()) + " " + std::string(tag) + "\n";
  int r = Create(path, content);
  if (r == kDosFileExists && RemoveAbandonedFlag(path, tag)) r = Create(path, content);
  return r;
}

bool FlagFile::Release() {
  if (fd_ < 0) return true;
  bool gone = true;
  // Someone may have removed a flag he took for stale and made his own.
  if (SameInode(fd_, path_)) gone = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  return gone;
}

bool RemoveAbandonedFlag(const std::string& path, std::string_view tag) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockNow(fd) && SameInode(fd, path)) {
    char buf[kMaxFlagRead];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // While we hold its lock nobody owns it, and nobody can take it over.
    if (n > 0 && IsFlagOf(std::string_view(buf, static_cast<std::size_t>(n)), tag))
      removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace veldra::platform
