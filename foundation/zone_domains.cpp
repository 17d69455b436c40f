/*
 * Looks zones up in the setup's domain table by linear scan, so the first of duplicate entries
 * wins.
 */
#include "foundation/zone_domains.h"

#include "foundation/setup_file.h"

namespace veldra {

namespace {
constexpr int kZoneDomains = 40;
}  // namespace

std::uint8_t FindZoneDomain(std::uint16_t zone) {
  for (int i = 1; i <= kZoneDomains; ++i)
    if (Setup.ZoneDomains[i - 1].Zone.get() == zone) return static_cast<std::uint8_t>(i);
  return 0;
}

std::string GetZoneDomain(std::uint16_t zone) {
  std::uint8_t i = FindZoneDomain(zone);
  // Indexes start at 1, leaving 0 for "absent".
  return i ? Setup.ZoneDomains[i - 1].Domain.str() : std::string();
}

}  // namespace veldra
