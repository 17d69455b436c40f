#pragma once
// FidoNet 4D addresses and address masks (module NetAddresses): comparison,
// masks with wildcards, the reading of typed addresses and masks from command
// lines, setup screens, messages and TICs, and the full and relative print
// forms used in compact lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

inline netaddressspec MakeNetAddressSpec(std::int16_t zone, std::int16_t net, std::int16_t node,
                                         std::int16_t point = 0) {
  netaddressspec m;
  m.zone = zone;
  m.net = net;
  m.node = node;
  m.point = point;
  return m;
}

// The four parts in one number, for maps keyed by address: equal keys are
// equal addresses.
inline std::uint64_t AddressKey(const netaddress& a) {
  return std::uint64_t{a.zone.get()} << 48 | std::uint64_t{a.net.get()} << 32 | std::uint64_t{a.node.get()} << 16 |
         a.point.get();
}

// True when all four parts are equal.
bool CompareNetAddress(const netaddress& a, const netaddress& b);
// True when a equals one of the first count entries of list (count is cut to
// 255, the size of the address arrays).
bool NetAddressInList(const netaddress& a, const netaddress* list, int count);

// -1 when a part fails; else 0 when all four mask parts are -1, 1 when some
// are, 2 when none is.
int MatchNetAddressMask(const netaddressspec& mask, const netaddress& a);

// ---- Typed addresses ----
// The one reading of address text: the part texts are cut as below, and each
// part is a whole decimal number of digits only, at most 65535 (a larger one
// is refused, never wrapped into 16 bits). What a caller does with a missing
// or refused part is its own rule.

struct AddressPart {
  bool valid = false;     // digits only, 0..65535
  bool tooLarge = false;  // digits only, above 65535
  std::uint16_t value = 0;  // 0 unless valid
};
AddressPart ReadAddressPart(std::string_view text);

// The part texts of "zone:net/node.point": the zone before the first ":",
// the net before the first "/" after it, then the node and the point before
// and after the first "." of the rest (the node is the whole rest without a
// "."). A part whose separator is missing is absent.
struct AddressText {
  std::optional<std::string_view> zone, net;
  std::string_view node;
  std::optional<std::string_view> point;
};
AddressText SplitAddressText(std::string_view text);

// zone:net/node.point, every missing or unreadable part taken from def;
// without a "." the point is 0.
netaddress ParseNodeAddress(std::string_view text, const netaddress& def);

// Reads an address or mask ('1:2/3.4', '2/3', '.4', '*', '1:2/3*', ...).
// 0: not an address (mask unchanged); 1: read; 2: read, but some part was not
// a number or lay outside 0..65535 (that part is 0).
int ParseNetAddress(std::string_view text, netaddressspec& mask);

// 'zone:net/node' plus '.point' when the point is not 0; '' for zone 0.
std::string NetAddressToStr(const netaddress& a);
// The text form of a mask; -2 parts are taken from def, other negatives '*'.
std::string NetAddressSpecToStr(const netaddressspec& mask, const netaddress& def);
// a written relative to the address printed before it.
std::string NetAddressToShortStr(const netaddress& a, const netaddress& previous);
std::string NetAddressSpecToShortStr(const netaddressspec& mask, const netaddressspec& previous);

// ---- For tests ----

// One part against one mask part: >= 0 must be equal; -N matches the values
// whose decimal text begins with the digits of N.
bool MatchNetAddressPart(std::uint16_t value, std::int16_t maskPart);

}  // namespace veldra
