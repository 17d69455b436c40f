/*
 * Rebuilds the index of each keyed data file found in a directory and reports the outcome.
 * RunIndexCommand takes the group-first choice from the setup record, hands it to RebuildIndexes,
 * and turns the returned results into console lines and an exit code. One template serves the
 * different file classes through the members they share, such as kName, Open and RebuildIndex. A
 * data file that is absent leaves no result at all, so an empty list means that nothing was found.
 */
#include "setup/index_rebuild.h"

#include "datafiles/keyed_files.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

namespace {

// The index beside a data file, named in the case of the data file's name.
std::string IndexNameFor(const std::string& dataPath) {
  // Needs a path of at least three characters. "nodes.vdr" gives "nodes.idx"; an extension in
  // capitals or mixed case gives "IDX".
  const std::string ext = dataPath.substr(dataPath.size() - 3);
  return dataPath.substr(0, dataPath.size() - 3) + (ext == "vdr" ? "idx" : "IDX");
}

template <class File>
void RebuildOne(const std::string& dir, File& file, std::vector<IndexRebuildResult>& results) {
  const std::string data = ResolveFileName(dir + File::kName + ".VDR");
  if (!platform::IsRegularFile(data)) return;
  IndexRebuildResult result;
  result.dataName = platform::NamePart(data);
  if (!platform::IsRegularFile(ResolveFileName(dir + File::kName + ".IDX"))) {
    platform::File index;
    if (index.CreateNew(IndexNameFor(data), File::kPerms) == 0) index.Close();
  }
  if (file.Open(dir) && file.RebuildIndex()) {
    result.rebuilt = true;
    result.entries = file.Count();
  }
  file.Close();
  results.push_back(result);
}

// The comma fold runs strictly from left to right, so the results come in the order of the
// arguments.
template <class... Files>
void RebuildAll(const std::string& dir, std::vector<IndexRebuildResult>& results, Files&... files) {
  (RebuildOne(dir, files, results), ...);
}

}  // namespace

std::vector<IndexRebuildResult> RebuildIndexes(const std::string& dir, bool groupFirst) {
  std::vector<IndexRebuildResult> results;
  TFAreasFile fileEchos;
  TMAreasFile echoAreas;
  // Must come before the rebuild, because it settles the order in which the echomail index is
  // built.
  echoAreas.SetGroupFirst(groupFirst);
  TNodeFile nodes;
  TGroupFile groups;
  THatchFile hatches;
  TMagicFile magics;
  TReportFile reports;
  TBBSAreasFile bbsAreas;
  TAreasFile findAreas;
  RebuildAll(dir, results, fileEchos, echoAreas, nodes, groups, hatches, magics, reports, bbsAreas, findAreas);
  return results;
}

int RunIndexCommand() {
  TSetupFile setup;
  // When the setup cannot be loaded, the record is not looked at and the areas are not ordered by
  // group.
  const bool groupFirst = setup.LoadFromFile(SetupDir + "setup.vdr") == slOK && setup.Record().AreasByGroup;
  const auto results = RebuildIndexes(SetupDir, groupFirst);
  if (results.empty()) {
    WriteConsole("No data files found in " + (SetupDir.empty() ? std::string("the current directory") : SetupDir) +
                 "\n");
    return 0;
  }
  int code = 0;
  for (const auto& r : results) {
    if (r.rebuilt) {
      WriteConsole(r.dataName + ": index rebuilt, " + std::to_string(r.entries) +
                   (r.entries == 1 ? " entry\n" : " entries\n"));
    } else {
      WriteConsole(r.dataName + ": index not rebuilt, the file is in use or cannot be read\n");
      // One failure is enough for exit code 1, but the loop goes on so that the other files are
      // still reported.
      code = 1;
    }
  }
  return code;
}

}  // namespace veldra
