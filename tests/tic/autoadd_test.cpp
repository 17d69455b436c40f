#include "tic/autoadd.h"

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "foundation/veldra_dat.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/tic_context.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::WriteFile;

struct Sent {
  netaddress to;
  std::string subject, text;
};

class AutoAdd : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    veldra::Setup.SysopName = "Main Sysop";
    SetMsgWriterForTests(MsgBaseKind::Netmail, [this](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
      Sent s{RecordDestAddress(rec), rec.Subject.str(), {}};
      bool more = false;
      ReadPartText(s.text, work, more);
      sent.push_back(s);
      return true;
    });
  }
  void TearDown() override {
    ResetMsgUnitForTests();
    TicFixture::TearDown();
  }
  void Templates(const std::vector<GrpFileMgrRec>& list) {
    TGroupFile groups;
    ASSERT_TRUE(groups.CreateNew(base));
    for (const GrpFileMgrRec& g : list) ASSERT_TRUE(groups.Add(g));
    groups.Close();
  }
  GrpFileMgrRec Normal(const std::string& comment = "From the template") {
    GrpFileMgrRec g = testing::Template("NEW*", 4, 0, "Newbies", comment);
    g.Template.DestDir.assign(Dir("files"));
    g.Template.Options2 = kFo2OwnDirectory;
    return g;
  }
  bool Add(const std::string& tag, std::uint16_t from = 2, const std::string& areaDesc = "") {
    TICrec& tic = CurrentTic();
    ZeroRecord(tic);
    tic.Area.assign(tag);
    tic.From = MakeNetAddress(2, 280, from);
    tic.AreaDesc.assign(areaDesc);
    return AutoAddFileEcho(ctx, tic);
  }
  void Request(const std::string& tag, std::uint16_t requester) {
    UplinkDbaseRec rec{};
    rec.AreaTag.assign(tag);
    rec.Uplink = MakeNetAddress(2, 280, 2);
    rec.Requester = MakeNetAddress(2, 280, requester);
    ASSERT_TRUE(AppendDbRecord(RecTypes::Uplink, sizeof rec, &rec));
  }
  int Requests() {
    UplinkDbaseRec rec{};
    std::uint16_t length = 0;
    int n = 0;
    for (bool f = FindFirstDbRecord(RecTypes::Uplink, rec, length); f; f = FindNextDbRecord(rec, length)) ++n;
    return n;
  }
  void NoAutoAddFor(std::uint16_t node) {
    FindNode(MakeNetAddress(2, 280, node));
    CurNode->AllowAutoAdd = false;
    UpdateNode();
  }
  bool Logged(const std::string& text) const {
    for (const LoggedLine& l : log.lines)
      if (l.text == text) return true;
    return false;
  }
  std::vector<Sent> sent;
};

TEST_F(AutoAdd, ATemplateMatchCreatesTheFileechoItsDirectoryAndLinks) {
  Templates({Normal()});
  Request("NEWTOOLS", 3);
  FindNode(MakeNetAddress(2, 280, 3));
  CurNode->NotifyNewEchos = true;
  UpdateNode();
  ASSERT_TRUE(Add("NEWTOOLS", 2, "Tools from the TIC"));
  ASSERT_TRUE(FindFileEcho("NEWTOOLS"));
  EXPECT_EQ(CurFileEcho->Comment.str(), "Tools from the TIC");
  EXPECT_EQ(CurFileEcho->Group, 4);
  EXPECT_TRUE(CurFileEcho->Options2.get() & kFo2AutoAdded);
  EXPECT_EQ(CurFileEcho->Links.entries[0].address.node.get(), 2);
  EXPECT_EQ(CurFileEcho->Links.entries[0].flags, 2);
  EXPECT_EQ(CurFileEcho->Links.entries[1].address.node.get(), 3);
  EXPECT_EQ(CurFileEcho->Links.entries[1].flags, 1);
  const std::string dir = CurFileEcho->DestDir.str();
  EXPECT_TRUE(dir.starts_with(Dir("files"))) << dir;
  EXPECT_TRUE(platform::IsDirectory(dir)) << dir;
  EXPECT_TRUE(CurrentTic().AutoAdded);
  EXPECT_EQ(Requests(), 0);
  for (const char* line : {"Msg  Unknown fileecho: NEWTOOLS", "Msg  Auto-adding   : NEWTOOLS",
                           "Msg  Using Comment : Tools from the TIC", "Msg  Using Group   : 4 defaults",
                           "Msg  Uplink        : 2:280/2"})
    EXPECT_TRUE(Logged(line)) << line;
  // The sysop's copy lists the directory and the systems; 2:280/3's does not.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].subject, "New file echo auto-added");
  EXPECT_NE(sent[0].text.find("Dest    " + dir), std::string::npos) << sent[0].text;
  EXPECT_NE(sent[0].text.find("Systems:\r2:280/2\r2:280/3"), std::string::npos) << sent[0].text;
  EXPECT_EQ(sent[1].to.node.get(), 3);
  EXPECT_EQ(sent[1].text.find("Dest"), std::string::npos);
  EXPECT_EQ(sent[1].text.find("Systems:"), std::string::npos);
}

TEST_F(AutoAdd, AnUplinkWithoutRightsGetsTheAreaOnlyForAPendingRequest) {
  Templates({Normal("")});
  NoAutoAddFor(2);
  EXPECT_FALSE(Add("NEWONE"));
  EXPECT_TRUE(Logged("Msg  Node 2:280/2 not allowed to auto-add fileechos"));
  EXPECT_FALSE(FindFileEcho("NEWONE"));
  Request("NEWONE", 3);
  ASSERT_TRUE(Add("NEWONE"));
  ASSERT_TRUE(FindFileEcho("NEWONE"));
  EXPECT_EQ(CurFileEcho->Comment.str(), "Automatically added area");
}

TEST_F(AutoAdd, ARecentlyRemovedTagIsRefusedOnceAndTheRequestsStay) {
  Templates({Normal()});
  Request("NEWAGAIN", 3);
  RemovedEchoDbaseRec removed{};
  removed.AreaTag.assign("NEWAGAIN");
  ASSERT_TRUE(AppendDbRecord(RecTypes::RemovedEcho, sizeof removed, &removed));
  veldra::Setup.AutoAddBlockDays = 14;
  EXPECT_FALSE(Add("NEWAGAIN"));
  EXPECT_TRUE(Logged("Msg  Not auto-adding fileecho because it was"));
  EXPECT_TRUE(Logged("     auto-removed less than 14 days ago"));
  EXPECT_EQ(Requests(), 1);
  EXPECT_TRUE(Add("NEWAGAIN"));
  EXPECT_EQ(Requests(), 0);
}

TEST_F(AutoAdd, APassThroughTemplateMakesNoDirectory) {
  GrpFileMgrRec g = Normal();
  g.Template.DestDir.assign("");
  g.Template.Options = kFoPassThrough;
  g.Template.Options2 = 0x0010;  // a BBS area is asked for, but none is made
  Templates({g});
  ASSERT_TRUE(Add("NEWPASS"));
  ASSERT_TRUE(FindFileEcho("NEWPASS"));
  EXPECT_EQ(CurFileEcho->DestDir.str(), "");
  EXPECT_TRUE(Logged("Msg  Pass through area"));
}

TEST_F(AutoAdd, Refusals) {
  EXPECT_FALSE(Add("NEWNONE"));
  EXPECT_TRUE(Logged("     No matching mask/uplink combination found in Group manager"));
  Templates({Normal()});
  FileEchoCount = kMaxFileEchoes;
  EXPECT_FALSE(Add("NEWFULL"));
  EXPECT_TRUE(Logged("Msg  Already 32000 file echos defined, can not auto-add: NEWFULL"));
  FileEchoCount = 1;
  EXPECT_FALSE(Add("NEW\tTAB"));
  EXPECT_FALSE(FindFileEcho("NEW\tTAB"));
}

}  // namespace
}  // namespace veldra
