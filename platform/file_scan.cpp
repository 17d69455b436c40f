// ScanFile and ScanFileInParts: the bytes of an open file handed over, read
// by the caller itself or, for a larger file, with a helper thread: in
// order, the helper reading the next blocks while the caller's sink works on
// the ones already read; or in two parts, each thread reading and working on
// its own half.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdlib>
#include <new>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/threads.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace veldra::platform {

namespace {

ScanMode g_scanMode = ScanMode::Chosen;

// One read: small enough to stay in the cache for the reader's work.
constexpr std::size_t kScanBlock = 64 * 1024;
// Blocks the helper may read ahead of the sink.
constexpr unsigned kAheadBlocks = 8;
// Files of at most this many blocks are read inline: the hand-over to the
// helper would not pay for itself.
constexpr std::uint64_t kInlineBlocks = 2;

// How long a side of the pipeline spins before it sleeps: a block's read or
// sink takes some microseconds, and a sleep and a wake-up cost as much. For
// the next file the helper spins only briefly: in a run over many files it
// comes at once, while in the TIC run milliseconds of other work lie between
// two files, and a longer spin only burns a core.
constexpr auto kSpinForBlock = std::chrono::microseconds(100);
constexpr auto kSpinForFile = std::chrono::microseconds(50);
// The file size from which a sleeping helper is woken for a scan in parts:
// its wake-up takes some tens of microseconds, as long as reading and
// summing a few hundred KiB.
constexpr std::uint64_t kWakeHelperBytes = std::uint64_t{1} << 20;
// Scans begun within this of the last one's end come in a row.
constexpr auto kFilesInARow = std::chrono::microseconds(200);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Read buffers start on a page: the kernel's copy into a buffer a few bytes
// past a line's start runs at a third of its speed on some CPUs.
struct FreeBlocks {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Blocks = std::unique_ptr<unsigned char[], FreeBlocks>;
Blocks NewBlocks(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::aligned_alloc(4096, n * kScanBlock));
  if (!p) throw std::bad_alloc();
  return Blocks(p);
}

// The read buffer of an inline scan. One buffer serves every scan of a
// thread: a fresh block per file costs page faults on each, which a run over
// many small files feels. A scan inside a scan's sink gets its own.
class ScanBuffer {
 public:
  ScanBuffer() : mine_(!busy_) {
    if (mine_) busy_ = true;
  }
  ~ScanBuffer() {
    if (mine_) busy_ = false;
  }
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;

  unsigned char* bytes() {
    Blocks& b = mine_ ? shared_ : own_;
    if (!b) b = NewBlocks(1);
    return b.get();
  }

 private:
  static inline thread_local Blocks shared_;
  static inline thread_local bool busy_ = false;
  bool mine_;
  Blocks own_;
};

// A regular file that ends before the size it had when the scan began was
// cut under it: what was handed over is not its content.
int ShortEnd(bool regular, std::uint64_t size, std::uint64_t got) {
  return regular && got < size ? kDosDiskRead : kDosOk;
}

// The whole file through reads of the caller; size is what fstat told.
int ScanInline(File& file, const ScanSink& take, bool regular, std::uint64_t size) {
  ScanBuffer scanBuffer;
  unsigned char* buf = scanBuffer.bytes();
  std::uint64_t got = 0;
  for (;;) {
    std::size_t chunk = 0;
    const int r = file.ReadAt(got, buf, kScanBlock, &chunk);
    if (r != kDosOk) return r;
    if (chunk == 0) break;
    take(buf, chunk);
    got += chunk;
    // A regular file gives less than asked only at its end: no read more
    // to hear that again.
    if (regular && chunk < kScanBlock) break;
  }
  return ShortEnd(regular, size, got);
}

// The helper thread and the blocks it reads ahead. One scan at a time uses
// it; another (from another thread, or from inside a scan's sink) reads
// inline meanwhile. In a scan in parts the helper reads its part into the
// first block and calls the sink itself; in an ordered scan blocks change
// hands through two counters: filled_ (the
// helper has read blocks [0, filled_)) and taken_ (the sink is done with
// [0, taken_)); the helper reads block i into slot i % kAheadBlocks once
// i - taken_ < kAheadBlocks. Each side spins on the other's counter for a
// while and then sleeps; a side that moves a counter wakes the other only if
// it sleeps, so a hand-over between two busy sides costs no system call.
class ScanPipeline {
 public:
  // The process's pipeline, free for this scan; nullptr when another scan
  // holds it or no thread can be started.
  static ScanPipeline* Take();
  void Give() { busy_.store(false, std::memory_order_release); }

  int Scan(File& file, const ScanSink& take, std::uint64_t size);
  // The file in two parts at once: [0, split) by the caller, the rest by
  // the helper.
  int ScanInParts(File& file, const PartSink& take, std::uint64_t size, std::uint64_t split);

 private:
  struct Slot {
    std::size_t size = 0;
    int error = kDosOk;
    bool last = false;
  };
  // A side of the pipeline that may sleep.
  struct Sleeper {
    std::atomic<bool> asleep{false};
    std::condition_variable wake;
  };

  ScanPipeline();
  static void AfterFork();
  void Run();
  void ReadFile();
  void ReadPart();
  std::uint64_t Post(File& file, const PartSink* part, std::uint64_t from, bool wake = true);
  void Finish(std::uint64_t job);
  void AwaitDone(std::uint64_t job);
  bool Claim(std::uint64_t job);
  template <typename Ready>
  void Await(Sleeper& me, Ready ready, std::chrono::microseconds spin);
  void Wake(Sleeper& other);

  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  Sleeper helper_, caller_;

  // The file of the current scan; set before job_ moves.
  File* file_ = nullptr;
  std::atomic<std::uint64_t> job_{0};   // scans posted
  std::atomic<std::uint64_t> done_{0};  // scans the helper is through with
  // The last scan whose work the helper or the caller took up: whoever
  // claims a scan does its helper's work; the other leaves it alone.
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> filled_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<bool> stop_{false};  // the sink left early: read no more
  // A scan in parts: the helper's sink and where its part starts, and how
  // its part ended.
  const PartSink* partSink_ = nullptr;
  std::uint64_t partFrom_ = 0;
  std::uint64_t partGot_ = 0;
  int partError_ = kDosOk;
  std::exception_ptr partThrew_;
  std::atomic<bool> partFailed_{false};  // partThrew_ is set: the caller stops too
  // When the last scan in parts ended (the caller's side only).
  std::chrono::steady_clock::time_point lastPartsEnd_{};
  Slot slots_[kAheadBlocks];
  Blocks blocks_;

  static inline std::mutex made_;
  static inline std::atomic<ScanPipeline*> the_{nullptr};
  // Pipelines of a parent process, whose helper did not come along into a
  // fork: kept, never used again.
  static inline std::vector<ScanPipeline*> forsaken_;
};

ScanPipeline::ScanPipeline() : blocks_(NewBlocks(kAheadBlocks)) {}

void ScanPipeline::AfterFork() {
  // Only the forking thread lives on in the child: the helper is gone and
  // the pipeline's lock may be held by it.
  if (ScanPipeline* old = the_.exchange(nullptr)) forsaken_.push_back(old);
}

ScanPipeline* ScanPipeline::Take() {
  ScanPipeline* p = the_.load(std::memory_order_acquire);
  if (!p) {
    std::lock_guard<std::mutex> lock(made_);
    p = the_.load(std::memory_order_acquire);
    if (!p) {
      static const bool registered = ::pthread_atfork(nullptr, nullptr, &ScanPipeline::AfterFork) == 0;
      if (!registered) return nullptr;
      auto made = std::unique_ptr<ScanPipeline>(new ScanPipeline);
      try {
        StartHelperThread([p = made.get()] { p->Run(); }).detach();
      } catch (const std::system_error&) {
        return nullptr;
      }
      // Lives as long as the process: the helper never ends.
      p = made.release();
      the_.store(p, std::memory_order_release);
    }
  }
  return p->busy_.exchange(true, std::memory_order_acquire) ? nullptr : p;
}

template <typename Ready>
void ScanPipeline::Await(Sleeper& me, Ready ready, std::chrono::microseconds spin) {
  if (ready()) return;
  const auto until = std::chrono::steady_clock::now() + spin;
  for (unsigned n = 1;; ++n) {
    CpuRelax();
    if (ready()) return;
    if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Set before ready() is looked at again: the other side, having moved its
  // counter, then sees it and wakes this one.
  me.asleep.store(true);
  while (!ready()) me.wake.wait(lock);
  me.asleep.store(false);
}

void ScanPipeline::Wake(Sleeper& other) {
  if (!other.asleep.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  other.wake.notify_one();
}

void ScanPipeline::Run() {
  std::uint64_t seen = 0;
  for (;;) {
    Await(helper_, [&] { return job_.load() != seen; }, kSpinForFile);
    seen = job_.load();
    // A scan the caller took back is not touched, not even its fields: the
    // caller may be posting the next one.
    if (Claim(seen)) {
      if (partSink_) ReadPart();
      else ReadFile();
    }
    done_.store(seen);
    Wake(caller_);
  }
}

bool ScanPipeline::Claim(std::uint64_t job) {
  std::uint64_t last = claimed_.load();
  while (last < job)
    if (claimed_.compare_exchange_weak(last, job)) return true;
  return false;
}

// The helper's part of a scan: the blocks in order, up to the end, an error
// or the caller's stop.
void ScanPipeline::ReadFile() {
  for (std::uint64_t i = 0;; ++i) {
    Await(helper_, [&] { return i - taken_.load() < kAheadBlocks || stop_.load(); }, kSpinForBlock);
    if (stop_.load()) return;
    Slot& slot = slots_[i % kAheadBlocks];
    unsigned char* block = blocks_.get() + (i % kAheadBlocks) * kScanBlock;
    slot.size = 0;
    slot.error = file_->ReadAt(i * kScanBlock, block, kScanBlock, &slot.size);
    // Only regular files come here: a short read is their end.
    slot.last = slot.error != kDosOk || slot.size < kScanBlock;
    filled_.store(i + 1);
    Wake(caller_);
    if (slot.last) return;
  }
}

std::uint64_t ScanPipeline::Post(File& file, const PartSink* part, std::uint64_t from, bool wake) {
  file_ = &file;
  partSink_ = part;
  partFrom_ = from;
  partGot_ = 0;
  partError_ = kDosOk;
  partThrew_ = nullptr;
  partFailed_.store(false);
  filled_.store(0);
  taken_.store(0);
  stop_.store(false);
  const std::uint64_t job = job_.load() + 1;
  job_.store(job);
  if (wake) Wake(helper_);
  return job;
}

// Waits until the helper is through with the file and the blocks: a scan
// returns only then, also when a sink throws.
void ScanPipeline::Finish(std::uint64_t job) {
  stop_.store(true);
  Wake(helper_);
  AwaitDone(job);
}

void ScanPipeline::AwaitDone(std::uint64_t job) {
  Await(caller_, [&] { return done_.load() == job; }, kSpinForBlock);
}

// The helper's part of a scan in parts, from partFrom_ to the end.
void ScanPipeline::ReadPart() {
  unsigned char* block = blocks_.get();
  try {
    for (std::uint64_t at = partFrom_; !stop_.load();) {
      std::size_t chunk = 0;
      partError_ = file_->ReadAt(at, block, kScanBlock, &chunk);
      if (partError_ != kDosOk || chunk == 0) return;
      (*partSink_)(1, block, chunk);
      at += chunk;
      partGot_ += chunk;
      if (chunk < kScanBlock) return;
    }
  } catch (...) {
    partThrew_ = std::current_exception();
    partFailed_.store(true);
  }
}

// A helper that has not begun the second part by the time the caller is
// through with the first (it was asleep: waking it takes tens of
// microseconds, longer than a small file's half) leaves that part to the
// caller, which then never waits for it.
int ScanPipeline::ScanInParts(File& file, const PartSink& take, std::uint64_t size, std::uint64_t split) {
  const bool mayTakeBack = g_scanMode != ScanMode::Pipelined;
  // A helper asleep is woken only for a file whose half takes longer than
  // its wake-up, or when files come one after another (it then spins for
  // the next one); else the caller takes the second half back.
  const auto now = std::chrono::steady_clock::now();
  const bool wake = !mayTakeBack || size >= kWakeHelperBytes || now - lastPartsEnd_ < kFilesInARow;
  const std::uint64_t job = Post(file, &take, split, wake);
  struct Ended {
    ScanPipeline& p;
    ~Ended() { p.lastPartsEnd_ = std::chrono::steady_clock::now(); }
  } ended{*this};
  // Until settled (taken back, or waited for), the helper may be at its part.
  struct Finished {
    ScanPipeline& p;
    std::uint64_t job;
    bool settled = false;
    ~Finished() {
      if (!settled) p.Finish(job);
    }
  } finished{*this, job};
  // Tests take the second part back before the helper can look.
  const bool takenBack = g_scanMode == ScanMode::TakenBack && Claim(job);
  finished.settled = takenBack;
  ScanBuffer scanBuffer;
  unsigned char* buf = scanBuffer.bytes();
  const auto readPart = [&](int part, std::uint64_t from, std::uint64_t to, std::uint64_t& got) -> int {
    while (from + got < to && !partFailed_.load()) {
      std::size_t chunk = 0;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, to - from - got));
      const int r = file.ReadAt(from + got, buf, want, &chunk);
      if (r != kDosOk || chunk == 0) return r;
      take(part, buf, chunk);
      got += chunk;
      if (chunk < want) break;
    }
    return kDosOk;
  };
  std::uint64_t got = 0;
  const int r = readPart(0, 0, split, got);
  if (takenBack || (mayTakeBack && Claim(job))) {
    finished.settled = true;
    if (r != kDosOk) return r;
    if (got < split) return kDosDiskRead;  // cut under the scan
    // The rest, to the end of the file as it is now.
    std::uint64_t rest = 0;
    const int e = readPart(1, split, std::numeric_limits<std::uint64_t>::max(), rest);
    if (e != kDosOk) return e;
    return ShortEnd(true, size, got + rest);
  }
  // The helper's part ends by itself; it is stopped only when this one
  // failed.
  if (r != kDosOk || got < split) Finish(job);
  else AwaitDone(job);
  finished.settled = true;
  if (partThrew_) std::rethrow_exception(partThrew_);
  if (r != kDosOk) return r;
  if (got < split) return kDosDiskRead;  // cut under the scan
  if (partError_ != kDosOk) return partError_;
  return ShortEnd(true, size, got + partGot_);
}

int ScanPipeline::Scan(File& file, const ScanSink& take, std::uint64_t size) {
  const std::uint64_t job = Post(file, nullptr, 0);
  struct Finished {
    ScanPipeline& p;
    std::uint64_t job;
    ~Finished() { p.Finish(job); }
  } finished{*this, job};
  std::uint64_t got = 0;
  for (std::uint64_t i = 0;; ++i) {
    Await(caller_, [&] { return filled_.load() > i; }, kSpinForBlock);
    const Slot& slot = slots_[i % kAheadBlocks];
    if (slot.error != kDosOk) return slot.error;
    if (slot.size > 0) take(blocks_.get() + (i % kAheadBlocks) * kScanBlock, slot.size);
    got += slot.size;
    const bool last = slot.last;
    taken_.store(i + 1);
    Wake(helper_);
    if (last) break;
  }
  return ShortEnd(true, size, got);
}

}  // namespace

void SetScanModeForTests(ScanMode mode) { g_scanMode = mode; }

namespace {

struct Target {
  bool regular = false;
  std::uint64_t size = 0;  // of a regular file, when the scan begins
  bool helped = false;     // the helper's work is worth its hand-over
};

Target Look(const File& file) {
  Target t;
  struct stat st;
  t.regular = ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode);
  t.size = t.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  t.helped = t.regular && (g_scanMode == ScanMode::Pipelined || g_scanMode == ScanMode::TakenBack ||
                           (g_scanMode == ScanMode::Chosen && t.size > kInlineBlocks * kScanBlock && SeveralCpus()));
  return t;
}

// Holds the helper for one scan.
class Helper {
 public:
  Helper() : p_(ScanPipeline::Take()) {}
  ~Helper() {
    if (p_) p_->Give();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ScanPipeline* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  ScanPipeline* p_;
};

}  // namespace

int ScanFile(File& file, const ScanSink& take) {
  if (!file.IsOpen()) return kDosFileNotOpen;
  const Target t = Look(file);
  if (t.helped) {
    if (Helper helper; helper) return helper->Scan(file, take, t.size);
  }
  return ScanInline(file, take, t.regular, t.size);
}

int ScanFileInParts(File& file, const PartSink& take, std::uint64_t& split) {
  split = 0;
  if (!file.IsOpen()) return kDosFileNotOpen;
  const Target t = Look(file);
  if (t.helped) {
    if (Helper helper; helper) {
      // Halves in whole blocks; a file of one block or none is all the
      // caller's.
      split = t.size / 2 / kScanBlock * kScanBlock;
      if (split > 0) return helper->ScanInParts(file, take, t.size, split);
    }
  }
  std::uint64_t got = 0;
  const int r = ScanInline(
      file, [&](const unsigned char* p, std::size_t n) { take(0, p, n), got += n; }, t.regular, t.size);
  split = got;
  return r;
}

}  // namespace veldra::platform
