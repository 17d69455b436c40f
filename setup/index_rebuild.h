#pragma once
// "vsetup INDEX": the index of every keyed data file in the setup directory
// is built anew from its data file (after a conversion, or when an index has
// been lost or broken). A data file whose index is missing gets a new one.
#include <cstdint>
#include <string>
#include <vector>

namespace veldra {

struct IndexRebuildResult {
  std::string dataName;  // the data file as found
  bool rebuilt = false;
  std::uint16_t entries = 0;
};

// The command: rebuilds the indexes of SetupDir and reports each file on the
// console. Exit code 0, or 1 when an index could not be rebuilt.
int RunIndexCommand();

// ---- For tests ----

// One result for each keyed data file present in dir (ending in "/"), in a
// fixed order. groupFirst orders the echomail areas by group first, as the
// setup asks.
std::vector<IndexRebuildResult> RebuildIndexes(const std::string& dir, bool groupFirst);

}  // namespace veldra
