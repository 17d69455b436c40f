#pragma once
// File-name masks: which names a mask takes, and which names the old 8.3
// form can hold.
#include <string_view>

namespace veldra::platform {

// A base of at most eight characters and at most one extension, of at most
// three: the names the 8.3 form can hold.
bool FitsShortName(std::string_view name);

}  // namespace veldra::platform
