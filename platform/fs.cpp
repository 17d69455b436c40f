/*
 * Carries out file and directory work through POSIX calls, turning errno into DOS error codes
 * where a caller needs the reason. Searches read a directory into a sorted list first and filter
 * that, so later changes on disk do not disturb a running search. Whole-file writes share one
 * path: CreateWorkFile makes a numbered dot file beside the target, the content is written and
 * synced, a rename gives it the final name, and the directory is synced last.
 * RemoveStaleReplaceFiles finds leftovers by that same naming. The rewrite observer and the work
 * file counter are shared by the whole process.
 */
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/dos_error.h"
#include "platform/file_mask.h"

namespace veldra::platform {

namespace {
// Folds ASCII letters only, without the locale: 'a' (97) becomes 'A' (65), while the bytes of a
// multi-byte character pass unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The type comes from st, which the caller got by following links, so a link to a directory counts
// as a directory. Hidden and read-only are added on top: a FIFO named ".x" that we can write gets
// 0x04 | 0x02 = 0x06.
std::uint8_t AttrOf(const std::string& name, const struct stat& st, const std::string& full) {
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= faDirectory;
  else if (S_ISREG(st.st_mode)) a |= faArchive;
  else a |= faSysFile;
  if (!name.empty() && name[0] == '.') a |= faHidden;
  // access asks the kernel rather than reading the mode bits, so ownership and a read-only file
  // system count too; it judges by the real user id.
  if (::access(full.c_str(), W_OK) != 0) a |= faReadOnly;
  return a;
}
}  // namespace

bool DosMaskMatch(const std::string& mask, const std::string& name) {
  if (mask.find_first_of("*?") == std::string::npos) return SameNameNoCase(mask, name);
  return MaskMatch(mask, name, false);
}

// The slash stays with the directory, so DirPart(p) + NamePart(p) is p again: "a/b/c.txt" splits
// into "a/b/" and "c.txt". Callers rely on this when they append a name without adding a
// separator.
std::string DirPart(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // ENOENT is sorted out here because for a directory it means a missing path, not a missing file.
  if (!d) return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosErrorFromErrno(errno, dir);
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  // readdir gives names in no useful order. The sort compares bytes, so "Z" comes before "a".
  std::sort(names.begin(), names.end());
  return kDosOk;
}

int ListPlainFiles(const std::string& dir, const std::string& mask, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return errno == ENOENT || errno == ENOTDIR ? kDosPathNotFound : DosErrorFromErrno(errno, dir);
  // The two branches differ in kind, so the result is a temporary string even when mask is given;
  // binding it to the reference keeps it alive to the end of the function.
  const std::string& wanted = mask.empty() ? std::string("*") : mask;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
    const std::string n = e->d_name;
    if (!DosMaskMatch(wanted, n)) continue;
    bool plain = e->d_type == DT_REG;
    // fstatat without flags follows the link, relative to the open directory. A dangling link
    // fails there and stays out of the list.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      plain = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (plain) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return kDosOk;
}

// Collects all matches before handing out the first through Next. Close runs first, so one object
// can serve many searches, and after a failed First a call to Next finds nothing.
int DirSearch::First(const std::string& pathMask, std::uint8_t attr, DirEntry& out) {
  Close();
  dir_ = DirPart(pathMask);
  std::string mask = NamePart(pathMask);
  if (mask.empty()) mask = "*";
  std::vector<std::string> names;
  int r = ListDirectory(dir_, names);
  if (r != kDosOk) return r;
  for (const auto& n : names) {
    if (!DosMaskMatch(mask, n)) continue;
    std::string full = dir_ + n;
    struct stat st;
    // An entry deleted since the listing, or a link that leads nowhere, is left out rather than
    // ending the search.
    if (::stat(full.c_str(), &st) != 0) continue;
    DirEntry e;
    e.name = n;
    e.attr = AttrOf(n, st, full);
    e.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.time = st.st_mtime;
    // Only these three bits can exclude an entry; read-only and archive do not. With attr =
    // faDirectory (0x10), a directory ".git" has special = 0x12, and 0x12 & ~0x10 leaves 0x02, so
    // it is skipped; a directory "src" leaves 0 and is kept.
    std::uint8_t special = e.attr & (faHidden | faSysFile | faDirectory);
    if ((special & ~attr) != 0) continue;
    entries_.push_back(std::move(e));
  }
  return Next(out);
}

int DirSearch::Next(DirEntry& out) {
  if (next_ >= entries_.size()) return kDosNoMoreFiles;
  out = entries_[next_++];
  return kDosOk;
}

// Leaves dir_ as it is, so directory() still answers after the search is closed.
void DirSearch::Close() {
  entries_.clear();
  next_ = 0;
}

namespace {
void Describe(const struct stat& st, FileInfo& info) {
  info.exists = true;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isLink = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = st.st_mtime;
  // The seconds are widened to 64 bits before the multiplication, so the product is not formed in
  // a narrower time_t. 2 s and 5 ns give 2000000005.
  info.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  info.mode = st.st_mode;
  info.device = st.st_dev;
  info.inode = st.st_ino;
}
}  // namespace

int StatPath(const std::string& path, FileInfo& info) {
  // Cleared before the call, so a failure leaves exists false instead of the values of an earlier
  // use.
  info = FileInfo{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno, path);
  Describe(st, info);
  return kDosOk;
}

int LinkStatPath(const std::string& path, FileInfo& info) {
  info = FileInfo{};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno, path);
  Describe(st, info);
  return kDosOk;
}

bool NameInUse(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool CanEnterDirectory(const std::string& path) {
  struct stat st;
  // AT_EACCESS tests the effective ids, which are the ones chdir itself goes by; plain access
  // would test the real ones.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

int StatOpenFile(const File& file, FileInfo& info) {
  info = FileInfo{};
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) return DosErrorFromErrno(errno, file.path());
  Describe(st, info);
  return kDosOk;
}

int SetOpenFileMode(File& file, mode_t perms) {
  if (!file.IsOpen()) return kDosFileNotOpen;
  if (::fchmod(file.fd(), perms) != 0) return DosErrorFromErrno(errno, file.path());
  return kDosOk;
}

namespace {
mode_t CurrentUmask() {
  // umask can only be read by setting it; it is put back at once, and the
  // program's helper threads (scans, sums ahead) create no files.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}
}  // namespace

// With a umask of 022 this gives 0644.
mode_t NewFileMode() { return 0666 & ~CurrentUmask(); }

bool CreatesWithModeAsked(const std::string& dir, mode_t perms) {
  // Any requested bit that the umask holds would be lost: 0660 under 022 shares 020, so the answer
  // is false.
  if ((perms & CurrentUmask()) != 0) return false;
  // A null buffer of size 0 only asks for the attribute's length; any length, even 0, means the
  // attribute is there.
  if (::getxattr(dir.empty() ? "." : dir.c_str(), "system.posix_acl_default", nullptr, 0) >= 0) return false;
  // No such attribute, or a file system without ACLs.
  return errno == ENODATA || errno == EOPNOTSUPP;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

int MakeDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return DosErrorFromErrno(errno, path);
  return kDosOk;
}

// Creates the path from the left, one prefix per round: "a/b" tries "a", then "a/b". The empty
// prefix before a leading slash is skipped, and an empty path succeeds with nothing done.
int MakeDirPath(const std::string& path) {
  if (path.empty()) return kDosOk;
  std::string p;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    p = path.substr(0, slash);
    if (!p.empty() && !IsDirectory(p)) {
      // EEXIST is let through because another process may have made the directory since the check.
      // The next test then tells a directory from some other thing under that name.
      if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return DosErrorFromErrno(errno, p);
      if (!IsDirectory(p)) return kDosPathNotFound;
    }
    i = slash + 1;
  }
  return kDosOk;
}

int RemoveDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return DosErrorFromErrno(errno, path);
  return kDosOk;
}

int ChangeDir(const std::string& path) {
  if (::chdir(path.c_str()) == 0) return kDosOk;
  int r = DosErrorFromErrno(errno, path);
  return r == kDosFileNotFound ? kDosPathNotFound : r;  // a missing directory is a missing path
}

// The buffer doubles for as long as getcwd finds it too small (ERANGE); any other failure, such as
// a current directory that was deleted, gives ".".
std::string CurrentDir() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  // Cuts the string at the terminator getcwd wrote, dropping the unused zero bytes.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

int RemoveFile(const std::string& path) {
  // A directory is refused by unlink itself (EISDIR, access denied).
  if (::unlink(path.c_str()) != 0) return DosErrorFromErrno(errno, path);
  return kDosOk;
}

// Sets the access time to the same value, and both to a whole second. A symbolic link is followed.
int SetModTime(const std::string& path, std::int64_t seconds) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(seconds);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  if (::utimes(path.c_str(), tv) != 0) return DosErrorFromErrno(errno, path);
  return kDosOk;
}

// Counts the blocks open to unprivileged users, in units of the fragment size: 1000 blocks of 4096
// bytes give 4096000.
std::int64_t DiskFree(const std::string& path) {
  struct statvfs sv;
  if (::statvfs(path.empty() ? "." : path.c_str(), &sv) != 0) return -1;
  return static_cast<std::int64_t>(sv.f_bavail) * static_cast<std::int64_t>(sv.f_frsize);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return kDosOk;
  // EINVAL can mean that the file system does not know the flag, ENOSYS that the kernel does not
  // know the call. Only these two go on to the fallback; any other error is final.
  if (errno != EINVAL && errno != ENOSYS) {
    if (errno == ENOENT) {
      // Either the source is missing (2, or 3 for its directory) or the
      // target's directory is.
      if (::access(from.c_str(), F_OK) != 0) return DosErrorFromErrno(ENOENT, from);
      return kDosPathNotFound;
    }
    return DosErrorFromErrno(errno, to);
  }
#endif
  // Fallback where the file system has no renameat2: link, then unlink.
  if (::link(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno, to);
  // Until this succeeds the file has both names. If the old one cannot be removed, the new one is
  // taken away again, so a failed rename leaves the file where it was.
  if (::unlink(from.c_str()) != 0) {
    // Kept here because the unlink that undoes the link may overwrite errno.
    int e = errno;
    ::unlink(to.c_str());
    return DosErrorFromErrno(e, from);
  }
  return kDosOk;
}

int RenameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno, from);
  return kDosOk;
}

int LinkNoReplace(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno, to);
  return kDosOk;
}

// A new or renamed entry is stored in its directory, so syncing the file alone does not make the
// name last through a power cut.
int SyncDirectoryOf(const std::string& path) {
  std::string dir = DirPart(path);
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno, dir);
  CountSyncCall();
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  // EINVAL comes from file systems that cannot sync a directory, and counts as success.
  return r == 0 || e == EINVAL ? kDosOk : DosErrorFromErrno(e, dir);
}

int SyncFileSystemOf(const std::string& path) {
  const std::string target = path.empty() ? std::string(".") : path;
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno, target);
  CountSyncCall();
  int r = ::syncfs(fd);
  int e = errno;
  ::close(fd);
  return r == 0 ? kDosOk : DosErrorFromErrno(e, target);
}

namespace {

// One flush job. Each entry is written by one thread only, and the vector does not grow once
// flushing starts, so the pointers passed to the threads stay valid and no lock is needed.
struct SyncTarget {
  int fd = -1;
  bool dir = false;
  int error = 0;  // errno of a failed flush
};

void* FlushTarget(void* arg) {
  auto* t = static_cast<SyncTarget*>(arg);
  if (::fsync(t->fd) != 0) t->error = errno;
  return nullptr;
}

}  // namespace

// targets and names run in parallel, index by index, so that an error can be reported with its
// path. A directory that cannot be opened is noted in failed but does not stop the other flushes.
int SyncTogether(const std::vector<File*>& files, const std::vector<std::string>& dirs) {
  std::vector<SyncTarget> targets;
  std::vector<std::string> names;
  int failed = kDosOk;
  for (File* f : files) {
    if (!f || !f->IsOpen()) continue;
    // The descriptor is borrowed from the File and stays open; only those opened below for
    // directories are closed at the end.
    targets.push_back({f->fd(), false, 0});
    names.push_back(f->path());
  }
  for (const std::string& dir : dirs) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (failed == kDosOk) failed = DosErrorFromErrno(errno, dir);
      continue;
    }
    targets.push_back({fd, true, 0});
    names.push_back(dir);
  }
  // Each flush waits for the disk, none for the others: one thread each
  // (small ones: a flush needs next to no stack), the first in this one.
  pthread_attr_t attr;
  const bool small = ::pthread_attr_init(&attr) == 0;
  if (small) ::pthread_attr_setstacksize(&attr, 64 * 1024);
  // Bounds the threads alive at one time: 600 targets run as batches of 256, 256 and 88, each
  // joined before the next begins.
  constexpr std::size_t kSideBySide = 256;
  for (std::size_t from = 0; from < targets.size(); from += kSideBySide) {
    const std::size_t to = std::min(targets.size(), from + kSideBySide);
    std::vector<pthread_t> helpers(to - from);
    std::vector<bool> started(to - from, false);
    for (std::size_t i = from + 1; i < to; ++i)
      started[i - from] = ::pthread_create(&helpers[i - from], small ? &attr : nullptr, FlushTarget, &targets[i]) == 0;
    for (std::size_t i = from; i < to; ++i)
      if (i == from || !started[i - from]) FlushTarget(&targets[i]);  // no thread to be had: in turn, then
    // Joining also makes the error each thread stored visible here, before it is read below.
    for (std::size_t i = from + 1; i < to; ++i)
      if (started[i - from]) ::pthread_join(helpers[i - from], nullptr);
  }
  if (small) ::pthread_attr_destroy(&attr);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SyncTarget& t = targets[i];
    if (t.dir) ::close(t.fd);
    // A directory that cannot be flushed on this file system is no failure.
    if (t.error != 0 && !(t.dir && t.error == EINVAL) && failed == kDosOk) failed = DosErrorFromErrno(t.error, names[i]);
  }
  return failed;
}

namespace {
// The work file of a rewrite of dir/NAME, and of a copy that makes dir/NAME,
// is dir/.NAME.<number>.new.
std::string ReplaceWorkPrefix(const std::string& path) { return "." + NamePart(path) + "."; }
// An array rather than a pointer, so sizeof gives its length with the terminator: 5, less 1 for
// the four characters.
constexpr char kReplaceWorkExt[] = ".new";

// For path "d/a.txt" the prefix is ".a.txt.", so ".a.txt.12.new" is accepted. ".a.txt..new" fails
// the length test for want of a digit, and ".a.txt.b.1.new", which belongs to "a.txt.b", fails on
// the letter.
bool IsReplaceWorkName(const std::string& path, const std::string& name) {
  const std::string prefix = ReplaceWorkPrefix(path);
  const std::size_t ext = sizeof kReplaceWorkExt - 1;
  if (name.size() <= prefix.size() + ext || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - ext, ext, kReplaceWorkExt) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < name.size() - ext; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

RewriteObserver g_rewriteObserver;

// The work file of path, new and exclusive; the observer hears of it first.
int CreateWorkFile(const std::string& path, File& out, std::string& tmp, mode_t perms) {
  if (g_rewriteObserver) g_rewriteObserver(path);
  return CreateUniqueFile(DirPart(path), ReplaceWorkPrefix(path), kReplaceWorkExt, out, tmp, perms);
}
}  // namespace

// Handing back the previous observer lets a caller restore it later; an empty one switches the
// notice off.
RewriteObserver SetRewriteObserver(RewriteObserver observer) {
  RewriteObserver previous = std::move(g_rewriteObserver);
  g_rewriteObserver = std::move(observer);
  return previous;
}

int CopyFileData(const std::string& from, const std::string& to, bool replace) {
  File in;
  int r = in.Open(from, OpenMode{Access::Read, Share::DenyNone});
  if (r != kDosOk) return r;
  // Copies in blocks of 64 KiB until a read gives 0 bytes. Both ways below use it, so it continues
  // from the current position of in and can run only once.
  auto copy = [&](File& out) -> int {
    std::string buf(1 << 16, '\0');
    for (;;) {
      std::size_t got = 0;
      int rr = in.Read(buf.data(), buf.size(), &got);
      if (rr != kDosOk) return rr;
      if (got == 0) return kDosOk;
      if ((rr = out.Write(buf.data(), got)) != kDosOk) return rr;
    }
  };
  struct stat st;
  mode_t perms = ::fstat(in.fd(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (replace) return ReplaceFileAtomically(to, copy, perms);
  // Without replacement: write a work file, then move it into place under a
  // name that must not exist, so no half-written file ever has the final name.
  File out;
  std::string tmp;
  if ((r = CreateWorkFile(to, out, tmp, perms)) != kDosOk) return r;
  r = copy(out);
  // Synced before the rename, so the final name cannot reach the disk ahead of the content.
  if (r == kDosOk) r = out.Sync();
  out.Close();
  if (r == kDosOk) r = RenameNoReplace(tmp, to);
  if (r != kDosOk) {
    ::unlink(tmp.c_str());
    return r;
  }
  std::int64_t t = st.st_mtime;
  SetModTime(to, t);
  return SyncDirectoryOf(to);
}

int ReplaceFileAtomically(const std::string& path, const std::function<int(File&)>& write, mode_t perms) {
  // The permissions of the file under the name, never those of a file a
  // link under the name points at: the link is replaced, not followed.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) perms = st.st_mode & 07777;
  File out;
  std::string tmp;
  int r = CreateWorkFile(path, out, tmp, perms);
  // tmp is not unlinked here: nothing was created, and the name last tried may be another's file.
  if (r != kDosOk) return r;
  // The umask may have taken bits away at creation, so the mode is set outright, before any
  // content is written.
  if (::fchmod(out.fd(), perms) != 0) r = DosErrorFromErrno(errno, tmp);
  if (r == kDosOk) r = write(out);
  if (r == kDosOk) r = out.Sync();
  int c = out.Close();
  // A failed close counts as a failed write, but an earlier error takes precedence.
  if (r == kDosOk) r = c;
  if (r == kDosOk && ::rename(tmp.c_str(), path.c_str()) != 0) r = DosErrorFromErrno(errno, path);
  if (r != kDosOk) {
    ::unlink(tmp.c_str());
    return r;
  }
  return SyncDirectoryOf(path);
}

int ReplaceFileContents(const std::string& path, const std::string& data, mode_t perms) {
  return ReplaceFileAtomically(path, [&](File& f) { return f.Write(data.data(), data.size()); }, perms);
}

// Stops at the first unlink that fails; names already removed stay listed in removed.
int RemoveStaleReplaceFiles(const std::string& path, std::vector<std::string>* removed) {
  const std::string dir = DirPart(path);
  std::vector<std::string> names;
  int r = ListDirectory(dir, names);
  if (r != kDosOk) return r;
  for (const auto& name : names) {
    if (!IsReplaceWorkName(path, name)) continue;
    const std::string full = dir + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A work file that a writer holds under a lock belongs to a live rewrite.
    File held;
    if (held.OpenRegular(full, OpenMode{Access::Read, Share::DenyNone}) != kDosOk) continue;
    // The lock is tried without waiting. A failure means someone holds the file, so it is passed
    // over.
    if (held.TryLock(Share::DenyAll) != kDosOk) continue;
    if (::unlink(full.c_str()) != 0) return DosErrorFromErrno(errno, full);
    if (removed) removed->push_back(name);
  }
  return kDosOk;
}

int CreateUniqueFile(const std::string& dir, const std::string& base, const std::string& ext, File& file,
                     std::string& path, mode_t perms) {
  // Starting from the process id makes it likely that two processes begin at different numbers;
  // process 100 begins at 791900. Unsigned arithmetic may wrap without harm, and the remainder
  // below keeps the number to eight digits.
  static unsigned counter = static_cast<unsigned>(::getpid()) * 7919u;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    path = dir + base + std::to_string(counter++ % 100000000u) + ext;
    int r = file.CreateNew(path, perms);
    if (r == kDosOk) return kDosOk;
    // A taken name is skipped, a link under it too (even a dangling one).
    struct stat st;
    // Access denied can mean a taken name or a directory we may not write to. Only when lstat
    // finds the name is the next number tried; otherwise the error goes back at once instead of
    // after 100000 attempts.
    if (!(r == kDosAccessDenied && ::lstat(path.c_str(), &st) == 0)) return r;
  }
  return kDosAccessDenied;
}

}  // namespace veldra::platform
