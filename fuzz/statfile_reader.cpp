// Opens arbitrary STATFILE.VDR and STATFILE.IDX bytes and reads every entry,
// adds one, reads it back and packs to a limit taken from the input.
// Input: a 16-bit length of the data file, one byte of limit in kilobytes,
// then the data bytes and the rest as the index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "datafiles/statfile.h"
#include "platform/file.h"

namespace {

using namespace veldra;

char workDir[64];

const std::string& WorkDir() {
  static std::string dir = [] {
    std::strcpy(workDir, "/tmp/veldra-fuzz-statfile-XXXXXX");
    std::string made = std::string(::mkdtemp(workDir)) + "/";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(workDir, ec);
    });
    return made;
  }();
  return dir;
}

bool Put(const std::string& path, const std::uint8_t* data, std::size_t n) {
  platform::File f;
  if (f.Create(path) != 0) return false;
  if (n) f.Write(data, n);
  return f.Close() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t vdr = data[0] | (data[1] << 8);
  const std::uint32_t maxKB = data[2] % 4;
  data += 3;
  size -= 3;
  if (vdr > size) vdr = size;
  const std::string& dir = WorkDir();
  if (!Put(dir + "STATFILE.VDR", data, vdr) || !Put(dir + "STATFILE.IDX", data + vdr, size - vdr)) return 0;

  TStatFile f;
  if (!f.Open(dir)) return 0;
  TStatEntry e;
  for (std::uint32_t i = 0; i < f.Count() && i < 4096; ++i) f.Read(i, e);
  StatisticRecord rec;
  ZeroRecord(rec);
  rec.AreaTag.assign("FUZZ");
  netaddress to[2] = {MakeNetAddress(2, 1, 1), MakeNetAddress(2, 1, 2)};
  f.Add(rec, to);
  f.Read(f.Count() - 1, e);
  f.Pack(maxKB);
  for (std::uint32_t i = 0; i < f.Count() && i < 4096; ++i) f.Read(i, e);
  return 0;
}
