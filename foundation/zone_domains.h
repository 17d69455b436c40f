#pragma once
// The domain names of zones, as the setup's zone/domain table holds them
// (forty entries of a zone and its domain).
#include <cstdint>
#include <string>

namespace veldra {

// Index 1-40 of the zone's entry in ZoneDomains, 0 when absent. Zone 0 finds
// the first empty entry.
std::uint8_t FindZoneDomain(std::uint16_t zone);
// The domain of the zone's entry; empty when the zone has none.
std::string GetZoneDomain(std::uint16_t zone);

}  // namespace veldra
