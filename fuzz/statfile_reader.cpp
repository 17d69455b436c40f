// Opens arbitrary STATFILE.VDR and STATFILE.IDX bytes and reads every entry,
// adds one, reads it back and packs to a limit taken from the input.
// Input: a 16-bit length of the data file, one byte of limit in kilobytes,
// then the data bytes and the rest as the index.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/statfile.h"
#include "fuzz/fuzz_support.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t vdr = fuzzing::FuzzLength(data, size - 3);
  const std::uint32_t maxKB = data[2] % 4;
  data += 3;
  size -= 3;
  const std::string& dir = fuzzing::FuzzWorkDir();
  fuzzing::WriteFuzzFile(dir + "STATFILE.VDR", data, vdr);
  fuzzing::WriteFuzzFile(dir + "STATFILE.IDX", data + vdr, size - vdr);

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
