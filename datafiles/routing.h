#pragma once
// The pack-routing table (module PackRouting): netmail for some systems is
// packed for a pack-via system that passes it on. "PACKFILE.VDR" in the setup
// directory is the whole table byte for byte, 11256 bytes: up to 255 pack-via
// addresses, then 1024 routed-node masks, each naming its pack-via address by
// its 1-based place. Both lists are packed to the front; the first entry with
// zone 0 ends each.
#include <cstdint>
#include <span>
#include <string>

#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

struct RouteToEntry {
  netaddressspec Mask;    // the address mask of the routed systems
  std::uint8_t ViaIndex;  // 1-based place of the pack-via address in ViaList
};
VELDRA_RECORD(RouteToEntry, 9);
VELDRA_OFFSET(RouteToEntry, Mask, 0);
VELDRA_OFFSET(RouteToEntry, ViaIndex, 8);

inline constexpr int kMaxPackVia = 255;
inline constexpr int kMaxRoutedNodes = 1024;
using RouteToArray = RouteToEntry[kMaxRoutedNodes];

struct RouteTable {
  NetAddrsArray ViaList;
  RouteToArray RouteList;
};
VELDRA_RECORD(RouteTable, 11256);
VELDRA_OFFSET(RouteTable, ViaList, 0);
VELDRA_OFFSET(RouteTable, RouteList, 2040);

// True only when the file opened and its first 11256 bytes were read; table is
// changed only then.
bool LoadRouteTable(const std::string& fileName, RouteTable& table);
// Writes the whole table through an atomic replacement (a missing directory
// path is created first); true when it was written.
bool SaveRouteTable(const std::string& fileName, const RouteTable& table);

// Removes pack-via entry n (1..255) and its routed nodes; the later pack-via
// entries move down one place and the routed nodes follow them.
void DeletePackVia(RouteTable& table, int n);
// The pack-via system for destination: the destination itself when it is a
// pack-via address, else the address of the first routed-node mask that
// matches it (however general). False, with via unchanged, when nothing
// matches; a mask naming a place outside the used pack-via list matches
// nothing.
bool FindPackVia(const RouteTable& table, const netaddress& destination, netaddress& via);

// ---- For tests ----

// Replaces the routed nodes of pack-via entry n by masks (up to the first mask
// with zone 0, or their end), behind the routed nodes of the other entries;
// masks beyond the 1024th routed node are dropped. An n outside 1..255
// changes nothing (as for DeletePackVia).
void SetRoutedNodes(RouteTable& table, std::span<const netaddressspec> masks, int n);

}  // namespace veldra
