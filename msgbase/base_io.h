#pragma once
// The file work that the message-base drivers share (EzyCom, PCBoard,
// Squish, Hudson/GoldBase, JAM): reads that may come up short at the end of
// a file but throw on an I/O error (so that a walk never takes a failing
// disk for the end of a base), checked writes, sizes, a buffered reader and
// a buffered appender for packs and scans, the write lock of a base, and the
// locating of its files (the open and commit steps are in base_rewrite).
//
// The write lock is an exclusive record lock on byte 0 of the first file of
// the base (the first of its streams), taken around every change (add,
// header rewrite, re-index, pack), so that two of our writers never
// interleave and no add lands in a base while a pack copies it. A pack
// swaps in new files: a writer that opened the base before finds its open
// files no longer under their names once it gets the lock, and must open the
// base again (LockForChange).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "platform/file.h"

namespace veldra {

// The piece size of pack copies and buffered scans.
inline constexpr std::size_t kBaseCopyPiece = 65536;

// Reads up to n bytes at pos; fewer at the end of the file, none before its
// start. Throws RunTimeError on a read error.
std::size_t ReadChecked(platform::File& f, std::int64_t pos, void* buf, std::size_t n);
// Writes all n bytes at pos (nothing for none); throws RunTimeError when it
// cannot, a negative pos included.
void WriteChecked(platform::File& f, std::int64_t pos, const void* data, std::size_t n);
// The size of an open file (0 while closed); throws RunTimeError on error.
std::int64_t SizeOf(const platform::File& f);
// True when the open file is still the file under the name it was opened by.
bool StillUnderItsName(const platform::File& f);

// Reads of a file through a 64 KiB window that moves with the reading
// position, cut at a size given (by default only by the end of the file).
class WindowReader {
 public:
  static constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();
  explicit WindowReader(platform::File& f, std::int64_t size = kToTheEnd) : f_(f), size_(size) {}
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

// Appends to a new file through a 64 KiB buffer; Put and Flush throw
// RunTimeError on a write error.
class BlockWriter {
 public:
  BlockWriter(platform::File& f, std::int64_t start) : f_(f), pos_(start) {}
  void Put(const void* data, std::size_t n);
  void PutFill(char c, std::size_t n);
  void Flush();
  // What the file holds once flushed.
  std::int64_t Size() const { return pos_ + static_cast<std::int64_t>(buf_.size()); }

 private:
  platform::File& f_;
  std::int64_t pos_;
  std::string buf_;
};

// Copies n bytes at pos of a reader to a writer; stops early when a read
// gives nothing. The bytes copied.
std::int64_t CopyRange(WindowReader& from, std::int64_t pos, std::int64_t n, BlockWriter& to);

// How long a change waits for the lock of another writer of the same base,
// in milliseconds (tried every 50 ms).
extern std::uint32_t BaseLockWaitMs;

class BaseWriteLock {
 public:
  BaseWriteLock() = default;
  ~BaseWriteLock() { Release(); }
  BaseWriteLock(const BaseWriteLock&) = delete;
  BaseWriteLock& operator=(const BaseWriteLock&) = delete;
  // The lock on byte 0 of f, waited for up to waitMs; false when another
  // holds it on.
  bool Take(platform::File& f, std::uint32_t waitMs = BaseLockWaitMs);
  void Release();
  bool Held() const { return file_ != nullptr; }

 private:
  platform::File* file_ = nullptr;
};

// The write lock for a change, on the first of the base's open streams
// (waited for up to BaseLockWaitMs). When a pack replaced the base meanwhile
// (one of the streams is no longer under its name), the lock is given up and
// the base opened again through reopen and locked anew; without a reopen (a
// change that names a message by its place, which a pack moves) the change
// is refused. False when the lock cannot be had.
bool LockForChange(BaseWriteLock& lock, const std::vector<platform::File*>& streams,
                   const std::function<bool()>& reopen);

// The file of a base, found whatever the case of suffix (the part of the
// name a DOS program may have written in another case; the prefix is used
// as written): prefix + suffix as given when that regular file exists, else
// with suffix upper-cased, else lower-cased, else in any other case found in
// the directory; prefix + suffix as given when there is none. The suffix is
// an extension after a base path, or a whole file name after a directory.
std::string LocateBaseFile(const std::string& prefix, std::string_view suffix);

// ---- For tests ----

// Tests: the lock wait back to its 10 seconds.
void ResetBaseIoForTests();

}  // namespace veldra
