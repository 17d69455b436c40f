#pragma once
// The 32-bit code, written as eight hex digits, that names the files kept
// for one destination system; it is derived from the destination and the
// main address of the setup.
#include <cstdint>

#include "foundation/netaddr.h"

namespace veldra {

// The pairings of parts are those that existing file names rely on.
std::uint32_t AddressFileCode(const netaddress& dest);

}  // namespace veldra
