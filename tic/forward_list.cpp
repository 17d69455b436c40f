/*
 * Works out who gets the current file of a fileecho and what each paying link owes for it, then
 * records the result in the statistics file. ComputeOutgoingCost walks the echo's links, fills the
 * run's forward list and replaces the TIC's incoming cost with the outgoing share.
 * AddTicStatistics later reads that same list, so it has to run after the list is filled. Both
 * work on the shared current TIC, fileecho and found-file globals, and the node lookups are
 * wrapped so that the caller's current node survives them.
 */
#include "tic/forward_list.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/statfile.h"
#include "foundation/dates.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "tic/run_stats.h"
#include "tic/tic_helpers.h"

namespace veldra {

namespace {

// The node (just looked up) pays for files of the current fileecho.
bool IsBilled(const ExportEntry& entry) {
  const NodeMGRrec& node = *CurNode;
  return NodeFound && !node.Inactive && (entry.flags & efPause) == 0 && node.Billing == kBillingYes &&
         node.BillGroups.has(CurFileEcho->Group);
}

double CostPerSystem(std::uint16_t payers) {
  TICrec& tic = *CurTic;
  const FileMGRrec& echo = *CurFileEcho;
  const double incoming = std::max(0.0, tic.Cost.get());
  RunCounters.InCost += incoming;
  // This system carries one share itself, except for a pass-through echo or a hatched file.
  const int ownShare = (echo.Options.get() & kFoPassThrough) || tic.Hatch ? 0 : 1;
  double cost = echo.AcceptTicCost ? incoming : 0.0;
  cost *= 1 + echo.CostAddPercent.get() / 100;
  const double price = echo.FileCost.get();
  switch (echo.CostUnit) {
    case 0: cost += static_cast<double>(FoundSize) / 1024 / 100 * price; break;
    case 1: cost += static_cast<double>(FoundSize) / 1048576 * price; break;
    case 2: cost += price; break;
    default: break;
  }
  if (payers > 0) cost /= payers + ownShare;
  // Without this floor a share such as 0.004 would round to nothing.
  if (cost != 0 && cost < 0.01) cost = 0.01;
  cost = std::round(cost * 100) / 100;
  if (cost != 0 && payers > 0)
    LogLine(1, LogSet::Main, '#', "Cost Outgoing: " + RealToStr(cost) + " per system");
  return cost;
}

}  // namespace

SavedCurrentNode::SavedCurrentNode() : found_(NodeFound), index_(CurNodeIndex), had_(CurNode != nullptr) {
  if (had_) node_ = *CurNode;
}

// Writes the saved record back into the current node's storage, since FindNode in the loop changes
// these globals.
SavedCurrentNode::~SavedCurrentNode() {
  if (had_ && CurNode) *CurNode = node_;
  NodeFound = found_;
  CurNodeIndex = index_;
}

bool ComputeOutgoingCost(TicRunContext& ctx, bool preReleaseOnly, bool skipPreRelease) {
  if (!ctx.ForwardList) ctx.ForwardList = std::make_unique<ExportArray_type2>();
  ExportArray_type2& list = *ctx.ForwardList;
  ZeroRecord(list);
  ctx.ForwardCount = 0;
  std::uint16_t payers = 0;
  bool result = false;
  const std::uint8_t sharing = CurFileEcho->CostShare;
  {
    SavedCurrentNode keep;
    for (int i = 1; i <= kMaxExports; ++i) {
      const ExportEntry& entry = CurFileEcho->Links.at(i);
      if (entry.address.zone.get() == 0 || (entry.flags & efSend) == 0) continue;
      FindNode(entry.address);
      const bool billed = IsBilled(entry);
      // Payers are counted before the pre-release filter, so links left out of this pass still
      // lower the share. Mode 2 counts none, which leaves the cost undivided.
      if (sharing != 2 && billed) {
        if (sharing == 1) ++payers;
        else if (CurNode->Credit.get() >= CurNode->StopLevel.get() && !IsInTicSeenBy(entry.address, false, true))
          ++payers;
      }
      const bool preRelease = (entry.flags & efPreRelease) != 0;
      if ((preReleaseOnly && !preRelease) || (skipPreRelease && preRelease)) continue;
      const bool inactive = (NodeFound && CurNode->Inactive) || (entry.flags & efPause) != 0;
      ExportEntry_type2& out = list.at(++ctx.ForwardCount);
      out.address = entry.address;
      out.flags = entry.flags;
      out.inactive = inactive;
      out.inSeenBy = IsInTicSeenBy(entry.address, !inactive, true);
      if (!out.inSeenBy && !inactive) result = true;
    }
  }
  // A pass that skips pre-release links keeps the cost as it stands; recomputing would take an
  // outgoing share for incoming cost.
  if (!skipPreRelease) CurTic->Cost.set(CostPerSystem(payers));
  if (payers > 0) RunCounters.OutCost += ctx.ForwardCount * CurTic->Cost.get();
  return result;
}

void AddTicStatistics(TicRunContext& ctx) {
  if (Setup.KeepStatistics.get() == 0) return;
  TStatFile file;
  if (!file.Open(SetupDir) && !file.CreateNew(SetupDir)) return;
  if (!file.IsOpen()) return;
  StatisticRecord rec;
  ZeroRecord(rec);
  rec.AreaTag.assign(CurFileEcho->Tag.view());
  rec.Added.set(static_cast<std::int32_t>(GetCurrentFileTime()));
  rec.FileName.assign(std::string_view(FoundName).substr(0, 12));
  rec.FileSize.set(FoundSize);
  rec.FileDate.set(FoundTime);
  rec.Aka = ctx.SenderAka;
  std::vector<netaddress> addresses;
  if (ctx.ForwardList)
    for (int i = 1; i <= std::min<int>(ctx.ForwardCount, kMaxExports); ++i) {
      const ExportEntry_type2& e = ctx.ForwardList->at(i);
      // Links with both the hold and crash bits set are left out of the record.
      if ((e.flags & (efStatusHold | efStatusCrash)) != (efStatusHold | efStatusCrash)) addresses.push_back(e.address);
    }
  file.Add(rec, addresses);
  file.Close();
}

}  // namespace veldra
