#pragma once
// A fake caller of the template engine: it drives the loaded template the
// way the writers of notices, reports and bills do, handing each repeat block
// its items, and collects the pieces. Header-only, so that fuzz targets and
// benchmarks can use it without the test support library.
//
// Blocks at level 1 get the outer items; an AREA block at level 1 has each
// of its areas followed by that area's files for the block nested in it at
// level 2. Other blocks are repeated as innermost blocks (locked).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "datafiles/tic_rec.h"
#include "reports/template_engine.h"

namespace veldra::testing {

struct TemplateItems {
  std::vector<ToBeRepRec> outer;
  std::vector<std::vector<ToBeRepRec>> inner;  // inner[i]: the files of outer item i
};

class TemplateCaller {
 public:
  // Called with each piece, written or passed over.
  std::function<void(const std::string& piece, bool written)> onPiece;
  // Called after TemplateState.Item has been filled for an item of a block.
  std::function<void(int level, std::size_t index)> onItem;
  std::string output;  // every piece written, CR ending the lines
  bool keepOutput = true;

  // Runs the whole output of the loaded template.
  void Run(const TemplateItems& items) {
    items_ = &items;
    while (Step(true)) {
      if (TemplateState.BlockDepth >= 1 && TemplateBlockAt(1).Active && !RunBlock(1, items.outer))
        return;
    }
  }

 private:
  bool Step(bool write) {
    std::string piece;
    const bool more = NextTemplateLine(piece);
    if (write && keepOutput) output += piece;
    if (onPiece) onPiece(piece, write);
    return more;
  }

  // False when the template ended inside the block.
  bool RunBlock(int level, const std::vector<ToBeRepRec>& list) {
    BlockRecord& b = TemplateBlockAt(level);
    const bool nests = level == 1 && b.Kind == tbArea;
    if (list.empty()) {
      TemplateState.CountingOff = true;
      while (!b.Ended)
        if (!Step(false)) return false;
      TemplateState.CountingOff = false;
      b.Active = false;
      return true;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      TemplateState.Item = list[i];
      if (onItem) onItem(level, i);
      LockTemplateBlocks(!nests);
      do {
        if (!Step(true)) return false;
        if (nests && TemplateState.BlockDepth > level && TemplateBlockAt(level + 1).Active) {
          static const std::vector<ToBeRepRec> none;
          const auto& files = i < items_->inner.size() ? items_->inner[i] : none;
          if (!RunBlock(level + 1, files)) return false;
          LockTemplateBlocks(false);
        }
      } while (!b.Ended);
    }
    LockTemplateBlocks(false);
    b.Active = false;
    return true;
  }

  const TemplateItems* items_ = nullptr;
};

}  // namespace veldra::testing
