// Opens arbitrary bytes as FILEAREA.VDR (never recompiling) and walks it:
// every record by number, the finds by each record's number and path CRC,
// one find of a missing value, the set text, and an append.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "datafiles/filearea_list.h"
#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LogEcho = false;
  const std::string& dir = fuzzing::FuzzWorkDir();
  SetupDir = dir;
  fuzzing::WriteFuzzFile(dir + "FILEAREA.VDR", data, size);
  ResetFileAreaListForTests();
  if (OpenFileAreaFile(false) != FileErrorType::Ok) return 0;
  const std::uint32_t count = FileAreaCount;
  for (std::uint32_t n = 1; n <= count + 1; ++n) {
    if (!ReadFileAreaRecord(static_cast<std::uint16_t>(n))) continue;
    const FileAreaRecord rec = FileAreaRec;
    FindFileAreaByNumber(rec.AreaNumber.get());
    FindFileAreaByPathCrc(rec.PathCrc.get());
    ReadFileAreaRecord(static_cast<std::uint16_t>(n));
  }
  FindFileAreaByNumber(65535);
  FileAreasArray set;
  std::memset(set.bits, 0, sizeof set.bits);
  for (std::size_t i = 0; i < size && i < sizeof set.bits; ++i) set.bits[i] = data[size - 1 - i];
  FileAreaSetText(set);
  FileAreaRecord extra;
  ZeroRecord(extra);
  extra.AreaNumber.set(1);
  AppendFileAreaRecord(extra);
  FindFileAreaByNumber(1);
  CloseFileAreaFile();
  return 0;
}
