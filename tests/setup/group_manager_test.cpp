// The Groups editor on the headless screen: group templates written by the
// kit's record-file editor and read back through the data layer's group
// file, as the Node manager's group picker and the auto-add read them.
#include "setup/group_manager.h"

#include "tests/support/byte_fields.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::ReadFile;
using testing::shots;

class GroupManager : public testing::NodeScreenTest {};

// Number, name and tag masks are required, one record a number; what is
// saved is a template that the data layer finds and applies.
TEST_F(GroupManager, AGroupNeedsItsNumberNameAndMasksAndServesAsTheTemplate) {
  const std::string files = dir.file("files");
  // A refusal goes back to the field that is missing.
  Keys("Y" +                                                                   // add the first entry
       kDown + kEnter + "Linux" + kEnter + kF10 + kF1 + kEnter +               // no number
       kEnter + "2" + kEnter + kF10 + kF1 + kEnter +                           // no masks
       kEnter + "LINUX*" + kEnter +                                            //
       kDown + kEnter + "Linux files" + kEnter +                               // the fileecho form's description
       kDown + kEnter + files + kEnter + "Y" + kF10 +                          // and destination path
       kIns + kEnter + "2" + kEnter + kDown + kDown + kEnter + "X*" + kEnter + kF10 + kF1 + kEnter +  // no name
       kEnter + "Other" + kEnter + kF10 + kF1 + kEnter +                       // the same number again
       kEsc + "N" + kEsc);
  EditGroups();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_TRUE(shots[0].Shows("A group needs a number from 1 to 255"));
  EXPECT_TRUE(shots[1].Shows("A group needs its tag masks"));
  EXPECT_TRUE(shots[2].Shows("A group needs a name"));
  EXPECT_TRUE(shots[3].Shows("Duplicate entry"));

  EXPECT_EQ(ReadFile(dir.file("GRPFILE.VDR")).size(), 2565u);
  EXPECT_EQ(ReadFile(dir.file("GRPFILE.IDX")).size(), 71u);
  LoadGroupList(true);
  EXPECT_EQ(GroupList[2].GrpName.view(), "Linux");
  EXPECT_EQ(GroupList[2].Masks.view(), "LINUX*");
  EXPECT_EQ(GroupName(2), "Linux");
  FileMGRrec added;
  ZeroRecord(added);
  ASSERT_TRUE(ApplyGroupTemplate("LINUX-ISO", added, 0));
  EXPECT_EQ(added.Tag.view(), "LINUX-ISO");
  EXPECT_EQ(added.Group, 2);
  EXPECT_EQ(added.Comment.view(), "Linux files");
  EXPECT_EQ(added.DestDir.view(), files + "/");
  EXPECT_EQ(added.UseAka, -1);
  EXPECT_FALSE(ApplyGroupTemplate("OTHER", added, 0));
  FreeGroupList();
}

}  // namespace
}  // namespace veldra
