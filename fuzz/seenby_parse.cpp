// Parses arbitrary bytes as a SEEN-BY line and writes the merged lines.
// Checks: every written line starts with "SEEN-BY: ", holds at most 78
// characters and no point, and reading the written lines back gives every
// node address (zone aside) that was read, and no other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "robots/seenby.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const netaddress base = MakeNetAddress(2, 280, 1);
  ExportList list;
  ParseSeenBy(line, base, list);
  std::set<std::pair<int, int>> want;
  for (const SeenByEntry& e : list.Entries()) {
    if (e.address.zone == 0) std::abort();
    if (e.address.point == 0) want.insert({e.address.net, e.address.node});
  }
  const std::string text = MergeSeenBy(list, false);
  ExportList back;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t cr = text.find('\r', at);
    if (cr == std::string::npos) std::abort();
    const std::string_view written(text.data() + at, cr - at);
    if (written.size() > 78 || written.substr(0, 9) != "SEEN-BY: " || written.find('.') != std::string_view::npos)
      std::abort();
    ParseSeenBy(written, base, back);
    at = cr + 1;
  }
  std::set<std::pair<int, int>> got;
  for (const SeenByEntry& e : back.Entries()) got.insert({e.address.net, e.address.node});
  if (got != want) std::abort();
  return 0;
}
