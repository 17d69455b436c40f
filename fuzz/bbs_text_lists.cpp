// Reads arbitrary bytes as a BBS text list (a package's list or FILES.BBS)
// and walks it: every entry by "*.*", a walk by mask, and the description
// lookup of the first name found.
// Input: one kind byte, the continuation character, the continuation
// indent; the rest is the list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "fuzz/bbs_fuzz_area.h"

using namespace veldra;

namespace {

// Plain FILES.BBS, the text kinds, and ProBoard's FILES.BBS with its index.
constexpr std::array<std::uint8_t, 9> kKinds = {0, 5, 8, 9, 11, 17, 20, 28, 30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  LogEcho = false;
  ResetSetupForTests();
  const std::string& dir = fuzzing::FuzzWorkDir();
  fuzzing::ClearFuzzArea(dir);

  const std::uint8_t kind = kKinds[data[0] % kKinds.size()];
  Setup.DescContinuationChar = static_cast<char>(data[1]);
  Setup.DescIndent = static_cast<std::uint8_t>(data[2] % 80);
  data += 3;
  size -= 3;

  const std::string listName = dir + "area/LIST.TXT";
  if (!fuzzing::InstallFuzzArea(dir, kind, listName, 1)) return 0;

  fuzzing::WriteFuzzFile(IsTextListKind(kind) ? listName : dir + "area/FILES.BBS", data, size);

  fuzzing::WalkFuzzArea(dir, false);
  return 0;
}
