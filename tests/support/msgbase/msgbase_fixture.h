#pragma once
// The fixture of the message-base tests: a zeroed setup, the setup directory
// in a fresh temporary directory (work files and the MSGID serial file go
// there), the posting layer as at the start of a process, the clock fixed at
// 2024-03-05 14:07:09 (tests run in UTC) and the log lines caught. At the
// end the bases' lock wait and the rewrite's test hook are put back.
#include <cstdint>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/base_io.h"
#include "msgbase/base_rewrite.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

inline constexpr std::int64_t kMsgBaseClock = 1709647629;

class MsgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetMsgUnitForTests();
    SetupDir = dir.dir();
    platform::SetClockForTests(kMsgBaseClock);
  }
  void TearDown() override {
    SetBaseRewriteHookForTests(nullptr);
    ResetBaseIoForTests();
    ResetMsgUnitForTests();
    ResetSetupForTests();
    ResetSetupDirForTests();
    platform::SetClockForTests(std::nullopt);
  }
  TempDir dir;
  LogCapture log;
};

}  // namespace veldra::testing
