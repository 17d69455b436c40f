/*
 * Holds the single shared hook table, whose slots start empty.
 */
#include "tic/tic_hooks.h"

namespace veldra {

TicRunHooks TicHooks;

void ResetTicHooksForTests() { TicHooks = TicRunHooks{}; }

}  // namespace veldra
