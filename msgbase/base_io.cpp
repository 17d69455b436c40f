#include "msgbase/base_io.h"

#include <algorithm>
#include <limits>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

std::uint32_t BaseLockWaitMs = 10000;

namespace {
constexpr std::uint32_t kLockRetryMs = 50;
}

std::size_t ReadChecked(p::File& f, std::int64_t pos, void* buf, std::size_t n) {
  if (pos < 0 || n == 0) return 0;
  std::size_t got = 0;
  CheckResult(f.ReadAt(static_cast<std::uint64_t>(pos), buf, n, &got), "Read " + f.path());
  return got;
}

void WriteChecked(p::File& f, std::int64_t pos, const void* buf, std::size_t n) {
  CheckResult(f.WriteAt(static_cast<std::uint64_t>(pos), buf, n), "Write " + f.path());
}

std::int64_t SizeOf(const p::File& f) {
  if (!f.IsOpen()) return 0;
  std::uint64_t size = 0;
  CheckResult(f.Size(size), "Size of " + f.path());
  return static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

bool StillAtItsName(const p::File& f) {
  p::FileInfo open, named;
  return f.IsOpen() && p::StatOpenFile(f, open) == p::kDosOk && p::StatPath(f.path(), named) == p::kDosOk &&
         p::SameFile(open, named);
}

void BlockWriter::Put(const void* data, std::size_t n) {
  if (buf_.size() + n > kBuffer) Flush();
  if (n >= kBuffer) {
    WriteChecked(f_, pos_, data, n);
    pos_ += static_cast<std::int64_t>(n);
  } else {
    buf_.append(static_cast<const char*>(data), n);
  }
}

void BlockWriter::Flush() {
  if (buf_.empty()) return;
  WriteChecked(f_, pos_, buf_.data(), buf_.size());
  pos_ += static_cast<std::int64_t>(buf_.size());
  buf_.clear();
}

std::int64_t CopyRange(p::File& from, std::int64_t pos, std::int64_t n, BlockWriter& to) {
  std::string buf(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, BlockWriter::kBuffer)), '\0');
  std::int64_t done = 0;
  while (done < n) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n - done, BlockWriter::kBuffer));
    const std::size_t got = ReadChecked(from, pos + done, buf.data(), want);
    if (got == 0) break;
    to.Put(buf.data(), got);
    done += static_cast<std::int64_t>(got);
  }
  return done;
}

bool BaseWriteLock::Take(std::uint32_t waitMs) {
  if (held_) return true;
  const std::uint64_t deadline = p::MonotonicMs() + waitMs;
  for (;;) {
    const int r = p::TryLockRange(f_, 0, 1, true);
    if (r == p::kDosOk) return held_ = true;
    if (r != p::kDosAccessDenied || p::MonotonicMs() >= deadline) return false;
    p::SleepMs(kLockRetryMs);
  }
}

void BaseWriteLock::Release() {
  if (held_ && f_.IsOpen()) p::UnlockRange(f_, 0, 1);
  held_ = false;
}

std::string LocateBaseFile(const std::string& prefix, std::string_view suffix) {
  for (const std::string& s : {UpperStr(suffix), LowerStr(suffix)}) {
    const std::string name = prefix + s;
    if (p::IsRegularFile(name)) return name;
  }
  return prefix + std::string(suffix);
}

bool OpenBaseStreams(const std::string& markerPath, const std::function<std::vector<std::string>()>& names,
                     const std::vector<p::File*>& streams, bool readOnly) {
  auto closeAll = [&] {
    for (p::File* f : streams) f->Close();
    return false;
  };
  if (FinishBaseRewrite(markerPath, names(), false) != p::kDosOk) return closeAll();
  const std::vector<std::string> located = names();
  const p::OpenMode mode = readOnly ? p::OpenMode{p::Access::Read, p::Share::DenyNone}
                                    : p::OpenMode{p::Access::ReadWrite, p::Share::DenyWrite};
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (streams[i]->Open(located[i], mode, true) != p::kDosOk) return closeAll();
  if (!readOnly) {
    BaseWriteLock lock(*streams[0]);
    if (lock.Take(0)) FinishBaseRewrite(markerPath, located, true);
  }
  return true;
}

void ResetBaseIoForTests() { BaseLockWaitMs = 10000; }

}  // namespace veldra
