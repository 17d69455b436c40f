/*
 * Packs two absolute differences between parts of the destination and of the setup's first address
 * into one 32-bit code.
 */
#include "foundation/address_file_code.h"

#include "foundation/setup_file.h"

namespace veldra {

namespace {
std::uint16_t AbsDiff(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(a > b ? a - b : b - a);
}
}  // namespace

std::uint32_t AddressFileCode(const netaddress& dest) {
  const netaddress& m = Setup.Akas[0];
  std::uint16_t high, low;
  if (dest.point.get() != 0) {
    high = AbsDiff(m.node.get(), dest.node.get());
    low = AbsDiff(dest.point.get(), m.net.get());
  } else if (dest.net.get() == m.net.get() || dest.node.get() == m.node.get()) {
    // With main address 2:240/100 and destination 2:240/150 the halves are |2-240| = 238 and
    // |240-150| = 90, giving 00EE005A.
    high = AbsDiff(m.zone.get(), dest.net.get());
    low = AbsDiff(m.net.get(), dest.node.get());
  } else {
    high = AbsDiff(m.net.get(), dest.net.get());
    low = AbsDiff(m.node.get(), dest.node.get());
  }
  return (static_cast<std::uint32_t>(high) << 16) | low;
}

}  // namespace veldra
