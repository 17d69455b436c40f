// Arbitrary bytes as "setup.vdr": loaded, and when they make a record of an
// older layout, upgraded; every start layout is also run straight through the
// upgrade steps on the bytes padded to a whole record. Each record is then
// prepared as the processor prepares the setup it loads, and the defaults it
// promises are checked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/setup_file.h"
#include "foundation/setup_upgrade.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "msgbase/netmail_options.h"
#include "tic/processor_setup.h"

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

void Trap(bool ok) {
  if (!ok) __builtin_trap();
}

// The processor's preparation of a loaded record, from a fresh state.
void CheckProcessorDefaults(veldra::VELDRAcfg rec) {
  using namespace veldra;
  ResetProcessorSetupForTests();
  ResetNetmailOptionsForTests();
  SetupDir = fuzzing::FuzzWorkDir();
  const bool keepSent = rec.KeepSentNetmail;
  const std::uint16_t pointNet = rec.PointNet;
  PrepareProcessorSetup(rec);
  CheckStrings(rec);
  for (const auto& f : kSetupPathFields) Trap(SetupPathAt(rec, f).view().find('\\') == std::string_view::npos);
  Trap(rec.MaxLinksPerArea != 0);
  Trap(FileMgrRecLen == 244 + 9 * rec.MaxLinksPerArea && EchoMgrRecLen == 472 + 9 * rec.MaxLinksPerArea);
  Trap(NetmailFlavours.Has(FlavourType::KillSent) == !keepSent);
  Trap(!rec.NetmailOutPath.empty() || rec.NetmailPath.empty());
  for (std::size_t i = 1; i < std::size(rec.Akas); ++i) Trap(rec.Akas[i].zone != 0 || rec.Akas[0].zone == 0);
  Trap(rec.Mail.SpoolKeepDays >= 5 && rec.Mail.ResendDays != 0 && rec.Mail.MaxResends != 0);
  Trap(!rec.UplinkListPath.empty());
  Trap(rec.PointNetAddress.point == pointNet && rec.PointNetAddress.zone == rec.Akas[0].zone);
  Trap(DescLineWidth != 0);
  for (std::size_t i = 0; i < 10; ++i) Trap(ArchiverExtensions[i].size() <= 3);
  Trap(LzhAlias == "LHA" || LzhAlias == "LZH");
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
    CheckProcessorDefaults(file.Record());
  } else if (r != veldra::slCorrupt && r != veldra::slVersionTooNew) {
    __builtin_trap();
  }

  veldra::VELDRAcfg rec;
  veldra::ZeroRecord(rec);
  std::memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
  std::uint8_t from = size ? static_cast<std::uint8_t>(data[0] % veldra::kSetupVersion) : 0;
  veldra::UpgradeFrom(from, rec);
  CheckStrings(rec);
  CheckProcessorDefaults(rec);
  return 0;
}
