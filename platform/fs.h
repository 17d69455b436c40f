#pragma once
// Directories and names: DOS-style directory search over a sorted snapshot,
// directory creation and removal, renames that never replace unless asked,
// the atomic rewrite of a whole file, and exclusive creation of work files.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace veldra::platform {

// DOS file attributes, synthesised from the file's mode.
enum FileAttr : std::uint8_t {
  faReadOnly = 0x01,  // not writable by us
  faHidden = 0x02,    // name begins with "."
  faSysFile = 0x04,   // neither regular file nor directory
  faVolumeID = 0x08,  // never reported
  faDirectory = 0x10,
  faArchive = 0x20,  // every regular file
  faAnyFile = 0x3F,
};

struct DirEntry {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t time = 0;  // modification time, seconds since 1970
  std::uint8_t attr = 0;
};

// A directory search's mask: "*" and "?" by the rule of file_mask.h (8.3
// names in their old form, any other name over its whole length; "*.*"
// matches every name); a mask without them names one file whatever the
// ASCII case.
bool DosMaskMatch(const std::string& mask, const std::string& name);

// A directory search. First takes a snapshot of the entries of the mask's
// directory that match it, sorted by name. Entries with hidden, system or
// directory attributes appear only when attr asks for them. Results: 0, 18
// when nothing (more) matches, 3 when the directory is missing.
class DirSearch {
 public:
  int First(const std::string& pathMask, std::uint8_t attr, DirEntry& out);
  int Next(DirEntry& out);
  void Close();
  const std::string& directory() const { return dir_; }

 private:
  std::vector<DirEntry> entries_;
  std::size_t next_ = 0;
  std::string dir_;
};

// Lists every entry of a directory (names only, sorted), without "." and "..".
int ListDirectory(const std::string& dir, std::vector<std::string>& names);
// The names, sorted, of what a DirSearch with attr 0 gives: the regular
// files (a link counts as what it leads to) that match mask and are not
// hidden. The types the directory gives are taken as they stand, so only a
// link or an entry of unknown type costs a stat. Results as ListDirectory.
int ListPlainFiles(const std::string& dir, const std::string& mask, std::vector<std::string>& names);

struct FileInfo {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t mtimeNs = 0;  // the modification time in nanoseconds
  std::int64_t ctimeNs = 0;  // the time of the last change (content or inode), in nanoseconds
  std::uint32_t mode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool isLink = false;  // from LinkStatPath only: the name is a symbolic link
};
int StatPath(const std::string& path, FileInfo& info);  // 0, 2 or 3
// The name itself: a symbolic link is described, not followed.
int LinkStatPath(const std::string& path, FileInfo& info);
// Something, of any kind, stands under the name (a dangling link too).
bool NameInUse(const std::string& path);
// A directory this process may enter (search permission), as a change into
// it would find, without leaving the current one.
bool CanEnterDirectory(const std::string& path);
int StatOpenFile(const File& file, FileInfo& info);
// Sets the permission bits of an open file exactly (the umask does not apply).
int SetOpenFileMode(File& file, mode_t perms);
// The permission bits a plain new file gets: 0666 less the process umask.
mode_t NewFileMode();
// A file created in dir asking for perms gets exactly those bits: the umask
// takes none of them away and the directory has no default ACL (which would
// decide them in the umask's place). False when that cannot be told.
bool CreatesWithModeAsked(const std::string& dir, mode_t perms);
// Two descriptions of one file (same device and inode): two names of it, or
// a name and an open file.
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsExecutableFile(const std::string& path);

int MakeDir(const std::string& path, mode_t mode = 0755);  // one level; 5 when it exists
int MakeDirPath(const std::string& path);  // with every missing parent
int RemoveDir(const std::string& path);
int ChangeDir(const std::string& path);
std::string CurrentDir();  // without a trailing "/"
int RemoveFile(const std::string& path);
int SetModTime(const std::string& path, std::int64_t seconds);
std::int64_t DiskFree(const std::string& path);  // bytes, -1 when unknown

// Renames without ever replacing an existing target (5 when taken).
int RenameNoReplace(const std::string& from, const std::string& to);
// Renames over an existing target.
int RenameReplace(const std::string& from, const std::string& to);
// Makes a second name for a file; fails with 5 when the name is taken.
int LinkNoReplace(const std::string& from, const std::string& to);
int CopyFileData(const std::string& from, const std::string& to, bool replace);
int SyncDirectoryOf(const std::string& path);
// Flushes every written file of the file system that holds path (syncfs):
// for writers whose files a caller does not know by name.
int SyncFileSystemOf(const std::string& path);
// Flushes the open files and the directories (by their paths) to the disk
// together: the flushes run side by side, so that the file system commits
// them in one go rather than one journal commit after another (a toss that
// wrote twenty bases waits for one commit, not twenty). Closed files are
// skipped. The code of the first that failed, else 0.
int SyncTogether(const std::vector<File*>& files, const std::vector<std::string>& dirs = {});

// Rewrites a whole file crash-safely: write() fills a new file created with
// O_EXCL in the same directory; it is synced, renamed over path and the
// directory is synced. At every moment path names the whole old content or the
// whole new one. On any failure the new file is removed and path is untouched.
// A link under the name is replaced by the new file, and the file it pointed
// at is left alone. The new file keeps the permissions of the regular file
// under the name, else perms.
int ReplaceFileAtomically(const std::string& path, const std::function<int(File&)>& write,
                          mode_t perms = 0644);
// Convenience: the whole new content in memory.
int ReplaceFileContents(const std::string& path, const std::string& data, mode_t perms = 0644);
// Removes the work files that ReplaceFileAtomically (or a CopyFileData
// without replacement) left for path when a run was killed midway: only
// regular files named as it names them for path (a link, a directory or any
// other name is left alone), and none that a writer holds under an flock.
// Call it while holding the lock of path where there is one. The names
// removed are added to removed when given.
int RemoveStaleReplaceFiles(const std::string& path, std::vector<std::string>* removed = nullptr);

// Called with the path of every rewrite (ReplaceFileAtomically, and a
// CopyFileData to that name) before its work file is made: a job's journal
// notes the paths, so that the next run can remove what a killed run left.
// Returns the observer set before.
using RewriteObserver = std::function<void(const std::string& path)>;
RewriteObserver SetRewriteObserver(RewriteObserver observer);

// Creates a new work file in dir named base + a number + ext, skipping names
// that exist (links included: nothing is created through one); mode 0600.
// The chosen path is returned in path.
int CreateUniqueFile(const std::string& dir, const std::string& base, const std::string& ext,
                     File& file, std::string& path, mode_t perms = 0600);

// Splits "dir/name" into its directory (with the trailing "/", or empty) and name.
std::string DirPart(const std::string& path);
std::string NamePart(const std::string& path);

}  // namespace veldra::platform
