// Arbitrary bytes as "setup.vdr": loaded, and when they make a record of an
// older layout, upgraded; every start layout is also run straight through the
// upgrade steps on the bytes padded to a whole record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "foundation/setup_file.h"
#include "foundation/setup_upgrade.h"
#include "platform/file.h"

namespace {

// One private directory for the run's file, removed again at exit.
struct FuzzDir {
  std::string dir;
  FuzzDir() {
    const char* base = std::getenv("TMPDIR");
    dir = std::string(base && *base ? base : "/tmp") + "/veldra-fuzz-setup-XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
  }
  ~FuzzDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::string& SetupPath() {
  static FuzzDir fuzzDir;
  static const std::string path = fuzzDir.dir + "/setup.vdr";
  return path;
}

void CheckStrings(const veldra::VELDRAcfg& rec) {
  // Every upgraded path field reads within its capacity.
  for (const auto& f : veldra::kSetupPathFields) {
    auto& p = veldra::SetupPathAt(const_cast<veldra::VELDRAcfg&>(rec), f);
    if (p.view().size() > 60) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    veldra::platform::File out;
    if (out.Create(SetupPath(), false, 0600) != 0) std::abort();
    if (size && out.Write(data, size) != 0) std::abort();
  }
  veldra::TSetupFile file;
  veldra::TSetupLoadResult r = file.LoadFromFile(SetupPath());
  if (r == veldra::slOK) {
    file.Upgrade();
    if (file.Record().Version != veldra::kSetupVersion) __builtin_trap();
    veldra::SetupPathsToUnix(file.Record());
    CheckStrings(file.Record());
  } else if (r != veldra::slCorrupt && r != veldra::slVersionTooNew) {
    __builtin_trap();
  }

  veldra::VELDRAcfg rec;
  veldra::ZeroRecord(rec);
  std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  std::uint8_t from = size ? static_cast<std::uint8_t>(data[0] % veldra::kSetupVersion) : 0;
  veldra::UpgradeFrom(from, rec);
  CheckStrings(rec);
  return 0;
}
