#pragma once
// Log lines caught for a test instead of written: while one of these lives,
// every LogLine lands in `lines` and nothing is echoed to the console, and
// opens refused for a link under the name are logged as the programs log
// them.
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
