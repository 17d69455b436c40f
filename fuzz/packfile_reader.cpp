// Loads arbitrary bytes as PACKFILE.VDR, routes a few destinations taken from
// the table and the input, deletes and replaces routed nodes, and saves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "datafiles/routing.h"
#include "fuzz/fuzz_support.h"

using namespace veldra;

// Lookups run before and after the table is edited; results are ignored, so only a fault or
// sanitizer report can fail a run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzzing::FuzzWorkDir() + "PACKFILE.VDR";
  fuzzing::WriteFuzzFile(name, data, size);
  auto table = std::make_unique<RouteTable>();
  ZeroRecord(*table);
  // Later reads of data[0] and data[size - 1] need at least one byte, so empty input has to end
  // here.
  if (!LoadRouteTable(name, *table)) return 0;

  netaddress via = MakeNetAddress(0, 0, 0);
  for (int k = 0; k < 8; ++k) {
    const netaddressspec& m = table->RouteList[k].Mask;
    // The casts wrap negative mask parts: -1 becomes 65535.
    netaddress dest = MakeNetAddress(static_cast<std::uint16_t>(m.zone.get()), static_cast<std::uint16_t>(m.net.get()),
                                     static_cast<std::uint16_t>(m.node.get()), static_cast<std::uint16_t>(m.point.get()));
    FindPackVia(*table, dest, via);
    FindPackVia(*table, table->ViaList[k], via);
  }
  // Gives 1 to 255 (byte 254 gives 255, byte 255 gives 1), within the 300 masks.
  const int n = 1 + data[size - 1] % 255;
  netaddressspec masks[300];
  // Takes the masks as raw table bytes, so they hold arbitrary values.
  std::memcpy(static_cast<void*>(masks), reinterpret_cast<const std::uint8_t*>(table.get()) + 2040, sizeof masks);
  SetRoutedNodes(*table, masks, n);
  DeletePackVia(*table, 1 + data[0] % 255);
  FindPackVia(*table, MakeNetAddress(2, 280, 1), via);
  SaveRouteTable(name, *table);
  return 0;
}
