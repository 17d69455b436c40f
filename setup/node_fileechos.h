#pragma once
// The fileechos of one node: every fileecho of FAREAS with a check mark on
// those the node is connected to. Enter (or E) edits the node's connection
// to the fileecho under the cursor, Del disconnects it; each change is
// written to FAREAS.VDR at once, and only when the flags really changed.
#include <cstdint>
#include <vector>

#include "foundation/netaddr.h"
#include "ui/pick_list.h"
#include "ui/record_editor.h"

namespace veldra {

class NodeFileEchoList : public ViewMgrOBJ {
 public:
  void Clear() override;
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override;
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;

  std::uint8_t HelpTopicNo = 0;
  netaddress Node{};
  EntriesArrayType Marks;          // by index position, from 1
  std::vector<int> IndexOfLine{0};  // the index position (from 1) of each line
};

void EditNodeFileEchos(const netaddress& node, std::uint8_t helpTopic);

// The most systems a fileecho may list: the setup's links per area.
std::uint8_t LinksPerArea();

}  // namespace veldra
