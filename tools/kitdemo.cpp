// A test-only program that drives the kit on a real terminal: a window of
// three items, a message box with the choice, then a key echo until Esc. The
// terminal tests run it under tmux.
#include <cstdint>
#include <string>

#include "foundation/exit_handler.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/screen.h"

namespace {

std::string KeyText(char key, bool extended) {
  std::string s = extended ? "0 " : "";
  return s + std::to_string(static_cast<unsigned char>(key));
}

int Demo() {
  using namespace veldra;
  OpenScreen();
  InitUserInterface();
  FillScreen(BackgroundChar, BackgroundColour);
  ShowStatusLine("~Up~/~Down~-move ~Enter~-choose ~Esc~-quit", StatusColour, StatusHighlightColour);

  WindowBox window;
  window.Init(25, 6, 55, 12, "Kit demo");
  window.AddItem(3, 2, "First item", "Help for the ~first~ item", 0);
  window.AddItem(3, 3, "Second item", "Help for the ~second~ item", 0);
  window.AddItem(3, 4, "Third item", "Help for the ~third~ item", 0);
  window.Show();
  std::uint8_t current = 1;
  window.Run(current);
  window.Done();
  if (current == 0) {
    CloseScreen();
    return 0;
  }
  ShowInfoBox("You chose item " + std::to_string(current));

  FillScreen(' ', 7);
  WriteColoredAt(1, 1, 15, "Press keys, Esc ends.");
  std::string typed;
  for (;;) {
    char key = platform::ReadKey();
    bool extended = key == 0;
    if (extended) key = platform::ReadKey();
    if (!extended && key == key::Esc) break;
    if (!extended && static_cast<unsigned char>(key) >= 32) typed += key;
    WriteColoredAt(1, 3, 7, "Last key: " + KeyText(key, extended), 40);
    WriteColoredAt(1, 4, 7, "Typed: " + typed, 60);
  }
  CloseScreen();
  return 0;
}

}  // namespace

int main() { return veldra::RunProgramEntry(Demo); }
