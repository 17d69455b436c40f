/*
 * Gives the message-base drivers checked file access, buffered copying and a lock for changes.
 * CopyRange moves data from a WindowReader through a piece buffer into a BlockWriter, whose last
 * bytes reach the file only when the caller calls Flush. LockForChange joins BaseWriteLock with
 * StillUnderItsName, so that a change starts only on files that are both locked and current.
 * LocateBaseFile finds the name to open.
 */
#include "msgbase/base_io.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {
constexpr std::uint32_t kDefaultLockWaitMs = 10000;
constexpr std::uint32_t kLockRetryMs = 50;
// Another process's pack between our lock and our check is followed this
// often before a change gives up.
constexpr int kLockTries = 3;
}  // namespace

std::uint32_t BaseLockWaitMs = kDefaultLockWaitMs;

std::size_t ReadChecked(p::File& f, std::int64_t pos, void* buf, std::size_t n) {
  if (pos < 0 || n == 0) return 0;
  std::size_t got = 0;
  CheckResult(f.ReadAt(static_cast<std::uint64_t>(pos), buf, n, &got), "Read " + f.path());
  return got;
}

void WriteChecked(p::File& f, std::int64_t pos, const void* data, std::size_t n) {
  if (n == 0) return;
  // A negative pos becomes an error code here, before the cast could turn it into a huge offset.
  CheckResult(pos < 0 ? p::kDosInvalidParameter : f.WriteAt(static_cast<std::uint64_t>(pos), data, n),
              "Write " + f.path());
}

std::int64_t SizeOf(const p::File& f) {
  if (!f.IsOpen()) return 0;
  std::uint64_t size = 0;
  CheckResult(f.Size(size), "Size of " + f.path());
  // Capped so that the cast to a signed size cannot come out negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

bool StillUnderItsName(const p::File& f) {
  // One stat goes through the open handle and one through the name; after a swap the handle still
  // refers to the old file.
  p::FileInfo open, named;
  return f.IsOpen() && p::StatOpenFile(f, open) == p::kDosOk && p::StatPath(f.path(), named) == p::kDosOk &&
         p::SameFile(open, named);
}

bool WindowReader::Fill(std::int64_t pos) {
  buf_.resize(kBaseCopyPiece);
  // Shrinks the window to what arrived, so an empty buffer means nothing could be read at pos.
  buf_.resize(ReadChecked(f_, pos, buf_.data(), buf_.size()));
  start_ = pos;
  return !buf_.empty();
}

std::size_t WindowReader::Read(std::int64_t pos, void* out, std::size_t n) {
  if (pos < 0 || pos >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - pos));
  char* dst = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t at = pos + static_cast<std::int64_t>(done);
    // An empty window fails this test at any position, so the first read loads it. With bytes 0 to
    // 65535 loaded, 100 bytes at 65500 take 36 from the window, refill at 65536 and take the other
    // 64.
    if (at < start_ || at >= start_ + static_cast<std::int64_t>(buf_.size())) {
      // A large piece goes straight through; the window is for small reads.
      if (n - done >= kBaseCopyPiece) {
        const std::size_t got = ReadChecked(f_, at, dst + done, n - done);
        return done + got;
      }
      if (!Fill(at)) break;
    }
    const std::size_t off = static_cast<std::size_t>(at - start_);
    const std::size_t take = std::min(n - done, buf_.size() - off);
    std::memcpy(dst + done, buf_.data() + off, take);
    done += take;
  }
  return done;
}

void BlockWriter::Put(const void* data, std::size_t n) {
  // Held bytes go out before a large piece is written directly, which keeps the order and makes
  // pos_ right for it. With 65000 bytes held, a Put of 1000 flushes first and then holds the 1000.
  if (buf_.size() + n > kBaseCopyPiece) Flush();
  if (n >= kBaseCopyPiece) {
    WriteChecked(f_, pos_, data, n);
    pos_ += static_cast<std::int64_t>(n);
  } else {
    buf_.append(static_cast<const char*>(data), n);
  }
}

void BlockWriter::PutFill(char c, std::size_t n) {
  const std::string fill(n, c);
  Put(fill.data(), fill.size());
}

void BlockWriter::Flush() {
  if (buf_.empty()) return;
  WriteChecked(f_, pos_, buf_.data(), buf_.size());
  pos_ += static_cast<std::int64_t>(buf_.size());
  buf_.clear();
}

std::int64_t CopyRange(WindowReader& from, std::int64_t pos, std::int64_t n, BlockWriter& to) {
  if (n <= 0) return 0;
  std::string piece(static_cast<std::size_t>(std::min<std::int64_t>(n, kBaseCopyPiece)), '\0');
  std::int64_t done = 0;
  while (done < n) {
    // For n = 150000 the pieces are 65536, 65536 and 18928 bytes. A result below n tells the
    // caller that the source ended early.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n - done, kBaseCopyPiece));
    const std::size_t got = from.Read(pos + done, piece.data(), want);
    if (got == 0) break;
    to.Put(piece.data(), got);
    done += static_cast<std::int64_t>(got);
  }
  return done;
}

bool BaseWriteLock::Take(p::File& f, std::uint32_t waitMs) {
  // One object holds one lock at a time. It keeps a bare pointer to f, so f must outlive the lock
  // or its release.
  Release();
  const std::uint64_t deadline = p::MonotonicMs() + waitMs;
  for (;;) {
    const int r = p::TryLockRange(f, 0, 1, true);
    if (r == p::kDosOk) {
      file_ = &f;
      return true;
    }
    // Only a denied lock is worth another try; other errors end the wait at once. The test follows
    // the attempt, so a wait of 0 still tries once.
    if (r != p::kDosAccessDenied || p::MonotonicMs() >= deadline) return false;
    p::SleepMs(kLockRetryMs);
  }
}

void BaseWriteLock::Release() {
  if (file_ && file_->IsOpen()) p::UnlockRange(*file_, 0, 1);
  file_ = nullptr;
}

bool LockForChange(BaseWriteLock& lock, const std::vector<p::File*>& streams, const std::function<bool()>& reopen) {
  if (streams.empty()) return false;
  for (int tries = 0; tries < kLockTries; ++tries) {
    if (!lock.Take(*streams[0])) return false;
    // Checked under the lock, since a pack could still swap the files between an earlier check and
    // the lock.
    if (std::all_of(streams.begin(), streams.end(), [](const p::File* f) { return StillUnderItsName(*f); }))
      return true;
    // Released before reopen touches the files. The next turn uses the same File pointers, so
    // reopen must open the base again in those same objects.
    lock.Release();
    if (!reopen || !reopen()) return false;
  }
  return false;
}

std::string LocateBaseFile(const std::string& prefix, std::string_view suffix) {
  const std::string given = prefix + std::string(suffix);
  const std::string upper = longtext::UpperStr(suffix);
  for (const std::string& name : {given, prefix + upper, prefix + longtext::LowerStr(suffix)})
    if (p::IsRegularFile(name)) return name;
  const std::string dir = p::DirPart(given);
  // A directory entry is a bare name, so a suffix that contains "/" cannot be matched against the
  // listing.
  if (suffix.empty() || prefix.size() < dir.size() || suffix.find('/') != std::string_view::npos) return given;
  const std::string lead = prefix.substr(dir.size());
  std::vector<std::string> entries;
  if (p::ListDirectory(dir.empty() ? "." : dir, entries) != p::kDosOk) return given;
  // For prefix "/b/TEST" and suffix ".sqd" the lead is "TEST": "TEST.Sqd" matches, "test.sqd" does
  // not.
  for (const std::string& e : entries)
    if (e.size() == lead.size() + suffix.size() && e.compare(0, lead.size(), lead) == 0 &&
        longtext::UpperStr(std::string_view(e).substr(lead.size())) == upper && p::IsRegularFile(dir + e))
      return dir + e;
  return given;
}

void ResetBaseIoForTests() { BaseLockWaitMs = kDefaultLockWaitMs; }

}  // namespace veldra
