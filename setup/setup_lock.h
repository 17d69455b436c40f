#pragma once
// One configuration program at a time on a setup. Two of them would each
// save their own copy of setup.vdr and each add records to the data files
// from their own view of the indexes, and the last one would win without a
// word. The program therefore holds an exclusive flock on a file of its own
// in the setup directory, "vsetup.lck", for as long as it runs: not on
// setup.vdr, which the processor must still load and save meanwhile. The
// kernel drops the lock when the holder ends, however it ends, so a killed
// program leaves no stale lock behind. The holder writes its process number
// into the file, so that a second one can say who holds it.
#include <string>

#include "platform/file.h"

namespace veldra {

inline constexpr const char* kSetupLockName = "vsetup.lck";

class SetupLock {
 public:
  enum class Result {
    Held,     // ours until the object goes
    InUse,    // another program holds it; Holder() names its process
    Unlocked, // the directory cannot hold the file (it cannot be written):
              // nothing can be saved there either, so the program goes on
    Failed,   // the file is there but cannot be opened; Error() says why
  };

  Result Take(const std::string& setupDir);
  // The process number written by the holder; 0 when unknown.
  long Holder() const { return holder_; }
  int Error() const { return error_; }

 private:
  platform::File file_;
  long holder_ = 0;
  int error_ = 0;
};

// The line a second program shows for a setup in use, with exit code 1.
std::string SetupInUseText(const std::string& setupDir, long holder);

}  // namespace veldra
