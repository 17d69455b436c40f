/*
 * Answers small address questions, mostly by searching tables in the shared Setup record, which it
 * reads but does not change. Zone entries and origin lines are numbered from 1, which leaves 0
 * free to mean "none" or "random", while own addresses are numbered from 0 and entry 0 is also the
 * fallback. Table searches run from the front, so the earliest fitting entry wins.
 * ParseNodeAddress needs no setup: it eats its text from the left through TakePart and fills gaps
 * from the default address.
 */
#include "foundation/origins.h"

#include <random>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "platform/clock.h"

namespace veldra {

namespace {

constexpr int kOriginLines = 20;
constexpr int kZoneDomains = 40;
constexpr int kAkaMatches = 20;
constexpr int kLastAka = 40;

// Whole decimal numbers up to 65535 only; anything else is a failed part.
bool ParsePart(const std::string& s, std::uint16_t& out) {
  // Five digits at most keep v at 99999 or below, so it cannot overflow before the range test;
  // "000001" fails for its length alone.
  if (s.empty() || s.size() > 5) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

// Takes the text before sep as a part (default when missing or unreadable)
// and removes it with sep from the text.
std::uint16_t TakePart(std::string& text, char sep, std::uint16_t def) {
  auto at = text.find(sep);
  if (at == std::string::npos) return def;
  std::uint16_t v = def;
  if (!ParsePart(text.substr(0, at), v)) v = def;
  // The text goes even when the part was unreadable: "x:5/7" takes the default zone but still
  // yields net 5 and node 7.
  text.erase(0, at + 1);
  return v;
}

std::uint16_t AbsDiff(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : b - a);
}

}  // namespace

std::string GetOriginLine(std::uint8_t n) {
  std::string result = "VELDRA " + VersionText();
  auto line = [](int i) { return Setup.OriginLines[i - 1].str(); };
  if (n >= 1 && n <= kOriginLines) {
    if (!line(n).empty()) result = line(n);
    return result;
  }
  // Numbers above 20 end here with the default; only 0 goes on to the random draw.
  if (n != 0) return result;
  int first = 0;
  for (int i = 1; i <= kOriginLines && first == 0; ++i)
    if (!line(i).empty()) first = i;
  if (first == 0) return result;
  platform::LocalTime now = platform::NowLocal();
  std::minstd_rand rng(static_cast<std::uint32_t>(platform::NowSeconds() * 1000 + now.millisecond));
  std::uniform_int_distribution<int> draw(1, kOriginLines);
  for (int tries = 0; tries < 40; ++tries) {
    int k = draw(rng);
    if (!line(k).empty()) return line(k);
  }
  return line(first);
}

std::uint8_t FindZoneDomain(std::uint16_t zone) {
  for (int i = 1; i <= kZoneDomains; ++i)
    if (Setup.ZoneDomains[i - 1].Zone.get() == zone) return static_cast<std::uint8_t>(i);
  return 0;
}

std::string GetZoneDomain(std::uint16_t zone) {
  std::uint8_t i = FindZoneDomain(zone);
  return i ? Setup.ZoneDomains[i - 1].Domain.str() : std::string();
}

bool HasAllFlags(std::uint32_t value, std::uint32_t mask) { return (value & mask) == mask; }

netaddress ParseNodeAddress(const std::string& text, const netaddress& def) {
  std::string rest = text;
  netaddress a = def;
  // The order matters: "2:280/464.1" shrinks to "280/464.1" and then to "464.1", so the search for
  // the dot sees node and point alone.
  a.zone = TakePart(rest, ':', def.zone.get());
  a.net = TakePart(rest, '/', def.net.get());
  std::uint16_t v = 0;
  auto dot = rest.find('.');
  if (dot != std::string::npos) {
    a.node = ParsePart(rest.substr(0, dot), v) ? v : def.node.get();
    a.point = ParsePart(rest.substr(dot + 1), v) ? v : def.point.get();
  } else {
    a.node = ParsePart(rest, v) ? v : def.node.get();
    a.point = 0;
  }
  return a;
}

std::uint8_t ChooseAka(const netaddress& dest, std::uint8_t requested) {
  // kNoAkaChoice (255) lies above the last index and so falls through to the search, as does an
  // address whose zone is 0, the mark of an unset one.
  if (requested <= kLastAka && Setup.Akas[requested].zone.get() != 0) return requested;
  const std::uint16_t zone = dest.zone.get();
  const std::uint16_t net = dest.net.get();
  // A match naming an index outside the address list is a corrupt entry.
  for (int i = 0; i < kAkaMatches; ++i) {
    const AkaMatchRec& m = Setup.AkaMatches[i];
    if (m.ZoneNet.zone.get() == zone && m.ZoneNet.net.get() == net && m.AkaIndex <= kLastAka) return m.AkaIndex;
  }
  // Net 0 in an entry covers its whole zone. This needs a second pass, so that an exact zone and
  // net match wins even when it stands further down the table.
  for (int i = 0; i < kAkaMatches; ++i) {
    const AkaMatchRec& m = Setup.AkaMatches[i];
    if (m.ZoneNet.zone.get() == zone && m.ZoneNet.net.get() == 0 && m.AkaIndex <= kLastAka) return m.AkaIndex;
  }
  // Unset addresses have zone 0, so a destination without a zone would otherwise match the first
  // empty slot.
  if (zone != 0)
    for (int k = 0; k <= kLastAka; ++k)
      if (Setup.Akas[k].zone.get() == zone) return static_cast<std::uint8_t>(k);
  return 0;
}

std::uint32_t AddressFileCode(const netaddress& dest) {
  const netaddress& m = Setup.Akas[0];
  std::uint16_t high, low;
  if (dest.point.get() != 0) {
    high = AbsDiff(m.node.get(), dest.node.get());
    low = AbsDiff(dest.point.get(), m.net.get());
  } else if (dest.net.get() == m.net.get() || dest.node.get() == m.node.get()) {
    high = AbsDiff(m.zone.get(), dest.net.get());
    low = AbsDiff(m.net.get(), dest.node.get());
  } else {
    high = AbsDiff(m.net.get(), dest.net.get());
    low = AbsDiff(m.node.get(), dest.node.get());
  }
  // With own address 2:280/464 and destination 2:280/500 the nets agree, so high is 280 - 2 = 278
  // and low is 500 - 280 = 220, which gives 011600DC.
  return (static_cast<std::uint32_t>(high) << 16) | low;
}

}  // namespace veldra
