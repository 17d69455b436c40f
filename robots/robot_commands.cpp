#include "robots/robot_commands.h"

#include "robots/filefind_answer.h"
#include "tic/processor_run.h"

namespace veldra {

void RegisterRobotCommands() {
  RegisterProcessorEntry(ProcessorEntry::FileFind, RunFileFindCommand);
}

}  // namespace veldra
