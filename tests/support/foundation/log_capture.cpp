#include "tests/support/foundation/log_capture.h"

namespace veldra::testing {

LogCapture::LogCapture() {
  SetLogSinkForTests(&lines);
  LogEcho = false;
}

LogCapture::~LogCapture() {
  SetLogSinkForTests(nullptr);
  LogEcho = true;
}

}  // namespace veldra::testing
