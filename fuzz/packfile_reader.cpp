// Loads arbitrary bytes as PACKFILE.VDR, routes a few destinations taken from
// the table and the input, deletes and replaces routed nodes, and saves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "datafiles/routing.h"
#include "platform/file.h"

namespace {

using namespace veldra;

char workDir[64];

const std::string& WorkDir() {
  static std::string dir = [] {
    std::strcpy(workDir, "/tmp/veldra-fuzz-packfile-XXXXXX");
    std::string made = std::string(::mkdtemp(workDir)) + "/";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(workDir, ec);
    });
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = WorkDir() + "PACKFILE.VDR";
  {
    platform::File f;
    if (f.Create(name) != 0) return 0;
    if (size) f.Write(data, size);
    f.Close();
  }
  auto table = std::make_unique<RouteTable>();
  ZeroRecord(*table);
  if (!LoadRouteTable(name, *table)) return 0;

  netaddress via = MakeNetAddress(0, 0, 0);
  for (int k = 0; k < 8; ++k) {
    const netaddressspec& m = table->RouteList[k].Mask;
    netaddress dest = MakeNetAddress(static_cast<std::uint16_t>(m.zone.get()), static_cast<std::uint16_t>(m.net.get()),
                                     static_cast<std::uint16_t>(m.node.get()), static_cast<std::uint16_t>(m.point.get()));
    FindPackVia(*table, dest, via);
    FindPackVia(*table, table->ViaList[k], via);
  }
  const int n = 1 + data[size - 1] % 255;
  netaddressspec masks[300];
  std::memcpy(static_cast<void*>(masks), reinterpret_cast<const std::uint8_t*>(table.get()) + 2040, sizeof masks);
  SetRoutedNodes(*table, masks, n);
  DeletePackVia(*table, 1 + data[0] % 255);
  FindPackVia(*table, MakeNetAddress(2, 280, 1), via);
  SaveRouteTable(name, *table);
  return 0;
}
