#pragma once
// The file access that the message-base drivers share: reads that may come
// up short at the end of a file but never take an I/O error for that end,
// checked writes, sizes, buffered appends to a new file, the byte lock that
// keeps two writers of one base apart, and the test that an open file still
// is the file under its name (a pack by another program may have swapped the
// base while we held the old one open).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace veldra {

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

// How long a write waits for the lock of another writer of the same base, in
// milliseconds (tried every 50 ms).
extern std::uint32_t BaseLockWaitMs;

// An exclusive record lock on byte 0 of one file of a base, held for one
// write and dropped at the end.
class BaseWriteLock {
 public:
  explicit BaseWriteLock(platform::File& f) : f_(f) {}
  ~BaseWriteLock() { Release(); }
  BaseWriteLock(const BaseWriteLock&) = delete;
  BaseWriteLock& operator=(const BaseWriteLock&) = delete;
  bool Take(std::uint32_t waitMs = BaseLockWaitMs);
  void Release();
  bool Held() const { return held_; }

 private:
  platform::File& f_;
  bool held_ = false;
};

// Tests: the lock wait back to its 10 seconds.
void ResetBaseIoForTests();

}  // namespace veldra
