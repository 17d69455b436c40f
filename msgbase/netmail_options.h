#pragma once
// The flavours that every netmail message written by the processor carries.
// The processor's command line adds Crash and Hold (-CRASH, -HOLD), its setup
// load adds KillSent unless the setup keeps sent netmail; the AreaMgr robot
// takes KillSent out around its replies and puts it back afterwards.
#include "msgbase/msg_kludges.h"

namespace veldra {

// Empty at start-up.
extern FlavourTypeSet NetmailFlavours;

// ---- For tests ----

void ResetNetmailOptionsForTests();

}  // namespace veldra
