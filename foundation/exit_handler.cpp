#include "foundation/exit_handler.h"

#include "foundation/errors.h"
#include "foundation/logging.h"

namespace veldra {

int RunProgramEntry(const std::function<int()>& body) {
  try {
    return body();
  } catch (const FatalExit& f) {
    return f.code;
  } catch (const RunTimeError& e) {
    LogLine(0, LogSet::Main, '!', std::string(e.what()) + ", program aborted.");
    LogLine(0, LogSet::Main, '!', "Error address : " + e.address());
    return 254;
  }
}

}  // namespace veldra
