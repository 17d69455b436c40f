/*
 * Joins one part read from the work file with the caller's text pieces.
 */
#include "msgbase/part_text.h"

#include "msgbase/msgunit.h"

namespace veldra {

std::string ComposePartText(TextFile& work, const std::string& kludges, const std::string& origin,
                            const std::string& continuedFrom, const std::string& continuedOn) {
  std::string part;
  bool more = false;
  // Also sets more, which decides below whether continuedOn is stored.
  ReadPartText(part, work, more);
  return kludges + continuedFrom + part + (more ? continuedOn : std::string()) + origin;
}

}  // namespace veldra
