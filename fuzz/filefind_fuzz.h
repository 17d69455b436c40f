#pragma once
// What the FileFind scan targets share: a fresh collection for every input
// (the setup with the system 2:280/1 and its AKA 2:280/5, the areas, the
// requests, the run counters and the clock at 2024-03-05 reset, the log and
// console caught), a FileFind area installed from its record, and the
// checks every scan must pass: at most 100 requests, each counted once, its
// texts within their fields and its area one of those installed.
// Header-only, as fuzz_support.h.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/filefind_request.h"
#include "robots/filefind_scan.h"
#include "tic/run_stats.h"

namespace veldra::fuzzing {

class FileFindFuzzRun {
 public:
  FileFindFuzzRun() {
    SetLogSinkForTests(&logged_);
    SetConsoleSinkForTests(&console_);
    LogEcho = false;
    platform::SetClockForTests(1709647629);
    ResetSetupForTests();
    ResetFileFindForTests();
    ResetRunStatsForTests();
    SetupDir = FuzzWorkDir();
    Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    Setup.Akas[1] = MakeNetAddress(2, 280, 5);
    SetFindToday();
  }
  ~FileFindFuzzRun() {
    ResetFileFindForTests();
    platform::SetClockForTests(std::nullopt);
    SetLogSinkForTests(nullptr);
    SetConsoleSinkForTests(nullptr);
  }
  FileFindFuzzRun(const FileFindFuzzRun&) = delete;
  FileFindFuzzRun& operator=(const FileFindFuzzRun&) = delete;

  // A new area of the kind after those installed; its record to fill in.
  AreaMGRRec& AddArea(MsgBaseKind kind) {
    auto a = std::make_unique<AreaMGRRec>();
    ZeroRecord(*a);
    a->BaseKind = static_cast<std::uint8_t>(kind);
    a->MaxAge = 15;
    AreaMGRRec& rec = *a;
    FindAreas[++FindAreaCount] = std::move(a);
    return rec;
  }

  // Aborts on a collection no scan may leave.
  static void CheckRequests() {
    if (FindRequests.size() > kMaxFindRequests || RunCounters.FileFindRequests != FindRequests.size()) std::abort();
    for (const auto& r : FindRequests)
      if (r->FromName.size() > 36 || r->SearchText.size() > 72 || r->MsgId.size() > 50 || r->AreaIndex < 1 ||
          r->AreaIndex > FindAreaCount)
        std::abort();
  }

  // The size of a file, 0 when it is not there.
  static std::uint64_t FileSize(const std::string& path) {
    platform::FileInfo info;
    return platform::StatPath(path, info) == 0 ? info.size : 0;
  }

 private:
  std::vector<LoggedLine> logged_;
  std::string console_;
};

}  // namespace veldra::fuzzing
