#pragma once
// The fixture of the client mailbox and folder-file tests: the message-base
// fixture, with the temporary directory also the setup's incoming e-mail
// directory, the clock at Sat, 07 Mar 2026 14:05:09 (UTC), the NetTamer
// numbering as at the start of a process and no injected write faults.
#include <cstdint>

#include "msgbase/mail_boxes.h"
#include "msgbase/mail_folders.h"
#include "tests/support/msgbase/msgbase_fixture.h"

namespace veldra::testing {

inline constexpr std::int64_t kMailNow = 1772892309;

class MailFixture : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    ResetSmtpStateForTests();
    SetMailRewriteFaultForTests(0);
    platform::SetClockForTests(kMailNow);
    veldra::Setup.Mail.InboxPath.assign(dir.dir());
  }
  void TearDown() override {
    SetMailRewriteFaultForTests(0);
    MsgBaseTest::TearDown();
  }
};

}  // namespace veldra::testing
