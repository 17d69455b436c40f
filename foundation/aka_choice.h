#pragma once
// The choice of the own address (AKA) to use towards another system: the one
// asked for, else the setup's AKA matches by zone and net, else the first own
// address in the other system's zone, else the main address.
#include <cstdint>

#include "foundation/netaddr.h"

namespace veldra {

inline constexpr std::uint8_t kNoAkaChoice = 255;

// The own address index (0-40) to use towards dest: the requested one when it
// is set, else the AkaMatches, else the first own address in dest's zone,
// else 0. An index outside the address list counts as no choice.
std::uint8_t ChooseAka(const netaddress& dest, std::uint8_t requested);

}  // namespace veldra
