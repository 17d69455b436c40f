#pragma once
// The driving of a template's repeat blocks that every writer of a templated
// text shares (template_engine.h describes the protocol): pieces are taken
// from the engine and handed to WritePiece until a block of a level opens or
// ends; a block without items is passed over without output and without
// counting its files.
#include <string>

#include "foundation/textfile.h"

namespace veldra {

class TemplateFeeder {
 public:
  virtual ~TemplateFeeder() = default;

  // Writes pieces until the template ends (false) or the block entry of the
  // level becomes active.
  bool FeedUntilActive(int level);
  // Writes pieces (only when write is set) until the block entry of the
  // level has reached its END (the first call restarts a block that ended
  // for the item before); false at the end of the template.
  bool FeedUntilEnded(int level, bool write = true);
  // Passes over a block without items, counting nothing and writing
  // nothing; false at the end of the template.
  bool SkipBlock(int level);

 protected:
  virtual void WritePiece(std::string& piece) = 0;

  // The next piece, written unless write is false; false when the template
  // is exhausted.
  bool Piece(bool write = true);
};

// A feeder that writes each piece into a text file through write (the lines
// of a message work file, say).
class TextFeeder final : public TemplateFeeder {
 public:
  using Writer = void (*)(TextFile& file, std::string& piece);
  TextFeeder(TextFile& file, Writer write) : file_(file), write_(write) {}

 protected:
  void WritePiece(std::string& piece) override { write_(file_, piece); }

 private:
  TextFile& file_;
  Writer write_;
};

}  // namespace veldra
