#pragma once
// Connected-systems tables: the systems linked to an area, kept sorted by
// zone, net, node and point; the first entry with zone 0 ends the list.
#include <cstdint>

#include "foundation/netaddr.h"

namespace veldra {

enum ExportFlag : std::uint8_t {
  efSend = 1,
  efReceive = 2,
  efPreRelease = 4,
  efPause = 8,
  efStatusNone = 16,
  efStatusHold = 32,
  efStatusCrash = 64,
  efMandatory = 128,
};

struct ExportEntry {
  netaddress address;
  std::uint8_t flags;
};
VELDRA_RECORD(ExportEntry, 9);

struct ExportArray {
  ExportEntry entries[255];
};
VELDRA_RECORD(ExportArray, 2295);

}  // namespace veldra
