/*
 * Checks what notify lists, bills, credit warnings and credit updates do to the posted mail, the
 * log and the node records. The fixture puts its own netmail writer in place, so a post ends as a
 * Notice in memory. A test first shapes node records, then sets global options such as OptBill,
 * and last calls Notify or UpdateNodeCredit, which read those globals. The clock decides which
 * bills are due, so some tests move it between two calls.
 */
#include "tic/notices.h"

#include <gtest/gtest.h>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "reports/template_engine.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/bills.h"
#include "tic/command_line.h"
#include "tic/run_stats.h"
#include "tic/tic_context.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// Four days of 86400 seconds after the fixture's day, which is therefore Tuesday 2024-03-05.
constexpr std::int64_t kSaturday = testing::kTicTestNow + 4 * 86400;  // 2024-03-09

// One captured post. The text is copied out of the work file while the writer runs, so a test can
// read it afterwards.
struct Notice {
  netaddress to;
  std::string subject, from, text;
  FlavourTypeSet flavours;
};

class Notices : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    veldra::Setup.TemplatePath = Dir("templates");
    veldra::Setup.BillPath = Dir("bills");
    veldra::Setup.SysopName = "Main Sysop";
    platform::MakeDirPath(Dir("templates"));
    platform::MakeDirPath(Dir("bills"));
    WriteFile(Dir("templates") + "NOTIFY.apl", "Your areas\n@AREABEGIN\n@ECHOSTAT @FILEECHO @AVGFILES\n@END\n");
    WriteFile(Dir("templates") + "SPECIAL.apl", "Special list\n");
    WriteFile(Dir("templates") + "BILL.apl", "Your bill\n@BILLBEGIN\n@FILENAME\n@END\n");
    WriteFile(Dir("templates") + "WARNING.apl", "Credit low\n");
    WriteFile(Dir("templates") + "STOP.apl", "Stopped\n");
    // A std::uint8_t counter cannot pass 255, so a loop up to and including 255 would wrap to 0
    // and run forever. The last group is added on its own.
    for (std::uint8_t g = 0; g < 255; ++g) GroupFilter.add(g);
    GroupFilter.add(255);
    // The writer captures this fixture, so it has to be taken out again before the fixture is
    // gone; TearDown does that first. With failPosts set it reports failure before anything is
    // stored in sent.
    SetMsgWriterForTests(MsgBaseKind::Netmail, [this](PacketRecord& rec, TextFile& work, const MsgWriterCall&) {
      if (failPosts) return false;
      Notice n{RecordDestAddress(rec), rec.Subject.str(), rec.FromName.str(), {}, rec.Flavours};
      bool more = false;
      ReadPartText(n.text, work, more);
      sent.push_back(n);
      return true;
    });
  }
  void TearDown() override {
    ResetMsgUnitForTests();
    ResetTemplateStateForTests();
    TicFixture::TearDown();
  }
  // Changes node 2:280/n in place, or adds it when it is not there yet. The change runs before the
  // record is stored, so it may even replace the address, as one test does to get a node of
  // another net.
  void ChangeNode(std::uint16_t n, const std::function<void(NodeMGRrec&)>& change) {
    FindNode(MakeNetAddress(2, 280, n));
    if (NodeFound) {
      change(*CurNode);
      UpdateNode();
    } else {
      NodeMGRrec rec = testing::Node(2, 280, n, "Sysop " + std::to_string(n));
      change(rec);
      AddNode(rec);
    }
  }
  // Looks the node up again and returns a copy, so a test sees what was stored. NodeFound is not
  // checked: the node has to exist.
  NodeMGRrec NodeOf(std::uint16_t n) {
    FindNode(MakeNetAddress(2, 280, n));
    return *CurNode;
  }
  // The mask and template name travel in globals, not as arguments. Both are set on each call, so
  // a file name from an earlier call does not leak into the next. A -1 in the mask matches any
  // value.
  void Notify(const netaddressspec& mask, const std::string& file = "") {
    NotifyAddress = mask;
    NotifyTemplateName = file;
    SendNotifications(NoticeKind::nkNotify, netaddress{}, "", true, MsgBaseKind::Netmail);
  }
  std::vector<std::uint16_t> SentTo() const {
    std::vector<std::uint16_t> out;
    for (const Notice& n : sent) out.push_back(n.to.node.get());
    return out;
  }
  bool Logged(const std::string& text) const {
    for (const LoggedLine& l : log.lines)
      if (l.text == text) return true;
    return false;
  }
  // The entry call takes nothing but a flag, so node, tic, fileecho and file name must all be in
  // the globals before it. A failed ASSERT here leaves just this helper; the test itself goes on.
  void Charge(std::uint16_t n, const std::string& file) {
    FindNode(MakeNetAddress(2, 280, n));
    CurrentTic();
    ZeroRecord(*CurTic);
    CurTic->Cost.set(2);
    ASSERT_TRUE(FindFileEcho("LINUX"));
    ImportedName = file;
    AddBillOrReportEntry(false);
  }

  // In posting order, and growing over several Notify calls until a test clears it.
  std::vector<Notice> sent;
  bool failPosts = false;
};

TEST_F(Notices, NotifyAloneReachesTheNodesThatAskedForIt) {
  ChangeNode(2, [](NodeMGRrec& r) { r.SendNotify = true; });
  ChangeNode(3, [](NodeMGRrec& r) { r.SendNotify = true; r.Inactive = true; });
  ChangeNode(4, [](NodeMGRrec& r) { r.SendNotify = true; r.MailStatus = kStatusCrashDirect; });
  Notify(MakeNetAddressSpec(-1, -1, -1, -1));
  ASSERT_EQ(SentTo(), (std::vector<std::uint16_t>{2, 4}));
  EXPECT_EQ(sent[0].subject, "Notify list");
  EXPECT_EQ(sent[0].from, "Main Sysop");
  // 2:280/2 sends and receives LINUX; 2:280/4 is not linked and LINUX is
  // not listed for it.
  EXPECT_NE(sent[0].text.find("& LINUX"), std::string::npos) << sent[0].text;
  EXPECT_EQ(sent[1].text.find("LINUX"), std::string::npos) << sent[1].text;
  EXPECT_TRUE(sent[1].flavours.Has(FlavourType::Crash));
  EXPECT_TRUE(sent[1].flavours.Has(FlavourType::Direct));
  EXPECT_TRUE(sent[1].flavours.Has(FlavourType::Pvt));
  EXPECT_FALSE(Logged("No matching nodes found"));
  // Logged compares whole lines and LastMsgName is read after both posts, so this relies on the
  // name being the same for node 2 and node 4.
  EXPECT_TRUE(Logged("Sending notify list (NOTIFY) to 2:280/2 (" + LastMsgName + ")"));
}

// Naming a template drops the need for SendNotify: none of these nodes asks for a list here. Node
// 7 is stored as 2:281/7 and so falls outside the mask.
TEST_F(Notices, AMaskWithAFileNameReachesEveryNodeOfTheMask) {
  ChangeNode(4, [](NodeMGRrec&) {});
  ChangeNode(7, [](NodeMGRrec& r) { r.Address = MakeNetAddress(2, 281, 7); });
  Notify(MakeNetAddressSpec(2, 280, -1, -1), "SPECIAL.APL");
  ASSERT_EQ(SentTo(), (std::vector<std::uint16_t>{2, 3, 4}));
  EXPECT_NE(sent[0].text.find("Special list"), std::string::npos);
  EXPECT_TRUE(Logged("Sending notify list (SPECIAL) to 2:280/3 (" + LastMsgName + ")"));
  EXPECT_FALSE(Logged("No matching nodes found"));
  // The first call has left its count here. Zero makes the second call start like a fresh run, so
  // that the line about no matching nodes can appear.
  RunCounters.NoticesSent = 0;
  Notify(MakeNetAddressSpec(2, 999, -1, -1), "SPECIAL");
  EXPECT_TRUE(Logged("No matching nodes found"));
}

TEST_F(Notices, TheAverageOfAFileechoCountsMonthsWithTheirSign) {
  ChangeNode(2, [](NodeMGRrec& r) { r.SendNotify = true; });
  ASSERT_TRUE(FindFileEcho("LINUX"));
  // From March 2023 to February 2024 the years give 12 and the months 2 - 3 = -1; with the
  // starting month counted that is 12, and 240 / 12 = 20. Losing the sign would give 14 months and
  // an average of 17.
  CurFileEcho->FilesIn.set(240);
  CurFileEcho->StatYear = 23;
  CurFileEcho->StatMonth = 3;
  ASSERT_TRUE(UpdateFileEcho());
  platform::SetClockForTests(1707998400);  // 2024-02-15: twelve months since March 2023
  Notify(MakeNetAddressSpec(2, 280, 2, 0));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].text.find("& LINUX 20"), std::string::npos) << sent[0].text;
}

TEST_F(Notices, ABillListsTheChargesAndErasesTheBillFile) {
  // On 5 March the 20th is still ahead in this month, and the bill is expected all the same.
  ChangeNode(3, [](NodeMGRrec& r) { r.Billing = kBillingYes; r.BillPeriod = kBillMonthly; r.BillDay = 20; });
  ChangeNode(2, [](NodeMGRrec& r) { r.Billing = kBillingYes; });  // nothing charged
  Charge(3, "KERNEL.ZIP");
  Charge(3, "TOOLS.ZIP");
  veldra::Setup.InvoiceFileBase = Dir("copies");
  // The largest number of eight digits: it names the copy 99999999.TXT, and the next number starts
  // again at 0.
  veldra::Setup.InvoiceNumber.set(99999999);
  // Makes the same Notify call send bills as well.
  OptBill = true;
  Notify(MakeNetAddressSpec(-1, -1, -1, -1));
  ASSERT_EQ(SentTo(), (std::vector<std::uint16_t>{3}));
  EXPECT_EQ(sent[0].subject, "Fileecho Bill");
  EXPECT_NE(sent[0].text.find("KERNEL.ZIP\rTOOLS.ZIP"), std::string::npos) << sent[0].text;
  EXPECT_FALSE(Exists(BillFileName(MakeNetAddress(2, 280, 3))));
  // The day of the year: 31 + 29 + 5 = 65.
  EXPECT_EQ(NodeOf(3).LastBill.get(), 65);  // 2024-03-05
  EXPECT_NE(ReadFile(Dir("copies") + "99999999.TXT").find("KERNEL.ZIP\r\nTOOLS.ZIP"), std::string::npos);
  EXPECT_EQ(veldra::Setup.InvoiceNumber.get(), 0);
  EXPECT_TRUE(Logged("Sending bill to 2:280/3 (" + LastMsgName + ")"));
}

// The bill file is erased and LastBill moved on only after a successful post. Otherwise the
// charges would be lost, or the node would count as billed without having got a bill.
TEST_F(Notices, AFailedPostKeepsTheBillAndTheLastBilledDay) {
  ChangeNode(3, [](NodeMGRrec& r) { r.Billing = kBillingYes; r.LastBill.set(10); });
  Charge(3, "KERNEL.ZIP");
  failPosts = true;
  OptBill = true;
  Notify(MakeNetAddressSpec(-1, -1, -1, -1));
  EXPECT_TRUE(Exists(BillFileName(MakeNetAddress(2, 280, 3))));
  EXPECT_EQ(NodeOf(3).LastBill.get(), 10);
}

TEST_F(Notices, WeeklyBillingOnADayAboveSevenIsSaturday) {
  // Membership billing needs no charged file, whereas a node with kBillingYes and no charges gets
  // no bill.
  ChangeNode(3, [](NodeMGRrec& r) {
    r.Billing = kBillingMembership;
    r.BillPeriod = kBillWeekly;
    r.BillDay = 9;
    r.Credit.set(100);
  });
  OptBill = true;
  Notify(MakeNetAddressSpec(-1, -1, -1, -1));  // Tuesday
  EXPECT_TRUE(sent.empty());
  platform::SetClockForTests(kSaturday);
  Notify(MakeNetAddressSpec(-1, -1, -1, -1));
  EXPECT_EQ(SentTo(), (std::vector<std::uint16_t>{3}));
  Notify(MakeNetAddressSpec(-1, -1, -1, -1));  // billed today already
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Notices, MembershipFeesWithWarningAndStop) {
  // The fee is 4, the warning level 8, the stop level 2. Credit 10 falls to 6, under the warning
  // level; 5 falls to 1, under the stop level; 2 does not cover the fee and stays as it is, with a
  // single notice.
  const struct {
    double credit;
    double after;
    const char* follow;
  } cases[] = {{10, 6, "Credit low"}, {5, 1, "Stopped"}, {2, 2, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credit);
    sent.clear();
    // The rounds share one node on one day. LastBill goes back to 0 so that the billing of the
    // round before does not suppress this one.
    ChangeNode(3, [&](NodeMGRrec& r) {
      r.Billing = kBillingMembership;
      r.BillPeriod = kBillDirect;
      r.Credit.set(c.credit);
      r.MemberFee.set(4);
      r.WarnLevel.set(8);
      r.StopLevel.set(2);
      r.LastBill.set(0);
    });
    OptBill = true;
    Notify(MakeNetAddressSpec(2, 280, 3, 0));
    EXPECT_DOUBLE_EQ(NodeOf(3).Credit.get(), c.after);
    if (!c.follow) {
      EXPECT_EQ(sent.size(), 1u);
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].subject, "Fileecho Bill");
    EXPECT_EQ(sent[1].subject, "AreaMgr receipt");
    EXPECT_NE(sent[1].text.find(c.follow), std::string::npos);
  }
}

TEST_F(Notices, CreditIsAddedToEveryNodeOfTheMask) {
  ChangeNode(4, [](NodeMGRrec& r) { r.Credit.set(1); });
  CreditMask = MakeNetAddressSpec(2, 280, -1, -1);
  CreditAmount = 5;
  UpdateNodeCredit();
  EXPECT_DOUBLE_EQ(NodeOf(4).Credit.get(), 6);
  EXPECT_DOUBLE_EQ(NodeOf(2).Credit.get(), 5);
  EXPECT_TRUE(Logged("Updating credit for 2:280/4 from 1.00 to 6.00"));
  // Nodes 2 and 3 come with the fixture and node 4 is added above, so three lines are expected;
  // each match adds 1.
  int lines = 0;
  for (const LoggedLine& l : log.lines) lines += l.text.starts_with("Updating credit for ");
  EXPECT_EQ(lines, 3);
  CreditMask = MakeNetAddressSpec(-2, 280, 5, 0);  // "CREDIT 280/5 5": the zone left out
  // Net and node agree, but -2 is not the wildcard -1, so zone 2 does not match it.
  EXPECT_FALSE(MatchCreditMask(MakeNetAddress(2, 280, 5)));
}

}  // namespace
}  // namespace veldra
