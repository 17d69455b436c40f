#include "robots/robot_commands.h"

#include "robots/areamgr.h"
#include "robots/filefind_answer.h"
#include "robots/packer.h"
#include "robots/request_idx.h"
#include "robots/srif.h"
#include "robots/tosser.h"
#include "robots/uplink_requests.h"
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
}

}  // namespace veldra
