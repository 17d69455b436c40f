#pragma once
// The DOS file attributes of a file, with the archive bit kept in a key file
// (Linux keeps none).
#include <cstdint>
#include <string>

namespace veldra {

// Clearing the archive bit records the file as it is now (path, size,
// modification time in nanoseconds) as a key of "ATTRCLR.VDR" in SetupDir;
// GetFileAttr reports faArchive again as soon as the file is rewritten,
// touched or copied anew, as DOS would set the bit.
void ClearFileAttr(const std::string& dir, const std::string& name);
// The attributes of the first file matching name; 0 when there is none
// (LastFindResult of fileutil tells the search's result).
std::uint16_t GetFileAttr(const std::string& name);

}  // namespace veldra
