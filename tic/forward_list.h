#pragma once
// The forward list of the current file and what it costs the systems that
// get it, and the file's entry in the statistics file.
//
// The forward list holds the fileecho's connected systems that receive
// files (flag 1), each with its flags, whether it already has the file (it
// is in the TIC's seen-by list, or is the file's From or Origin) and whether
// it is inactive (the node is, or the connection is passive). Every active
// system listed joins the TIC's seen-by list, so the TICs written for the
// others name it.
//
// The cost per system: the TIC's COST (when the fileecho passes it on; a
// negative one counts as 0) with the fileecho's surcharge, plus the
// fileecho's own price by its unit (per 100 KB, per MB or per file), shared
// among the paying systems and, unless the fileecho is pass-through or the
// file a hatch, this system; at least 0.01 when not 0, rounded to cents. It
// replaces the TIC's COST, and the run's totals of incoming and outgoing
// cost grow by it.
#include "datafiles/node_rec.h"
#include "tic/tic_context.h"

namespace veldra {

// Fills ctx.ForwardList and ctx.ForwardCount (with preReleaseOnly only the
// pre-release systems, with skipPreRelease only the others) and, unless
// skipPreRelease, works out the cost per system. True when a listed system
// neither has the file nor is inactive.
bool ComputeOutgoingCost(TicRunContext& ctx, bool preReleaseOnly, bool skipPreRelease);

// Adds the imported file's entry to the statistics file of the setup
// directory (created when missing) when the setup keeps statistics.
void AddTicStatistics(TicRunContext& ctx);

// Keeps the current node (CurNode, NodeFound, CurNodeIndex) across node
// look-ups and puts it back when it goes out of scope.
class SavedCurrentNode {
 public:
  SavedCurrentNode();
  ~SavedCurrentNode();
  SavedCurrentNode(const SavedCurrentNode&) = delete;
  SavedCurrentNode& operator=(const SavedCurrentNode&) = delete;

 private:
  NodeMGRrec node_{};
  bool found_ = false;
  int index_ = 0;
  bool had_ = false;
};

}  // namespace veldra
