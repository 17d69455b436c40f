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
#include <string>

#include "fuzz/filefind_fuzz.h"
#include "msgbase/msg_jam.h"
#include "platform/fs.h"
#include "robots/filefind_scan.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  fuzzing::FileFindFuzzRun run;
  ResetJamForTests();
  TJamBase::JamLockWaitMs = 0;
  Setup.FileFindLocal = (data[0] & 1) != 0;

  const std::size_t left = size - 5;
  const std::size_t hdrLen = fuzzing::FuzzLength(data + 1, left);
  const std::size_t txtLen = fuzzing::FuzzLength(data + 3, left - hdrLen);
  const std::uint8_t* hdr = data + 5;
  const std::string base = fuzzing::FuzzWorkDir() + "AREA";
  fuzzing::WriteFuzzFile(base + ".JHR", hdr, hdrLen);
  fuzzing::WriteFuzzFile(base + ".JDT", hdr + hdrLen, txtLen);
  fuzzing::WriteFuzzFile(base + ".JDX", hdr + hdrLen + txtLen, left - hdrLen - txtLen);
  platform::RemoveFile(base + ".JRW");

  AreaMGRRec& area = run.AddArea(MsgBaseKind::Jam);
  area.MsgPath.assign(base);
  area.AkaIndex = (data[0] & 2) ? 1 : 0;

  ScanJamForFileFind();
  run.CheckRequests();
  for (const auto& r : FindRequests)
    if (r->SearchText.empty()) std::abort();
  if (run.FileSize(base + ".JHR") != hdrLen || run.FileSize(base + ".JDT") != txtLen ||
      run.FileSize(base + ".JDX") != left - hdrLen - txtLen)
    std::abort();
  return 0;
}
