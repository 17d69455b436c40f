// Arbitrary bytes as an uplink's area list, read in both styles: every entry
// read has a tag in upper case and no field longer than a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/exports.h"
#include "fuzz/fuzz_support.h"

namespace {

const std::string& ListPath() {
  static const std::string path = veldra::fuzzing::FuzzWorkDir() + "areas.lst";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veldra::fuzzing::WriteFuzzFile(ListPath(), data, size);
  std::string firstTag;
  for (std::uint8_t style = 0; style < 2; ++style) {
    veldra::TextFile tf(1 + size % 64);
    tf.Assign(ListPath());
    if (tf.Reset() != 0) std::abort();
    std::string tag, second, third, desc;
    int entries = 0;
    while (veldra::ReadAreaListEntry(tf, style, tag, second, third, desc)) {
      if (tag.empty() || tag.size() > 255 || second.size() > 255 || third.size() > 255 || desc.size() > 255)
        __builtin_trap();
      for (char c : tag)
        if (c >= 'a' && c <= 'z') __builtin_trap();
      if (firstTag.empty()) firstTag = tag;
      if (++entries > static_cast<int>(size) + 1) __builtin_trap();
    }
    tf.Close();
    std::string found;
    if (!firstTag.empty() && style == 0 && !veldra::FindAreaInList(ListPath(), firstTag, 0, found)) __builtin_trap();
  }
  return 0;
}
