// Arbitrary bytes as "RELEASE.VDR" and as the hatch list (HATCH.VDR and
// HATCH.IDX): loading, saving and reading every hatch entry end on every
// input and never read outside the files.
//
// Input: a 16-bit length of RELEASE.VDR, its bytes, a 16-bit length of
// HATCH.VDR, its bytes, then HATCH.IDX.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/keyed_files.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "tic/hatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = veldra::fuzzing::FuzzWorkDir();
  veldra::SetupDir = dir;
  veldra::ResetPreReleaseForTests();
  std::size_t at = 0;
  const auto next = [&](const std::string& name, bool last) {
    std::size_t n = size - at;
    if (!last && size - at < 2) {
      n = 0;
      at = size;
    } else if (!last) {
      n = veldra::fuzzing::FuzzLength(data + at, size - at - 2);
      at += 2;
    }
    veldra::fuzzing::WriteFuzzFile(dir + name, data + at, n);
    at += n;
  };
  next("RELEASE.VDR", false);
  next("HATCH.VDR", false);
  next("HATCH.IDX", true);

  veldra::LoadPreReleaseDb();
  if (veldra::PreReleaseArray.size() > veldra::kMaxPreRelease) __builtin_trap();
  veldra::SavePreReleaseDb();

  veldra::THatchFile hatch;
  if (hatch.Open(dir)) {
    veldra::HatchMGRrec rec;
    for (int i = 0; i < hatch.Count(); ++i) (void)hatch.Read(i, rec);
    hatch.Close();
  }
  veldra::ResetPreReleaseForTests();
  return 0;
}
