#include "robots/netmail_scan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/netaddr.h"
#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/outbound_maint.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/command_line.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr std::uint16_t kFileAttached = 1u << 4, kLocal = 1u << 8;

std::string Msg(const std::string& to, const std::string& subject, std::uint16_t attr, const std::string& body) {
  std::string h(190, '\0');
  std::memcpy(&h[0], "Sysop", 5);  // from
  std::memcpy(&h[36], to.data(), to.size());
  std::memcpy(&h[72], subject.data(), subject.size());
  auto put = [&](std::size_t off, std::uint16_t v) {
    h[off] = static_cast<char>(v & 0xFF);
    h[off + 1] = static_cast<char>(v >> 8);
  };
  put(166, 2);    // dest node
  put(168, 9);    // orig node
  put(172, 200);  // orig net
  put(174, 100);  // dest net
  put(186, attr);
  return h + body + '\0';
}

class NetmailScanTest : public testing::FreshSetupTest {
 protected:
  void SetUp() override {
    FreshSetupTest::SetUp();
    for (const char* d : {"net", "in", "outbound"}) MakeDirPath(tmp.dir() + d);
    veldra::Setup.NetmailOutPath = tmp.dir() + "net/";
    veldra::Setup.NetmailPath = tmp.dir() + "net/";
    veldra::Setup.InboundPath = tmp.dir() + "in/";
    veldra::Setup.OutboundPath = tmp.dir() + "outbound/";
    veldra::Setup.Akas[0] = ParseNodeAddress("2:100/1", veldra::Setup.Akas[0]);
    OptMgr = true;
    ResetNetmailScanForTests();
    ResetOutboundMaintForTests();
  }
  void TearDown() override {
    OptMgr = false;
    ResetNetmailScanForTests();
    ResetOutboundMaintForTests();
    FreshSetupTest::TearDown();
  }
  TempDir tmp;
};

TEST_F(NetmailScanTest, RobotRequestsAreCollectedUpToTheLimit) {
  for (int i = 1; i <= 34; ++i) WriteFile(tmp.dir() + "net/" + std::to_string(i) + ".MSG", Msg("AreaMgr", "pw", 0, "+ALL\r"));
  WriteFile(tmp.dir() + "net/40.MSG", Msg("AreaMgr", "pw", 1u << 2, "+ALL\r"));  // Received: not a request
  for (int i = 1; i <= 34; ++i) ProcessNetmailMessage(tmp.dir() + "net", std::to_string(i) + ".MSG");
  ProcessNetmailMessage(tmp.dir() + "net", "40.MSG");
  EXPECT_EQ(CollectedRequestCount(), kMaxCollectedRequests);
  EXPECT_TRUE(Exists(tmp.dir() + "net/34.MSG"));
}

TEST_F(NetmailScanTest, AttachOutsideTheAllowedDirectoriesIsRefusedAndLogged) {
  WriteFile(tmp.dir() + "setup.vdr", "keep");
  WriteFile(tmp.dir() + "net/1.MSG",
            Msg("Someone", tmp.dir() + "setup.vdr ../x", kFileAttached, "\x01INTL 2:100/2 2:200/9\rhello\r"));
  WriteFile(tmp.dir() + "net/2.MSG", Msg("Someone", tmp.dir() + "setup.vdr", kFileAttached | kLocal, "hi\r"));
  LogCapture log;
  ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
  ProcessNetmailMessage(tmp.dir() + "net", "2.MSG");
  int refused = 0;
  for (const auto& l : log.lines)
    if (l.text.rfind("Attach refused: ", 0) == 0 && l.mark == '!') ++refused;
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(ReadFile(tmp.dir() + "setup.vdr"), "keep");
  EXPECT_TRUE(Exists(tmp.dir() + "net/1.MSG"));
}

TEST_F(NetmailScanTest, LockedMessageIsRetriedThenSkippedAndDisablesThePurge) {
  WriteFile(tmp.dir() + "net/1.MSG", Msg("AreaMgr", "pw", 0, "+ALL\r"));
  platform::SetClockForTests(1798848000);
  platform::File holder;
  ASSERT_EQ(holder.Open(tmp.dir() + "net/1.MSG", platform::OpenMode{platform::Access::ReadWrite, platform::Share::DenyAll},
                        true),
            0);
  LogCapture log;
  ProcessNetmailMessage(tmp.dir() + "net", "1.MSG");
  platform::SetClockForTests(std::nullopt);
  int retries = 0, busy = 0;
  for (const auto& l : log.lines) {
    if (l.text == tmp.dir() + "net/1.MSG locked, retrying for 30 seconds" && l.mark == '!') ++retries;
    if (l.text == "System is busy, Netmail folder will not be scanned" && l.mark == '!') ++busy;
  }
  EXPECT_EQ(retries, 30);
  EXPECT_EQ(busy, 1);
  EXPECT_TRUE(PurgeCandidates().empty());
  EXPECT_EQ(CollectedRequestCount(), 0u);
}

}  // namespace
}  // namespace veldra
