#include "robots/robot_commands.h"

#include "robots/areamgr.h"
#include "robots/filefind_answer.h"
#include "robots/outbound_maint.h"
#include "robots/request_idx.h"
#include "robots/srif.h"
#include "robots/uplink_requests.h"
#include "tic/processor_run.h"
#include "tic/tic_hooks.h"

namespace veldra {

void RegisterRobotCommands() {
  RegisterProcessorEntry(ProcessorEntry::FileFind, RunFileFindCommand);
  RegisterProcessorEntry(ProcessorEntry::FakeAreaMgrRequest, RunFakeAreaMgrRequest);
  RegisterProcessorEntry(ProcessorEntry::ReRequestUplinks, [] { ReRequestUplinks(false); });
  RegisterProcessorEntry(ProcessorEntry::ReLinkUplinks, ReLinkUplinks);
  // Files imported by the TIC run become requestable at once.
  TicHooks.AddToRequestIdx = [](const std::string& name) { AddToRequestIdx(name); };
  RegisterFileRequests();
  RegisterOutboundMaintenance();
}

}  // namespace veldra
