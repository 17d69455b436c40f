// The key database opened on arbitrary bytes: opening, finding and adding
// must end without a fault, whatever the pages hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "foundation/keydb.h"
#include "foundation/logging.h"

namespace {
const std::string& FileName() {
  static std::string name = [] {
    char templ[] = "/tmp/veldra-fuzz-keydb-XXXXXX";
    if (!::mkdtemp(templ)) std::abort();
    return std::string(templ) + "/FILEDUPE.VDR";
  }();
  return name;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldra::LogEcho = false;
  const std::string& name = FileName();
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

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
