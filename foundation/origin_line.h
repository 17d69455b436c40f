#pragma once
// The origin line that the message and TIC modules write under a posting:
// one of the twenty lines of the setup, or the product name and version.
#include <cstdint>
#include <string>

namespace veldra {

// N 1-20: that origin line (the default when it is empty); 0: a random one of
// the lines that are set. The default is the product name and version.
std::string GetOriginLine(std::uint8_t n);

}  // namespace veldra
