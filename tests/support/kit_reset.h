#pragma once
// The text-mode kit as a fresh program finds it: an 80 x 25 test screen, an
// empty scripted keyboard (its count of reads past the end at zero), no
// saved screens, the boxes' and messages' defaults. Header-only, so that the
// fuzz targets (built without the test support library) use it too.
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
