/*
 * Checks how ComputeOutgoingCost turns the links of a fileecho into the list of receivers and
 * works out what each one is charged, and how AddTicStatistics records the result. The fixture
 * reads a TIC and selects the fileecho; a test then sets links, prices and billing, calls the
 * function and looks at the list in ctx, at CurTic->Cost and at the run's counters. Nodes,
 * fileecho and TIC are shared current records, so every lookup changes what the next statement
 * works on.
 */
#include "tic/forward_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/statfile.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "foundation/dates.h"
#include "foundation/strings.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/run_stats.h"
#include "tic/tic_helpers.h"

namespace veldra {
namespace {

netaddress A(std::uint16_t node) { return MakeNetAddress(2, 280, node); }

// LINUX with its two links, a TIC from 2:280/2 for a file of 51,200 bytes.
class ForwardList : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    ReadFrom(2);
  }
  // Only the TIC is written, no F.ZIP, so the size is set by hand. The tests call this again to
  // get a TIC without the cost and seen-by entries of an earlier calculation.
  void ReadFrom(int from) {
    PutTic(Dir("inbound"), "T.TIC", TicFor("F.ZIP", "00000000", from));
    Read(Dir("inbound"), "T.TIC");
    ASSERT_TRUE(FindFileEcho("LINUX"));
    FoundSize = 51200;
  }
  // Node n becomes billed for the fileecho's group with the given credit.
  void Bill(std::uint16_t n, double credit, std::uint8_t billing = kBillingYes) {
    // CurNode is whatever was looked up last, so the lookup must come before the changes and
    // UpdateNode after them. Node n is still current on return.
    FindNode(A(n));
    ASSERT_TRUE(NodeFound);
    CurNode->Billing = billing;
    CurNode->BillGroups.add(0);
    CurNode->Credit.set(credit);
    UpdateNode();
  }
  void Links(std::vector<ExportEntry> links) {
    // Clearing first keeps links of an earlier, longer list from remaining behind the new ones.
    ZeroRecord(CurFileEcho->Links);
    for (std::size_t i = 0; i < links.size(); ++i) CurFileEcho->Links.entries[i] = links[i];
  }
  std::vector<std::string> CostLines() const {
    std::vector<std::string> out;
    for (const std::string& t : LogTexts())
      if (t.find("Cost Outgoing") != std::string::npos) out.push_back(t);
    return out;
  }
};

// The file is half of 100 KB, so a price of 10 gives 5; per MB it is 10 x 0.048828125 = 0.488,
// rounded to 0.49. A price of 0.004 is raised to one cent. Shared with this system, 10 is divided
// by three, 3.33; in a pass-through area by the two payers, 5.
TEST_F(ForwardList, CostByUnitSharingAndRounding) {
  struct Case {
    const char* what;
    std::uint8_t unit;
    double price;
    // In the cases below 2 charges the whole cost to each node, 1 divides it among the payers, and
    // 0 does so with a check of their credit. With nobody billed, 1 leaves the cost undivided.
    std::uint8_t sharing;
    bool passThrough;
    int billed;  // nodes 3, 4 (linked) billed
    double cost;
    bool logged;
  } cases[] = {
      {"per 100 KB, no sharing", 0, 10, 2, false, 2, 5, false},
      {"per MB", 1, 10, 2, false, 0, 0.49, false},  // 10 x 0.048828125
      {"per file", 2, 3, 2, false, 0, 3, false},
      {"below a cent", 2, 0.004, 2, false, 0, 0.01, false},
      {"shared with this system", 2, 10, 1, false, 2, 3.33, true},
      {"pass-through: the payers alone", 2, 10, 1, true, 2, 5, true},
      {"credit-checked sharing", 2, 10, 0, false, 2, 3.33, true},
      {"nobody pays", 2, 10, 1, false, 0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bill writes to the node file, so each case needs a rebuilt system. The check for a single
    // cost line in the log also counts on this.
    Rebuild();
    AddNode(testing::Node(2, 280, 4, "Third"));
    ReadFrom(2);
    if (c.billed) {
      Bill(3, 100);
      Bill(4, 100);
    }
    // 2:280/2 is on the list, which makes three entries, but as the sender it is not among the
    // payers.
    Links({{A(2), 3}, {A(3), 1}, {A(4), 1}});
    CurFileEcho->CostUnit = c.unit;
    CurFileEcho->FileCost.set(c.price);
    CurFileEcho->CostShare = c.sharing;
    CurFileEcho->Options = c.passThrough ? kFoPassThrough : 0;
    RunCounters.OutCost = 0;
    EXPECT_TRUE(ComputeOutgoingCost(ctx, false, false));
    EXPECT_DOUBLE_EQ(CurTic->Cost.get(), c.cost);
    EXPECT_EQ(ctx.ForwardCount, 3);
    if (c.logged) {
      ASSERT_EQ(CostLines().size(), 1u);
      EXPECT_EQ(CostLines()[0], "# Cost Outgoing: " + RealToStr(c.cost) + " per system");
      // The run's total grows by three times the rounded figure: 9.99 for 3.33 and 15 for 5.
      EXPECT_DOUBLE_EQ(RunCounters.OutCost, 3 * c.cost);
    } else {
      EXPECT_TRUE(CostLines().empty());
    }
  }
}

TEST_F(ForwardList, IncomingCostIsPassedOnWithTheSurcharge) {
  CurTic->Cost.set(2);  // "Cost 200"
  CurFileEcho->CostShare = 2;
  CurFileEcho->CostAddPercent.set(50);
  CurFileEcho->AcceptTicCost = true;
  Links({{A(3), 1}});
  ComputeOutgoingCost(ctx, false, false);
  // The incoming 2 plus 50 percent makes 3.
  EXPECT_DOUBLE_EQ(CurTic->Cost.get(), 3);
  EXPECT_DOUBLE_EQ(RunCounters.InCost, 2);
  // Not passed on: the incoming cost only counts in the run's total.
  ReadFrom(2);
  CurTic->Cost.set(2);
  CurFileEcho->AcceptTicCost = false;
  ComputeOutgoingCost(ctx, false, false);
  EXPECT_DOUBLE_EQ(CurTic->Cost.get(), 0);
  // A negative COST is charged as nothing.
  ReadFrom(2);
  CurTic->Cost.set(-5);
  CurFileEcho->AcceptTicCost = true;
  ComputeOutgoingCost(ctx, false, false);
  EXPECT_DOUBLE_EQ(CurTic->Cost.get(), 0);
  // The first two calculations added 2 each, the second although its cost was not passed on; the
  // negative cost added nothing.
  EXPECT_DOUBLE_EQ(RunCounters.InCost, 4);
}

TEST_F(ForwardList, ListsReceiversWithSeenByAndInactiveMarks) {
  FindNode(A(3));
  CurNode->Inactive = true;
  UpdateNode();
  // 2:280/2 sent the file; a gap in the middle; 2:280/9 is no node; 2:280/10
  // only sends; 2:280/11 is passive.
  Links({{A(2), 3}, {A(3), 1}, {}, {A(9), 1}, {A(10), 2}, {A(11), 1 | efPause}});
  FindNode(A(2));  // the sender's record is current
  // The result tells whether an active receiver still lacks the file. Here 2:280/9 does; once it
  // has joined the seen-by list, the same call at the end returns false.
  EXPECT_TRUE(ComputeOutgoingCost(ctx, false, false));
  EXPECT_EQ(ctx.ForwardCount, 4);
  const ExportArray_type2& l = *ctx.ForwardList;
  struct Want {
    std::uint16_t node;
    // 2:280/3 is inactive through its node record and 2:280/11 through the efPause bit of its
    // link. 2:280/9 counts as active although it has no record. 2:280/10 gets no entry at all.
    bool seen, inactive;
  } want[] = {{2, true, false}, {3, false, true}, {9, false, false}, {11, false, true}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The list counts from 1, the table from 0.
    EXPECT_TRUE(CompareNetAddress(l.at(i + 1).address, A(want[i].node)));
    EXPECT_EQ(bool(l.at(i + 1).inSeenBy), want[i].seen);
    EXPECT_EQ(bool(l.at(i + 1).inactive), want[i].inactive);
  }
  // The entry after the last receiver is empty.
  EXPECT_EQ(l.at(5).address.zone.get(), 0);
  // The active new system joined the seen-by list; the inactive ones did not.
  EXPECT_TRUE(IsInTicSeenBy(A(9), false, false));
  EXPECT_FALSE(IsInTicSeenBy(A(3), false, false));
  EXPECT_FALSE(IsInTicSeenBy(A(11), false, false));
  // The current node is the sender's again.
  EXPECT_TRUE(CompareNetAddress(CurNode->Address, A(2)));
  EXPECT_TRUE(NodeFound);
  // A second look: every active system has the file now.
  EXPECT_FALSE(ComputeOutgoingCost(ctx, false, false));
}

TEST_F(ForwardList, TheOriginAlsoHasTheFile) {
  // 2:280/3 is named only as the origin, in no Seenby line, and still counts as having the file.
  // With the sender as the only other link, nobody is left to send to.
  PutTic(Dir("inbound"), "T.TIC", {"Area LINUX", "Origin 2:280/3", "From 2:280/2", "File F.ZIP"});
  Read(Dir("inbound"), "T.TIC");
  Links({{A(2), 3}, {A(3), 1}});
  EXPECT_FALSE(ComputeOutgoingCost(ctx, false, false));
  EXPECT_TRUE(ctx.ForwardList->at(2).inSeenBy);
}

TEST_F(ForwardList, PreReleaseSystemsApart) {
  Links({{A(3), 1 | efPreRelease}, {A(4), 1}, {A(5), 1 | efPreRelease}});
  CurFileEcho->CostUnit = 2;
  CurFileEcho->FileCost.set(7);
  CurFileEcho->CostShare = 2;
  // The first flag keeps only the links marked efPreRelease. The second, used further down, keeps
  // only the others and leaves the cost alone.
  EXPECT_TRUE(ComputeOutgoingCost(ctx, true, false));
  ASSERT_EQ(ctx.ForwardCount, 2);
  EXPECT_TRUE(CompareNetAddress(ctx.ForwardList->at(1).address, A(3)));
  EXPECT_TRUE(CompareNetAddress(ctx.ForwardList->at(2).address, A(5)));
  EXPECT_DOUBLE_EQ(CurTic->Cost.get(), 7);
  // The release: the others, and the cost stays as it was worked out.
  CurFileEcho->FileCost.set(100);
  // Worked out again, the cost would be the new price of 100, so the 7 below shows that it was
  // kept.
  EXPECT_TRUE(ComputeOutgoingCost(ctx, false, true));
  ASSERT_EQ(ctx.ForwardCount, 1);
  EXPECT_TRUE(CompareNetAddress(ctx.ForwardList->at(1).address, A(4)));
  EXPECT_DOUBLE_EQ(CurTic->Cost.get(), 7);
}

TEST_F(ForwardList, StatisticsEntryOfTheImportedFile) {
  // Of the two status bits, hold alone keeps a node in the statistics, while both together leave
  // it out.
  Links({{A(3), 1}, {A(4), 1 | efStatusHold | efStatusCrash}, {A(5), 1 | efStatusHold}});
  ComputeOutgoingCost(ctx, false, false);
  FoundName = "AVERYLONGNAME.ZIP";
  FoundTime = 1700000000;
  ctx.SenderAka = A(1);
  veldra::Setup.KeepStatistics = 0;
  AddTicStatistics(ctx);
  TStatFile file;
  EXPECT_FALSE(file.Open(SetupDir)) << "no statistics kept";

  veldra::Setup.KeepStatistics = 1;
  AddTicStatistics(ctx);
  AddTicStatistics(ctx);
  ASSERT_TRUE(file.Open(SetupDir));
  ASSERT_EQ(file.Count(), 2u);
  TStatEntry e;
  ASSERT_TRUE(file.Read(1, e));
  EXPECT_EQ(e.Rec.AreaTag.str(), "LINUX");
  // The record holds twelve characters of the name, so the rest is cut off, extension included.
  EXPECT_EQ(e.Rec.FileName.str(), "AVERYLONGNAM");
  EXPECT_EQ(e.Rec.FileSize.get(), 51200);
  EXPECT_EQ(e.Rec.FileDate.get(), 1700000000);
  EXPECT_EQ(e.Rec.Added.get(), static_cast<std::int32_t>(GetCurrentFileTime()));
  EXPECT_TRUE(CompareNetAddress(e.Rec.Aka, A(1)));
  ASSERT_EQ(e.Addresses.size(), 2u);  // not the one with both status bits
  EXPECT_TRUE(CompareNetAddress(e.Addresses[0], A(3)));
  EXPECT_TRUE(CompareNetAddress(e.Addresses[1], A(5)));
}

}  // namespace
}  // namespace veldra
