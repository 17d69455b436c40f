// Arbitrary bytes as request lines: at most 100 entries, each a name of 1 to
// 40 characters without blanks and a password of at most 20.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "robots/srif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veldra;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<FreqEntryRec> entries;
  for (const std::string& line : SplitRequestText(text, 255)) {
    if (line.size() > 255) std::abort();
    ParseRequestLine(line, entries);
  }
  if (entries.size() > kMaxFreqEntries) std::abort();
  for (const FreqEntryRec& e : entries) {
    if (e.Name.empty() || e.Name.size() > 40 || e.Password.size() > 20) std::abort();
    if (e.Name.find(' ') != std::string::npos || e.Password.find(' ') != std::string::npos) std::abort();
  }
  return 0;
}
