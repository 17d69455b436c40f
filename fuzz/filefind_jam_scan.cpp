// A JAM base of arbitrary bytes scanned for FileFind requests (tossers and
// other programs write these files). Nothing may fault or read outside the
// files; the scan changes the files only in place (no size changes), takes
// at most 100 requests and keeps every text within its field.
// Input: one byte of options (bit 0 local requests answered, bit 1 the
// area's AKA index 1), two 16-bit lengths of the ".JHR" and ".JDT" bytes,
// then the three files' bytes.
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
#include "msgbase/msg_jam.h"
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
  if (size < 5) return 0;
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  std::string console;
  SetConsoleSinkForTests(&console);
  LogEcho = false;
  ResetSetupForTests();
  ResetFileFindForTests();
  ResetRunStatsForTests();
  ResetJamForTests();
  TJamBase::JamLockWaitMs = 0;
  const std::string dir = fuzzing::FuzzWorkDir();
  SetupDir = dir;
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  Setup.Akas[1] = MakeNetAddress(2, 280, 5);
  Setup.FileFindLocal = (data[0] & 1) != 0;

  const std::size_t left = size - 5;
  const std::size_t hdrLen = fuzzing::FuzzLength(data + 1, left);
  const std::size_t txtLen = fuzzing::FuzzLength(data + 3, left - hdrLen);
  const std::uint8_t* hdr = data + 5;
  const std::string base = dir + "AREA";
  fuzzing::WriteFuzzFile(base + ".JHR", hdr, hdrLen);
  fuzzing::WriteFuzzFile(base + ".JDT", hdr + hdrLen, txtLen);
  fuzzing::WriteFuzzFile(base + ".JDX", hdr + hdrLen + txtLen, left - hdrLen - txtLen);
  platform::RemoveFile(base + ".JRW");

  auto area = std::make_unique<AreaMGRRec>();
  ZeroRecord(*area);
  area->BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Jam);
  area->MsgPath.assign(base);
  area->AkaIndex = (data[0] & 2) ? 1 : 0;
  area->MaxAge = 15;
  FindAreas[1] = std::move(area);
  FindAreaCount = 1;

  ScanJamForFileFind();
  if (FindRequests.size() > kMaxFindRequests || RunCounters.FileFindRequests != FindRequests.size()) std::abort();
  for (const auto& r : FindRequests) {
    if (r->FromName.size() > 36 || r->SearchText.size() > 72 || r->MsgId.size() > 50) std::abort();
    if (r->SearchText.empty() || r->AreaIndex != 1) std::abort();
  }
  if (SizeOf(base + ".JHR") != hdrLen || SizeOf(base + ".JDT") != txtLen ||
      SizeOf(base + ".JDX") != left - hdrLen - txtLen)
    std::abort();
  ResetFileFindForTests();
  SetLogSinkForTests(nullptr);
  SetConsoleSinkForTests(nullptr);
  return 0;
}
