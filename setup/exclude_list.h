#pragma once
// The exclude list of the setup: up to 20 file-name masks of 12 characters
// (setup offsets 14613-14872) that keep files out of the new-file reports.
// The report check tests a file against every mask that is not empty, so the
// list keeps its masks together from place 1: removing one, or editing one
// to an empty text, moves the later masks up.
#include <cstdint>

#include "ui/pick_list.h"

namespace veldra {

inline constexpr int kExcludeMasks = 20;

class ExcludeList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override;
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  bool HasLines() override;
};

// Edits the masks of Setup in memory; the menu saves the setup.
void EditExcludeList();

// ---- For tests ----

// The masks in use: places 1, 2, ... up to the first empty one.
int ExcludeMaskCount();

}  // namespace veldra
