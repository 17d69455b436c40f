#pragma once
// The kit as a test starts it: the 80 x 25 colour test screen with no keys,
// and the screen, box and message state the kit starts with.
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra::testing {

inline void ResetKitForTests() {
  platform::ResetTerminalForTests();
  ResetScreenForTests();
  ResetBoxesForTests();
  ResetMessagesForTests();
}

}  // namespace veldra::testing
