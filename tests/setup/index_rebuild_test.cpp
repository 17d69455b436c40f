// "vsetup INDEX" over keyed data files with broken, missing and locked
// indexes.
#include "setup/index_rebuild.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/vdtypes.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Bytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class IndexRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    SetupDir = dir.dir();
    SetConsoleSinkForTests(&console);
  }
  void TearDown() override {
    SetConsoleSinkForTests(nullptr);
    ResetSetupDirForTests();
  }
  TempDir dir;
  std::string console;
};

TEST_F(IndexRebuild, EveryDataFilePresentGetsAWholeIndex) {
  // Fileechos: three live records and a deleted one, under an index that
  // lists a tag no record has.
  WriteFile(dir.file("fareas.vdr"), Bytes(testing::Echo("ZED")) + Bytes(testing::Echo("")) +
                                        Bytes(testing::Echo("ALPHA")) + Bytes(testing::Echo("MID")));
  FileMGRidx stale{};
  stale.Tag.assign("GHOST");
  WriteFile(dir.file("fareas.idx"), Bytes(stale));
  // Nodes without any index.
  WriteFile(dir.file("NODEFILE.VDR"), Bytes(testing::Node(2, 201, 330)) + Bytes(testing::Node(2, 201, 329)));

  const auto results = RebuildIndexes(dir.dir(), false);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].dataName, "fareas.vdr");
  EXPECT_TRUE(results[0].rebuilt);
  EXPECT_EQ(results[0].entries, 3);
  EXPECT_EQ(results[1].dataName, "NODEFILE.VDR");
  EXPECT_TRUE(results[1].rebuilt);
  EXPECT_EQ(results[1].entries, 2);

  TFAreasFile echoes;
  ASSERT_TRUE(echoes.Open(dir.dir()));
  ASSERT_EQ(echoes.Count(), 3);
  EXPECT_EQ(echoes.GetKey(0), "ALPHA");
  EXPECT_EQ(echoes.GetRecNo(0), 2);
  EXPECT_EQ(echoes.GetKey(2), "ZED");
  EXPECT_EQ(echoes.Find("GHOST"), -1);
  echoes.Close();
  // The new index is named in the data file's case and, for the nodes, kept
  // private: their records hold passwords.
  EXPECT_FALSE(testing::Exists(dir.file("FAREAS.IDX")));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("NODEFILE.IDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(dir.file("NODEFILE.IDX")).size(), 2 * sizeof(NodeMGRidx));
}

TEST_F(IndexRebuild, TheCommandReportsEachFileAndFailsOnALockedOne) {
  WriteFile(dir.file("HATCH.VDR"), Bytes(testing::Hatch("AREA", "*.ZIP")));
  WriteFile(dir.file("HATCH.IDX"), "");
  WriteFile(dir.file("MGICFILE.VDR"), "");
  WriteFile(dir.file("MGICFILE.IDX"), "");
  EXPECT_EQ(RunIndexCommand(), 0);
  EXPECT_EQ(console, "HATCH.VDR: index rebuilt, 1 entry\nMGICFILE.VDR: index rebuilt, 0 entries\n");

  // Another program holds the hatch list.
  THatchFile holder;
  ASSERT_TRUE(holder.Open(dir.dir()));
  console.clear();
  EXPECT_EQ(RunIndexCommand(), 1);
  EXPECT_EQ(console,
            "HATCH.VDR: index not rebuilt, the file is in use or cannot be read\n"
            "MGICFILE.VDR: index rebuilt, 0 entries\n");
}

TEST_F(IndexRebuild, NoDataFiles) {
  EXPECT_EQ(RunIndexCommand(), 0);
  EXPECT_EQ(console, "No data files found in " + dir.dir() + "\n");
}

}  // namespace
}  // namespace veldra
