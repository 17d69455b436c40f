#pragma once
// What the tests of the client mailboxes and their folder files share: a
// fresh directory that is also the setup's incoming e-mail directory, a
// clock fixed at Sat, 07 Mar 2026 14:05:09 UTC, fresh module state and the
// log lines caught.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "msgbase/mail_boxes.h"
#include "msgbase/mail_folders.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

inline constexpr std::int64_t kMailNow = 1772892309;

class MailFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetSmtpStateForTests();
    SetMailRewriteFaultForTests(0);
    platform::SetClockForTests(kMailNow);
    veldra::Setup.Mail.InboxPath.assign(dir.dir());
  }
  void TearDown() override {
    platform::SetClockForTests(std::nullopt);
    SetMailRewriteFaultForTests(0);
  }

  TempDir dir;
  LogCapture log;
};

}  // namespace veldra::testing
