#include "tic/hatch_proof.h"

#include <random>

#include "foundation/crc32.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace {

namespace p = platform;

std::string g_secretDir;
std::string g_secret;

bool ReadSecret(const std::string& path, std::string& secret) {
  if (p::ReadWholeFile(path, secret) != p::kDosOk) return false;
  return secret.size() >= 16;
}

// The hatch secret of SetupDir, made on first use. It appears under its name
// only once it is written whole, so a run killed meanwhile leaves no empty
// secret behind.
const std::string* HatchSecret() {
  if (g_secretDir == SetupDir && !g_secret.empty()) return &g_secret;
  const std::string path = SetupDir + "HATCHSEC.KEY";
  std::string secret;
  if (!ReadSecret(path, secret)) {
    std::random_device device;
    std::string made;
    for (int i = 0; i < 4; ++i) made += HexLong(device());
    p::File work;
    std::string workPath;
    if (p::CreateUniqueFile(SetupDir, "HATCHSEC", ".TMP", work, workPath, 0600) != p::kDosOk) return nullptr;
    const bool written = work.Write(made.data(), made.size()) == p::kDosOk && work.Sync() == p::kDosOk;
    work.Close();
    if (written && p::LinkNoReplace(workPath, path) == p::kDosOk) p::SyncDirectoryOf(path);
    p::RemoveFile(workPath);
    if (!ReadSecret(path, secret)) return nullptr;
  }
  g_secretDir = SetupDir;
  g_secret = secret;
  return &g_secret;
}

}  // namespace

std::uint32_t HatchProof(const std::string& fileName) {
  const std::string* secret = HatchSecret();
  return secret ? StrCrc32(*secret + longtext::UpperStr(fileName)) : 0;
}

bool HatchProofMatches(std::int32_t proof, const std::string& fileName) {
  const std::uint32_t expected = HatchProof(fileName);
  return expected != 0 && static_cast<std::uint32_t>(proof) == expected;
}

}  // namespace veldra
