#pragma once
// Files: untyped record files with block reads and writes, and file streams
// with access and sharing modes. Sharing is emulated with a non-waiting
// whole-file flock: exclusive for compatibility, deny-all and deny-read
// opens, shared for deny-write and deny-none. flock belongs to the open file
// description, so closing another descriptor of the same file keeps it.
//
// Links under a name. Anyone who can write a data directory can plant a
// link there, so nothing is ever written through a symbolic link in the
// last component of a name:
// - a create of a new name uses O_EXCL | O_NOFOLLOW (CreateNew): a link, even
//   a dangling one, is an existing name and is left alone;
// - a rewrite of a whole existing file goes through ReplaceFileAtomically
//   (fs.h): a new file takes the name in one rename, so a link under the name
//   is replaced by the new file and the file it pointed at is left alone;
// - every other open that may write (record updates, rewrites in place,
//   appends) uses O_NOFOLLOW: a link under the name fails the open with 5,
//   and the refusal is reported (SetLinkRefusalHandler);
// - opens for reading follow links, and so does the append to the main log
//   (OpenAppend with followLink): its name is the sysop's own choice.
// Directories on the way to a name may be links: the setup names them.
// An open with a lock makes sure that the locked file is still the one under
// the name: a rewrite through ReplaceFileAtomically puts a new file there,
// and a lock taken on the old one would guard nothing, so the open is made
// again on the new file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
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
  // As Open, for a regular file only: a FIFO, a device, a socket or a
  // directory fails with 5 at once (a FIFO is never waited on).
  int OpenRegular(const std::string& path, OpenMode mode, bool lock = false);
  // Opens an existing file in the default open mode, without a lock.
  int OpenDefault(const std::string& path) { return Open(path, DefaultOpenMode(), false); }
  // Creates the file or opens it for rewriting in place (keeping its inode):
  // it is truncated only once the lock (when asked for) is held, so a locked
  // file is never emptied. A name that is a symbolic link, or anything but a
  // regular file, fails with 5 and is left alone.
  int Create(const std::string& path, bool lock = false, mode_t perms = 0644);
  // Creates a new file; an existing name (a link too) fails with 5 and is
  // left alone.
  int CreateNew(const std::string& path, mode_t perms = 0600, bool lock = false);
  // Opens an existing regular file for writing in place without following a
  // link under the name (5), for a rewrite that must keep the file's inode;
  // with lock the deny-all lock is taken. Nothing is truncated here.
  int OpenNoFollow(const std::string& path, bool lock = false);
  // Opens for writing at the end, creating the file when asked (never
  // truncating it): every Write lands after whatever another program appended
  // in the meantime (O_APPEND), and Position() then tells the new end. A
  // link under the name fails with 5 unless followLink; even then a missing
  // file is created only under the name itself, never through a dangling
  // link.
  int OpenAppend(const std::string& path, bool create, mode_t perms = 0644, bool followLink = false);
  // The same without following a link, and with ReadAt on what the file
  // holds (to look at its end before appending).
  int OpenAppendReadable(const std::string& path, bool create, mode_t perms = 0644);
  // Opens an existing regular file for reading without following a link
  // under the name (5), for a file from outside whose bytes are checked and
  // which is then moved: what the check reads is that very file.
  int OpenPlainForReading(const std::string& path);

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
  // Syncs the bytes and what reading them back needs (the size, the blocks),
  // not the times: for records whose time nobody reads.
  int SyncData();
  int ModTime(std::int64_t& seconds) const;  // seconds since 1970
  int Close();

  // Takes the flock of a share mode on an open file without waiting; 5 when
  // another open file holds a conflicting one. The file stays open either way.
  int TryLock(Share share);

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // What fstat told of a file opened as an existing one (Open, OpenRegular,
  // OpenNoFollow, OpenPlainForReading) at its open: the device and inode
  // stay those of what the descriptor reads; the size and times are those
  // of the open. False for any other open.
  struct Opened {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Opened&) const = default;
  };
  bool OpenedAs(Opened& out) const {
    if (fd_ < 0 || opened_.inode == 0) return false;
    out = opened_;
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  int TakeLock(Share share);
  int OpenForAppend(const std::string& path, bool create, mode_t perms, bool followLink, int access);
  int OpenExisting(const std::string& path, int flags, Share share, bool lock, bool regularOnly);
  int fd_ = -1;
  std::uint64_t pos_ = 0;
  bool append_ = false;
  // A regular file opened as it was (its size then): a read that ends short
  // at or past that size has met the end, and is not asked again.
  bool regular_ = false;
  std::uint64_t openSize_ = 0;
  Opened opened_;
  std::string path_;
};

// Reads a whole regular file into memory; anything else fails with 5 at once.
int ReadWholeFile(const std::string& path, std::string& out);

// Called with the name whenever an open that may write is refused because
// the name is a symbolic link, so that the refusal is logged where it
// happens; the logging layer installs it at start-up.
using LinkRefusalHandler = void (*)(const std::string& path);
void SetLinkRefusalHandler(LinkRefusalHandler handler);
// How many such opens were refused so far: a step that must not fall back
// to another way around a planted link compares it before and after.
std::uint64_t LinkRefusals();
// Reports an open of the platform's own that O_NOFOLLOW refused with ELOOP
// (a child's output file), when the name is a link, as File does.
void ReportLinkRefusal(const std::string& path);
// While one stands, the refusals on its thread are kept in it and neither
// counted nor reported: a helper thread that writes for the program's
// thread hands them over, and that thread reports each with
// ReportHeldLinkRefusal where the handler may log.
class HeldLinkRefusals {
 public:
  HeldLinkRefusals();
  ~HeldLinkRefusals();
  HeldLinkRefusals(const HeldLinkRefusals&) = delete;
  HeldLinkRefusals& operator=(const HeldLinkRefusals&) = delete;
  std::vector<std::string> Take();

 private:
  std::vector<std::string> paths_;
  std::vector<std::string>* before_;
};
void ReportHeldLinkRefusal(const std::string& path);

// Byte-range locks, for formats whose other programs lock part of a shared
// file while they write (JAM writers lock byte 0 of the header file). These
// are open-file-description locks: they conflict with the classic fcntl
// record locks that those programs take, belong to the open file (closing
// another descriptor of the same file keeps them) and end with it. Taken
// without waiting; 5 when another holds a conflicting lock. An exclusive lock
// needs the file open for writing.
int TryLockRange(File& file, std::uint64_t start, std::uint64_t length, bool exclusive = true);
int UnlockRange(File& file, std::uint64_t start, std::uint64_t length);

// As ScanFile (below), for a reader whose work on a piece needs only the length of
// the pieces before it, not their bytes (a CRC, joined afterwards): a
// regular file of more than a few blocks is handed over in two parts at
// once, [0, split) to take(0, ...) in the caller's thread and the rest to
// take(1, ...) in the helper thread, each part in order. Each thread then
// works on bytes its own read just brought into its own cache. Where
// ScanFile would read inline, everything goes to take(0, ...) and split is
// the length scanned. An exception from either take() ends the scan and
// passes on in the caller's thread.
using PartSink = std::function<void(unsigned part, const unsigned char* data, std::size_t size)>;
int ScanFileInParts(File& file, const PartSink& take, std::uint64_t& split);

void CountSyncCall();

// ---- For tests ----

// Hands the bytes of an open file from its start to its end to take(), in
// order and in blocks, for a reader that only looks at them once (a CRC).
// A regular file of more than a few blocks is read by a helper thread (one
// for the process, started on first need), a few blocks ahead of take(), so
// that the reads and take()'s work overlap; take() itself always runs in the
// caller's thread. Smaller files, what is no regular file, a scan while
// another one holds the helper (from another thread, or from inside take())
// and a process bound to one CPU are read by the caller. The reads of a
// regular file end at the first short one. Result: 0, or the error of a
// read (take() has then had every block before it), or 100 when a regular
// file ends short of the size it had when the scan began (it was cut under
// the scan). An exception from take() ends the scan and passes on.
using ScanSink = std::function<void(const unsigned char* data, std::size_t size)>;
int ScanFile(File& file, const ScanSink& take);

// Tests: how ScanFile and ScanFileInParts read, chosen by the file (the
// default) or always one way: by the caller (Read) or with the helper for
// every regular file (Pipelined, which falls back to Read when the helper is
// taken); TakenBack is Pipelined, but a scan in parts has its second part
// taken back by the caller before the helper can begin it.
enum class ScanMode : std::uint8_t { Chosen, Read, Pipelined, TakenBack };
void SetScanModeForTests(ScanMode mode);
// The syncs of files and directories made so far (benchmarks compare them).
std::uint64_t SyncCalls();

}  // namespace veldra::platform
