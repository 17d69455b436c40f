#pragma once
// The CRCs of the files a directory's TICs name, summed by a thread of their
// own a few TICs ahead of the run: the run's own work on a TIC (its checks,
// the move, the list, the forward) and the reading of the next files then
// overlap. The same thread looks up names the run is about to look for and
// seldom finds (a file's numbered copy, the next names for outgoing TICs),
// so that the kernel answers the run from its cache. What was summed ahead
// is taken only for the very file the run opened, unchanged since: the same
// device and inode, size, modification and change times. A sum is kept only
// for a file whose last change lies before the sum began by more than the
// file system's clock resolution, so that a change made during or after the
// sum always shows in the change time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace veldra {

class CrcAhead {
 public:
  // Sums the files named by dir + ticNames (dir with its trailing "/"), in
  // that order, at most a few TICs beyond the one the run is at. Nothing is
  // started for fewer than two TICs or on a single CPU.
  CrcAhead(std::string dir, std::vector<std::string> ticNames);
  ~CrcAhead();  // stops the thread, also in the middle of a file
  CrcAhead(const CrcAhead&) = delete;
  CrcAhead& operator=(const CrcAhead&) = delete;

  // The run is at ticNames[index].
  void Reached(std::size_t index);
  // The CRC of the open file, summed ahead, when the file as it was opened
  // (an existing file's open: its inode, size and times) is the file as it
  // was summed; nullopt otherwise. Waits while this very file is being summed.
  std::optional<std::uint32_t> Take(const platform::File& file);
  // The text of the TIC ticName as the thread read it (a plain file read
  // whole), when the file the name now names (named: what a stat of it
  // told) is the very file, unchanged since, the same as a sum; nullopt
  // otherwise. Given once; never waits.
  std::optional<std::string> TakeTicText(std::string_view ticName, const platform::FileInfo& named);

  // Tests: waits until every file the thread may sum now is summed.
  void SettleForTests();

 private:
  using Identity = platform::File::Opened;
  struct Summed {
    Identity file;
    std::uint32_t crc = 0;
  };
  struct ReadTic {
    std::string name;
    Identity file;
    std::string text;
  };
  static Identity IdentityOf(const platform::FileInfo& info);
  static bool ReadUnchanged(const platform::File& file, const Identity& opened, std::int64_t began);

  void Run();
  void WarmTicNames();
  void SumFileOf(const std::string& ticName);
  std::optional<std::uint32_t> Sum(platform::File& file, const Identity& before);

  std::string dir_;
  std::vector<std::string> names_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t reached_ = 0;  // the run's TIC
  std::size_t next_ = 0;     // the thread's next TIC
  std::atomic<bool> stop_{false};
  bool summing_ = false;  // a TIC taken, its file not yet summed
  Identity busy_;         // that file, once open
  std::vector<Summed> summed_;
  std::vector<ReadTic> tics_;
  // The thread's own: the counter of the last outgoing TIC name looked up.
  std::uint32_t warmedUpTo_ = 0;
  bool warmedAny_ = false;
  std::thread thread_;
};

}  // namespace veldra
