#pragma once
// The main menu of the configuration program and the screens of its first
// items. The menu is the table kSetupMenu (setup_menu.cpp): one row per
// screen, in menu order. A screen is a plain function that edits Setup in
// memory (and writes its own data files, where it has any); the menu itself
// asks "Save changes?" on Esc whenever Setup differs from the file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veldra {

struct SetupMenuItem {
  const char* label;  // the menu line
  const char* help;   // the status line while the item is highlighted
  void (*run)();      // the screen
};

// The menu's rows and their number.
extern const SetupMenuItem kSetupMenu[];
extern const std::size_t kSetupMenuCount;

// Runs the menu until it is left with Esc and the changes, if any, have been
// saved or dropped.
void RunSetupMenu();

// ---- For tests ----

// The line of the BBS screen that tells what FILEAREA.VDR was compiled for.
std::string CompiledBbsText();

}  // namespace veldra
