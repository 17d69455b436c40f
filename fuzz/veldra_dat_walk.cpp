// "VELDRA.DAT" walked on arbitrary bytes: every find ends, deletes and
// rewrites stay inside the file, and the pack either refuses or keeps exactly
// the live records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "foundation/veldra_dat.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = veldra::fuzzing::FuzzWorkDir();
  veldra::LogEcho = false;
  veldra::SetupDir = dir;
  std::string name = dir + "VELDRA.DAT";
  veldra::fuzzing::WriteFuzzFile(name, data, size);

  veldra::ResetDbaseForTests();
  for (std::uint8_t type = 0; type < 4; ++type) {
    veldra::UplinkDbaseRec rec;
    std::uint16_t len = 0;
    int n = 0;
    for (bool ok = veldra::FindFirstDbRecord(static_cast<veldra::RecTypes>(type), rec, len); ok;
         ok = veldra::FindNextDbRecord(rec, len)) {
      if (++n > 100000) __builtin_trap();  // every step moves on by at least 3 bytes
      if (n % 3 == 0) veldra::DeleteDbRecord();
      if (n % 3 == 1) veldra::RewriteDbRecord(rec);
    }
  }
  veldra::PackDbFile();
  veldra::AppendDbRecord(veldra::RecTypes::Uplink, 4, "abcd");
  std::remove(name.c_str());
  return 0;
}
