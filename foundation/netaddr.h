#pragma once
// FidoNet 4D addresses and address masks.
#include <cstdint>

#include "foundation/packed.h"

namespace veldra {

// zone:net/node.point; a zone of 0 marks an empty address (end of a list).
struct netaddress {
  U16le zone, net, node, point;
};
VELDRA_RECORD(netaddress, 8);

// An address mask: >= 0 must equal, -1 any, -2 taken from a default address,
// other -N: values whose decimal text begins with the digits of N.
struct netaddressspec {
  I16le zone, net, node, point;
};
VELDRA_RECORD(netaddressspec, 8);

struct zonenet {
  U16le zone, net;
};
VELDRA_RECORD(zonenet, 4);

// 255 entries; the first with zone 0 ends the list.
using NetAddrsArray = netaddress[255];
using NetAddrsSpecArray = netaddressspec[255];
static_assert(sizeof(NetAddrsArray) == 2040);
static_assert(sizeof(NetAddrsSpecArray) == 2040);

inline netaddress MakeNetAddress(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  netaddress a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  return a;
}

}  // namespace veldra
