#pragma once
// The driving of a template's repeat blocks that every writer of a templated
// message shares: pieces are taken from the engine and handed to WritePiece
// until a block of a level opens or ends; a block without items is passed
// over without output and without counting its files.
#include <string>

#include "reports/template_engine.h"

namespace veldra {

class TemplateFeeder {
 public:
  virtual ~TemplateFeeder() = default;

 protected:
  virtual void WritePiece(std::string& piece) = 0;

  // The next piece, written unless write is false; false when the template
  // is exhausted.
  bool Piece(bool write = true) {
    std::string piece;
    const bool more = NextTemplateLine(piece);
    if (write) WritePiece(piece);
    return more;
  }
  bool FeedUntilActive(int level) {
    for (;;) {
      if (!Piece()) return false;
      if (TemplateState.BlockDepth >= level && TemplateBlockAt(level).Active) return true;
    }
  }
  bool FeedUntilEnded(int level, bool write = true) {
    do {
      if (!Piece(write)) return false;
    } while (!TemplateBlockAt(level).Ended);
    return true;
  }
  bool SkipBlock(int level) {
    TemplateState.CountingOff = true;
    const bool more = FeedUntilEnded(level, false);
    TemplateState.CountingOff = false;
    TemplateBlockAt(level).Active = false;
    return more;
  }
};

}  // namespace veldra
