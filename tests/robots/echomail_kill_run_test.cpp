// Tossing and packing as a hub runs them, killed at seeded random moments:
// packets of echomail for five JAM areas arrive one after another, each
// followed by ECHO and by SCAN's packer, either of which may be killed at
// any moment; then both run to the end. Every message is then in its base
// exactly once, the bases are whole, and each downlink's bundles hold
// every message exactly once, with no packet and no work file left.
//
// The size is moderate so that it costs the test run little; with
// VELDRA_KILL_RUN_FULL=1 it is the full run: 5,000 messages under 30 kills
// of ECHO and 20 of SCAN. VELDRA_KILL_RUN_SEED sets another seed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "msgbase/post_recovery.h"
#include "platform/env.h"
#include "tests/support/crash_child.h"
#include "tests/support/msgbase/jam_fixture.h"
#include "tests/support/robots/tosser_fixture.h"
#include "tests/support/tic/archive_fixture.h"
#include "tic/archives.h"
#include "tic/mailer_mode.h"

namespace veldra::testing {
namespace {

constexpr int kAreas = 5;

struct RunSize {
  int packets, perPacket, echoKills, scanKills;
};

RunSize SizeOfRun() {
  if (platform::GetEnv("VELDRA_KILL_RUN_FULL") == "1") return {20, 250, 30, 20};
  return {5, 100, 10, 8};
}

// Kills at seeded moments: a delay drawn below a bound that follows how
// long the job takes (shorter after a run that ended before its kill).
class KillClock {
 public:
  explicit KillClock(std::uint32_t boundUs) : bound_(boundUs) {}
  bool Run(std::mt19937& rng, const std::function<void()>& job) {
    const auto delay = std::uniform_int_distribution<std::uint32_t>(0, bound_)(rng);
    const bool killed = KilledAfter(job, delay);
    bound_ = killed ? bound_ + bound_ / 4 : std::max<std::uint32_t>(bound_ * 2 / 3, 1000);
    return killed;
  }

 private:
  std::uint32_t bound_;
};

class EchomailKillRun : public TosserTest {
 protected:
  std::string Base(int a) const { return dir.dir() + "jam/area" + std::to_string(a); }
  static std::string Tag(int a) { return "KILL.AREA" + std::to_string(a); }
  static std::string MsgId(int n) {
    char id[32];
    std::snprintf(id, sizeof id, "2:280/2 %08x", 0x66000000u + static_cast<unsigned>(n));
    return id;
  }
  PktSpec Packet(int first, int count) const {
    PktSpec p;
    p.password = "secret";
    for (int n = first; n < first + count; ++n) {
      PktMsgSpec m;
      m.subject = "Message " + std::to_string(n);
      m.text = "AREA:" + Tag(n % kAreas) + "\r\x01MSGID: " + MsgId(n) + "\rText of message " + std::to_string(n) +
               ", a line of ordinary length for an ordinary echomail message.\r--- test\r * Origin: test "
               "(2:280/2)\rSEEN-BY: 280/2\r\x01PATH: 280/2\r";
      p.messages.push_back(m);
    }
    return p;
  }
  // The MSGIDs of every message in the downlink's bundles, each as often as
  // it is there.
  std::multiset<std::string> Bundled(const netaddress& a) {
    std::multiset<std::string> ids;
    const std::string code = LowerStr(HexLong(AddressFileCode(a)));
    for (const std::string& n : Files("out")) {
      if (n.rfind(code + ".", 0) != 0 || !IsArcMailName(n)) continue;
      TempDir unpacked;
      EXPECT_EQ(RunTool({"unzip", "-q", dir.file("out/" + n), "-d", unpacked.path()}), 0) << n;
      std::vector<std::string> names;
      platform::ListDirectory(unpacked.path(), names);
      for (const std::string& name : names) {
        const ReadPkt p = ReadPacket(unpacked.file(name));
        EXPECT_TRUE(p.ok) << name;
        for (const TPktMessage& m : p.messages) ids.insert(MsgIdOfText(m.Text));
      }
    }
    return ids;
  }
};

TEST_F(EchomailKillRun, SeededKillsOfEchoAndScanLoseAndDoubleNothing) {
  const RunSize size = SizeOfRun();
  InstallTestArchivers();
  veldra::Setup.Programs.Archivers[4].PackParams.assign("-j -q");
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
  veldra::Setup.MailerOutboundPath.assign(dir.dir() + "out");
  ASSERT_EQ(platform::MakeDir(dir.file("jam")), 0);
  areas.clear();
  for (int a = 0; a < kAreas; ++a) {
    MakeEmptyJamBase(Base(a));
    areas.push_back(EchoAreaRec(Tag(a), MsgBaseKind::Jam, Base(a),
                                {MakeNetAddress(2, 280, 2), MakeNetAddress(2, 280, 3), MakeNetAddress(2, 280, 4)}));
  }
  Install();

  const std::string seed = platform::GetEnv("VELDRA_KILL_RUN_SEED");
  std::mt19937 rng(seed.empty() ? 20240305u : static_cast<std::uint32_t>(std::stoul(seed)));
  KillClock echoClock(200000), scanClock(50000);
  int echoKills = 0, scanKills = 0;
  for (int p = 0; p < size.packets; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", 0x100 + p);
    PutPacket("in", name, Packet(p * size.perPacket, size.perPacket));
    // The kills spread over the packets as they come.
    while (echoKills < size.echoKills * (p + 1) / size.packets)
      if (echoClock.Run(rng, [] { TossEchomail(); })) ++echoKills;
    while (scanKills < size.scanKills * (p + 1) / size.packets)
      if (scanClock.Run(rng, [] { PackOutboundMail(); })) ++scanKills;
  }
  ResetTosserForTests();
  TossEchomail();
  PackOutboundMail();

  std::map<int, std::vector<std::string>> expected;
  std::multiset<std::string> all;
  for (int n = 0; n < size.packets * size.perPacket; ++n) {
    expected[n % kAreas].push_back(MsgId(n));
    all.insert(MsgId(n));
  }
  for (int a = 0; a < kAreas; ++a) {
    EXPECT_EQ(JamFaults(Base(a)), "") << a;
    TJamBase jam(Base(a));
    ASSERT_TRUE(jam.OpenReadOnly());
    std::vector<std::string> ids;
    for (std::int32_t i = 0; i < jam.MessageCount(); ++i) {
      TJamMessage m;
      if (jam.ReadMessage(i, m)) ids.push_back(m.MsgId);
    }
    std::sort(ids.begin(), ids.end());
    std::sort(expected[a].begin(), expected[a].end());
    EXPECT_EQ(ids, expected[a]) << "area " << a;
  }
  for (std::uint16_t node : {3, 4}) {
    const std::multiset<std::string> bundled = Bundled(MakeNetAddress(2, 280, node));
    std::string lost, twice;
    for (const std::string& id : std::set<std::string>(all.begin(), all.end())) {
      if (bundled.count(id) == 0) lost += " " + id;
      if (bundled.count(id) > 1) twice += " " + id;
    }
    EXPECT_EQ(lost, "") << "lost for node " << node;
    EXPECT_EQ(twice, "") << "twice for node " << node;
    EXPECT_EQ(bundled.size(), all.size()) << node;
  }
  EXPECT_TRUE(Files("in").empty());
  EXPECT_TRUE(Files("work").empty());
  for (const std::string& n : Files("out")) EXPECT_TRUE(IsArcMailName(n) || n.find("lo") != std::string::npos) << n;
  std::printf("%d messages, %d kills of ECHO, %d kills of SCAN, seed %s\n", size.packets * size.perPacket, echoKills,
              scanKills, seed.empty() ? "20240305" : seed.c_str());
}

}  // namespace
}  // namespace veldra::testing
