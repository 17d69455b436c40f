#pragma once
// The proof with which a HATCH TIC shows that this system hatched its file.
#include <cstdint>
#include <string>

namespace veldra {

// The hatch proof for a file name: StrCrc32 of this system's hatch secret
// followed by the upper-cased name. The secret is made at random on first
// use and kept in SetupDir + "HATCHSEC.KEY" (mode 0600). 0, a value no proof
// check accepts, when the secret can be neither read nor made.
std::uint32_t HatchProof(const std::string& fileName);
bool HatchProofMatches(std::int32_t proof, const std::string& fileName);

}  // namespace veldra
