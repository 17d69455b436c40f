// Arbitrary bytes as "setup.vdr": loaded, and when they make a record of an
// older layout, upgraded; every start layout is also run straight through the
// upgrade steps on the bytes padded to a whole record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/setup_file.h"
#include "foundation/setup_upgrade.h"
#include "fuzz/fuzz_support.h"

namespace {

const std::string& SetupPath() {
  static const std::string path = veldra::fuzzing::FuzzWorkDir() + "setup.vdr";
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
  veldra::fuzzing::WriteFuzzFile(SetupPath(), data, size);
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
