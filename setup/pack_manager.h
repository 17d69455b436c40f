#pragma once
// The Pack manager: the editor of the pack-routing table PACKFILE.VDR in the
// setup directory. One line per pack-via system with the masks of the nodes
// whose mail is packed for it; Enter edits a pack-via system and then its
// masks (EditRoutedNodes).
//
// The table is never lost: only a missing file starts an empty table; a file
// of another size, or one that cannot be read, is shown read-only and left as
// it is. The table is written once, when the screen closes, and only when it
// changed, through one atomic replacement.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "datafiles/routing.h"
#include "setup/connection_pieces.h"

namespace veldra {

class PackViaList : public EntryList {
 public:
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  std::string EntryText(int n) override;
  void DropEntry(int n) override;

  // The form of entry n (a new one when added); the masks follow it.
  void Edit(int n, bool added, std::uint16_t& row, std::uint16_t& top, std::uint16_t savedRow,
            std::uint16_t savedTop);

  std::uint8_t HelpTopicNo = 0;
  bool NodeListAvailable = true;
  bool ReadOnly = false;
  RouteTable* Table = nullptr;
};

class RoutedNodesList : public EntryList {
 public:
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  std::string EntryText(int n) override;

  void DropEntry(int n) override;

  // The form of mask n (a new one when added).
  void Edit(int n, bool added, std::uint16_t& row, std::uint16_t& top, std::uint16_t savedRow,
            std::uint16_t savedTop);

  std::uint8_t HelpTopicNo = 0;
  std::array<netaddressspec, 256> Masks{};  // from 1
};

void EditPackManager();

// ---- For tests ----

// The routed-node masks of pack-via entry n, in table order.
std::vector<netaddressspec> RoutedNodesOf(const RouteTable& table, int n);
// Entry n's masks replaced by masks (up to the first with zone 0): they take
// the place of its first old mask, so the order in which the router tries
// the masks stays as it was; an entry that had none gets them at the end.
// Masks beyond the table's 1024 places are dropped.
void ReplaceRoutedNodes(RouteTable& table, std::span<const netaddressspec> masks, int n);
// The save of the table; tests replace it (nullptr restores SaveRouteTable).
void SetRouteTableSaverForTests(std::function<bool(const std::string&, const RouteTable&)> saver);

}  // namespace veldra
