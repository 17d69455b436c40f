#include "foundation/vdtypes.h"

#include <array>
#include <cstring>

#include "foundation/dos_calls.h"
#include "foundation/strings.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace veldra {

std::string SetupDir;
std::uint16_t FileMgrRecLen = kFileMgrRecStoredSize;
std::uint16_t EchoMgrRecLen = kEchoMgrRecStoredSize;

namespace {

constexpr std::string_view kSetupName = "setup.vdr";

std::string WithSeparator(std::string dir) {
  if (dir.empty()) return dir;
  longtext::AddTrailingSeparator(dir, '/');
  return dir;
}

// The name as written, upper-cased, then lower-cased.
bool HoldsSetupFile(const std::string& dir) {
  const std::array<std::string, 3> names = {std::string(kSetupName), UpperStr(kSetupName),
                                            LowerStr(kSetupName)};
  for (const auto& name : names)
    if (FileExists(dir + name)) return true;
  return false;
}

// Reads the group text of an old record: a length byte and up to 36
// characters from the 37 bytes at offset at.
std::string OldGroupText(std::span<const std::uint8_t> rec, std::size_t at) {
  std::size_t len = rec[at];
  if (len > 36) len = 36;
  return std::string(reinterpret_cast<const char*>(rec.data() + at + 1), len);
}

void StoreGroupSet(std::span<std::uint8_t> rec, std::size_t at, const GroupArray& set) {
  std::memcpy(rec.data() + at, set.bits, sizeof set.bits);
}

}  // namespace

void FindSetupDirectory() {
  std::string cwd = platform::CurrentDir();
  SetupDir = WithSeparator(cwd.empty() ? "/" : cwd);
  if (HoldsSetupFile(SetupDir)) return;

  const std::string programDir = platform::DirPart(platform::ProgramPath());
  SetupDir = programDir;
  if (HoldsSetupFile(SetupDir)) return;

  const std::string env = platform::GetEnv("VELDRA");
  if (!env.empty()) SetupDir = WithSeparator(env);
}

std::string SetupDirFromEnvironment() { return WithSeparator(platform::GetEnv("VELDRA")); }

void SetMgrRecLens(std::uint8_t& maxConnected) {
  if (maxConnected == 0) maxConnected = 255;
  FileMgrRecLen = static_cast<std::uint16_t>(244 + 9 * maxConnected);
  EchoMgrRecLen = static_cast<std::uint16_t>(472 + 9 * maxConnected);
}

void FileMgrRecSize(std::uint16_t& len) { len = FileMgrRecLen; }
void EchoMgrRecSize(std::uint16_t& len) { len = EchoMgrRecLen; }

bool FixFileMgrRec(std::span<std::uint8_t> rec) {
  constexpr std::size_t kOldWord = 183, kFlags = 111, kName = 41, kNameCap = 12;
  if (rec.size() < kOldWord + 2) return false;
  const std::uint16_t oldWord = static_cast<std::uint16_t>(rec[kOldWord] | (rec[kOldWord + 1] << 8));
  const bool flagSet = (rec[kFlags + 1] & 0x40) != 0;  // bit 0x4000 of the little-endian word
  if (oldWord != 0 && !flagSet) {
    rec[kFlags + 1] = static_cast<std::uint8_t>(rec[kFlags + 1] | 0x40);
    rec[kOldWord] = 0;
    rec[kOldWord + 1] = 0;
  }
  std::size_t len = rec[kName] > kNameCap ? kNameCap : rec[kName];
  for (std::size_t i = 0; i < len; ++i) {
    if (rec[kName + 1 + i] == '.') {
      rec[kName] = static_cast<std::uint8_t>(i);
      break;
    }
  }
  return true;
}

bool UpgradeNodeGroups(std::span<std::uint8_t> rec) {
  constexpr std::size_t kGroups = 65, kFormat = 97, kFlag = 354;
  if (rec.size() < kFlag + 1) return false;
  const std::uint8_t format = rec[kFormat];
  if (format == 2) return true;
  if (format == 0) {
    GroupArray set;
    CharsToGroupSet(OldGroupText(rec, kGroups), set);
    StoreGroupSet(rec, kGroups, set);
  }
  if (format == 0 || format == 1) rec[kFlag] = 1;
  rec[kFormat] = 2;
  return true;
}

bool UpgradeReportGroups(std::span<std::uint8_t> rec) {
  constexpr std::size_t kFormat = 32;
  if (rec.size() < 37) return false;
  if (rec[kFormat] == 1) return true;
  GroupArray set;
  CharsToGroupSet(OldGroupText(rec, 0), set);
  StoreGroupSet(rec, 0, set);
  rec[34] = rec[35] = rec[36] = 0;
  rec[kFormat] = 1;
  return true;
}

void CharsToGroupSet(std::string_view text, GroupArray& set) {
  set.clear();
  for (char c : text) set.add(static_cast<std::uint8_t>(c));
}

void ResetSetupDirForTests() { SetupDir.clear(); }

void ResetMgrRecLensForTests() {
  FileMgrRecLen = kFileMgrRecStoredSize;
  EchoMgrRecLen = kEchoMgrRecStoredSize;
}

}  // namespace veldra
