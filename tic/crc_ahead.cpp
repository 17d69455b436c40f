#include "tic/crc_ahead.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "datafiles/tic_rec.h"
#include "foundation/bare_name.h"
#include "foundation/crc32.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/threads.h"
#include "tic/archive_type.h"
#include "tic/tic_writer.h"

namespace veldra {

namespace {

namespace p = platform;

// How far the thread may run ahead of the run, in TICs: enough to cover a
// large file among small ones, little enough that a file summed is still in
// the cache when the run moves it.
constexpr std::size_t kAheadTics = 4;
// The most of a TIC read for its "File" line.
constexpr std::size_t kTicBytes = 16 * 1024;
// The names of outgoing TICs looked up ahead of the run: those of some TICs
// to ten links.
constexpr std::size_t kWarmedTicNames = 64;

// The sink's way out when the run ends in the middle of a file.
struct Stopped {};

// The value of a TIC's first "File" line; "" when it has none.
std::string FileLineOf(std::string_view text) {
  TicLine item;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    if (SplitTicLine(line, item) && item.keyword == "FILE") return item.value;
  }
  return {};
}

// How far a change time must lie before the sum began: on a file system
// that keeps its times in whole milliseconds or coarser, a change just after
// the sum began can carry a time before it.
std::int64_t StampMargin(std::int64_t ctimeNs) { return ctimeNs % 1000000 == 0 ? 2000000000 : 0; }

}  // namespace

CrcAhead::Identity CrcAhead::IdentityOf(const p::FileInfo& info) {
  return Identity{info.device, info.inode, info.size, info.mtimeNs, info.ctimeNs};
}

// What was read of the open file from began on is what it held: a change at
// or after the start of the read shows in the change time, one before it
// went into what was read; the file is still as it was opened.
bool CrcAhead::ReadUnchanged(const p::File& file, const Identity& opened, std::int64_t began) {
  if (opened.ctimeNs + StampMargin(opened.ctimeNs) >= began) return false;
  p::FileInfo info;
  return p::StatOpenFile(file, info) == p::kDosOk && IdentityOf(info) == opened;
}

CrcAhead::CrcAhead(std::string dir, std::vector<std::string> ticNames)
    : dir_(std::move(dir)), names_(std::move(ticNames)) {
  if (names_.size() < 2 || !p::SeveralCpus()) return;
  try {
    thread_ = p::StartHelperThread([this] { Run(); });
  } catch (const std::system_error&) {
    // The run sums every file itself.
  }
}

CrcAhead::~CrcAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CrcAhead::Reached(std::size_t index) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reached_ = index;
    // A sum of a file the run has passed is no more wanted.
    if (summed_.size() > 2 * kAheadTics) summed_.erase(summed_.begin(), summed_.end() - kAheadTics);
    if (tics_.size() > 2 * kAheadTics) tics_.erase(tics_.begin(), tics_.end() - kAheadTics);
    // The thread waits only with no room left; woken for two files at a time
    // (or for the last), it costs the run a wake-up every other TIC.
    const std::size_t next = std::max(next_, reached_);
    const std::size_t room = reached_ + 1 + kAheadTics - std::min(next, reached_ + 1 + kAheadTics);
    wake = room >= 2 || (room >= 1 && next + room >= names_.size());
  }
  if (wake) changed_.notify_all();
}

std::optional<std::uint32_t> CrcAhead::Take(const p::File& file) {
  Identity now;
  if (!thread_.joinable() || !file.OpenedAs(now)) return std::nullopt;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return !summing_ || busy_.device != now.device || busy_.inode != now.inode;
  });
  const auto it = std::find_if(summed_.begin(), summed_.end(), [&](const Summed& s) { return s.file == now; });
  if (it == summed_.end()) return std::nullopt;
  const std::uint32_t crc = it->crc;
  summed_.erase(it);
  return crc;
}

std::optional<std::string> CrcAhead::TakeTicText(std::string_view ticName, const p::FileInfo& named) {
  if (!thread_.joinable()) return std::nullopt;
  const Identity now = IdentityOf(named);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(tics_.begin(), tics_.end(), [&](const ReadTic& t) { return t.name == ticName; });
  if (it == tics_.end()) return std::nullopt;
  std::optional<std::string> text;
  if (it->file == now) text = std::move(it->text);
  tics_.erase(it);
  return text;
}

void CrcAhead::SettleForTests() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.notify_all();
  changed_.wait(lock, [&] {
    return !thread_.joinable() || (!summing_ && next_ >= std::min(names_.size(), reached_ + 1 + kAheadTics));
  });
}

void CrcAhead::Run() {
  for (;;) {
    std::string name;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        next_ = std::max(next_, reached_);
        return stop_ || (next_ < names_.size() && next_ < reached_ + 1 + kAheadTics);
      });
      if (stop_) return;
      name = names_[next_++];
      summing_ = true;
      busy_ = Identity{};
    }
    try {
      WarmTicNames();
      SumFileOf(name);
    } catch (const Stopped&) {
      return;
    } catch (...) {
      // Whatever went wrong, the run sums that file itself.
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      summing_ = false;
    }
    changed_.notify_all();
  }
}

// The run looks at each name it gives an outgoing TIC before it takes it,
// a name no file has yet: a first lookup of such a name in a large
// directory walks it. The names come in order; asked here first, the
// answers are in the kernel's cache when the run asks.
void CrcAhead::WarmTicNames() {
  const UpcomingTicNames next = NextTicPaths(kWarmedTicNames);
  for (std::size_t k = 0; k < next.paths.size(); ++k) {
    const std::uint32_t counter = next.after + 1 + static_cast<std::uint32_t>(k);
    const auto ahead = static_cast<std::int32_t>(counter - warmedUpTo_);
    // A counter far behind the last one looked up belongs to a new naming.
    if (warmedAny_ && ahead <= 0 && ahead > -static_cast<std::int32_t>(16 * kWarmedTicNames)) continue;
    if (stop_) throw Stopped{};
    (void)p::NameInUse(next.paths[k]);
    warmedUpTo_ = counter;
    warmedAny_ = true;
  }
}

void CrcAhead::SumFileOf(const std::string& ticName) {
  std::string fileName;
  {
    p::File tic;
    Identity read;
    if (tic.OpenPlainForReading(dir_ + ticName) != p::kDosOk || !tic.OpenedAs(read)) return;
    std::string text(kTicBytes, '\0');
    std::size_t got = 0;
    const std::int64_t began = p::FileStampClockNs();
    if (tic.ReadAt(0, text.data(), text.size(), &got) != p::kDosOk) return;
    text.resize(got);
    fileName = FileLineOf(text);
    // The run takes the text for the TIC's own reading, on the terms of a
    // sum: read whole and unchanged since before the read began.
    if (got == read.size && ReadUnchanged(tic, read, began)) {
      std::lock_guard<std::mutex> lock(mutex_);
      tics_.push_back(ReadTic{ticName, read, std::move(text)});
    }
  }
  // Only a plain file under a bare name in the TIC's own directory.
  if (!IsBareFileName(fileName)) return;
  // The run looks for the file's first numbered copy, which is seldom
  // there: asked now, the answer is in the kernel's cache when it looks.
  if (const std::string copy = FirstNumberedCopyName(fileName); !copy.empty()) (void)p::NameInUse(dir_ + copy);
  // Told as Take is told of the run's own open of it.
  p::File file;
  Identity before;
  if (file.OpenPlainForReading(dir_ + fileName) != p::kDosOk || !file.OpenedAs(before)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) throw Stopped{};
    busy_ = before;
  }
  const std::int64_t began = p::FileStampClockNs();
  const std::optional<std::uint32_t> crc = Sum(file, before);
  if (!crc || !ReadUnchanged(file, before, began)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  summed_.push_back(Summed{before, *crc});
}

std::optional<std::uint32_t> CrcAhead::Sum(p::File& file, const Identity& before) {
  std::uint32_t first = 0, second = 0;
  std::uint64_t secondLength = 0, split = 0, total = 0;
  const int r = p::ScanFileInParts(
      file,
      [&](unsigned part, const unsigned char* data, std::size_t n) {
        if (stop_) throw Stopped{};
        if (part == 0) {
          first = Crc32Update(first, data, n);
        } else {
          second = Crc32Update(second, data, n);
          secondLength += n;
        }
        total += n;
      },
      split);
  if (r != p::kDosOk || total != before.size) return std::nullopt;
  return Crc32Combine(first, second, secondLength);
}

}  // namespace veldra
