#pragma once
// Connected-systems tables: the systems linked to an area, kept sorted by
// zone, net, node and point; the first entry with zone 0 ends the list and
// every entry after it is all zero. Indexes count from 1, as the records and
// the screens count them.
#include <cstdint>
#include <string>

#include "foundation/netaddr.h"
#include "foundation/textfile.h"

namespace veldra {

enum ExportFlag : std::uint8_t {
  efSend = 1,
  efReceive = 2,
  efPreRelease = 4,
  efPause = 8,
  efStatusNone = 16,
  efStatusHold = 32,
  efStatusCrash = 64,
  efMandatory = 128,
};

struct ExportEntry {
  netaddress address;
  std::uint8_t flags;
};
VELDRA_RECORD(ExportEntry, 9);

inline constexpr int kMaxExports = 255;

struct ExportArray {
  ExportEntry entries[255];
  ExportEntry& at(int i) { return entries[i - 1]; }  // 1-255
  const ExportEntry& at(int i) const { return entries[i - 1]; }
};
VELDRA_RECORD(ExportArray, 2295);

// The forward list of one file: an ExportArray entry plus what the run learns
// about the system for this file.
struct ExportEntry_type2 {
  netaddress address;
  std::uint8_t flags;
  PBool inSeenBy;  // already in the file's seen-by list
  PBool inactive;
};
VELDRA_RECORD(ExportEntry_type2, 11);
VELDRA_OFFSET(ExportEntry_type2, inSeenBy, 9);

struct ExportArray_type2 {
  ExportEntry_type2 entries[255];
  ExportEntry_type2& at(int i) { return entries[i - 1]; }
  const ExportEntry_type2& at(int i) const { return entries[i - 1]; }
};
VELDRA_RECORD(ExportArray_type2, 2805);

// True when a sorts before b: zone, net, node, point, each unsigned.
bool ExportAddrLess(const netaddress& a, const netaddress& b);

// The table operations; both table types keep the same order and end rule.
bool FindExportEntry(const ExportArray& table, const netaddress& addr, std::uint8_t& flags);
std::uint16_t CountExportEntries(const ExportArray& table, std::uint8_t mask);
// Adds a new address and sorts; an address already present gets the new flags
// and false comes back, as does a full table or an address with zone 0.
bool AddExportEntry(ExportArray& table, const netaddress& addr, std::uint8_t flags);
bool RemoveExportEntry(ExportArray& table, const netaddress& addr);
bool SetExportFlags(ExportArray& table, const netaddress& addr, std::uint8_t flags);
// The old address's entry takes the new address (flags kept) and the table is
// sorted again. A new address with zone 0 is refused; when the new address is
// already in the table the old entry is dropped, so no system is listed twice.
bool ReaddressExportEntry(ExportArray& table, const netaddress& oldAddr, const netaddress& newAddr);
// Sorts entries lo..hi (1-based); hi 0 means up to the last used entry.
void SortExportArray(ExportArray& table, std::uint8_t lo, std::uint8_t hi);

bool FindExportEntry(const ExportArray_type2& table, const netaddress& addr, std::uint8_t& flags);
std::uint16_t CountExportEntries(const ExportArray_type2& table, std::uint8_t mask);
bool AddExportEntry(ExportArray_type2& table, const netaddress& addr, std::uint8_t flags);
bool RemoveExportEntry(ExportArray_type2& table, const netaddress& addr);
bool SetExportFlags(ExportArray_type2& table, const netaddress& addr, std::uint8_t flags);
bool ReaddressExportEntry(ExportArray_type2& table, const netaddress& oldAddr, const netaddress& newAddr);
void SortExportArray(ExportArray_type2& table, std::uint8_t lo, std::uint8_t hi);

// Fills the forward list of one file: cleared, then address and flags of each
// used entry copied up to the first empty one.
void FillExportArray_type2(ExportArray_type2& dest, const ExportArray& src);

// Uplink area lists. Style 0: a tag, a blank, the description. Style 1:
// keyword, tag, two further words, description; empty lines and lines that
// begin with ";" or "%" are comments.
// True when the list names tag (read tags are upper case, so is the one asked for).
bool FindAreaInList(const std::string& fileName, const std::string& tag, std::uint8_t style,
                    std::string& description);

// ---- For tests ----

// The next entry of an uplink area list in the given style (as for
// FindAreaInList).
bool ReadAreaListEntry(TextFile& tf, std::uint8_t style, std::string& tag, std::string& second,
                       std::string& third, std::string& description);

}  // namespace veldra
