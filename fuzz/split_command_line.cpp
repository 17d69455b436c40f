/*
 * Splits arbitrary bytes as a command line and traps when the words together outgrow the input.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto words = veldra::platform::SplitCommandLine(text);
  std::size_t total = 0;
  for (const auto& w : words) total += w.size();
  // Bytes dropped in splitting pass; only added ones trap.
  if (total > size) __builtin_trap();
  return 0;
}
