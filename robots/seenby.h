#pragma once
// The SEEN-BY handling of forwarded echomail. A message arrives with
// SEEN-BY lines naming the systems that have seen it; the forwarded copy
// gets one merged, sorted set: the incoming entries, the connected systems
// that get the message now, and this system's addresses. Systems in the
// incoming set are not sent the message again.
//
// Written lines follow FTS-0004: "SEEN-BY:" and blank-separated net/node
// entries in 2D short form (a node alone repeats the net before it), no
// zones and no points, at most 78 characters a line, and every line begins
// with a full net/node so that a reader that starts each line afresh reads
// the same addresses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/netaddr.h"

namespace veldra {

// Flags of an export-list entry.
enum SeenByFlag : std::uint8_t {
  sbLink = 0,         // a connected system that gets the message
  sbInSeenBy = 4,     // named in the incoming SEEN-BY lines
  sbOwnAddress = 128, // one of this system's addresses (never left out)
};

struct SeenByEntry {
  netaddress address;
  std::uint8_t flags = 0;
};

// The export list of one message, sorted by zone, net, node and point, each
// address once. It grows as needed: no address of a message is dropped.
class ExportList {
 public:
  // Adds the address, or ORs the flags into its entry. An address with zone
  // 0 is no address and is refused.
  void Add(const netaddress& address, std::uint8_t flags);
  // The flags of the address; false when it is not listed.
  bool Find(const netaddress& address, std::uint8_t& flags) const;
  const std::vector<SeenByEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<SeenByEntry> entries_;
};

// The words after "SEEN-BY:" of one line (the line itself, with or without
// its leading byte 1), each parsed relative to the one before it (the first
// relative to base, the area's address), go into the list with sbInSeenBy.
void ParseSeenBy(std::string_view line, const netaddress& base, ExportList& list);

// The SEEN-BY lines of the list (each ended by CR): points left out, and
// with onlyOwn the entries that came from the incoming lines, unless they
// are this system's addresses.
std::string MergeSeenBy(const ExportList& list, bool onlyOwn);

// True when the line is a SEEN-BY line ("SEEN-BY:" at its start).
bool IsSeenByLine(std::string_view line);

}  // namespace veldra
