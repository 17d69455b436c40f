#pragma once
// The one check of file names that arrive from other systems (TIC files,
// packets, mails, archives, requests, template arguments built from them).
// Such a name must stay inside the directory it is meant for.
#include <string_view>

namespace veldra {

// True for a bare file name: not empty, not "." or "..", and holding no "/",
// "\", "*", "?", ":" and no control character (0..31 and 127).
bool IsBareFileName(std::string_view name);

}  // namespace veldra
