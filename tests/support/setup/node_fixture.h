#pragma once
// The node screens of the setup program on the headless screen: a setup in
// memory (main address 2:280/100, AKAs, archivers, defaults for new nodes)
// and the data files they read, written and read back through the keyed
// files of the data layer.
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/veldra_dat.h"
#include "setup/node_manager.h"
#include "setup/node_options.h"
#include "setup/node_picker.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/setup/setup_fixture.h"

namespace veldra::testing {

class NodeScreenTest : public SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    ResetNodeScreens();
    VELDRAcfg& s = veldra::Setup;
    s.Akas[0] = MakeNetAddress(2, 280, 100);
    s.Akas[1] = MakeNetAddress(2, 280, 100, 1);
    s.Akas[2] = MakeNetAddress(21, 3, 110);
    DefaultAddress = s.Akas[0];
    const char* archivers[10] = {"ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ", "", "", "", "RAR"};
    for (int i = 0; i < 10; ++i) {
      s.Programs.Archivers[i].Extension.assign(archivers[i]);
      if (*archivers[i]) s.Programs.Archivers[i].PackProgram.assign("pack");
    }
    NodeDefaults& d = s.NewNodeDefaults;
    d.FileAttachStatus = 1;  // Hold
    d.OtherMailStatus = 2;   // Crash
    d.TicFileMode = 1;       // Normal TIC file
    d.PackingMode = 1;       // Pack TIC files
    d.IncludeTemplate = true;
    d.SendNotifyList = true;
    d.ForwardRequests = true;
    d.Groups.add(1);
    d.Groups.add(3);
  }
  void TearDown() override {
    ResetNodeScreens();
    SetupScreenTest::TearDown();
  }
  static void ResetNodeScreens() {
    ResetNodeManagerForTests();
    ResetNodeOptionsForTests();
    ResetNodePickerForTests();
    ResetDataAccessForTests();
    ResetDbaseForTests();
  }

  template <class File, class Rec>
  void WriteKeyed(const std::vector<Rec>& records) {
    File f;
    ASSERT_TRUE(f.CreateNew(dir.path()));
    for (const Rec& r : records) ASSERT_TRUE(f.Add(r));
  }
  // The records of a keyed file in index order.
  template <class File, class Rec = typename File::RecordType>
  std::vector<Rec> ReadKeyed() {
    File f;
    std::vector<Rec> out;
    EXPECT_TRUE(f.Open(dir.path()));
    for (int i = 0; i < f.Count(); ++i) {
      Rec r;
      EXPECT_TRUE(f.Read(i, r));
      out.push_back(r);
    }
    return out;
  }
  void WriteNodes(const std::vector<NodeMGRrec>& nodes) { WriteKeyed<TNodeFile>(nodes); }
  std::vector<NodeMGRrec> ReadNodes() { return ReadKeyed<TNodeFile>(); }
  // Group templates named by their groups: "Fido" 1, "Linux" 3, "Amiga" 7.
  void WriteGroups() {
    WriteKeyed<TGroupFile>(std::vector<GrpFileMgrRec>{Template("FIDO*", 1, 0, "Fido"), Template("LINUX*", 3, 0, "Linux"),
                                                      Template("AMIGA*", 7, 0, "Amiga")});
  }

  static ExportArray Table(const std::vector<std::pair<netaddress, std::uint8_t>>& entries) {
    ExportArray t;
    ZeroRecord(t);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      t.entries[i].address = entries[i].first;
      t.entries[i].flags = entries[i].second;
    }
    return t;
  }
};

}  // namespace veldra::testing
