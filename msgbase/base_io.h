#pragma once
// File work that the block-structured message bases (EzyCom, PCBoard) share:
// reads that may come up short at the end of a file but throw on an I/O
// error (so a walk never takes a failing disk for the end of a base), checked
// writes, a buffered sequential reader and appender for packs and scans, and
// the write lock of a base.
//
// The write lock is an exclusive record lock on byte 0 of one file of the
// base, taken around every change (add, header rewrite, re-index, pack), so
// that two of our writers never interleave and no add lands in a base while a
// pack copies it. A pack swaps in new files: a writer that opened the base
// before finds its open files no longer under their names once it gets the
// lock, and must open the base again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>
#include <string_view>

#include "foundation/errors.h"
#include "msgbase/base_rewrite.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

// The piece size of pack copies and buffered scans.
inline constexpr std::size_t kBaseCopyPiece = 65536;

// Reads up to n bytes at pos; fewer at the end of the file. Throws
// RunTimeError on a read error.
std::size_t ReadSomeAt(platform::File& f, std::int64_t pos, void* buf, std::size_t n);
// Writes all n bytes at pos; throws RunTimeError when it cannot.
void WriteAllAt(platform::File& f, std::int64_t pos, const void* data, std::size_t n);
// The size of an open file (0 while closed); throws RunTimeError on error.
std::int64_t OpenFileSize(const platform::File& f);
// True when the open file is still the file under the name it was opened by.
bool StillUnderItsName(const platform::File& f);

// Sequential reads of a file of a known size through a 64 KiB window.
class WindowReader {
 public:
  WindowReader(platform::File& f, std::int64_t size) : f_(f), size_(size) {}
  // Up to n bytes at pos, cut at the size given; 0 past it.
  std::size_t Read(std::int64_t pos, void* out, std::size_t n);
  std::int64_t Size() const { return size_; }

 private:
  bool Fill(std::int64_t pos);
  platform::File& f_;
  std::int64_t size_;
  std::string buf_;
  std::int64_t start_ = 0;
};

// Appends to a new file through a 64 KiB buffer.
class BufferedAppender {
 public:
  BufferedAppender(platform::File& f, std::int64_t start) : f_(f), pos_(start) {}
  void Put(const void* data, std::size_t n);
  void PutFill(char c, std::size_t n);
  void Flush();
  std::int64_t Size() const { return pos_ + static_cast<std::int64_t>(buf_.size()); }

 private:
  platform::File& f_;
  std::int64_t pos_;
  std::string buf_;
};

// Copies n bytes at pos of a reader to an appender; stops early when a read
// gives nothing. The bytes copied.
std::int64_t CopyRange(WindowReader& from, std::int64_t pos, std::int64_t n, BufferedAppender& to);

// How long a write waits for the lock of another writer of the same base, in
// milliseconds (tried every 50 ms).
extern std::uint32_t BaseLockWaitMs;

class BaseWriteLock {
 public:
  BaseWriteLock() = default;
  explicit BaseWriteLock(platform::File& f) : bound_(&f) {}
  ~BaseWriteLock() { Release(); }
  BaseWriteLock(const BaseWriteLock&) = delete;
  BaseWriteLock& operator=(const BaseWriteLock&) = delete;
  // Waits up to waitMs (tried every 50 ms); false when another holds it on.
  bool Take(platform::File& f, std::uint32_t waitMs);
  // The lock of the file given at construction; true when already held.
  bool Take(std::uint32_t waitMs = BaseLockWaitMs) { return Held() || Take(*bound_, waitMs); }
  void Release();
  bool Held() const { return file_ != nullptr; }

 private:
  platform::File* bound_ = nullptr;
  platform::File* file_ = nullptr;
};

// The write lock for a change: taken on byte 0 of lockFile (waiting up to
// waitMs). When a pack replaced the base meanwhile (one of files is no
// longer under its name), the lock is given up and the base opened again
// through reopen (when there is one) and locked anew; false when that
// cannot be done.
bool LockForChange(BaseWriteLock& lock, platform::File& lockFile, std::initializer_list<const platform::File*> files,
                   std::uint32_t waitMs, const std::function<bool()>& reopen);

class TBaseRewrite;
// The end of a pack: commits the rewrite (its old files linked to their
// backup names when kept), drops the lock, closes the base, removes backups
// of an earlier pack when none are kept, and opens the base again. A failure
// before the commit throws RunTimeError with the base still open on its old
// files; one after it throws once the base is open again (the open finished
// the commit).
void CommitPack(TBaseRewrite& rewrite, bool keepBackups, const std::vector<std::string>& backups,
                BaseWriteLock& lock, const std::string& name, const std::function<void()>& close,
                const std::function<bool()>& reopen);

// ---- The Squish and Hudson/GoldBase drivers' forms ----


// Reads up to n bytes at pos; the bytes that arrived. An I/O error throws
// RunTimeError, so that a walk never mistakes it for the end of a base.
std::size_t ReadChecked(platform::File& f, std::int64_t pos, void* buf, std::size_t n);
// Writes all n bytes at pos or throws RunTimeError.
void WriteChecked(platform::File& f, std::int64_t pos, const void* buf, std::size_t n);
// The size of an open file (0 when it is closed); a failing query throws.
std::int64_t SizeOf(const platform::File& f);

// True when the open file is still the one that its name leads to.
bool StillAtItsName(const platform::File& f);

// Appends to a new file through a 64 KiB buffer; Put and Flush throw
// RunTimeError on a write error.
class BlockWriter {
 public:
  static constexpr std::size_t kBuffer = 65536;
  BlockWriter(platform::File& f, std::int64_t start) : f_(f), pos_(start) {}
  void Put(const void* data, std::size_t n);
  void Flush();
  // What the file holds once flushed.
  std::int64_t Size() const { return pos_ + static_cast<std::int64_t>(buf_.size()); }

 private:
  platform::File& f_;
  std::int64_t pos_;
  std::string buf_;
};

// Copies n bytes from pos of a file to a writer in 64 KiB pieces, stopping
// early where the file ends; the bytes copied.
std::int64_t CopyRange(platform::File& from, std::int64_t pos, std::int64_t n, BlockWriter& to);

// The file of a base: prefix + suffix in upper case when that file exists,
// else in lower case when that exists, else as given.
std::string LocateBaseFile(const std::string& prefix, std::string_view suffix);

// Opens the files of a base in order as streams, after completing a
// rewrite that was cut off after its commit: read-only sharing with
// everybody, or read/write letting others read. With write access it also
// clears the litter of a rewrite that never got to its commit, while it
// holds the write lock of the first stream (a rewrite running now keeps its
// own). names() gives the files' names. False, every stream closed and
// nothing created, when one cannot be opened or a cut-off commit cannot be
// completed.
bool OpenBaseStreams(const std::string& markerPath, const std::function<std::vector<std::string>()>& names,
                     const std::vector<platform::File*>& streams, bool readOnly);

// The end of a rewrite of an open base held under lock: commits it, then
// closes the base and opens it read/write on its new files (the open
// completes a commit that was cut short); without keepBackups the backups
// named are removed after a whole commit. A failure before the commit throws
// RunTimeError with the old base standing open, one after it once the base
// is open again.
template <class Base>
void CommitBaseRewrite(Base& base, TBaseRewrite& rewrite, BaseWriteLock& lock, bool keepBackups,
                       const std::vector<std::string>& backups, const std::string& step) {
  const int r = rewrite.Commit(keepBackups);
  if (r != platform::kDosOk && !rewrite.Committed()) CheckResult(r, step);
  // The streams show the old files.
  lock.Release();
  base.Close();
  if (r == platform::kDosOk && !keepBackups)
    for (const auto& name : backups)
      if (!name.empty()) platform::RemoveFile(name);
  base.OpenReadWrite();
  CheckResult(r, step);
}

// Tests: the lock wait back to its 10 seconds.
void ResetBaseIoForTests();

}  // namespace veldra
