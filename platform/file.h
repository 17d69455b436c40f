#pragma once
// Files: untyped record files with block reads and writes, and file streams
// with access and sharing modes. Sharing is emulated with a non-waiting
// whole-file flock: exclusive for compatibility, deny-all and deny-read
// opens, shared for deny-write and deny-none. flock belongs to the open file
// description, so closing another descriptor of the same file keeps it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace veldra::platform {

enum class Access : std::uint8_t { Read, Write, ReadWrite };
enum class Share : std::uint8_t { Compat, DenyAll, DenyWrite, DenyRead, DenyNone };

struct OpenMode {
  Access access = Access::ReadWrite;
  Share share = Share::DenyNone;
};

// The process-wide default mode of record-file opens. The kit's start-up sets
// it to read/write with no sharing restriction; single operations change it for
// their own open and set it back.
OpenMode DefaultOpenMode();
void SetDefaultOpenMode(OpenMode mode);

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file. With lock, the flock that the share mode asks for
  // is taken without waiting; a conflict fails the open with 5.
  int Open(const std::string& path, OpenMode mode, bool lock = false);
  // Opens an existing file in the default open mode, without a lock.
  int OpenDefault(const std::string& path) { return Open(path, DefaultOpenMode(), false); }
  // Creates the file or opens it for rewriting: it is truncated only once the
  // lock (when asked for) is held, so a locked file is never emptied.
  int Create(const std::string& path, bool lock = false, mode_t perms = 0644);
  // Creates a new file; an existing name fails with 5 and is left alone.
  int CreateNew(const std::string& path, mode_t perms = 0600, bool lock = false);
  // Opens for writing at the end, creating the file when asked (never
  // truncating it): every Write lands after whatever another program appended
  // in the meantime (O_APPEND), and Position() then tells the new end.
  int OpenAppend(const std::string& path, bool create, mode_t perms = 0644);

  // Reads n bytes. With got, a short read is no error and got tells how many
  // arrived; without it, a short read is 100 (read past the end).
  int Read(void* buf, std::size_t n, std::size_t* got = nullptr);
  int Write(const void* buf, std::size_t n);  // all or an error (101 when short)
  int ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got = nullptr);
  int WriteAt(std::uint64_t pos, const void* buf, std::size_t n);

  int Seek(std::uint64_t pos);
  std::uint64_t Position() const { return pos_; }
  int Size(std::uint64_t& size) const;
  int Truncate();  // at the current position
  int TruncateTo(std::uint64_t size);
  int Sync();
  int ModTime(std::int64_t& seconds) const;  // seconds since 1970
  int Close();

  // Takes the flock of a share mode on an open file without waiting; 5 when
  // another open file holds a conflicting one. The file stays open either way.
  int TryLock(Share share);

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int TakeLock(Share share);
  int fd_ = -1;
  std::uint64_t pos_ = 0;
  bool append_ = false;
  std::string path_;
};

// Reads a whole file into memory.
int ReadWholeFile(const std::string& path, std::string& out);

// Byte-range locks, for formats whose other programs lock part of a shared
// file while they write (JAM writers lock byte 0 of the header file). These
// are open-file-description locks: they conflict with the classic fcntl
// record locks that those programs take, belong to the open file (closing
// another descriptor of the same file keeps them) and end with it. Taken
// without waiting; 5 when another holds a conflicting lock. An exclusive lock
// needs the file open for writing.
int TryLockRange(File& file, std::uint64_t start, std::uint64_t length, bool exclusive = true);
int UnlockRange(File& file, std::uint64_t start, std::uint64_t length);

}  // namespace veldra::platform
