// Links planted under the names of the statistics pair and of a keyed
// record file: creating the files anew never writes through one.
#include <functional>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "datafiles/statfile.h"
#include "tests/support/planted_link.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::PlantedLink;
using testing::TempDir;
using Target = PlantedLink::Target;

struct Case {
  const char* file;                                  // the name the link is planted at
  std::function<bool(const std::string& dir)> run;  // true: the files were created
  bool succeeds;  // an index rewritten whole replaces the link with a new file
};

bool CreateStatistics(const std::string& dir) {
  TStatFile f;
  const bool ok = f.CreateNew(dir);
  f.Close();
  return ok;
}

bool CreateFileEchoes(const std::string& dir) {
  TFAreasFile f;
  const bool ok = f.CreateNew(dir);
  f.Close();
  return ok;
}

TEST(DataFileLinks, CreatingAnewNeverWritesThroughALink) {
  const Case cases[] = {
      {"STATFILE.VDR", CreateStatistics, false},
      {"STATFILE.IDX", CreateStatistics, false},
      {"FAREAS.VDR", CreateFileEchoes, false},
      {"FAREAS.IDX", CreateFileEchoes, true},
  };
  for (const Case& c : cases) {
    for (const Target target : {Target::File, Target::Missing}) {
      SCOPED_TRACE(std::string(c.file) + (target == Target::File ? " (file)" : " (dangling)"));
      TempDir dir;
      PlantedLink link(dir.file(c.file), target);
      EXPECT_EQ(c.run(dir.dir()), c.succeeds);
      EXPECT_TRUE(link.OutsideUntouched());
      EXPECT_EQ(link.NameIsRegularFile(), c.succeeds);
    }
  }
}

}  // namespace
}  // namespace veldra
