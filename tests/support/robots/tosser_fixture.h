/*
 * Builds packets and area records, reads back what the tosser and packer wrote, and gives each
 * test a fresh system to run them on. SetUp() prepares directories and settings but leaves the
 * linked systems and areas in memory, where a test may change them. Install() then writes them to
 * the data files and opens the node list, so it comes after such changes and before code that
 * needs those files. Much of the state is process-wide, which is why ResetAll() runs both before
 * and after a test.
 */
#pragma once
// The fixture of the tosser and packer tests: a fresh system 2:280/1 (AKA
// 2:280/5 at index 1) in a temporary directory with its inbound, trusted
// second inbound, outbound, netmail, work and bad-message (*.MSG)
// directories; three linked systems 2:280/2 (packet password "SECRET"),
// 2:280/3 (none) and 2:280/4, an echomail area TEST.ECHO (*.MSG) linking
// all three, the clock fixed (a Tuesday), the log caught. Packets are built
// byte for byte from PktSpec.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/address_file_code.h"
#include "foundation/crc32.h"
#include "foundation/dos_calls.h"
#include "foundation/logging.h"
#include "foundation/msg_breaks.h"
#include "foundation/strings.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/packer.h"
#include "robots/tosser.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"
#include "tic/command_line.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"

namespace veldra::testing {

inline constexpr std::int64_t kTossNow = 1709647629;  // Tuesday 2024-03-05 14:07:09 (tests run in UTC)

// Addresses here are net and node only; zones and points are given in the packet header, from
// PktSpec.
struct PktMsgSpec {
  std::uint16_t origNet = 280, origNode = 2, destNet = 280, destNode = 1;
  std::uint16_t attr = 0;
  std::string date = "05 Mar 24  14:07:09";
  std::string to = "All", from = "Sender", subject = "Hello";
  std::string text;  // as packed (CR line ends)
};

struct PktSpec {
  std::uint16_t origZone = 2, origNet = 280, origNode = 2, origPoint = 0;
  std::uint16_t destZone = 2, destNet = 280, destNode = 1, destPoint = 0;
  std::string password;
  // Byte 41 and the capability word at 44: 1 and 1 make a type 2+ header.
  std::uint8_t byte41 = 1;
  // The word is written twice, low byte first at 44 and high byte first at 40. Byte 41 comes from
  // its own field, so a test can make the two copies disagree.
  std::uint16_t capWord = 1;
  std::vector<PktMsgSpec> messages;
  // False leaves off the two closing zero bytes, for a packet that breaks off after its last
  // message.
  bool terminator = true;
};

// Low byte first: 2024 is 07E8 in hex and is stored as E8 07. Both bytes must already exist in s,
// since nothing is appended.
inline void PutWord(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

inline std::string PackedMessage(const PktMsgSpec& m) {
  std::string h(34, '\0');
  // Each packed message opens with the type word 2; a zero word in this place ends the packet.
  PutWord(h, 0, 2);
  PutWord(h, 2, m.origNode);
  PutWord(h, 4, m.destNode);
  PutWord(h, 6, m.origNet);
  PutWord(h, 8, m.destNet);
  PutWord(h, 10, m.attr);
  // The date field runs from 14 to 33. At most 19 characters are copied, so byte 33 stays zero and
  // ends the text; the default date fills all 19.
  h.replace(14, std::min<std::size_t>(m.date.size(), 19), m.date.substr(0, 19));
  // Each string ends at its zero byte, so a zero inside one of them would shift all that follow.
  return h + m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
}

inline std::string PacketBytes(const PktSpec& p) {
  std::string h(58, '\0');
  PutWord(h, 0, p.origNode);
  PutWord(h, 2, p.destNode);
  PutWord(h, 4, 2024);
  // Months count from 0 in the packet header, so 2 is March. The date and time written here are
  // those of kTossNow.
  PutWord(h, 6, 2);
  PutWord(h, 8, 5);
  PutWord(h, 10, 14);
  PutWord(h, 12, 7);
  PutWord(h, 14, 9);
  PutWord(h, 18, 2);
  PutWord(h, 20, p.origNet);
  PutWord(h, 22, p.destNet);
  h[24] = static_cast<char>(0xFE);
  h[25] = 1;
  // The field is 8 bytes, padded with zeros: "SECRET" leaves two, and a password of 8 has no
  // closing zero. Longer ones are cut.
  h.replace(26, std::min<std::size_t>(p.password.size(), 8), p.password.substr(0, 8));
  h[40] = static_cast<char>(p.capWord >> 8);
  h[41] = static_cast<char>(p.byte41);
  h[43] = 7;
  PutWord(h, 44, p.capWord);
  PutWord(h, 46, p.origZone);
  PutWord(h, 48, p.destZone);
  PutWord(h, 50, p.origPoint);
  PutWord(h, 52, p.destPoint);
  std::string out = h;
  for (const PktMsgSpec& m : p.messages) out += PackedMessage(m);
  if (p.terminator) out += std::string(2, '\0');
  return out;
}

// An echomail message text for area tag; its MSGID is made from the body.
inline std::string EchoText(const std::string& tag, const std::string& body, const std::string& seenBy = "SEEN-BY: 280/2",
                            const std::string& path = "\x01PATH: 280/2") {
  // Only the body feeds the checksum. Two texts with the same body share a MSGID even in different
  // areas, so vary the body where messages must count as different.
  std::string t = "AREA:" + tag + "\r\x01MSGID: 2:280/2 " + LowerStr(HexLong(StrCrc32(body))) + "\r" + body +
                  "\r--- test\r * Origin: test (2:280/2)\r";
  if (!seenBy.empty()) t += seenBy + "\r";
  if (!path.empty()) t += path + "\r";
  return t;
}

inline EchoMGRrec EchoAreaRec(const std::string& tag, MsgBaseKind kind, const std::string& path,
                              const std::vector<netaddress>& links, std::uint16_t options = 0) {
  EchoMGRrec r;
  // Clears the record first, so fields not set below are written to the area file as zero.
  ZeroRecord(r);
  r.Tag.assign(tag);
  r.BaseKind = static_cast<std::uint8_t>(kind);
  r.MsgPath.assign(path);
  r.Options = options;
  // Links are filled from index 1 in the order given: in TEST.ECHO, 2:280/2 is link 1 and 2:280/4
  // is link 3.
  int i = 1;
  for (const netaddress& a : links) {
    r.Links.at(i).address = a;
    r.Links.at(i).flags = efSend | efReceive;
    ++i;
  }
  return r;
}

struct StoredMsg {
  std::string from, to, subject, text;
  std::uint16_t attr = 0;
};

// The messages of a *.MSG directory in number order.
inline std::vector<StoredMsg> ReadMsgDir(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  // Sorted by value, not as text, so 2.MSG comes before 10.MSG. A *.MSG name that does not begin
  // with a number makes std::stol throw.
  std::vector<std::pair<long, std::string>> numbered;
  for (const std::string& n : names)
    if (n.size() > 4 && (n.substr(n.size() - 4) == ".MSG" || n.substr(n.size() - 4) == ".msg") && n[0] != '.')
      numbered.emplace_back(std::stol(n), n);
  std::sort(numbered.begin(), numbered.end());
  std::vector<StoredMsg> out;
  for (const auto& [num, n] : numbered) {
    int r = 0;
    std::string err;
    auto f = TMsgFile::OpenReadOnly(dir + "/" + n, r, err);
    // A file that cannot be opened is passed over, so the result can be shorter than the
    // directory.
    if (!f) continue;
    out.push_back({f->FromName(), f->ToName(), f->Subject(), f->Text(), f->Attribute()});
  }
  return out;
}

struct ReadPkt {
  TPktHeaderInfo header;
  std::vector<TPktMessage> messages;
  bool ok = false;
};

inline ReadPkt ReadPacket(const std::string& path) {
  ReadPkt out;
  int r = 0;
  std::string err;
  auto f = TPktFile::OpenReadOnly(path, r, err);
  if (!f) return out;
  out.header = f->HeaderInfo();
  TPktMessage m;
  while (f->ReadMessage(m)) out.messages.push_back(m);
  // ReadMessage() returns false at the end and on an error alike; the error text tells them apart.
  // Messages read before an error are kept, so check ok before relying on their count.
  out.ok = f->ReadError().empty();
  return out;
}

class TosserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    SetupDir = dir.dir();
    for (const char* sub : {"in", "in2", "out", "netmail", "work", "bad", "echo"})
      ASSERT_EQ(platform::MakeDir(dir.file(sub)), 0);
    auto& s = veldra::Setup;
    s.Akas[0] = MakeNetAddress(2, 280, 1);
    s.Akas[1] = MakeNetAddress(2, 280, 5);
    s.InboundPath.assign(dir.dir() + "in/");
    s.SecondInboundPath.assign(dir.dir() + "in2/");
    s.OutboundPath.assign(dir.dir() + "out/");
    s.NetmailPath.assign(dir.dir() + "netmail/");
    // Outgoing netmail shares the directory of incoming netmail, so tests find both in "netmail".
    s.NetmailOutPath.assign(dir.dir() + "netmail/");
    s.WorkPath.assign(dir.dir() + "work/");
    s.BadMailArea.BaseType = static_cast<std::uint8_t>(MsgBaseKind::Msg);
    s.BadMailArea.Path.assign(dir.dir() + "bad/");
    s.BadMailArea.Name.assign("BAD");
    s.CaptureProgramOutput = true;
    ArchiverTable = &s.Programs;
    platform::SetClockForTests(kTossNow);
    // Both sinks point at members of this fixture, so TearDown() must detach them before the
    // object is destroyed.
    SetLogSinkForTests(&logged);
    SetConsoleSinkForTests(&console);
    TJamBase::JamLockWaitMs = 0;
    OptCheckDupes = true;
    NodeMGRrec n2 = Node(2, 280, 2);
    // A default PktSpec comes from this system but carries no password; a test that wants a match
    // sets its password to "SECRET".
    n2.PktPassword.assign("SECRET");
    nodes = {n2, Node(2, 280, 3), Node(2, 280, 4)};
    areas = {EchoAreaRec("TEST.ECHO", MsgBaseKind::Msg, dir.dir() + "echo/",
                         {MakeNetAddress(2, 280, 2), MakeNetAddress(2, 280, 3), MakeNetAddress(2, 280, 4)})};
  }
  void TearDown() override {
    SetLogSinkForTests(nullptr);
    SetConsoleSinkForTests(nullptr);
    platform::SetClockForTests(std::nullopt);
    ResetAll();
    ResetSetupDirForTests();
  }
  static void ResetAll() {
    ResetTosserForTests();
    ResetPackerForTests();
    ResetDataAccessForTests();
    ResetMsgBreaksForTests();
    ResetMsgUnitForTests();
    ResetRunStatsForTests();
    ResetJamForTests();
    ResetTempCounterForTests();
    ResetProcessorSetupForTests();
    ResetSetupForTests();
  }

  // NODEFILE and MAREAS from nodes and areas, the record buffers fresh.
  void Install() {
    // Lists and buffers of an earlier call are let go before the files are made anew, so a test
    // can change nodes or areas and install again.
    CloseEchoAreaListIfOpen();
    ResetDataAccessForTests();
    TNodeFile nf;
    ASSERT_TRUE(nf.CreateNew(SetupDir));
    for (const NodeMGRrec& n : nodes) ASSERT_TRUE(nf.Add(n));
    // Closed here because OpenNodeList() below opens the same file.
    nf.Close();
    TMAreasFile af;
    ASSERT_TRUE(af.CreateNew(SetupDir));
    for (const EchoMGRrec& a : areas) ASSERT_TRUE(af.Add(a));
    af.Close();
    AllocRecordBuffers();
    OpenNodeList();
  }

  std::string PutPacket(const std::string& sub, const std::string& name, const PktSpec& p) {
    const std::string path = dir.file(sub) + "/" + name;
    WriteFile(path, PacketBytes(p));
    return path;
  }

  // Only builds the name in the outbound directory; whether the file exists is for the test to
  // check.
  std::string Qqq(const netaddress& a) const {
    return dir.dir() + "out/" + HexLong(AddressFileCode(a)) + ".QQQ";
  }

  // The mark must match exactly; 0 does not stand for every mark here.
  std::vector<std::string> Logged(char mark) const {
    std::vector<std::string> out;
    for (const LoggedLine& l : logged)
      if (l.mark == mark) out.push_back(l.text);
    return out;
  }
  bool LoggedText(const std::string& text) const {
    for (const LoggedLine& l : logged)
      if (l.text == text) return true;
    return false;
  }
  std::vector<std::string> Files(const std::string& sub) const {
    std::vector<std::string> names;
    platform::ListDirectory(dir.file(sub), names);
    return names;
  }

  TempDir dir;
  std::vector<LoggedLine> logged;
  std::string console;
  // Changes to nodes and areas reach the data files only through Install().
  std::vector<NodeMGRrec> nodes;
  std::vector<EchoMGRrec> areas;
};

}  // namespace veldra::testing

