// Arbitrary bytes as a text file-request alias list, rewritten by name (the
// TIC's MAGIC name) and by mask: every input ends, and an entry that the
// rewrite by name did not find is there afterwards.
//
// Input: one byte whose bit 0 asks for the "@" prefix, then the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tic/magic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool at = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const veldra::AliasTextResult byName = veldra::RewriteAliasText(text, true, "NODELIST", "/files/NODELIST.A02", at);
  if (byName.Changes == 0) __builtin_trap();
  if (byName.Text.find("/files/NODELIST.A02") == std::string::npos) __builtin_trap();
  (void)veldra::RewriteAliasText(text, false, "NODE*.*", "/files/NODELIST.A02", false);
  return 0;
}
