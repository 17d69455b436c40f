#include "platform/file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_error.h"

namespace veldra::platform {

namespace {
OpenMode g_defaultMode{Access::ReadWrite, Share::DenyNone};

int AccessFlags(Access a) {
  switch (a) {
    case Access::Read: return O_RDONLY;
    case Access::Write: return O_WRONLY;
    case Access::ReadWrite: return O_RDWR;
  }
  return O_RDWR;
}
}  // namespace

OpenMode DefaultOpenMode() { return g_defaultMode; }
void SetDefaultOpenMode(OpenMode mode) { g_defaultMode = mode; }

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_),
      pos_(other.pos_),
      append_(other.append_),
      regular_(other.regular_),
      openSize_(other.openSize_),
      opened_(other.opened_),
      path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pos_ = other.pos_;
    append_ = other.append_;
    regular_ = other.regular_;
    openSize_ = other.openSize_;
    opened_ = other.opened_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

// Like TryLock, but an open that cannot get its lock is undone.
int File::TakeLock(Share share) {
  int r = TryLock(share);
  if (r != kDosOk) {
    ::close(fd_);
    fd_ = -1;
  }
  return r;
}

int File::TryLock(Share share) {
  if (fd_ < 0) return kDosFileNotOpen;
  int op = (share == Share::DenyWrite || share == Share::DenyNone) ? LOCK_SH : LOCK_EX;
  while (::flock(fd_, op | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? kDosAccessDenied : DosErrorFromErrno(errno, path_);
  }
  return kDosOk;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

LinkRefusalHandler g_linkRefusalHandler = nullptr;
std::atomic<std::uint64_t> g_linkRefusals{0};
// The refusals a helper thread holds for the program's thread to report.
thread_local std::vector<std::string>* g_heldRefusals = nullptr;

void CountLinkRefusal(const std::string& path) {
  g_linkRefusals.fetch_add(1, std::memory_order_relaxed);
  if (g_linkRefusalHandler) g_linkRefusalHandler(path);
}

bool MayWrite(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// An open with O_NOFOLLOW failed with ELOOP: when the name itself is a link
// (and not a loop of links on the way to it), that is a refusal of ours.
void ReportIfLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  if (g_heldRefusals) {
    g_heldRefusals->push_back(path);
    return;
  }
  CountLinkRefusal(path);
}

// How often an open with a lock follows a name that keeps being replaced
// before it gives up with 5.
constexpr int kLockReopens = 16;

}  // namespace

// Every open of an existing file. flags hold the access and O_NOFOLLOW;
// regularOnly refuses what is not a regular file without waiting on a FIFO.
// With lock, the locked file must still be the one under the name: a
// rewrite that renamed a new file over it while we opened makes us open the
// new one.
int File::OpenExisting(const std::string& path, int flags, Share share, bool lock, bool regularOnly) {
  Close();
  path_ = path;
  // Nothing is ever written through a link under the name.
  if (MayWrite(flags)) flags |= O_NOFOLLOW;
  for (int attempt = 0;; ++attempt) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd_ < 0) {
      const int e = errno;
      if (e == ELOOP && MayWrite(flags)) ReportIfLink(path);
      return DosErrorFromErrno(e, path);
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))) {
      Close();
      return kDosAccessDenied;
    }
    // O_NONBLOCK kept the open from waiting on a FIFO; on the regular file
    // it now is, reads and writes ignore it, so it stays.
    pos_ = 0;
    regular_ = S_ISREG(st.st_mode);
    openSize_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    opened_.device = static_cast<std::uint64_t>(st.st_dev);
    opened_.inode = static_cast<std::uint64_t>(st.st_ino);
    opened_.size = static_cast<std::uint64_t>(st.st_size);
    opened_.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    opened_.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    if (!lock) return kDosOk;
    int r = TakeLock(share);
    if (r != kDosOk) return r;
    struct stat named;
    const int statFlags = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(AT_FDCWD, path.c_str(), &named, statFlags) == 0 && SameFile(st, named)) return kDosOk;
    Close();
    if (attempt == kLockReopens) return kDosAccessDenied;
  }
}

int File::Open(const std::string& path, OpenMode mode, bool lock) {
  return OpenExisting(path, AccessFlags(mode.access), mode.share, lock, false);
}

int File::OpenRegular(const std::string& path, OpenMode mode, bool lock) {
  return OpenExisting(path, AccessFlags(mode.access), mode.share, lock, true);
}

int File::OpenNoFollow(const std::string& path, bool lock) {
  return OpenExisting(path, O_RDWR | O_NOFOLLOW, Share::DenyAll, lock, true);
}

int File::OpenPlainForReading(const std::string& path) {
  return OpenExisting(path, O_RDONLY | O_NOFOLLOW, Share::DenyNone, false, true);
}

int File::Create(const std::string& path, bool lock, mode_t perms) {
  // A new name first; an existing one is opened without following a link and
  // only a regular file is emptied. A name that comes or goes in between is
  // tried again.
  for (int attempt = 0;; ++attempt) {
    int r = CreateNew(path, perms, lock);
    if (r == kDosOk) return kDosOk;
    if (r != kDosAccessDenied) return r;
    const int existing = OpenNoFollow(path, lock);
    if (existing == kDosOk) break;
    if (existing != kDosFileNotFound) return existing;
    // Gone again, or never there and the create was refused for another
    // reason (a directory we may not write): that refusal stands.
    if (attempt == kLockReopens) return r;
  }
  if (::ftruncate(fd_, 0) != 0) {
    int e = errno;
    Close();
    return DosErrorFromErrno(e, path);
  }
  return kDosOk;
}

int File::CreateNew(const std::string& path, mode_t perms, bool lock) {
  Close();
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
  if (fd_ < 0) return DosErrorFromErrno(errno, path);
  pos_ = 0;
  return lock ? TakeLock(Share::DenyAll) : kDosOk;
}

int File::OpenAppend(const std::string& path, bool create, mode_t perms, bool followLink) {
  return OpenForAppend(path, create, perms, followLink, O_WRONLY);
}

int File::OpenAppendReadable(const std::string& path, bool create, mode_t perms) {
  return OpenForAppend(path, create, perms, false, O_RDWR);
}

int File::OpenForAppend(const std::string& path, bool create, mode_t perms, bool followLink, int access) {
  Close();
  path_ = path;
  const int kAppend = access | O_APPEND | O_CLOEXEC;
  if (!followLink) {
    fd_ = ::open(path.c_str(), kAppend | O_NOFOLLOW | (create ? O_CREAT : 0), perms);
  } else {
    // An existing file through a link; a new one only under the name itself.
    for (int attempt = 0; attempt < 2 && fd_ < 0; ++attempt) {
      fd_ = ::open(path.c_str(), kAppend);
      if (fd_ < 0 && errno == ENOENT && create) fd_ = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL | O_NOFOLLOW, perms);
      if (fd_ < 0 && errno != EEXIST) break;  // EEXIST: made meanwhile, or a dangling link
    }
  }
  if (fd_ < 0) {
    const int e = errno;
    if (e == ELOOP && !followLink) ReportIfLink(path);
    return DosErrorFromErrno(e, path);
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return kDosAccessDenied;
  }
  pos_ = static_cast<std::uint64_t>(st.st_size);
  append_ = true;
  return kDosOk;
}

int File::Read(void* buf, std::size_t n, std::size_t* got) {
  std::size_t total = 0;
  int r = ReadAt(pos_, buf, n, &total);
  pos_ += total;
  if (got) *got = total;
  if (r != kDosOk) return r;
  if (!got && total < n) return kDosDiskRead;
  return kDosOk;
}

int File::ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) {
  if (fd_ < 0) return kDosFileNotOpen;
  std::size_t total = 0;
  auto* p = static_cast<char*>(buf);
  while (total < n) {
    ssize_t r = ::pread(fd_, p + total, n - total, static_cast<off_t>(pos + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (got) *got = total;
      return DosErrorFromErrno(errno, path_);
    }
    if (r == 0) break;
    total += static_cast<std::size_t>(r);
    if (regular_ && total < n && pos + total >= openSize_) break;
  }
  if (got) *got = total;
  else if (total < n) return kDosDiskRead;
  return kDosOk;
}

int File::Write(const void* buf, std::size_t n) {
  if (append_) {
    // The kernel picks the offset (the current end); write() keeps it atomic
    // against other appenders, which pwrite() would not promise.
    if (fd_ < 0) return kDosFileNotOpen;
    std::size_t total = 0;
    auto* p = static_cast<const char*>(buf);
    while (total < n) {
      ssize_t r = ::write(fd_, p + total, n - total);
      if (r < 0) {
        if (errno == EINTR) continue;
        return DosErrorFromErrno(errno, path_);
      }
      if (r == 0) return kDosDiskWrite;
      total += static_cast<std::size_t>(r);
    }
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end >= 0) pos_ = static_cast<std::uint64_t>(end);
    return kDosOk;
  }
  int r = WriteAt(pos_, buf, n);
  if (r == kDosOk) pos_ += n;
  return r;
}

int File::WriteAt(std::uint64_t pos, const void* buf, std::size_t n) {
  if (fd_ < 0) return kDosFileNotOpen;
  std::size_t total = 0;
  auto* p = static_cast<const char*>(buf);
  while (total < n) {
    ssize_t r = ::pwrite(fd_, p + total, n - total, static_cast<off_t>(pos + total));
    if (r < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, path_);
    }
    if (r == 0) return kDosDiskWrite;
    total += static_cast<std::size_t>(r);
  }
  return kDosOk;
}

int File::Seek(std::uint64_t pos) {
  if (fd_ < 0) return kDosFileNotOpen;
  pos_ = pos;
  return kDosOk;
}

int File::Size(std::uint64_t& size) const {
  if (fd_ < 0) return kDosFileNotOpen;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno, path_);
  size = static_cast<std::uint64_t>(st.st_size);
  return kDosOk;
}

int File::Truncate() { return TruncateTo(pos_); }

int File::TruncateTo(std::uint64_t size) {
  if (fd_ < 0) return kDosFileNotOpen;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return DosErrorFromErrno(errno, path_);
  return kDosOk;
}

namespace {
std::atomic<std::uint64_t> g_syncCalls{0};
}  // namespace

std::uint64_t SyncCalls() { return g_syncCalls.load(std::memory_order_relaxed); }
void CountSyncCall() { g_syncCalls.fetch_add(1, std::memory_order_relaxed); }

int File::Sync() {
  if (fd_ < 0) return kDosFileNotOpen;
  CountSyncCall();
  if (::fsync(fd_) != 0) return DosErrorFromErrno(errno, path_);
  return kDosOk;
}

int File::SyncData() {
  if (fd_ < 0) return kDosFileNotOpen;
  CountSyncCall();
  if (::fdatasync(fd_) != 0) return DosErrorFromErrno(errno, path_);
  return kDosOk;
}

int File::ModTime(std::int64_t& seconds) const {
  if (fd_ < 0) return kDosFileNotOpen;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno, path_);
  seconds = st.st_mtime;
  return kDosOk;
}

int File::Close() {
  if (fd_ < 0) return kDosOk;
  int r = ::close(fd_);
  fd_ = -1;
  pos_ = 0;
  append_ = false;
  regular_ = false;
  openSize_ = 0;
  opened_ = Opened{};
  return r == 0 ? kDosOk : DosErrorFromErrno(errno, path_);
}

int ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  File f;
  int r = f.OpenRegular(path, OpenMode{Access::Read, Share::DenyNone});
  if (r != kDosOk) return r;
  std::uint64_t size = 0;
  if ((r = f.Size(size)) != kDosOk) return r;
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  r = f.Read(out.data(), out.size(), &got);
  out.resize(got);
  return r;
}

void SetLinkRefusalHandler(LinkRefusalHandler handler) { g_linkRefusalHandler = handler; }

std::uint64_t LinkRefusals() { return g_linkRefusals.load(std::memory_order_relaxed); }

void ReportLinkRefusal(const std::string& path) { ReportIfLink(path); }

HeldLinkRefusals::HeldLinkRefusals() : before_(g_heldRefusals) { g_heldRefusals = &paths_; }

HeldLinkRefusals::~HeldLinkRefusals() { g_heldRefusals = before_; }

std::vector<std::string> HeldLinkRefusals::Take() {
  std::vector<std::string> taken;
  taken.swap(paths_);
  return taken;
}

void ReportHeldLinkRefusal(const std::string& path) { CountLinkRefusal(path); }

namespace {
int SetRangeLock(File& file, short type, std::uint64_t start, std::uint64_t length) {
  if (!file.IsOpen()) return kDosFileNotOpen;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  while (::fcntl(file.fd(), F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? kDosAccessDenied : DosErrorFromErrno(errno, file.path());
  }
  return kDosOk;
}
}  // namespace

int TryLockRange(File& file, std::uint64_t start, std::uint64_t length, bool exclusive) {
  return SetRangeLock(file, exclusive ? F_WRLCK : F_RDLCK, start, length);
}

int UnlockRange(File& file, std::uint64_t start, std::uint64_t length) {
  return SetRangeLock(file, F_UNLCK, start, length);
}

}  // namespace veldra::platform
