/*
 * Picks an own address index by trying ever less specific sources; the first usable one ends the
 * search.
 */
#include "foundation/aka_choice.h"

#include <iterator>

#include "foundation/setup_file.h"

namespace veldra {

namespace {
constexpr int kAkaMatches = 20;
constexpr int kLastAka = static_cast<int>(std::size(Setup.Akas)) - 1;
}  // namespace

std::uint8_t ChooseAka(const netaddress& dest, std::uint8_t requested) {
  // kNoAkaChoice (255) fails the range test, and an address with zone 0 counts as not set.
  if (requested <= kLastAka && Setup.Akas[requested].zone.get() != 0) return requested;
  const std::uint16_t zone = dest.zone.get();
  const std::uint16_t net = dest.net.get();
  // A match naming an index outside the address list is a corrupt entry.
  for (int i = 0; i < kAkaMatches; ++i) {
    const AkaMatchRec& m = Setup.AkaMatches[i];
    if (m.ZoneNet.zone.get() == zone && m.ZoneNet.net.get() == net && m.AkaIndex <= kLastAka) return m.AkaIndex;
  }
  // A separate pass, so that an exact zone and net match wins over a zone-wide entry (net 0)
  // wherever either stands.
  for (int i = 0; i < kAkaMatches; ++i) {
    const AkaMatchRec& m = Setup.AkaMatches[i];
    if (m.ZoneNet.zone.get() == zone && m.ZoneNet.net.get() == 0 && m.AkaIndex <= kLastAka) return m.AkaIndex;
  }
  // Zone 0 would match unset addresses.
  if (zone != 0)
    for (int k = 0; k <= kLastAka; ++k)
      if (Setup.Akas[k].zone.get() == zone) return static_cast<std::uint8_t>(k);
  return 0;
}

}  // namespace veldra
