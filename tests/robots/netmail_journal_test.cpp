/*
 * Interrupts a netmail pass at chosen or random moments, runs another pass over what it left, and
 * checks that each message ends up packed once. BuildSystem lays out a system on disk, a crash
 * child or the real program works on it, RunMgr finishes the job, and ExpectPackedOnce reads
 * folders, packets, flow file and journal back. The tests share no system, as they build their own
 * under a temporary root. The child's body is registered as a gtest environment during static
 * initialization, before a test can ask for it.
 */
#include "robots/netmail_journal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "datafiles/routing.h"
#include "foundation/job_journal.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "robots/netmail_message.h"
#include "robots/robot_commands.h"
#include "tests/support/crash_child.h"
#include "tests/support/robots/tosser_fixture.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/binkd_pair.h"
#include "tests/support/tic/processor_program.h"
#include "tic/processor_run.h"

namespace veldra::testing {
namespace {

using namespace msgattr;

const netaddress kOwn = MakeNetAddress(2, 5020, 1);
const netaddress kNode = MakeNetAddress(2, 5020, 2);

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

// Low byte first: net 5020 is 0x139C and goes in as 9C 13. Both bytes must lie inside s, which is
// not grown.
void PutWord(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A netmail as a mail editor stores it: local ones from this system to
// 2:5020/2.
std::string StoredMsg(const std::string& subject, std::uint16_t attr, const std::string& body,
                      const netaddress& orig = kOwn, const netaddress& dest = kNode) {
  // The zero fill ends the text fields, since the names and the subject are copied without a NUL.
  // The subject starts at 72 and the date at 144, so a subject may have 71 characters at most.
  std::string h(190, '\0');
  std::memcpy(&h[0], "Pair Sysop", 10);
  std::memcpy(&h[36], "Sysop 2", 7);
  std::memcpy(&h[72], subject.data(), subject.size());
  std::memcpy(&h[144], "05 Mar 24  14:07:09", 19);
  PutWord(h, 166, dest.node.get());
  PutWord(h, 168, orig.node.get());
  PutWord(h, 172, orig.net.get());
  PutWord(h, 174, dest.net.get());
  PutWord(h, 186, static_cast<std::uint16_t>(Private | attr));
  return h + "\x01INTL " + NetAddressToStr(dest) + " " + NetAddressToStr(orig) + "\r" + body + '\0';
}

const netaddress kFar = MakeNetAddress(2, 5020, 9);
const netaddress kVia = MakeNetAddress(2, 5020, 3);
constexpr char kTransit[] = "Transit for 2:5020/9";

std::string Subject(int i) { return "Message " + std::to_string(i); }

// The system of the processor program, packing its local netmail; the last
// message attaches a file of the inbound, and one more, transit mail for
// 2:5020/9, is packed for 2:5020/3 (its pack-via system) and marked sent.
void BuildSystem(const std::string& dir, int messages) {
  WritePairSystem(dir, 1, {{2, "DOWNA", 1}, {3, "DOWNB", 1}});
  EditPairSetup(dir, [](VELDRAcfg& s) { s.PackLocalNetmail = true; });
  RouteTable routes{};
  routes.ViaList[0] = kVia;
  routes.RouteList[0].Mask = MakeNetAddressSpec(2, 5020, 9);
  // Via indexes count from 1, so 1 picks ViaList[0].
  routes.RouteList[0].ViaIndex = 1;
  ASSERT_TRUE(SaveRouteTable(dir + "PACKFILE.VDR", routes));
  WriteFile(dir + "inbound/REPORT.TXT", "the attached report\n");
  for (int i = 0; i < messages; ++i) {
    const bool attach = i == messages - 1;
    // Numbers start at 2: with messages = 3 the files are 2.msg to 4.msg, the last with the
    // attach, and the transit mail becomes 5.msg.
    WriteFile(dir + "netmail/" + std::to_string(i + 2) + ".msg",
              StoredMsg(attach ? "REPORT.TXT" : Subject(i), static_cast<std::uint16_t>(Local | (attach ? FileAttached : 0)),
                        "Text of message " + std::to_string(i) + "\r" + std::string(200 + i, 't') + "\r"));
  }
  WriteFile(dir + "netmail/" + std::to_string(messages + 2) + ".msg",
            StoredMsg(kTransit, 0, "Passing through.\r", MakeNetAddress(2, 5020, 7), kFar));
}

// Content shorter than 188 bytes gives 0, so a check for Sent fails instead of reading past the
// end. The unsigned casts keep a low byte such as 0x80 from being sign-extended into the high
// half.
std::uint16_t AttrOf(const std::string& path) {
  const std::string m = ReadFile(path);
  return m.size() < 188 ? 0 : static_cast<std::uint16_t>(static_cast<std::uint8_t>(m[186]) | static_cast<std::uint8_t>(m[187]) << 8);
}

// The first open packet of the outbound.
std::string Packet(const std::string& dir) {
  for (const std::string& name : Names(dir + "out"))
    if (name.ends_with(".QQQ")) return dir + "out/" + name;
  return dir + "out/none.QQQ";
}

// Every netmail packed once, its attach in the flow file once, the transit
// mail marked sent, no other message and no work file left.
void ExpectPackedOnce(const std::string& dir, int messages) {
  SCOPED_TRACE(ReadFile(dir + "veldra.log"));
  const std::string transit = std::to_string(messages + 2) + ".msg";
  EXPECT_EQ(Names(dir + "netmail"), std::vector<std::string>{transit});
  EXPECT_TRUE(AttrOf(dir + "netmail/" + transit) & Sent);
  // A subject that was not packed reads as 0, so a lost message and a doubled one both fail
  // against 1.
  std::map<std::string, int> packed;
  std::size_t count = 0;
  for (const std::string& name : Names(dir + "out")) {
    if (!name.ends_with(".QQQ")) continue;
    const ReadPkt pkt = ReadPacket(dir + "out/" + name);
    EXPECT_TRUE(pkt.ok) << name;
    for (const TPktMessage& m : pkt.messages) ++packed[m.Subject];
    count += pkt.messages.size();
  }
  // Stops before the last message, whose subject is the file name. With 3 messages the packets
  // hold Message 0, Message 1, REPORT.TXT and the transit mail, 4 in total.
  for (int i = 0; i + 1 < messages; ++i) EXPECT_EQ(packed[Subject(i)], 1) << Subject(i);
  EXPECT_EQ(packed["REPORT.TXT"], 1);
  EXPECT_EQ(packed[kTransit], 1);
  EXPECT_EQ(count, static_cast<std::size_t>(messages) + 1);
  // The flow file is named by net and node in hexadecimal: 5020 is 139c, node 2 is 0002.
  EXPECT_EQ(ReadFile(dir + "out/139c0002.flo"), dir + "inbound/REPORT.TXT\r\n");
  for (const std::string& name : Names(dir))
    EXPECT_FALSE(name.ends_with(".TMP") || name.ends_with(".new") || name.ends_with(".NEW")) << name;
  EXPECT_EQ(ReadFile(dir + std::string(kNetmailJournalName)), "");
  EXPECT_EQ(Names(dir + "netmail.wrk"), std::vector<std::string>{});
}

// The result -1 means the program did not run. Other exit codes are no failure by themselves, so
// callers compare with -1 and judge the pass by its files.
int RunMgr(const std::string& dir) {
  std::string output;
  return RunProcessorProgram(dir, "MGR", output);
}

constexpr char kChildVar[] = "VELDRA_NETMAIL_CHILD";

// "veldra MGR" (the netmail pass alone) in this process, killed at a step of
// the pass's journal.
[[maybe_unused]] ::testing::Environment* const kChild =
    ::testing::AddGlobalTestEnvironment(new CrashChild(kChildVar, [](const std::string& dir, KillAtStep& kill) {
      // Must be set before ProcessorMain runs, as the command line carries MGR and no directory.
      platform::SetEnvForTests("VELDRA", dir);
      SetJournalStepHookForTests([&kill] { kill.Step(); });
      RegisterRobotCommands();
      char program[] = "veldra", command[] = "MGR";
      char* argv[] = {program, command, nullptr};
      return ProcessorMain(2, argv);
    }));

class NetmailJournalTest : public ::testing::Test {
 protected:
  TempDir root;
};

// The number of steps is not known beforehand, so k grows until a child ends without being killed.
// That last child did the whole work, and the RunMgr after it must not pack anything again.
TEST_F(NetmailJournalTest, APassKilledAtAnyStepPacksEachMessageOnce) {
  constexpr int kMessages = 3;
  int steps = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    const std::string dir = root.dir() + "k" + std::to_string(k) + "/";
    BuildSystem(dir, kMessages);
    const platform::ProcessResult child = RunCrashChild(kChildVar, dir, k, "NetmailJournalTest.TwoPassesAtOnce");
    ASSERT_NE(child.exitCode, -1);
    ASSERT_NE(RunMgr(dir), -1);
    ExpectPackedOnce(dir, kMessages);
    if (HasFailure() || child.exitCode != 128 + SIGKILL) break;
    // Set after the break, so it holds the last step that did kill a child. Four messages with
    // three records each give at least 24.
    steps = k;
  }
  // On either side of the three records of each message.
  EXPECT_GE(steps, 6 * (kMessages + 1));
}

// A pass killed while it wrote the second message into the packet (a power
// loss can cut a write short): the next pass cuts the packet back to what
// it held before and packs that message again.
TEST_F(NetmailJournalTest, APacketCutInsideAMessageIsCutBack) {
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, 3);
  // Steps: before and after each record; the second message's "appending"
  // is the fourth record.
  const platform::ProcessResult child = RunCrashChild(kChildVar, dir, 8, "NetmailJournalTest.TwoPassesAtOnce");
  // Steps 1 to 6 belong to the first message and 7 and 8 to the fourth record. Dying at 8 leaves
  // that record written while the packet holds just the first message.
  ASSERT_EQ(child.exitCode, 128 + SIGKILL) << child.output;
  const std::string path = Packet(dir);
  std::string packet = ReadFile(path);
  ASSERT_EQ(ReadPacket(path).messages.size(), 1u);
  ASSERT_EQ(packet.substr(packet.size() - 2), std::string(2, '\0'));
  // Includes the two NUL bytes that end the packet; the next pass must cut back to this size,
  // terminator and all.
  const std::size_t before = packet.size();
  // The start of a packed message over the terminator, and no more.
  packet.replace(before - 2, 2, std::string("\x02\x00\x02\x00\x01\x00", 6));
  WriteFile(path, packet);
  ASSERT_NE(RunMgr(dir), -1);
  EXPECT_NE(ReadFile(dir + "veldra.log").find("Cut back " + path + " to " + std::to_string(before) + " bytes"),
            std::string::npos);
  ExpectPackedOnce(dir, 3);
}

TEST_F(NetmailJournalTest, PassesKilledAtRandomMomentsPackEachMessageOnce) {
  constexpr int kMessages = 40;
  const std::string idle = root.dir() + "idle/", reference = root.dir() + "reference/";
  BuildSystem(idle, 1);
  BuildSystem(reference, kMessages);
  auto seconds = [](const std::string& dir) {
    const auto start = std::chrono::steady_clock::now();
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a lambda
    // that returns seconds.
    EXPECT_NE(RunMgr(dir), -1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double startUp = seconds(idle), whole = seconds(reference);
  ExpectPackedOnce(reference, kMessages);

  const std::string dir = root.dir() + "killed/";
  BuildSystem(dir, kMessages);
  std::mt19937 random(54);
  // With 0.10 s for the start-up and 0.50 s for the whole, kills fall between 0.08 s and 0.20 s.
  // The max keeps the upper bound above the lower one when timing noise makes whole the smaller.
  std::uniform_real_distribution<double> moment(startUp * 0.8, startUp + std::max(whole - startUp, 0.0) / 4);
  for (int kill = 0; kill < 8; ++kill) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.4f", moment(random));
    platform::ProcessOptions options;
    options.captureOutput = true;
    platform::ProcessResult result;
    // Checks the launch and not the ending, as a run may finish before its delay is over. The
    // kills share one directory, so a pass can meet the remains of several earlier ones.
    ASSERT_EQ(platform::RunProcess({"timeout", "-s", "KILL", delay, "env", "VELDRA=" + dir, "TERM=dumb",
                                    VELDRA_BIN_DIR "/veldra", "MGR"},
                                   options, result),
              0);
  }
  ASSERT_NE(RunMgr(dir), -1);
  ExpectPackedOnce(dir, kMessages);
}

// The test process plays the other pass by holding the journal itself, then closes it so that a
// second run can do the work.
TEST_F(NetmailJournalTest, TwoPassesAtOnce) {
  const std::string dir = root.dir() + "sys/";
  BuildSystem(dir, 2);
  // The journal is named without a directory, so this has to point at the system before it is
  // started.
  SetupDir = dir;
  JobJournal other(kNetmailJournalName, "netmail pass");
  ASSERT_EQ(other.Start(), JournalStart::Held);
  ASSERT_NE(RunMgr(dir), -1);
  const std::string log = ReadFile(dir + "veldra.log");
  EXPECT_NE(log.find("Another netmail pass is active, this one leaves the work to it"), std::string::npos) << log;
  EXPECT_EQ(Names(dir + "netmail").size(), 3u);
  EXPECT_FALSE(Exists(Packet(dir)));
  other.Close();
  ASSERT_NE(RunMgr(dir), -1);
  ExpectPackedOnce(dir, 2);
}

}  // namespace
}  // namespace veldra::testing
