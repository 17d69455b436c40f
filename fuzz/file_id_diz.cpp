// Takes arbitrary bytes as the FILE_ID.DIZ of an unpacked archive (directly
// in its directory or one level below, in any case of its name) and checks
// what becomes of the TIC's long description: within 2000 characters, no
// empty line at its start and no blank or CR at its end, or, when nothing
// was taken, the description as it was.
// Input: the line limit, the wrapping width, a flags byte (bit 0: in a
// subdirectory, bit 1: the name in lower case), then the DIZ's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "datafiles/data_access.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "fuzz/fuzz_support.h"
#include "reports/filesbbs.h"
#include "tic/banner.h"
#include "tic/tic_context.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  LogEcho = false;
  ResetSetupForTests();
  Setup.DizMaxLines = data[0];
  DescLineWidth = static_cast<std::uint8_t>(1 + data[1] % 120);
  const bool below = data[2] & 1;
  const char* name = (data[2] & 2) ? "file_id.diz" : "FILE_ID.DIZ";

  const std::string root = fuzzing::FuzzWorkDir() + "unpacked/";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  const std::string dir = below ? root + "docs/" : root;
  std::filesystem::create_directories(dir, ec);
  fuzzing::WriteFuzzFile(dir + name, data + 3, size - 3);

  TICrec& tic = CurrentTic();
  ZeroRecord(tic);
  const char before[] = "from the TIC";
  std::memcpy(tic.LDesc, before, sizeof before);
  const bool taken = ImportFileIdDiz(root);

  const std::size_t n = strnlen(tic.LDesc, sizeof tic.LDesc);
  if (n >= sizeof tic.LDesc) std::abort();
  if (!taken) {
    if (std::strcmp(tic.LDesc, before) != 0) std::abort();
    return 0;
  }
  if (n == 0 || tic.LDesc[0] == '\r') std::abort();
  if (n > 1 && (tic.LDesc[n - 1] == '\r' || tic.LDesc[n - 1] == ' ')) std::abort();
  return 0;
}
