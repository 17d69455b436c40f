// Addresses arrive on command lines, in setup screens and in requests from
// other systems; the parser must accept or refuse any text without harm, and
// what it accepts must print and parse back to the same mask (or address).
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/netaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  veldra::netaddressspec mask = veldra::MakeNetAddressSpec(7, 7, 7, 7);
  int r = veldra::ParseNetAddress(text, mask);
  if (r < 0 || r > 2) __builtin_trap();
  if (r == 0 && mask.zone.get() != 7) __builtin_trap();  // a refusal changes nothing
  const veldra::netaddress def = veldra::MakeNetAddress(2, 250, 10);
  std::string full = veldra::NetAddressSpecToStr(mask, def);
  std::string relative = veldra::NetAddressSpecToShortStr(mask, veldra::MakeNetAddressSpec(2, 250, 10, 0));
  (void)relative;
  veldra::netaddress a = veldra::MakeNetAddress(static_cast<std::uint16_t>(size), 250, 10, 1);
  int m = veldra::MatchNetAddressMask(mask, a);
  if (m < -1 || m > 2) __builtin_trap();
  // A mask of plain numbers prints and reads back as itself.
  if (r == 1 && mask.zone.get() > 0 && mask.net.get() >= 0 && mask.node.get() >= 0 && mask.point.get() >= 0) {
    veldra::netaddressspec again;
    if (veldra::ParseNetAddress(full, again) != 1) __builtin_trap();
    if (again.zone.get() != mask.zone.get() || again.net.get() != mask.net.get() ||
        again.node.get() != mask.node.get() || again.point.get() != mask.point.get())
      __builtin_trap();
  }
  // A typed address always reads, part by part, and its printed form reads
  // back as the same address.
  const veldra::netaddress typed = veldra::ParseNodeAddress(text, def);
  if (typed.zone.get() != 0 &&
      !veldra::CompareNetAddress(veldra::ParseNodeAddress(veldra::NetAddressToStr(typed), def), typed))
    __builtin_trap();
  return 0;
}
