#pragma once
// The stored text of one part for the bases that keep the kludge lines in
// the message text (EzyCom, PCBoard): the kludge lines, the continued-from
// text, the part's text as ReadPartText gives it, the continued-on text when
// more parts follow, then the tear and origin lines. Each piece is kept
// whole: the kludge builder already ends its block at a whole line.
#include <string>

#include "foundation/textfile.h"

namespace veldra {

std::string ComposePartText(TextFile& work, const std::string& kludges, const std::string& origin,
                            const std::string& continuedFrom, const std::string& continuedOn);

}  // namespace veldra
