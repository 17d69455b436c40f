// Packets of arbitrary bytes scanned for FileFind requests, as the netmail
// scanner and the flow-file reader hand them over. Nothing may fault; every
// request's texts stay within their fields, its area is one of the FileFind
// areas, at most 100 are taken, and the packet is gone afterwards.
// Input: the packet's bytes.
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

std::unique_ptr<AreaMGRRec> PktArea(const char* tag) {
  auto a = std::make_unique<AreaMGRRec>();
  ZeroRecord(*a);
  a->BaseKind = static_cast<std::uint8_t>(MsgBaseKind::Pkt);
  a->EchoTag.assign(tag);
  a->MaxAge = 15;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<LoggedLine> logged;
  SetLogSinkForTests(&logged);
  std::string console;
  SetConsoleSinkForTests(&console);
  LogEcho = false;
  platform::SetClockForTests(1709647629);
  ResetSetupForTests();
  ResetFileFindForTests();
  ResetRunStatsForTests();
  const std::string dir = fuzzing::FuzzWorkDir();
  SetupDir = dir;
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  Setup.FileFindMaxAgeDays = 30;
  FindAreas[1] = PktArea("");
  FindAreas[2] = PktArea("FILEFIND");
  FindAreaCount = 2;
  SetFindToday();

  const std::string name = dir + "0000abcd.pkt";
  fuzzing::WriteFuzzFile(name, data, size);
  ScanBundleForFileFind(name);
  if (platform::IsRegularFile(name)) std::abort();
  if (FindRequests.size() > kMaxFindRequests || RunCounters.FileFindRequests != FindRequests.size()) std::abort();
  for (const auto& r : FindRequests) {
    if (r->FromName.size() > 36 || r->SearchText.size() > 72 || r->MsgId.size() > 50) std::abort();
    if (r->AreaIndex < 1 || r->AreaIndex > 2) std::abort();
  }
  ResetFileFindForTests();
  SetLogSinkForTests(nullptr);
  SetConsoleSinkForTests(nullptr);
  return 0;
}
