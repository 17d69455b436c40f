#pragma once
// The templated messages that the processor sends to connected systems:
// notify lists (NOTIFY), bills (BILL), the AreaMgr robot's replies, the
// credit-low warning and stop announcement of forwarding, and the CREDIT
// command. A notice is a netmail (or an e-mail for a system that takes mail
// that way) whose text is the report template named after its kind.
//
// The recipients are those that NotifyAddress (command_line.h) selects; the
// caller sets it. The node list of the data access layer must be open; the
// notices with area blocks also need its fileecho and echomail-area lists.
#include <cstdint>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "foundation/netaddr.h"

namespace veldra {

enum class NoticeKind : std::uint8_t {
  nkNotify = 0,
  nkQuery = 1,
  nkUnlinked = 2,
  nkList = 3,
  nkStatus = 4,
  nkFileMgr = 5,
  nkWarning = 6,
  nkStop = 7,
  nkBill = 8,
  nkPause = 9,
  nkResume = 10,
  nkAreaMgr = 11,
};

// Sends a notice of kind to every system that NotifyAddress selects (with
// allNodes false, or a mask without a "*" part, only to that one system, a
// system that is not defined included). about: the system the notice
// concerns (zero when none); replyId: the message id of the request that is
// answered (empty when none); base: where the notices are posted; packet:
// for a packet base, the packet they go into (a new one when empty), with
// the node's packet password when the notice begins it.
void SendNotifications(NoticeKind kind, const netaddress& about, const std::string& replyId, bool allNodes,
                       MsgBaseType base, const std::string& packet = {});

// CREDIT: adds CreditAmount to the credit of every node that CreditMask
// selects.
void UpdateNodeCredit();

// Registers NOTIFY/BILL and CREDIT with the processor and the credit notices
// with forwarding.
void InstallNotices();

// ---- For tests ----

// Each part of CreditMask is -1 or equal to the address's part.
bool MatchCreditMask(const netaddress& address);

}  // namespace veldra
