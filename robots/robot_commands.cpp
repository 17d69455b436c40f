#include "robots/robot_commands.h"

#include "robots/areamgr.h"
#include "robots/filefind_answer.h"
#include "robots/freq_services.h"
#include "robots/netmail_scan.h"
#include "robots/outbound_maint.h"
#include "robots/packer.h"
#include "robots/request_idx.h"
#include "robots/srif.h"
#include "robots/tosser.h"
#include "robots/uplink_requests.h"
#include "datafiles/data_access.h"
#include "msgbase/msgunit.h"
#include "tic/command_line.h"
#include "tic/forward.h"
#include "tic/notices.h"
#include "tic/processor_run.h"
#include "tic/tic_hooks.h"

namespace veldra {

void RegisterRobotCommands() {
  RegisterProcessorEntry(ProcessorEntry::FileFind, RunFileFindCommand);
  RegisterProcessorEntry(ProcessorEntry::FakeAreaMgrRequest, RunFakeAreaMgrRequest);
  RegisterProcessorEntry(ProcessorEntry::ReRequestUplinks, [] { ReRequestUplinks(false); });
  RegisterProcessorEntry(ProcessorEntry::ReLinkUplinks, ReLinkUplinks);
  RegisterProcessorEntry(ProcessorEntry::TossEchomail, TossEchomail);
  RegisterProcessorEntry(ProcessorEntry::PackOutboundMail, PackOutboundMail);
  // Files imported by the TIC run become requestable at once.
  TicHooks.AddToRequestIdx = [](const std::string& name) { AddToRequestIdx(name); };
  RegisterFileRequests();
  // A bundle the mailer mode does not announce goes by file-attach netmail
  // to the node it is for (CurNode, as the packer found it).
  SetBundleAttachHook([](const std::string& file, int akaIndex, bool byInternet, FlavourTypeSet flavours) {
    if (!NodeFound) return std::string();
    if (!SendFileAttachMessage(file, "", static_cast<std::uint8_t>(akaIndex), false, byInternet, flavours))
      return std::string();
    return LastMsgName;
  });
  // The robots' answers are the notices' templated messages: AreaMgr's into
  // netmail, request commands into a packet for the requester.
  SetAreaMgrNoticeSender([](std::uint8_t kind, const netaddress& to, const std::string& replyId) {
    NotifyAddress = MakeNetAddressSpec(static_cast<std::int16_t>(to.zone.get()), static_cast<std::int16_t>(to.net.get()),
                                       static_cast<std::int16_t>(to.node.get()), static_cast<std::int16_t>(to.point.get()));
    SendNotifications(static_cast<NoticeKind>(kind), to, replyId, false, MsgBaseKind::Netmail);
  });
  SetRequestNoticeSender([](RequestCommand command, const netaddress& requester, const std::string& packet) {
    NoticeKind kind = NoticeKind::nkFileMgr;
    switch (command) {
      case RequestCommand::List: kind = NoticeKind::nkList; break;
      case RequestCommand::Query: kind = NoticeKind::nkQuery; break;
      case RequestCommand::Status: kind = NoticeKind::nkStatus; break;
      case RequestCommand::Unlinked: kind = NoticeKind::nkUnlinked; break;
      case RequestCommand::Help:
      case RequestCommand::None: break;
    }
    SendNotifications(kind, requester, "", false, MsgBaseKind::Pkt, packet);
  });
  RegisterOutboundMaintenance();
  RegisterNetmailScan();
}

}  // namespace veldra
