#pragma once
// The one place where a program entry ends: a RunTimeError is reported with
// two "!" lines and ends the run with exit code 254; FatalExit ends it with
// its own code.
#include <functional>

namespace veldra {

int RunProgramEntry(const std::function<int()>& body);

}  // namespace veldra
