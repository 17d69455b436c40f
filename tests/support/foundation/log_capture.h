#pragma once
// Log lines caught for a test instead of written: while one of these lives,
// every LogLine lands in `lines` and nothing is echoed to the console.
#include <vector>

#include "foundation/logging.h"

namespace veldra::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> lines;
};

}  // namespace veldra::testing
