#pragma once
// Small identity routines that the message, TIC, robot and outbound modules
// share: origin lines, zone domains, the parsing of a node address with
// defaults, the choice of the own address (AKA) towards another system and the
// 32-bit code that names per-node files. All read the setup through Setup.
#include <cstdint>
#include <string>

#include "foundation/netaddr.h"

namespace veldra {

inline constexpr std::uint8_t kNoAkaChoice = 255;

// N 1-20: that origin line (the default when it is empty); 0: a random one of
// the lines that are set. The default is the product name and version.
std::string GetOriginLine(std::uint8_t n);
// Index 1-40 of the zone's entry in ZoneDomains, 0 when absent.
std::uint8_t FindZoneDomain(std::uint16_t zone);
std::string GetZoneDomain(std::uint16_t zone);
// Every bit of mask is set in value (a mask of 0 is always true).
bool HasAllFlags(std::uint32_t value, std::uint32_t mask);
// zone:net/node.point, every missing or unreadable part (and every part above
// 65535) taken from def; without a "." the point is 0.
netaddress ParseNodeAddress(const std::string& text, const netaddress& def);
// The own address to use towards dest: the requested one when it is set,
// else the AkaMatches, else the first own address in dest's zone, else 0.
// An index outside the address list counts as no choice.
std::uint8_t ChooseAka(const netaddress& dest, std::uint8_t requested);
// The code (written as eight hex digits) that names the files of one
// destination; the pairings are those that existing file names rely on.
std::uint32_t AddressFileCode(const netaddress& dest);

}  // namespace veldra
