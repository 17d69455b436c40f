#pragma once
// The name AsOtherUser (crash_child.h) had before the faults of the tests
// came together there; kept while a test still calls it by this name.
#include <functional>
#include <string>

#include "tests/support/crash_child.h"

namespace veldra::testing {

inline std::string RunAsOtherUser(const std::function<std::string()>& fn) { return AsOtherUser(fn); }

}  // namespace veldra::testing
