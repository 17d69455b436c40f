#pragma once
// Upgrades of setup records written by older releases. Every old layout is
// 17884 bytes long too and is told apart by its version byte; the steps move
// bytes within the record, each running when the stored version lies below
// its threshold, in threshold order.
#include <cstdint>

#include "foundation/setup_record.h"

namespace veldra {

// Brings a record stored with layout `version` (below 18) to layout 18 in
// place. The version byte and the version marks are left to the caller
// (TSetupFile::Upgrade stamps them). Works on the record alone and cannot
// fail; every string copied between capacities gets a length that fits its
// target.
void UpgradeFrom(std::uint8_t version, VELDRAcfg& cfg);

}  // namespace veldra
