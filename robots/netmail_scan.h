#pragma once
// The netmail pass: every *.MSG of the two netmail folders is read once.
// Requests to the robots are collected and answered after the pass; transit
// netmail for a pack-via system is packed for the mail packer; attaches are
// checked so that only files inside this system's own directories are ever
// acted on.
#include <cstddef>
#include <string>

namespace veldra {

inline constexpr std::size_t kMaxCollectedRequests = 32;

struct CollectedRequest {
  std::string MsgPath;
  bool FileRobot = false;
};

// The pass of the MGR, SCAN and FILE commands.
void ScanNetmail();
// One message of folder (with its trailing separator or not).
void ProcessNetmailMessage(const std::string& folder, const std::string& name);

// The requests collected by the pass so far (for tests).
std::size_t CollectedRequestCount();
void ResetNetmailScanForTests();

// Registers the pass as the processor's netmail entry and fills the
// outbound maintenance's pre-release seam.
void RegisterNetmailScan();

}  // namespace veldra
