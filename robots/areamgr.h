#pragma once
// The AreaMgr robot: carries out one request (a netmail message or a
// FAKEMGR/FAKEFIX command line), answers with receipts and templated
// notices, and deletes or marks the message. Requests come from outside:
// the sender's password is compared and never logged.
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/netaddr.h"
#include "robots/areamgr_request.h"

namespace veldra {

// The notice kinds the robot sends (the notices module's numbering).
enum AreaMgrNotice : std::uint8_t {
  anQuery = 1,
  anUnlinked = 2,
  anList = 3,
  anStatus = 4,
  anFileMgrHelp = 5,
  anPause = 9,
  anResume = 10,
  anAreaMgrHelp = 11,
};

// Sends templated notice kind to the system at "to", quoting replyId. The
// notices module registers its SendNotifications here; until then notices
// are only logged.
using AreaMgrNoticeSender =
    std::function<void(std::uint8_t kind, const netaddress& to, const std::string& replyId)>;
void SetAreaMgrNoticeSender(AreaMgrNoticeSender sender);

// Carries out one request. For a fake request the message file is not
// used: the acted-for system and the words come from ProgramArgs.
void ProcessAreaMgrRequest(AreaMgrRequest& request, const std::string& msgFile, bool fileRobot, bool fake);

// %RESEND: each entry's files sent again to CurNode alone, the rest
// reported as not found.
void ResendFiles(AreaMgrRequest& request);

// The FAKEMGR / FAKEFIX entry of the processor.
void RunFakeAreaMgrRequest();

}  // namespace veldra
