/*
 * Loads, saves, edits and searches the pack-routing table, which is held in memory exactly as it
 * lies on disk. Routed nodes refer to pack-via addresses by 1-based place, so a change to ViaList
 * has to be carried into RouteList. Both editing functions build the new route list in a zeroed
 * scratch array and copy it back whole, which keeps the entries at the front and the rest at zone
 * 0.
 */
#include "datafiles/routing.h"

#include <cstring>
#include <memory>

#include "foundation/fileutil.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace p = platform;

namespace {

// Counts entries before the first zone 0. A full list has no such end mark, so the loop also stops
// at the array size.
int UsedVias(const RouteTable& table) {
  int n = 0;
  while (n < kMaxPackVia && table.ViaList[n].zone.get() != 0) ++n;
  return n;
}

int UsedRoutes(const RouteTable& table) {
  int n = 0;
  while (n < kMaxRoutedNodes && table.RouteList[n].Mask.zone.get() != 0) ++n;
  return n;
}

}  // namespace

bool LoadRouteTable(const std::string& fileName, RouteTable& table) {
  p::File f;
  if (OpenFileRetry(f, fileName, false) != p::kDosOk) return false;
  // Read into a scratch table, so a short or failing read leaves the caller's table as it was.
  auto read = std::make_unique<RouteTable>();
  std::size_t got = 0;
  int r = f.Read(read.get(), sizeof(RouteTable), &got);
  f.Close();
  if (r != p::kDosOk || got != sizeof(RouteTable)) return false;
  std::memcpy(&table, read.get(), sizeof(RouteTable));
  return true;
}

bool SaveRouteTable(const std::string& fileName, const RouteTable& table) {
  const std::string dir = p::DirPart(fileName);
  // A bare file name has no directory part, so nothing is created for it.
  if (!dir.empty() && !p::IsDirectory(dir) && p::MakeDirPath(dir) != p::kDosOk) return false;
  return p::ReplaceFileAtomically(fileName, [&](p::File& f) { return f.Write(&table, sizeof(RouteTable)); }) ==
         p::kDosOk;
}

void DeletePackVia(RouteTable& table, int n) {
  if (n < 1 || n > kMaxPackVia) return;
  const int used = UsedVias(table);
  // Index of the slot left over after the shift. With n = 2 and four used entries, 3 and 4 move to
  // places 2 and 3, and index 3 is zeroed.
  int cleared = n - 1;
  for (int k = n; k < used; ++k) {
    table.ViaList[k - 1] = table.ViaList[k];
    cleared = k;
  }
  ZeroRecord(table.ViaList[cleared]);

  auto kept = std::make_unique<RouteToEntry[]>(kMaxRoutedNodes);
  std::memset(static_cast<void*>(kept.get()), 0, sizeof(RouteToArray));
  int count = 0;
  for (const RouteToEntry& e : table.RouteList) {
    if (e.Mask.zone.get() == 0 || e.ViaIndex == n) continue;
    kept[count] = e;
    // Follows the shift above: after deleting place 2, a node naming 3 now names 2, while one
    // naming 1 is unchanged.
    if (e.ViaIndex > n) --kept[count].ViaIndex;
    ++count;
  }
  std::memcpy(static_cast<void*>(table.RouteList), kept.get(), sizeof(RouteToArray));
}

void SetRoutedNodes(RouteTable& table, std::span<const netaddressspec> masks, int n) {
  if (n < 1 || n > kMaxPackVia) return;
  auto list = std::make_unique<RouteToEntry[]>(kMaxRoutedNodes);
  std::memset(static_cast<void*>(list.get()), 0, sizeof(RouteToArray));
  int count = 0;
  const int used = UsedRoutes(table);
  // The other entries go first and keep their order, so the new masks rank behind them in
  // FindPackVia's first-match search.
  for (int k = 0; k < used; ++k)
    if (table.RouteList[k].ViaIndex != n) list[count++] = table.RouteList[k];
  for (const netaddressspec& m : masks) {
    if (m.zone.get() == 0 || count >= kMaxRoutedNodes) break;
    list[count].Mask = m;
    list[count].ViaIndex = static_cast<std::uint8_t>(n);
    ++count;
  }
  std::memcpy(static_cast<void*>(table.RouteList), list.get(), sizeof(RouteToArray));
}

bool FindPackVia(const RouteTable& table, const netaddress& destination, netaddress& via) {
  const int vias = UsedVias(table);
  // Pack-via addresses are tried before the masks, so such a system gets its own mail directly
  // even if a mask also covers it.
  for (int k = 0; k < vias; ++k) {
    if (CompareNetAddress(table.ViaList[k], destination)) {
      via = destination;
      return true;
    }
  }
  const int routes = UsedRoutes(table);
  for (int k = 0; k < routes; ++k) {
    const RouteToEntry& e = table.RouteList[k];
    if (e.ViaIndex < 1 || e.ViaIndex > vias) continue;  // names no used pack-via address
    // -1 means no match. Any other result is accepted at once, so a general mask placed earlier
    // wins over a more exact one behind it.
    if (MatchNetAddressMask(e.Mask, destination) == -1) continue;
    via = table.ViaList[e.ViaIndex - 1];
    return true;
  }
  return false;
}

}  // namespace veldra
