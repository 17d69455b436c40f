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
#include <string>

#include "fuzz/filefind_fuzz.h"
#include "robots/filefind_scan.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  fuzzing::FileFindFuzzRun run;
  Setup.FileFindLocal = (data[0] & 1) != 0;
  Setup.FileFindMaxAgeDays = (data[0] & 2) ? 30 : 0;

  const std::size_t left = size - 3;
  const std::size_t sqdLen = fuzzing::FuzzLength(data + 1, left);
  const std::string base = fuzzing::FuzzWorkDir() + "AREA";
  fuzzing::WriteFuzzFile(base + ".SQD", data + 3, sqdLen);
  fuzzing::WriteFuzzFile(base + ".SQI", data + 3 + sqdLen, left - sqdLen);
  run.AddArea(MsgBaseKind::Squish).MsgPath.assign(base);

  ScanSquishForFileFind();
  run.CheckRequests();
  if (run.FileSize(base + ".SQD") != sqdLen || run.FileSize(base + ".SQI") != left - sqdLen) std::abort();
  return 0;
}
