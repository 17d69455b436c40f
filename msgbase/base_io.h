#pragma once
// The file access that the message-base drivers share: reads that may come
// up short at the end of a file but never take an I/O error for that end,
// checked writes, sizes, buffered appends to a new file, the byte lock that
// keeps two writers of one base apart, and the test that an open file still
// is the file under its name (a pack by another program may have swapped the
// base while we held the old one open).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "msgbase/base_rewrite.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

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
