#pragma once
// Driving a report template's repeat blocks into a message work file, as
// every robot that posts a report does (template_engine.h describes the
// protocol): write pieces until a block opens, repeat it per item until its
// END, pass over a block without items.
#include "foundation/textfile.h"

namespace veldra {

// Writes pieces until the template ends (false) or the block entry of the
// level becomes active.
bool FeedUntilActive(TextFile& work, int level);
// Writes pieces (only when write is set) until the block entry of the level
// has reached its END; false at the end of the template.
bool FeedUntilEnded(TextFile& work, int level, bool write = true);
// Passes over a block without items, counting nothing; false at the end of
// the template.
bool SkipTemplateBlock(int level);

}  // namespace veldra
