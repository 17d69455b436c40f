/*
 * Rewrites raw record bytes in place so that records in an older layout fit the current one. The
 * two group upgrades share a path: OldGroupText copies the old text out, CharsToGroupSet turns it
 * into a set, and StoreGroupSet writes that set over the same bytes. A format byte in the record
 * marks the work as done, so a second run does not read set bits as text.
 */
#include "datafiles/record_upgrades.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"

namespace veldra {

namespace {

// The group text of an old record: a length byte and up to 36 characters,
// in the 37 bytes that the group set and the bytes after it hold today.
constexpr std::size_t kOldGroupChars = 36;

std::string OldGroupText(std::span<const std::uint8_t> rec, std::size_t at) {
  // The length byte comes from the file, so it is capped at 36 to keep the copy inside the old
  // text's 37 bytes.
  std::size_t len = rec[at];
  if (len > kOldGroupChars) len = kOldGroupChars;
  return std::string(reinterpret_cast<const char*>(rec.data() + at + 1), len);
}

void StoreGroupSet(std::span<std::uint8_t> rec, std::size_t at, const GroupArray& set) {
  std::memcpy(rec.data() + at, set.bits, sizeof set.bits);
}

std::uint16_t WordAt(std::span<const std::uint8_t> rec, std::size_t at) {
  // Low byte first: the bytes 34 12 (hex) give 0x1234.
  return static_cast<std::uint16_t>(rec[at] | (rec[at + 1] << 8));
}

}  // namespace

bool FixFileMgrRec(std::span<std::uint8_t> rec) {
  constexpr std::size_t kOldWord = offsetof(FileMGRrec, SpareWord), kFlags = offsetof(FileMGRrec, Options),
                        kName = offsetof(FileMGRrec, ForwardName);
  constexpr std::size_t kNameCap = sizeof(FileMGRrec::ForwardName) - 1;
  constexpr std::uint16_t kMovedFlag = 0x4000;
  if (rec.size() < kOldWord + sizeof(FileMGRrec::SpareWord)) return false;
  const std::uint16_t flags = WordAt(rec, kFlags);
  if (WordAt(rec, kOldWord) != 0 && (flags & kMovedFlag) == 0) {
    // Flag 0x4000 lies in the high byte of the little-endian word, as 0x40, so the low byte needs
    // no rewrite.
    rec[kFlags + 1] = static_cast<std::uint8_t>((flags | kMovedFlag) >> 8);
    rec[kOldWord] = 0;
    rec[kOldWord + 1] = 0;
  }
  const std::size_t len = rec[kName] > kNameCap ? kNameCap : rec[kName];
  for (std::size_t i = 0; i < len; ++i) {
    if (rec[kName + 1 + i] == '.') {
      // Cutting means shortening the length byte: "ABC.MSG" has its dot at i = 3 and becomes
      // "ABC". The bytes behind the cut stay, and a leading dot gives an empty name.
      rec[kName] = static_cast<std::uint8_t>(i);
      break;
    }
  }
  return true;
}

bool UpgradeNodeGroups(std::span<std::uint8_t> rec) {
  constexpr std::size_t kGroups = offsetof(NodeMGRrec, AuthGroups), kFormat = offsetof(NodeMGRrec, SpareByte),
                        kFlag = offsetof(NodeMGRrec, SpareFlag);
  // SpareFlag at offset 354 is the last byte touched, so 355 bytes are enough.
  if (rec.size() < kFlag + sizeof(NodeMGRrec::SpareFlag)) return false;
  const std::uint8_t format = rec[kFormat];
  if (format == 2) return true;
  if (format == 0) {
    GroupArray set;
    // The text must be copied out before the store: the 32-byte set covers its length byte and
    // first 31 characters.
    CharsToGroupSet(OldGroupText(rec, kGroups), set);
    StoreGroupSet(rec, kGroups, set);
  }
  // Format 1 keeps its group bytes and just gains this flag; a value above 2 is merely stamped 2.
  if (format == 0 || format == 1) rec[kFlag] = 1;
  rec[kFormat] = 2;
  return true;
}

bool UpgradeReportGroups(std::span<std::uint8_t> rec) {
  constexpr std::size_t kGroups = offsetof(GroupMgrRec, Groups), kFormat = offsetof(GroupMgrRec, SpareByte),
                        kCleared = offsetof(GroupMgrRec, reserved_34);
  // The old text's 37 bytes end inside the bytes cleared after the set.
  constexpr std::size_t kOldEnd = kGroups + 1 + kOldGroupChars;
  static_assert(kOldEnd <= kCleared + sizeof(GroupMgrRec::reserved_34));
  if (rec.size() < kOldEnd) return false;
  if (rec[kFormat] == 1) return true;
  GroupArray set;
  CharsToGroupSet(OldGroupText(rec, kGroups), set);
  StoreGroupSet(rec, kGroups, set);
  // Clears what the longer old text may have left behind the set.
  std::memset(rec.data() + kCleared, 0, sizeof(GroupMgrRec::reserved_34));
  rec[kFormat] = 1;
  return true;
}

void CharsToGroupSet(std::string_view text, GroupArray& set) {
  set.clear();
  for (char c : text) set.add(static_cast<std::uint8_t>(c));
}

}  // namespace veldra
