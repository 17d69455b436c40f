#pragma once
// The run's work directory now lives in harness/work_dir.h, outside the
// tests; this forward serves the programs not yet switched to it.
#include "harness/work_dir.h"

namespace veldra::testing {
using harness::RunWorkDir;
}  // namespace veldra::testing
