#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/msgbase/crashmail_peer.h"
#include "tests/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class PostToPktTest : public testing::MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    veldra::Setup.OutboundPath.assign(dir.dir());
  }

  // A record from orig to dest into the packet pkt (its name in the test
  // directory), echomail of tag when one is given.
  PacketRecord Record(const netaddress& orig, const netaddress& dest, const std::string& pkt,
                      const std::string& tag = "", const std::string& subject = "Subject") {
    PacketRecord rec;
    InitPacketRecord(rec, orig, dest, subject, "All", "Sysop");
    rec.AreaPath.assign(dir.file(pkt));
    rec.AreaTag.assign(tag);
    return rec;
  }
  // Posts text (lines ended by CR) as one message through PostMessage.
  bool Post(PacketRecord rec, const std::string& text, bool echomail, std::int8_t origin = 1) {
    TextFile work;
    OpenMsgWorkFile(work);
    WriteMsgText(work, text);
    return PostMessage(rec, work, echomail, MsgBaseType::Pkt, true, origin, true, false);
  }
  std::vector<TPktMessage> ReadAll(const std::string& pkt, std::string* error = nullptr,
                                   TPktHeaderInfo* info = nullptr) {
    int r = 0;
    std::string text;
    auto f = TPktFile::OpenReadOnly(dir.file(pkt), r, text);
    EXPECT_TRUE(f) << text;
    std::vector<TPktMessage> out;
    if (!f) return out;
    for (TPktMessage m; f->ReadMessage(m);) out.push_back(m);
    if (error) *error = f->ReadError();
    if (info) *info = f->HeaderInfo();
    return out;
  }
};

// crashmail tosses our packets: echomail of long texts and netmail, from a
// node through the peer script, and from a point (whose packets carry FFFF
// and the net in the auxiliary field) on a crashmail system that links it
// (the script's rescan step expects a node's outbound).
TEST_F(PostToPktTest, CrashmailTossesOurEchomailOfLongTextsAndNetmailFromANodeAndFromAPoint) {
  testing::ExpectPeerInstalled("crashmail");
  const netaddress aka = MakeNetAddress(2, 5020, 2);
  std::string longText;
  for (int i = 0; longText.size() < 4000; ++i) longText += "Line " + std::to_string(i) + " of a long report.\r";
  longText.resize(3999);
  longText += '\r';
  for (const bool fromPoint : {false, true}) {
    SCOPED_TRACE(fromPoint ? "from 2:5020/1.3" : "from 2:5020/1");
    veldra::Setup.PointNet = fromPoint ? 3 : 0;  // the point number of our echomail address
    const netaddress orig = MakeNetAddress(2, 5020, 1, veldra::Setup.PointNet);
    const std::string echo = fromPoint ? "pecho.pkt" : "echo.pkt", net = fromPoint ? "pnet.pkt" : "net.pkt";
    ASSERT_TRUE(Post(Record(orig, aka, echo, "PEERS.TEST", "Long"), longText, true));
    ASSERT_TRUE(Post(Record(orig, aka, echo, "PEERS.TEST", "Short"), "Hello.\r", true));
    ASSERT_TRUE(Post(Record(orig, aka, net, "", "Netmail"), "Hello, sysop.\r", false));

    TPktHeaderInfo info;
    const std::vector<TPktMessage> read = ReadAll(echo, nullptr, &info);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_NE(read[0].Text.find(longText), std::string::npos) << "our reader keeps the whole text";
    EXPECT_EQ(info.OrigNet, 5020);
    EXPECT_EQ(info.OrigPoint, orig.point);

    testing::TempDir peerTmp;
    if (!fromPoint) {
      const testing::PeerRun run = testing::RunCrashmailRoundtrip(
          {"--pkt", dir.file(echo), "--pkt", dir.file(net), "--expect", "3"}, peerTmp.path());
      EXPECT_TRUE(run.Passed()) << run.output;
      continue;
    }
    testing::CrashmailSystem cm(peerTmp.path(), "2:5020/2", "2:5020/1.3");
    platform::CopyFileData(dir.file(echo), cm.in + "/00000001.pkt", false);
    platform::CopyFileData(dir.file(net), cm.in + "/00000002.pkt", false);
    const testing::PeerRun run = cm.Run({"TOSS"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(cm.Errors(), "") << cm.newLog;
    EXPECT_NE(run.output.find("from 2:5020/1.3 ("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Imported messages:      3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Bad messages:      0   Duplicate messages:      0"), std::string::npos) << run.output;
    std::vector<std::string> names;
    platform::ListDirectory(cm.echo, names);
    EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg"}));
    EXPECT_NE(ReadFile(cm.echo + "/2.msg").find(longText), std::string::npos);
  }
}

}  // namespace
}  // namespace veldra
