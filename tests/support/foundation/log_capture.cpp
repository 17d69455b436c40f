/*
 * Points the global log sink at this object; destruction sets fixed values, so captures must not
 * overlap.
 */
#include "tests/support/foundation/log_capture.h"

#include "platform/file.h"

namespace veldra::testing {

LogCapture::LogCapture() {
  SetLogSinkForTests(&lines);
  LogEcho = false;
  LogLinkRefusals();
}

LogCapture::~LogCapture() {
  SetLogSinkForTests(nullptr);
  LogEcho = true;
  platform::SetLinkRefusalHandler(nullptr);
}

}  // namespace veldra::testing
