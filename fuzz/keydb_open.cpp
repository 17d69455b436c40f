// The key database opened on arbitrary bytes: opening, finding and adding
// must end without a fault, whatever the pages hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/keydb.h"
#include "foundation/logging.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldra::LogEcho = false;
  const std::string name = veldra::fuzzing::FuzzWorkDir() + "FILEDUPE.VDR";
  veldra::fuzzing::WriteFuzzFile(name, data, size);

  veldra::vdDataBase db;
  if (!db.Open(name)) return 0;
  // Keys taken from the input itself reach the pages it describes.
  for (std::size_t i = 0; i + 4 <= size && i < 4096; i += 508) {
    std::int32_t key = static_cast<std::int32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                                 static_cast<std::uint32_t>(data[i + 3]) << 24);
    db.Find(key);
    db.Add(key);
    db.Find(key);
    db.Add(key ^ 0x5A5A5A5A);
  }
  for (std::int32_t k = -300; k <= 300; k += 7) db.Add(k);
  db.Find(12345);
  db.Close();
  return 0;
}
