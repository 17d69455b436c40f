#pragma once
// The fixture of the client mailbox and folder-file tests: the message-base
// fixture, with the temporary directory also the setup's incoming e-mail
// directory, the clock at Sat, 07 Mar 2026 14:05:09 (UTC), the NetTamer
// numbering as at the start of a process and no injected write faults.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "msgbase/mail_boxes.h"
#include "msgbase/mail_folders.h"
#include "platform/process.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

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

// sharutils' uudecode on a written mail (its CR LF line ends made LF, as a
// mail program hands it on) must give back data.
inline void ExpectUudecodeGives(const TempDir& dir, const std::string& mail, const std::string& data) {
  std::string lf;
  for (std::size_t i = 0; i < mail.size(); ++i)
    if (mail[i] != '\r' || i + 1 >= mail.size() || mail[i + 1] != '\n') lf += mail[i];
  WriteFile(dir.file("mail.lf"), lf);
  platform::RemoveFile(dir.file("uudecoded.bin"));
  platform::ProcessOptions o;
  o.captureOutput = true;
  platform::ProcessResult r;
  ASSERT_EQ(platform::RunProcess({"uudecode", "-o", dir.file("uudecoded.bin"), dir.file("mail.lf")}, o, r), 0);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(dir.file("uudecoded.bin")), data);
}

}  // namespace veldra::testing
