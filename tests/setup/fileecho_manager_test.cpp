// The Fileecho manager on the headless screen: records of FAREAS written by
// the kit's record-file editor and read back through the keyed files of the
// data layer, as the processor reads them.
#include "setup/fileecho_manager.h"

#include "tests/support/byte_fields.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using testing::Echo;
using namespace testing::keys;
using testing::Node;
using testing::ReadFile;
using testing::shots;

class FileEchoManager : public testing::NodeScreenTest {};

TEST_F(FileEchoManager, ANewFileechoWithItsConnectedSystems) {
  WriteNodes({Node(2, 280, 1, "Node One"), Node(2, 280, 2, "Node Two")});
  WriteKeyed<TFAreasFile>(std::vector<FileMGRrec>{Echo("ZFILES", 3, "Last")});
  // Ins, the tag, Connected systems: two systems, the second send only.
  Keys(kIns + kEnter + "afiles" + kEnter + kDown + kEnter + "First" + kEnter + kDown + kDown + kDown + kEnter + kIns +
       kEnter + "2:280/2" + kEnter + kEsc + kIns + kEnter + "2:280/1" + kEnter + kDown + kDown + kDown + kDown +
       kEnter + kEsc + kF1 + kEsc + kF1 + kF10 + kEsc);
  EditFileEchos();
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("   1  SR-S--   2:280/2             Node Two"));
  EXPECT_TRUE(shots[0].Shows("   2  S--S--   2:280/1             Node One"));
  EXPECT_TRUE(shots[1].Shows("Connected systems  2 systems"));
  EXPECT_TRUE(shots[1].Shows("2:280/1 2 "));

  const auto areas = ReadKeyed<TFAreasFile>();
  ASSERT_EQ(areas.size(), 2u);
  const FileMGRrec& a = areas[0];
  EXPECT_EQ(a.Tag.str(), "AFILES");
  EXPECT_EQ(a.Comment.str(), "First");
  EXPECT_EQ(a.UseAka, -1);
  std::uint8_t flags = 0;
  ASSERT_TRUE(FindExportEntry(a.Links, MakeNetAddress(2, 280, 1), flags));
  EXPECT_EQ(flags, efSend);
  ASSERT_TRUE(FindExportEntry(a.Links, MakeNetAddress(2, 280, 2), flags));
  EXPECT_EQ(flags, efSend | efReceive);
  EXPECT_EQ(a.Links.at(1).address.node.get(), 1) << "stored sorted";
  EXPECT_EQ(areas[1].Tag.str(), "ZFILES");
  EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")).size(), 2u * 2539);
  EXPECT_EQ(ReadFile(dir.file("FAREAS.IDX")).size(), 2u * 44);
  TFAreasFile f;
  ASSERT_TRUE(f.Open(dir.path()));
  EXPECT_EQ(f.Find("AFILES"), 0);
  EXPECT_EQ(f.GetKeyByte(1), 3) << "the group is in the index";
}

}  // namespace
}  // namespace veldra
