/*
 * Pulls pieces one at a time and looks at the block entry only after each pull, because a single
 * pull can open, restart or end a block.
 */
#include "reports/template_feed.h"

#include "reports/template_engine.h"

namespace veldra {

bool TemplateFeeder::Piece(bool write) {
  std::string piece;
  const bool more = NextTemplateLine(piece);
  if (write) WritePiece(piece);
  return more;
}

bool TemplateFeeder::FeedUntilActive(int level) {
  for (;;) {
    if (!Piece()) return false;
    if (TemplateState.BlockDepth >= level && TemplateBlockAt(level).Active) return true;
  }
}

bool TemplateFeeder::FeedUntilEnded(int level, bool write) {
  do {
    if (!Piece(write)) return false;
  } while (!TemplateBlockAt(level).Ended);
  return true;
}

bool TemplateFeeder::SkipBlock(int level) {
  // Cleared again even when the template runs out, so the next output counts its files.
  TemplateState.CountingOff = true;
  const bool more = FeedUntilEnded(level, false);
  TemplateState.CountingOff = false;
  TemplateBlockAt(level).Active = false;
  return more;
}

}  // namespace veldra
