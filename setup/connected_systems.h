#pragma once
// The connected systems of one area: the list of an ExportArray (a
// fileecho's, an echomail area's, or another record's table of systems) with
// each system's status letters, address and sysop, and the form of one entry.
// An address that is not yet a configured node can be added to the Node
// manager from here. The list base, the flag rows and the "Select" list it
// shares with other screens are in connection_pieces.h.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/exports.h"
#include "setup/connection_pieces.h"

namespace veldra {

// ---- the list ----
class ConnectedSystemsList : public EntryList {
 public:
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  std::string EntryText(int n) override;

  void DropEntry(int n) override;

  std::uint8_t HelpTopicNo = 0;
  bool WithFlags = true;
  ExportArray Entries{};
  std::array<std::string, 256> Sysops;  // from 1
  bool NodeListAvailable = true;
  std::uint8_t Maximum = 255;
  bool Mail = false;
};

// Edits table in place; on return the used entries are sorted by address.
void NodeList(ExportArray& table, std::string_view title, std::uint8_t maximum, bool withFlags,
              std::uint8_t helpTopic, bool mail);


// ---- For tests ----

// The line of entry n: number, status letters, address, sysop.
std::string ConnectedSystemLine(int n, const ExportEntry& entry, std::string_view sysop, bool withFlags);

}  // namespace veldra
