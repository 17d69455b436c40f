// Arbitrary bytes as a path-password list, loaded twice into one request
// (as the lists of two kinds of requester): never more than 2048 entries,
// each a directory with its trailing separator, its upper-cased key and a
// password of at most 20 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/paths.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "robots/freq_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  const std::string name = fuzzing::FuzzWorkDir() + "paths.pw";
  fuzzing::WriteFuzzFile(name, data, size);
  FreqContext ctx;
  LoadPathPasswords(ctx, name);
  const std::size_t once = ctx.PathPasswords.size();
  LoadPathPasswords(ctx, name);
  if (ctx.PathPasswords.size() > kMaxPathPasswords) std::abort();
  if (once < kMaxPathPasswords / 2 && ctx.PathPasswords.size() != 2 * once) std::abort();
  for (const FreqPathPwRec& e : ctx.PathPasswords) {
    if (!EndsInSeparator(e.Directory)) std::abort();
    if (e.Key != UpperStr(e.Directory) || e.Password.size() > 20 || e.Password != UpperStr(e.Password)) std::abort();
    if (PathPassword(ctx, e.Directory).size() > 20) std::abort();
  }
  return 0;
}
