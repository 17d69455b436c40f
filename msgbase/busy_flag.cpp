#include "msgbase/busy_flag.h"

#include "foundation/fileutil.h"

namespace veldra {

std::string BusyFlagName;

void EraseBusyFlag(const std::string& name) {
  if (name.empty()) return;
  (void)EraseFile(name);
}

void ResetBusyFlagForTests() { BusyFlagName.clear(); }

}  // namespace veldra
