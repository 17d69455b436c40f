// Opens arbitrary bytes as FILEAREA.VDR (never recompiling) and walks it:
// every record by number, the finds by each record's number and path CRC,
// one find of a missing value, the set text, and an append.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "datafiles/filearea_list.h"
#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"

namespace {

using namespace veldra;

char workDir[64];

const std::string& WorkDir() {
  static std::string dir = [] {
    std::strcpy(workDir, "/tmp/veldra-fuzz-filearea-XXXXXX");
    std::string made = std::string(::mkdtemp(workDir)) + "/";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(workDir, ec);
    });
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LogEcho = false;
  const std::string& dir = WorkDir();
  SetupDir = dir;
  {
    platform::File f;
    if (f.Create(dir + "FILEAREA.VDR") != 0) return 0;
    if (size) f.Write(data, size);
    f.Close();
  }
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
