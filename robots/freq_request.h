#pragma once
// The answer to one file request, step by step: the names refused outright,
// the path passwords, the report packet, the groups and limits, the services
// and commands, the alias files, the index or the areas and protected paths
// (freq_search), the counts, and the reports.
#include <cstdint>
#include <span>
#include <string>

#include "robots/freq.h"

namespace veldra {

// Answers one request (at most the first 100 entries). The caller has set
// CurNode and NodeFound for the requester (found: a known, linked system),
// owns the entries and reads their flags afterwards. True when the response
// list was written (an empty one included).
bool ProcessFileRequest(std::span<FreqEntryRec> entries, std::uint8_t akaIndex, const std::string& reportTemplate,
                        FreqInfoRec info);

}  // namespace veldra
