/*
 * Runs the shared TemplateFeeder's block driving with a message work file as its output, through a
 * short-lived feeder for each call.
 */
#include "robots/template_feed.h"

#include <string>

#include "msgbase/msgunit.h"
#include "tic/template_feed.h"

namespace veldra {

namespace {

// The shared block driving, writing each piece as a message line.
class MsgLineFeeder : public TemplateFeeder {
 public:
  explicit MsgLineFeeder(TextFile& work) : work_(work) {}
  using TemplateFeeder::FeedUntilActive;
  using TemplateFeeder::FeedUntilEnded;
  using TemplateFeeder::SkipBlock;

 protected:
  void WritePiece(std::string& piece) override { WriteMsgLine(work_, piece); }

 private:
  // Not owned: the file must outlive the feeder.
  TextFile& work_;
};

}  // namespace

bool FeedUntilActive(TextFile& work, int level) { return MsgLineFeeder(work).FeedUntilActive(level); }

bool FeedUntilEnded(TextFile& work, int level, bool write) {
  return MsgLineFeeder(work).FeedUntilEnded(level, write);
}

bool SkipTemplateBlock(int level) {
  // The feeder holds a reference, so a file object must exist even though this caller has none to
  // give.
  TextFile none;
  return MsgLineFeeder(none).SkipBlock(level);
}

}  // namespace veldra
