// Opens arbitrary bytes as the files of one BBS file database and walks it:
// every entry by "*.*", a second walk by mask, and the description lookup of
// the first name found.
// Input: one kind byte, the area number byte, then for each file of the kind
// but the last a 16-bit length and its bytes; the rest is the last file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "fuzz/bbs_fuzz_area.h"

using namespace veldra;

namespace {

constexpr std::array<std::uint8_t, 13> kKinds = {4, 6, 7, 10, 12, 13, 14, 19, 21, 23, 25, 32, 33};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  LogEcho = false;
  ResetSetupForTests();
  const std::string& dir = fuzzing::FuzzWorkDir();
  fuzzing::ClearFuzzArea(dir);

  const std::uint8_t kind = kKinds[data[0] % kKinds.size()];
  const std::uint16_t number = data[1];
  data += 2;
  size -= 2;
  if (!fuzzing::InstallFuzzArea(dir, kind, dir + "list/L", number)) return 0;
  fuzzing::WriteFuzzDatabase(kind, data, size);

  fuzzing::WalkFuzzArea(dir, true);
  return 0;
}
