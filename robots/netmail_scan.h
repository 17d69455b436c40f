#pragma once
// The netmail pass: every *.MSG of the two netmail folders is read once.
// Requests to the robots are collected and answered after the pass; netmail
// for a system reached by e-mail or served through a holding directory, and
// transit netmail for a pack-via system, is routed; sent and received
// netmail is copied into the configured bases; local netmail is packed for
// Binkley-style mailers. Attaches are checked so that only files inside this
// system's own directories are ever acted on. The pass holds its journal
// (netmail_journal.h) for its whole length: a second pass started meanwhile
// does nothing, and a message a killed pass put into a packet is finished,
// never packed twice.
#include <cstddef>
#include <functional>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "foundation/vdtypes.h"
#include "robots/netmail_copy.h"
#include "robots/netmail_message.h"

namespace veldra {

inline constexpr std::size_t kMaxCollectedRequests = 32;

struct CollectedRequest {
  std::string MsgPath;
  bool FileRobot = false;
};

// Where the pass hands a message copy and an attached-file action. Empty
// members: CopyNetmailMessage and ActOnAttachedFile. A path handed to Act is
// a bare name (looked for in the inbounds) or lies in one of the directories
// an attach may name.
struct NetmailScanSeams {
  std::function<bool(const NetmailMessage& m, const netaddress& origin, const netaddress& target,
                     NetmailCopyMode mode, MsgBaseType type)>
      Copy;
  std::function<void(const std::string& path, int action)> Act;
};

// Registers the pass as the processor's netmail entry and fills the
// outbound maintenance's pre-release seam.
void RegisterNetmailScan();

// ---- For tests ----

// The pass of the MGR, SCAN and FILE commands.
void ScanNetmail();
// One message of folder (with its trailing separator or not).
void ProcessNetmailMessage(const std::string& folder, const std::string& name);
// The requests collected by the pass so far (for tests).
std::size_t CollectedRequestCount();
void SetNetmailScanSeamsForTests(NetmailScanSeams seams);
// Forgets the collected requests, the routing table, today's date and the
// seams.
void ResetNetmailScanForTests();

}  // namespace veldra
