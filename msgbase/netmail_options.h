#pragma once
// The flavours that every netmail message written by the processor carries.
// The processor's command line adds Crash and Hold (-CRASH, -HOLD), its setup
// load adds KillSent unless the setup keeps sent netmail; the AreaMgr robot
// takes KillSent out around its replies and puts it back afterwards.
//
// FlavourType and FlavourTypeSet are the posting layer's own types: a set of
// flavours serves both as delivery flavours and as message attributes.
#include <cstdint>

#include "foundation/packed.h"

namespace veldra {

enum class FlavourType : std::uint8_t {
  Crash,
  Normal,
  Direct,
  Hold,
  Immediate,
  Truncate,
  Standard,
  Zapp,
  Attach,
  Pvt,
  Lcl,
  KillSent,
  Rcvd,
};

// A set of flavours: bit n stands for FlavourType n.
struct FlavourTypeSet {
  U16le bits;

  bool Has(FlavourType f) const { return (bits.get() >> static_cast<unsigned>(f)) & 1u; }
  FlavourTypeSet& Add(FlavourType f) {
    bits = static_cast<std::uint16_t>(bits.get() | (1u << static_cast<unsigned>(f)));
    return *this;
  }
  FlavourTypeSet& Remove(FlavourType f) {
    bits = static_cast<std::uint16_t>(bits.get() & ~(1u << static_cast<unsigned>(f)));
    return *this;
  }
  bool Empty() const { return bits.get() == 0; }
  bool operator==(const FlavourTypeSet& o) const { return bits.get() == o.bits.get(); }
};
VELDRA_RECORD(FlavourTypeSet, 2);

// Empty at start-up.
extern FlavourTypeSet NetmailFlavours;

void ResetNetmailOptionsForTests();

}  // namespace veldra
