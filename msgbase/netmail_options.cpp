/*
 * Defines one process-wide set, which the reset replaces with an empty one.
 */
#include "msgbase/netmail_options.h"

namespace veldra {

FlavourTypeSet NetmailFlavours{};

void ResetNetmailOptionsForTests() { NetmailFlavours = FlavourTypeSet{}; }

}  // namespace veldra
