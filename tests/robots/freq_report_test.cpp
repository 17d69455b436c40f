/*
 * Checks the report that answers a file request, from template expansion to the addressed message,
 * and the description lines of a TIC file. The fixture replaces the message writers with one that
 * keeps a copy of what it is given. A test writes a template, then runs a request or calls
 * WriteRequestReport on a context built by hand, and compares the captured messages and the log.
 * Settings and writers are shared state, so they are set up before the request runs.
 */
#include "robots/freq_report.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "foundation/textbuf.h"
#include "foundation/vdtypes.h"
#include "msgbase/msgunit.h"
#include "platform/fs.h"
#include "reports/filesbbs.h"
#include "reports/template_engine.h"
#include "tests/support/robots/freq_fixture.h"

namespace veldra {
namespace {

using Names = std::vector<std::string>;

struct Posted {
  MsgBaseType kind;
  PacketRecord rec;
  std::string text;
};

// SetUp leaves two directories with group 1 areas, A1.ZIP and A2.ZIP in a and B1.ZIP in b, but no
// template: a test has to call Template before a request can give a report.
class FreqReport : public testing::FreqFixture {
 protected:
  void SetUp() override {
    FreqFixture::SetUp();
    ResetMsgUnitForTests();
    ResetTemplateStateForTests();
    veldra::Setup.FileRequests.Groups1.add(1);
    veldra::Setup.TemplatePath.assign(tmp.dir());
    veldra::Setup.SysopName.assign("Own Sysop");
    veldra::Setup.FileRequests.ReportTemplate.assign("FREQREP");
    a = Dir("a");
    b = Dir("b");
    File(a, "A1.ZIP");
    File(a, "A2.ZIP");
    File(b, "B1.ZIP");
    Areas({Area("AREA_A", 1, a), Area("AREA_B", 1, b)});
    hooks.WriteRequestReport = WriteRequestReport;
    // The same lambda is installed once per kind with the kind captured by value, so posted shows
    // which writer was chosen. Netmail is caught as well, so a report that went there would show
    // up as an extra or wrong entry.
    for (MsgBaseType kind : {MsgBaseKind::Pkt, MsgBaseKind::Internet, MsgBaseKind::Null, MsgBaseKind::Netmail})
      SetMsgWriterForTests(kind, [this, kind](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
        Posted p{kind, rec, {}};
        bool more = false;
        ReadPartText(p.text, work, more);
        posted.push_back(p);
        return true;
      });
  }
  void TearDown() override {
    ResetMsgUnitForTests();
    ResetTemplateStateForTests();
    FreqFixture::TearDown();
  }
  // The setup holds the bare name while the file on disk carries .apl in the directory of
  // TemplatePath; the two must agree or the template cannot be opened.
  void Template(const std::string& text, const std::string& name = "FREQREP") {
    testing::WriteFile(tmp.file(name + ".apl"), text);
  }
  // The body as written: the lines of the template's output.
  static std::string Body(const Posted& p) {
    std::string body, control;
    SplitControlLines(p.text, body, control);
    return body;
  }
  std::vector<Posted> posted;
  std::string a, b;
};

TEST_F(FreqReport, FileBlockInSendingOrderWithTheCallerMacros) {
  Template(
      "To @FREQFROM at @FREQFROMAKA, @SESSIONTYPE @CONNECTSPEED @RPFLIMIT/@RPSLIMIT/@RPTLIMIT @REMOTEMAILER\n"
      "@FILEBEGIN\n@FILENAME\n@END\nEnd\n");
  // A listed system gets the limits ending in 2. They print as 7/300/5.00: the minutes with two
  // decimals, the others as whole numbers.
  veldra::Setup.FileRequests.MaxFiles2.set(7);
  veldra::Setup.FileRequests.MaxKB2.set(300);
  veldra::Setup.FileRequests.MaxMinutes2 = 5;
  FreqInfoRec info = Listed();
  info.BaudText = "9600";
  info.Mailer = "binkd";
  // The areas are searched in turn: the work list holds A1, A2, B1.
  const testing::FreqResult r = Request(Names{"B1.ZIP", "A*.ZIP"}, info);
  ASSERT_EQ(posted.size(), 1u);
  const Posted& p = posted[0];
  EXPECT_EQ(p.kind, MsgBaseKind::Pkt);
  EXPECT_EQ(Body(p), "To Remote Sysop at 2:280/5, UNSECURE 9600 7/300/5.00 binkd\rA1.ZIP\rA2.ZIP\rB1.ZIP\rEnd\r");
  EXPECT_EQ(p.rec.Subject.view(), "File request report");
  EXPECT_EQ(p.rec.ToName.view(), "Remote Sysop");
  EXPECT_EQ(p.rec.FromName.view(), "Own Sysop");
  EXPECT_EQ(NetAddressToStr(RecordDestAddress(p.rec)), "2:280/5");
  // Into the packet that the response list sends.
  ASSERT_FALSE(r.response.empty());
  EXPECT_EQ("-" + p.rec.AreaPath.str(), r.response[0]);
  EXPECT_TRUE(p.rec.Flavours.Has(FlavourType::Pvt));
  EXPECT_TRUE(HasLine("  Writing file request report for Remote Sysop", '$'));
}

TEST_F(FreqReport, AreaBlockGroupsRunsOfATagAndRequestBlockListsFailures) {
  Template(
      "@AREABEGIN\n[@FILEECHO]\n@FILEBEGIN\n @FILENAME\n@END\n@END\n"
      "@REQUESTBEGIN\n! @REQUESTNAME: @REQUESTERR\n@END\n");
  // The work list as the searches left it: runs of a tag, service output
  // without one, listed with no area line.
  FreqContext ctx;
  ctx.Info = Unlisted();
  ASSERT_EQ(platform::CreateUniqueFile(SetupDir, "RP", ".$$$", ctx.WorkList, ctx.WorkListName), 0);
  ctx.WorkListResult = 0;
  ctx.ReportPacketName = outbound + "00000001.pkt";
  for (const auto& [name, tag] : std::vector<std::pair<std::string, std::string>>{
           {"A1.ZIP", "AREA_A"}, {"B1.ZIP", "AREA_B"}, {"A2.ZIP", "AREA_A"}, {"OUT.TXT", ""}}) {
    ToBeRepRec rec;
    ZeroRecord(rec);
    rec.FileName.assign(name);
    rec.Area.assign(tag);
    ctx.AppendWorkListRecord(rec);
  }
  ctx.FilesSent = 3;  // service output is not counted, and still listed
  // The context keeps pointers into this vector, so it gets its full size here and must not grow
  // before the report is written.
  std::vector<FreqEntryRec> entries(4);
  entries[0].Name = "A*.ZIP";
  entries[0].Found = entries[0].SizeExceeded = true;  // found some, then met a limit: no failure
  entries[1].Name = "NONE.ZIP";
  entries[2].Name = "BIG.ZIP";
  entries[2].SizeExceeded = entries[2].TimeExceeded = true;
  entries[3].Name = "../SETUP.VDR";
  for (FreqEntryRec& e : entries) ctx.Entries.push_back(&e);
  // Called directly, so records and flags are exactly those set above. AREA_A heads two blocks
  // because an area line is written when the tag differs from the record before; the records are
  // not sorted by tag.
  WriteRequestReport(ctx, "FREQREP", true, false);
  ctx.WorkList.Close();
  platform::RemoveFile(ctx.WorkListName);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(Body(posted[0]),
            "[AREA_A]\r A1.ZIP\r[AREA_B]\r B1.ZIP\r[AREA_A]\r A2.ZIP\r OUT.TXT\r"
            "! NONE.ZIP: File not found\r! BIG.ZIP: File exceeds size limit\r! ../SETUP.VDR: File not found\r");
  EXPECT_EQ(posted[0].rec.AreaPath.str(), ctx.ReportPacketName);
}

// The flags are added to one record and never cleared, so each check shows the newest flag winning
// over those already set. From strongest to weakest: size, password, count, time, and "File not
// found" when none is set.
TEST_F(FreqReport, FailureReasonsByPrecedence) {
  FreqEntryRec e;
  EXPECT_EQ(RequestFailureText(e), "File not found");
  e.TimeExceeded = true;
  EXPECT_EQ(RequestFailureText(e), "Download time exceeds time limit");
  e.CountExceeded = true;
  EXPECT_EQ(RequestFailureText(e), "File exceeds number of files limit");
  e.PasswordError = true;
  EXPECT_EQ(RequestFailureText(e), "Password error");
  e.SizeExceeded = true;
  EXPECT_EQ(RequestFailureText(e), "File exceeds size limit");
}

// One request now gives two messages, the report first and the copy second. The copy has the same
// origin and destination, and its packet must stay out of the response list, or the requester
// would receive it.
TEST_F(FreqReport, CopyToTheOwnSysopGoesIntoAPacketOfItsOwn) {
  Template("@FILEBEGIN\n@FILENAME\n@END\n");
  veldra::Setup.FileRequests.ReportCopyMode = 1;
  const testing::FreqResult r = Request(Names{"A1.ZIP"}, Unlisted());
  ASSERT_EQ(posted.size(), 2u);
  const Posted& cc = posted[1];
  EXPECT_EQ(cc.rec.Subject.view(), "CC of file request report to Remote Sysop, 2:280/5");
  EXPECT_EQ(cc.rec.ToName.view(), "Own Sysop");
  EXPECT_EQ(cc.rec.FromName.view(), "VELDRA");
  EXPECT_EQ(NetAddressToStr(RecordOrigAddress(cc.rec)), "2:280/1");
  EXPECT_EQ(NetAddressToStr(RecordDestAddress(cc.rec)), "2:280/1");
  EXPECT_NE(cc.rec.AreaPath.view(), posted[0].rec.AreaPath.view());
  for (const std::string& line : r.response) EXPECT_NE(line, "-" + cc.rec.AreaPath.str()) << "not for the requester";
  EXPECT_TRUE(HasLine("  Writing CC of file request report for Own Sysop", '$'));
}

// The first row still captures one message, handed to the Null writer; the other rows capture
// none. A null text leaves the template file absent, and a null line skips the log check, as for
// the row whose empty setup name switches reports off.
TEST_F(FreqReport, TemplatesThatPostNothing) {
  const struct {
    const char* what;
    const char* text;
    const char* setupName;
    std::size_t posts;
    const char* line;
    char mark;
  } cases[] = {
      {"@NOMSGOUTPUT", "@NOMSGOUTPUT\n@FILEBEGIN\n@FILENAME\n@END\n", "FREQREP", 1,
       "  Writing file request report for Remote Sysop", '$'},
      {"an AREA block without a FILE block", "@AREABEGIN\n@FILEECHO\n@END\n", "FREQREP", 0,
       "Syntax error: no @FILEBEGIN block inside @AREABEGIN in template: FREQREP", '!'},
      {"no template file", nullptr, "FREQREP", 0, "Unable to open template: FREQREP", '!'},
      {"reports switched off", "@FILEBEGIN\n@FILENAME\n@END\n", "", 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so messages, log and template file are cleared for each;
    // otherwise the row without a template would find the file of the row before.
    posted.clear();
    ClearLog();
    platform::RemoveFile(tmp.file("FREQREP.apl"));
    if (c.text) Template(c.text);
    veldra::Setup.FileRequests.ReportTemplate.assign(c.setupName);
    const testing::FreqResult r = Request(Names{"A1.ZIP", "A2.ZIP"}, Unlisted());
    ASSERT_EQ(posted.size(), c.posts);
    if (c.posts) {
      EXPECT_EQ(posted[0].kind, MsgBaseKind::Null) << "kept nowhere, the netmail folder included";
    }
    if (c.line) {
      EXPECT_TRUE(HasLine(c.line, c.mark));
    }
    EXPECT_EQ(r.entries[1].Found, true) << "the request finishes normally";
  }
}

TEST_F(FreqReport, EmailRequestsAreAnsweredByEmail) {
  Template("@FILEBEGIN\n@FILENAME\n@END\n");
  Request(Names{"A1.ZIP"}, ByEmail());
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].kind, MsgBaseKind::Internet);
  EXPECT_EQ(posted[0].rec.EmailAddr.view(), "remote@example.org");

  posted.clear();
  FreqInfoRec noAddress = ByEmail();
  noAddress.Email.clear();
  Request(Names{"A1.ZIP"}, noAddress);
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(HasLine("  File request report not written: no address for report", '?'));
}

TEST(TicDescLines, OneLinePerLineWrappedAtTheWidth) {
  testing::TempDir tmp;
  const std::uint8_t savedWidth = DescLineWidth;
  DescLineWidth = 20;
  TextFile tic;
  tic.Assign(tmp.file("x.tic"));
  ASSERT_EQ(tic.Rewrite(), 0);
  StringRecord desc{};
  std::strcpy(desc.data, "First line\rsecond line is longer than twenty\rthird");
  WriteTicDescLines(tic, desc, false);
  WriteTicDescLines(tic, desc, true);
  StringRecord empty{};
  WriteTicDescLines(tic, empty, false);
  ASSERT_EQ(tic.Close(), 0);
  DescLineWidth = savedWidth;
  EXPECT_EQ(testing::ReadFile(tmp.file("x.tic")),
            "Desc First line\nDesc second line is\nDesc longer than twenty\nDesc third\n"
            "Ldesc First line\nLdesc second line is\nLdesc longer than twenty\nLdesc third\n");
}

}  // namespace
}  // namespace veldra
