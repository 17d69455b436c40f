// The node file as the configuration screens edit it: the kit's record-file
// editor and the keyed node file of the data files write the same pair, so
// each opens what the other wrote, in key order, and keeps off a pair the
// other holds.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "datafiles/node_rec.h"
#include "platform/terminal.h"
#include "tests/support/tempdir.h"
#include "tests/support/ui/kit.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/record_file.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Proves that two implementations share one node file format. One test writes NODEFILE through
// TNodeFile and reads it with RecordFileOBJ, the other goes the opposite way, and both compare
// whole records with a list sorted by TNodeFile::CompareKey. The first test also has each side try
// to open the pair while the other holds it. A RecordFileOBJ needs InitNodes before
// OpenRecordFiles, and CloseFiles before the other side can open the pair.
NodeMGRrec Node(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point,
                const std::string& sysop) {
  NodeMGRrec r;
  ZeroRecord(r);
  r.Address = MakeNetAddress(zone, net, node, point);
  r.SysopName.assign(sysop);
  return r;
}

class NodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetKitForTests(); }
  void InitNodes(RecordFileOBJ& obj) {
    SetRecordFileExtensions("VDR", "IDX");
    obj.InitRecordFile(tmp.path(), "NODEFILE", sizeof(NodeMGRrec));
    // The key is the first 8 bytes of the record, where the node's address is.
    obj.AddKeyField(SortType::Aka, 0, 8, "Address");
  }
  // Deliberately out of order, with neighbours that a wrong comparison would swap. Nets 255 and
  // 256 differ in both bytes, so comparing the stored low byte first would reverse them; 2:280/1
  // must come before its point 2:280/1.1, and both before node 300.
  std::vector<NodeMGRrec> nodes = {
      Node(2, 5020, 1, 0, "Zed"),  Node(1, 280, 1, 0, "One"),     Node(2, 280, 1, 1, "Point"),
      Node(2, 280, 1, 0, "Boss"),  Node(2, 256, 9, 0, "Net256"), Node(2, 255, 9, 0, "Net255"),
      Node(3, 1, 1, 0, "Three"),   Node(2, 280, 300, 0, "Big"),
  };
  TempDir tmp;
  std::vector<NodeMGRrec> Sorted() const {
    auto s = nodes;
    std::sort(s.begin(), s.end(),
              [](const NodeMGRrec& a, const NodeMGRrec& b) { return TNodeFile::CompareKey(a.Address, b.Address) < 0; });
    return s;
  }
};

TEST_F(NodeFileTest, ANodeFileOfTheKeyedFilesOpensHereInOrder) {
  {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(tmp.path()));
    for (const auto& n : nodes) ASSERT_TRUE(f.Add(n));
    ASSERT_TRUE(f.Delete(f.Find(MakeNetAddress(3, 1, 1))));  // its record stays behind
  }
  // Index 6 is 3:1/1, the node deleted above, so the expected list shrinks with the index.
  nodes.erase(nodes.begin() + 6);
  RecordFileOBJ obj;
  InitNodes(obj);
  ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  const auto sorted = Sorted();
  ASSERT_EQ(obj.EntryCount, sorted.size());
  for (std::uint32_t i = 0; i < obj.EntryCount; ++i) {
    ASSERT_TRUE(obj.ReadIndexEntry(i, obj.CurIndex));
    obj.ReadRecord(obj.CurIndex.RecNo);
    EXPECT_TRUE(CompareNetAddress(obj.KeyFieldAddress(0), sorted[i].Address)) << i;
    EXPECT_EQ(std::memcmp(obj.CurRecord.data(), &sorted[i], sizeof(NodeMGRrec)), 0) << i;
  }
  // While one side holds the pair, the other keeps off it.
  TNodeFile other;
  EXPECT_FALSE(other.Open(tmp.path()));
  obj.CloseFiles();
  ASSERT_TRUE(other.Open(tmp.path()));
  const std::string before = ReadFile(tmp.file("NODEFILE.VDR"));
  platform::SetScriptedKeysForTests("\r");
  // The queued Enter answers the message about the pair being in use; the refused open must leave
  // the data file as it was.
  EXPECT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::InUse);
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u);
  EXPECT_EQ(ReadFile(tmp.file("NODEFILE.VDR")), before);
}

TEST_F(NodeFileTest, ANodeFileWrittenHereOpensThroughTheKeyedFiles) {
  {
    RecordFileOBJ obj;
    InitNodes(obj);
    ASSERT_EQ(obj.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
    for (const auto& n : nodes) {
      std::memcpy(obj.CurRecord.data(), &n, sizeof n);
      ASSERT_TRUE(obj.AddCurrentRecord());
    }
    obj.CloseFiles();
  }
  TNodeFile f;
  ASSERT_TRUE(f.Open(tmp.path()));
  const auto sorted = Sorted();
  ASSERT_EQ(f.Count(), sorted.size());
  for (int i = 0; i < f.Count(); ++i) {
    NodeMGRrec r;
    ASSERT_TRUE(f.Read(i, r));
    EXPECT_EQ(std::memcmp(&r, &sorted[static_cast<std::size_t>(i)], sizeof r), 0) << i;
  }
  // In key order 1:280/1, 2:255/9, 2:256/9 and 2:280/1 come first, so the point has index 4
  // although it was added third.
  EXPECT_EQ(f.Find(MakeNetAddress(2, 280, 1, 1)), 4);
}

}  // namespace
}  // namespace veldra
