// Links planted under the names of the kit's record files and its work
// files: creating, rebuilding or packing them never writes through one.
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "tests/support/planted_link.h"
#include "tests/support/tempdir.h"
#include "tests/support/ui/kit.h"
#include "ui/boxes.h"
#include "ui/record_file.h"

namespace veldra {
namespace {

using testing::PlantedLink;
using testing::TempDir;
using Target = PlantedLink::Target;

class RecordFileLinks : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetKitForTests(); }
  void TearDown() override { ResetBoxesForTests(); }
  // 16-byte records keyed by their first 6 bytes; the outside file of a
  // planted link holds a whole number of them.
  void Init(RecordFileOBJ& obj) {
    obj.InitRecordFile(dir.path(), "TEST", 16);
    obj.AddKeyField(SortType::Str, 0, 6, "Name");
  }
  TempDir dir;
};

TEST_F(RecordFileLinks, ANewPairReplacesALinkedIndexAndRefusesALinkedDataName) {
  {
    PlantedLink index(dir.file("TEST.IDX"));
    RecordFileOBJ obj;
    Init(obj);
    EXPECT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
    obj.CloseFiles();
    EXPECT_TRUE(index.OutsideUntouched());
  }
  PlantedLink data(dir.file("TEST.DAT"), Target::Missing);
  RecordFileOBJ obj;
  Init(obj);
  EXPECT_THROW(obj.OpenRecordFiles(), RunTimeError);
  EXPECT_TRUE(data.OutsideUntouched());
  EXPECT_TRUE(data.NameIsLink());
}

TEST_F(RecordFileLinks, ALinkedDataFileIsNotOpenedForUpdatesAndAPackWritesANewFileInItsPlace) {
  ASSERT_EQ(PlantedLink::OutsideBytes().size() % 16, 0u);
  // The index is built from the same records as a plain file first.
  testing::WriteFile(dir.file("TEST.DAT"), PlantedLink::OutsideBytes());
  IndexArray fields{};
  {
    RecordFileOBJ obj;
    Init(obj);
    fields = obj.KeyFields;
    ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);  // builds the index
    obj.CloseFiles();
  }
  ASSERT_EQ(::unlink(dir.file("TEST.DAT").c_str()), 0);
  PlantedLink data(dir.file("TEST.DAT"));
  {
    RecordFileOBJ obj;
    Init(obj);
    EXPECT_THROW(obj.OpenRecordFiles(), RunTimeError);
    EXPECT_TRUE(data.NameIsLink());
  }
  ASSERT_TRUE(PackDataFile(dir.dir(), "TEST", 16, fields, 1));
  EXPECT_TRUE(data.OutsideUntouched());
  EXPECT_TRUE(data.NameIsRegularFile());
}

TEST_F(RecordFileLinks, WorkFilesSkipLinksAtTheirNames) {
  TempDirectory = dir.path();
  WorkFile first;
  ASSERT_TRUE(CreateWorkFile(first));
  CloseWorkFile(first);
  const unsigned long n = std::stoul(first.name.substr(dir.dir().size()));
  std::vector<std::unique_ptr<PlantedLink>> links;
  for (unsigned long k = 1; k <= 2; ++k)
    links.push_back(std::make_unique<PlantedLink>(dir.dir() + std::to_string(n + k) + ".TMP",
                                                  k == 1 ? Target::Missing : Target::File));
  WorkFile work;
  ASSERT_TRUE(CreateWorkFile(work));
  EXPECT_EQ(work.name, dir.dir() + std::to_string(n + 3) + ".TMP");
  ASSERT_EQ(work.file.Write("work", 4), 0);
  CloseWorkFile(work);
  for (const auto& link : links) EXPECT_TRUE(link->OutsideUntouched()) << link->name();
}

}  // namespace
}  // namespace veldra
