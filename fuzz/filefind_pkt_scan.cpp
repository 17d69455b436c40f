// Packets of arbitrary bytes scanned for FileFind requests, as the netmail
// scanner and the flow-file reader hand them over. Nothing may fault; every
// request's texts stay within their fields, its area is one of the FileFind
// areas, at most 100 are taken, and the packet is gone afterwards.
// Input: the packet's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/filefind_fuzz.h"
#include "platform/fs.h"
#include "robots/filefind_scan.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FileFindFuzzRun run;
  Setup.FileFindMaxAgeDays = 30;
  run.AddArea(MsgBaseKind::Pkt).EchoTag.assign("");
  run.AddArea(MsgBaseKind::Pkt).EchoTag.assign("FILEFIND");

  const std::string name = fuzzing::FuzzWorkDir() + "0000abcd.pkt";
  fuzzing::WriteFuzzFile(name, data, size);
  ScanBundleForFileFind(name);
  if (platform::IsRegularFile(name)) std::abort();
  run.CheckRequests();
  return 0;
}
