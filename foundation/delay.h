#pragma once
// A wait of whole seconds by the clock, as the retries of shared files use
// it; under a fixed test clock it advances the clock instead of sleeping.
#include <cstdint>

namespace veldra {

// Waits until the clock's seconds value has changed count times.
void DelaySeconds(std::uint16_t count);

}  // namespace veldra
