// A Squish base of arbitrary bytes scanned for FileFind requests (tossers
// and readers write these files). Nothing may fault, walk without end or
// read outside the files; the scan changes the files only in place (no size
// changes), takes at most 100 requests and keeps every text within its
// field.
// Input: one byte of options (bit 0 local requests answered, bit 1 a
// maximum age of 30 days), a 16-bit length of the ".SQD" bytes, then the
// ".SQD" and ".SQI" bytes.
#include <cstddef>
#include <cstdint>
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
#include "robots/filefind_scan.h"
#include "tic/run_stats.h"

using namespace veldra;

namespace {

std::uint64_t SizeOf(const std::string& path) {
  platform::FileInfo info;
  return platform::StatPath(path, info) == 0 ? info.size : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  std::string console;
  SetConsoleSinkForTests(&console);
  LogEcho = false;
  ResetSetupForTests();
  ResetFileFindForTests();
  ResetRunStatsForTests();
  platform::SetClockForTests(1709647629);  // 2024-03-05
  SetFindToday();
  const std::string dir = fuzzing::FuzzWorkDir();
  SetupDir = dir;
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  Setup.FileFindLocal = (data[0] & 1) != 0;
  Setup.FileFindMaxAgeDays = (data[0] & 2) ? 30 : 0;

  const std::size_t left = size - 3;
  const std::size_t sqdLen = fuzzing::FuzzLength(data + 1, left);
  const std::string base = dir + "AREA";
  fuzzing::WriteFuzzFile(base + ".SQD", data + 3, sqdLen);
  fuzzing::WriteFuzzFile(base + ".SQI", data + 3 + sqdLen, left - sqdLen);

  auto area = std::make_unique<AreaMGRRec>();
  ZeroRecord(*area);
  area->BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Squish);
  area->MsgPath.assign(base);
  FindAreas[1] = std::move(area);
  FindAreaCount = 1;

  ScanSquishForFileFind();
  if (FindRequests.size() > kMaxFindRequests || RunCounters.FileFindRequests != FindRequests.size()) std::abort();
  for (const auto& r : FindRequests)
    if (r->FromName.size() > 36 || r->SearchText.size() > 72 || r->MsgId.size() > 50 || r->AreaIndex != 1)
      std::abort();
  if (SizeOf(base + ".SQD") != sqdLen || SizeOf(base + ".SQI") != left - sqdLen) std::abort();
  ResetFileFindForTests();
  platform::SetClockForTests(std::nullopt);
  SetLogSinkForTests(nullptr);
  SetConsoleSinkForTests(nullptr);
  return 0;
}
