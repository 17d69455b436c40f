#pragma once
// Fix-ups of records written by older releases, applied to the raw bytes of
// one record as it was read (a record of an old release may be shorter than
// today's). Each answers false and changes nothing when the bytes are too few
// to hold the fields it touches.
#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/byteset.h"

namespace veldra {

// ---- For tests ----

// FileMGRrec: moves an old non-zero SpareWord into flag 0x4000 of Options and
// cuts the 12-character ForwardName at its first ".".
bool FixFileMgrRec(std::span<std::uint8_t> rec);
// NodeMGRrec: rewrites the old group text in AuthGroups as a GroupArray (its
// format byte, SpareByte, becomes 2).
bool UpgradeNodeGroups(std::span<std::uint8_t> rec);
// GroupMgrRec: rewrites the old group text in Groups as a GroupArray (its
// format byte, SpareByte, becomes 1).
bool UpgradeReportGroups(std::span<std::uint8_t> rec);
// Clears set, then adds the code of every character of text.
void CharsToGroupSet(std::string_view text, GroupArray& set);

}  // namespace veldra
