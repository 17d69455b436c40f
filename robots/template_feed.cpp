#include "robots/template_feed.h"

#include <string>

#include "msgbase/msgunit.h"
#include "reports/template_engine.h"

namespace veldra {

bool FeedUntilActive(TextFile& work, int level) {
  std::string piece;
  for (;;) {
    const bool more = NextTemplateLine(piece);
    WriteMsgLine(work, piece);
    if (!more) return false;
    if (TemplateState.BlockDepth >= level && TemplateBlockAt(level).Active) return true;
  }
}

bool FeedUntilEnded(TextFile& work, int level, bool write) {
  std::string piece;
  do {
    const bool more = NextTemplateLine(piece);
    if (write) WriteMsgLine(work, piece);
    if (!more) return false;
  } while (!TemplateBlockAt(level).Ended);
  return true;
}

bool SkipTemplateBlock(int level) {
  TextFile none;
  TemplateState.CountingOff = true;
  const bool more = FeedUntilEnded(none, level, false);
  TemplateState.CountingOff = false;
  TemplateBlockAt(level).Active = false;
  return more;
}

}  // namespace veldra
