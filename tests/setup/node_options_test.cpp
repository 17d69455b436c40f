// The Node manager's global edit, option forms and the re-addressing of a
// node across the five files with connected-systems tables. The files are
// written and read back through the keyed files of the data layer, their
// tables compared at the documented offsets.
#include "setup/node_options.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/byte_fields.h"
#include "tests/support/crash_child.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::Bytes;
using testing::Echo;
using testing::Node;
using testing::ReadFile;
using testing::shots;
using testing::Times;

// The registration of the child below and RunCrashChild in the kill test both use this name, so
// the two sides have to keep sharing the constant.
constexpr char kReaddressChild[] = "VELDRA_READDRESS_CHILD";

// Node 1 sorts before the nodes 3 and 5 used in the tables and node 6 after them. Writing the new
// address over the old one in place would leave ALPHA as 6, 5, so the expected tables also prove
// the re-sorting.
const netaddress kOld = MakeNetAddress(2, 280, 1);
const netaddress kNew = MakeNetAddress(2, 280, 6);

// The child of the kill test: re-addresses kOld to kNew in the directory of
// the variable ("<dir>|<k>") and kills itself with SIGKILL after its k-th
// record write. Runs before any test, so the child does nothing else.
[[maybe_unused]] ::testing::Environment* const kChild = ::testing::AddGlobalTestEnvironment(
    new testing::CrashChild(kReaddressChild, [](const std::string& dir, testing::KillAtStep& kill) {
      SetupDir = dir;
      SetAreaTableWriteHookForTests([&kill](const std::string&, std::uint64_t) { kill.Step(); });
      const AreaTableChange c = ReaddressNodeInAreaTables(kOld, kNew);
      // Exit code 3 tells a child that could not change some file from one that finished (0) and
      // from one killed by the signal, which the kill test expects as 128 + 9 = 137.
      return c.inUse.empty() && c.failed.empty() ? 0 : 3;
    }));

std::vector<std::pair<netaddress, std::uint8_t>> Entries(const ExportArray& t) {
  std::vector<std::pair<netaddress, std::uint8_t>> out;
  // An entry with zone 0 counts as an unused slot. The loop skips it instead of stopping there, so
  // entries behind a gap are still returned, in the order they are stored; nothing is sorted here.
  for (const ExportEntry& e : t.entries)
    if (e.address.zone.get() != 0) out.emplace_back(e.address, e.flags);
  return out;
}

// Enter on item n of a window, from wherever the cursor is.
std::string Go(int item) { return kHome + Times(kDown, item - 1) + kEnter; }

// "2:280/1=3 2:280/5=1" for a table.
std::string TableText(const ExportArray& t) {
  std::string s;
  // The flag byte goes through std::to_string, which prints it as a number such as 130 and not as
  // a character. A table without entries gives an empty string.
  for (const auto& [a, f] : Entries(t)) s += (s.empty() ? "" : " ") + NetAddressToStr(a) + "=" + std::to_string(f);
  return s;
}

// Adds to the screen fixture a known set of area files, a text form of their tables to compare as
// a whole, and a log of the record writes. WriteAreaFiles has to run before Tables or FileBytes
// have anything to compare.
class NodeOptions : public testing::NodeScreenTest {
 protected:
  // The hook set by WatchWrites captures this fixture. It is cleared before the base class tears
  // down, or a later write would call into a destroyed object.
  void TearDown() override {
    SetAreaTableWriteHookForTests(nullptr);
    NodeScreenTest::TearDown();
  }

  // The five files: kOld is in FAREAS ALPHA and CHARLIE, the magic name
  // *.ZIP, report 1, template FIDO* and the echomail area ECHO1; FAREAS
  // BRAVO, the magic name *.ARJ and ECHO2 do not list it.
  void WriteAreaFiles() {
    // Some tests call this once per case, so the data and index files of the case before are
    // deleted first. On the first call there may be nothing to delete, and the result of
    // std::remove is ignored.
    for (const char* name : {"FAREAS", "MGICFILE", "REPORTS", "GRPFILE", "MAREAS"})
      for (const char* ext : {".VDR", ".IDX"}) std::remove(dir.file(std::string(name) + ext).c_str());
    const netaddress n5 = MakeNetAddress(2, 280, 5), n3 = MakeNetAddress(2, 280, 3), z1 = MakeNetAddress(1, 1, 1);
    FileMGRrec alpha = Echo("ALPHA"), bravo = Echo("BRAVO"), charlie = Echo("CHARLIE");
    alpha.Links = Table({{kOld, 3}, {n5, 1}});
    bravo.Links = Table({{n3, 3}});
    // The flags are 2 | 128 = 130. The same 130 must stand beside the new address afterwards,
    // which shows that the whole flag byte moves with the entry.
    charlie.Links = Table({{z1, 3}, {kOld, 2 | 128}});
    WriteKeyed<TFAreasFile>(std::vector<FileMGRrec>{alpha, bravo, charlie});
    MagicFileMgrRec zip = testing::Magic("*.ZIP", mtForwardTo, "ALPHA"), arj = testing::Magic("*.ARJ", mtForwardTo);
    zip.Links = Table({{kOld, 16}});
    arj.Links = Table({{n5, 16}});
    WriteKeyed<TMagicFile>(std::vector<MagicFileMgrRec>{zip, arj});
    GroupMgrRec report;
    ZeroRecord(report);
    report.Groups.add(1);
    // Node 5 has flag byte 0 and is still an entry, since only the zone decides that. It appears
    // as "2:280/5=0" and must survive both the replacement and the removal.
    report.Links = Table({{kOld, 32}, {n5, 0}});
    WriteKeyed<TReportFile>(std::vector<GroupMgrRec>{report});
    GrpFileMgrRec fido = testing::Template("FIDO*", 1, 0, "Fido"), linux = testing::Template("LINUX*", 3, 0, "Linux");
    fido.Template.Links = Table({{kOld, 3}});
    WriteKeyed<TGroupFile>(std::vector<GrpFileMgrRec>{fido, linux});
    EchoMGRrec echo1, echo2;
    ZeroRecord(echo1);
    ZeroRecord(echo2);
    echo1.Tag.assign("ECHO1");
    // This table is stored out of address order, 3 before 1, and kBefore expects it that way. The
    // text form shows the stored order, so a sort in the helpers would break the comparison.
    echo1.Links = Table({{n3, 3}, {kOld, 3}});
    echo2.Tag.assign("ECHO2");
    echo2.Links = Table({{n3, 3}});
    WriteKeyed<TMAreasFile>(std::vector<EchoMGRrec>{echo1, echo2});
  }
  // Every table of the five files, by file and key.
  std::map<std::string, std::string> Tables() {
    // The map is keyed by file and record key, so the comparison does not depend on the order of
    // records, while a lost or extra record shows as a missing or extra key. Templates are keyed
    // by group name, "Fido", not by their pattern "FIDO*".
    std::map<std::string, std::string> out;
    for (const auto& r : ReadKeyed<TFAreasFile>()) out["FAREAS " + r.Tag.str()] = TableText(r.Links);
    for (const auto& r : ReadKeyed<TMagicFile>()) out["MGICFILE " + r.Name.str()] = TableText(r.Links);
    for (const auto& r : ReadKeyed<TReportFile>()) out["REPORTS " + ByteSetToStr(r.Groups)] = TableText(r.Links);
    for (const auto& r : ReadKeyed<TGroupFile>()) out["GRPFILE " + r.GrpName.str()] = TableText(r.Template.Links);
    for (const auto& r : ReadKeyed<TMAreasFile>()) out["MAREAS " + r.Tag.str()] = TableText(r.Links);
    return out;
  }
  // The text of what WriteAreaFiles writes. After() and the removal test start from a copy of it,
  // so a change to the tables there has to be made here too.
  const std::map<std::string, std::string> kBefore = {
      {"FAREAS ALPHA", "2:280/1=3 2:280/5=1"},  {"FAREAS BRAVO", "2:280/3=3"},
      {"FAREAS CHARLIE", "1:1/1=3 2:280/1=130"}, {"MGICFILE *.ZIP", "2:280/1=16"},
      {"MGICFILE *.ARJ", "2:280/5=16"},         {"REPORTS 1", "2:280/1=32 2:280/5=0"},
      {"GRPFILE Fido", "2:280/1=3"},            {"GRPFILE Linux", ""},
      {"MAREAS ECHO1", "2:280/3=3 2:280/1=3"},  {"MAREAS ECHO2", "2:280/3=3"},
  };
  // Builds the expected tables with the new entry placed last in each. That holds only for an
  // address that sorts after 2:280/5, such as 2:280/6; for 2:280/4 the line for ALPHA would be in
  // the wrong order.
  std::map<std::string, std::string> After(const std::string& to) {
    auto m = kBefore;
    m["FAREAS ALPHA"] = "2:280/5=1 " + to + "=3";
    m["FAREAS CHARLIE"] = "1:1/1=3 " + to + "=130";
    m["MGICFILE *.ZIP"] = to + "=16";
    m["REPORTS 1"] = "2:280/5=0 " + to + "=32";
    m["GRPFILE Fido"] = to + "=3";
    m["MAREAS ECHO1"] = "2:280/3=3 " + to + "=3";
    return m;
  }
  std::vector<std::string> writes_;
  void WatchWrites() {
    // Each write is logged as the file name and the record number counted from 0, so a change to
    // CHARLIE, the third area, reads "FAREAS.VDR 2".
    SetAreaTableWriteHookForTests(
        [this](const std::string& file, std::uint64_t record) { writes_.push_back(file + " " + std::to_string(record)); });
  }
  // Takes the data files only. Writing this map back, as the kill test does, leaves the index
  // files as they are.
  std::map<std::string, std::string> FileBytes() {
    std::map<std::string, std::string> out;
    for (const char* f : {"FAREAS.VDR", "MGICFILE.VDR", "REPORTS.VDR", "GRPFILE.VDR", "MAREAS.VDR"})
      out[f] = ReadFile(dir.file(f));
    return out;
  }
};

// ---- global edit ----

TEST_F(NodeOptions, GlobalEditSetsEachFieldAtItsOffset) {
  struct Case {
    std::uint8_t selector;
    std::size_t offset;
    std::uint8_t value, stored;  // value chosen, byte stored
    const char* report;
  } cases[] = {
      {0, 102, 3, 3, "Changed the File attach status field for"},
      {1, 103, 5, 5, "Changed the Other mail status field for"},
      {2, 104, 2, 2, "Changed the TIC file mode field for"},
      {3, 106, 1, 1, "Toggled the Include template file field for"},
      {4, 107, 1, 1, "Toggled the Send notify list field for"},
      {5, 108, 7, 7, "Changed the Compression type field for"},
      {6, 109, 1, 1, "Toggled the Forward requests field for"},
      {7, 110, 1, 1, "Toggled the AutoAdd requests field for"},
      {8, 133, 3, 3, "Changed the Pack mode field for"},
      {9, 132, 1, 1, "Toggled the Remote maintenance field for"},
      {10, 98, 1, 1, "Toggled the Inactive field for"},
      {11, 100, 1, 1, "Toggled the Copy other files field for"},
      {12, 99, 1, 1, "Toggled the Notify new fileechos field for"},
      {13, 101, 1, 1, "Toggled the Send .TIC with Freq field for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    NodeMGRrec n = Node(2, 280, 1);
    const std::string before = Bytes(n);
    // The state is built anew for each case, which restarts the count of changed records. Apply
    // then runs twice but the report must say 1, so a call that changes nothing is not counted.
    NodeGlobalEdit = NodeGlobalEditState{0, c.selector, c.value};
    auto* rec = reinterpret_cast<std::uint8_t*>(&n);
    EXPECT_TRUE(GlobalEditApply(rec));
    EXPECT_FALSE(GlobalEditApply(rec)) << "a second time nothing changes";
    // The whole record is compared, not just the field, so a write that spills into a neighbouring
    // byte fails as well.
    std::string want = before;
    want[c.offset] = static_cast<char>(c.stored);
    EXPECT_EQ(Bytes(n), want);
    EXPECT_EQ(GlobalEditReportText(), std::string(c.report) + " 1 records");
    // In the table above, value 1 occurs in exactly the rows whose report says "Toggled". For
    // these, 2 stands for No and must bring the record back to its first state. A "Changed" row
    // added with value 1 would wrongly enter this branch.
    if (c.value == 1) {
      NodeGlobalEdit.value = 2;  // No
      EXPECT_TRUE(GlobalEditApply(rec));
      EXPECT_EQ(Bytes(n), before);
    }
  }
}

TEST_F(NodeOptions, InactiveOnTwoMarkedNodesAndAgainOnTheSame) {
  WriteNodes({Node(2, 280, 1, "One"), Node(2, 280, 2, "Two"), Node(2, 280, 3, "Three")});
  // Each kF1 in a key script adds one entry to shots: here one of the menu and one of the report.
  // Inactive is item 5 of the menu though its selector in the table above is 10, so the two
  // numbers cannot be exchanged.
  const std::string inactiveYesOnTwo = kF2 + kF1 + Go(5) + kEnter +  // Inactive, "Toggle option to" Yes
                                       " " + " " + kEnter + kEnter +  // two marked, "Process changes ?" Yes
                                       kF1 + kEnter + kEsc;
  // Two runs with two shots each give four: 0 and 2 show the menu, 1 and 3 the reports. The second
  // report counts 0 because both marked nodes are already inactive.
  Keys(inactiveYesOnTwo + inactiveYesOnTwo + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_TRUE(shots[0].Shows("Global edit"));
  EXPECT_EQ(shots[0].Row(25).rfind("Status of file attach messages for this node", 0), 0u);
  EXPECT_TRUE(shots[1].Shows("Toggled the Inactive field for 2 records"));
  EXPECT_TRUE(shots[3].Shows("Toggled the Inactive field for 0 records"));
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_TRUE(nodes[0].Inactive && nodes[1].Inactive && !nodes[2].Inactive);
}

TEST_F(NodeOptions, AStatusWindowLeftWithEscSetsNone) {
  NodeMGRrec a = Node(2, 280, 1), b = Node(2, 280, 2), c = Node(2, 280, 3);
  a.FileStatus = kStatusHold;
  b.FileStatus = kStatusCrash;
  c.FileStatus = kStatusNone;
  WriteNodes({a, b, c});
  Keys(kF2 + kEnter + kF1 + kEsc +   // File attach status, its window left at once
       kF2 + kEnter + kEnter +        // all marked, processed
       kF1 + kEnter +                 // the report
       Go(14) + kEsc +                // Compression type: Esc in the archiver list chooses nothing
       kEsc + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("File attach status")) << "the window of the field";
  EXPECT_TRUE(shots[0].Shows("File attach status  None"));
  // All three nodes were marked, but the third had the status None already. Only the Hold and
  // Crash nodes change, hence 2 and not 3.
  EXPECT_TRUE(shots[1].Shows("Changed the File attach status field for 2 records"));
  for (const auto& n : ReadNodes()) EXPECT_EQ(n.FileStatus, kStatusNone);
}

// ---- re-addressing ----

TEST_F(NodeOptions, ReaddressingResortsEveryTableAndWritesOnlyWhatListedTheNode) {
  WriteAreaFiles();
  ASSERT_EQ(Tables(), kBefore);
  WatchWrites();
  const AreaTableChange c = ReaddressNodeInAreaTables(kOld, kNew);
  // One place for each table that lists kOld: ALPHA, CHARLIE, *.ZIP, report 1, Fido and ECHO1.
  // Each is in a record of its own, so the six places are also six writes.
  EXPECT_EQ(c.places, 6u);
  EXPECT_TRUE(c.inUse.empty() && c.failed.empty());
  EXPECT_EQ(Tables(), After("2:280/6"));
  // Record 1 of FAREAS, BRAVO, is absent because its table does not list the node. The comparison
  // is case-sensitive, and the template file reaches the hook under its lower-case name.
  EXPECT_EQ(writes_, (std::vector<std::string>{"FAREAS.VDR 0", "FAREAS.VDR 2", "MGICFILE.VDR 0", "REPORTS.VDR 0",
                                                "grpfile.vdr 0", "MAREAS.VDR 0"}));
  // Gone from every table.
  writes_.clear();
  // The tables hold kNew by now, so that is the address to remove. Tables that listed only this
  // node, *.ZIP and Fido, end up empty, while their records stay.
  const AreaTableChange r = RemoveNodeFromAreaTables(kNew);
  EXPECT_EQ(r.places, 6u);
  auto removed = kBefore;
  removed["FAREAS ALPHA"] = "2:280/5=1";
  removed["FAREAS CHARLIE"] = "1:1/1=3";
  removed["MGICFILE *.ZIP"] = "";
  removed["REPORTS 1"] = "2:280/5=0";
  removed["GRPFILE Fido"] = "";
  removed["MAREAS ECHO1"] = "2:280/3=3";
  EXPECT_EQ(Tables(), removed);
}

TEST_F(NodeOptions, ATableWithBothAddressesKeepsOneEntry) {
  FileMGRrec e = Echo("BOTH");
  e.Links = Table({{kOld, efSend | efStatusHold}, {MakeNetAddress(2, 280, 5), efReceive | efMandatory}});
  WriteKeyed<TFAreasFile>(std::vector<FileMGRrec>{e});
  ReaddressNodeInAreaTables(kOld, MakeNetAddress(2, 280, 5));
  // The result is 1 + 2 + 128 + 32 = 163: the flags of both entries are joined under the one
  // address that remains.
  EXPECT_EQ(TableText(ReadKeyed<TFAreasFile>()[0].Links), "2:280/5=" + std::to_string(1 | 2 | 128 | 32));
  // Plain flags of the two sides are joined, but a status is not simply added. Crash stays beside
  // an entry that has no status, while Hold against an explicit None gives None and keeps the
  // pause flag.
  struct Case {
    std::uint8_t first, second, merged;
  } cases[] = {
      {efSend, efReceive, efSend | efReceive},
      {efSend | efStatusCrash, efReceive, efSend | efReceive | efStatusCrash},
      {efStatusHold | efPause, efStatusNone, efStatusNone | efPause},
      {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MergedExportFlags(c.first, c.second), c.merged);
}

TEST_F(NodeOptions, AFileTheProcessorHoldsIsReportedAndLeftAsItWas) {
  WriteAreaFiles();
  TFAreasFile held;
  // Keeping the file open here makes it count as in use for the call below, even within the same
  // process.
  ASSERT_TRUE(held.Open(dir.path()));
  const std::string fareas = ReadFile(dir.file("FAREAS.VDR"));
  const AreaTableChange c = ReaddressNodeInAreaTables(kOld, kNew);
  EXPECT_EQ(c.inUse, std::vector<std::string>{"FAREAS.VDR"});
  // Of the six places, ALPHA and CHARLIE are in the held file, which leaves 6 - 2 = 4. One busy
  // file does not stop the work on the others.
  EXPECT_EQ(c.places, 4u) << "the others are changed";
  EXPECT_EQ(ReadFile(dir.file("FAREAS.VDR")), fareas);
  held.Close();
  // On screen: the file is named, then the count.
  ASSERT_TRUE(held.Open(dir.path()));
  // The call above has already moved four tables to 2:280/6, so the node on screen starts from
  // that address. Changing it to 2:280/7 finds the same four places again, with FAREAS held once
  // more.
  WriteNodes({Node(2, 280, 6, "Six")});
  Keys(kEnter + kEnter + "2:280/7" + kEnter + kF10 + kEnter + kF1 + kEnter + kF1 + kEnter + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("FAREAS.VDR is in use, not changed"));
  EXPECT_TRUE(shots[1].Shows("Replaced node in 4 place(s)"));
}

TEST_F(NodeOptions, ChangingANodesAddressReplacesItAfterTheSave) {
  struct Case {
    const char* name;
    std::string keys;
    bool replaced;
    // Has to equal the number of kF1 in keys. It is checked with ASSERT because shots is indexed
    // right after, and the value 1 also picks out the refused save below.
    std::uint16_t shotsWanted;
  } cases[] = {
      // Yes at the question.
      {"saved and replaced", kEnter + kEnter + "2:280/6" + kEnter + kF10 + kF1 + kEnter + kF1 + kEnter + kEsc, true, 2},
      // The new address belongs to another node: refused, nothing asked.
      {"a refused save changes no table",
       kEnter + kEnter + "2:280/9" + kEnter + kF10 + kF1 + kEnter + kF9 + kEsc, false, 1},
      {"Save changes? No changes no table", kEnter + kEnter + "2:280/6" + kEnter + kEsc + "N" + kEsc, false, 0},
      {"No at the question", kEnter + kEnter + "2:280/6" + kEnter + kF10 + "N" + kEsc, false, 0},
      // A copy is a new node: never a replacement.
      {"a copy", kF6 + kEnter + "2:280/6" + kEnter + kF10 + kEsc, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shots.clear();
    WriteAreaFiles();
    // The case before may have saved node 1 under another address, so the node file is rebuilt and
    // each case starts from nodes 1 and 9.
    std::remove(dir.file("NODEFILE.VDR").c_str());
    std::remove(dir.file("NODEFILE.IDX").c_str());
    WriteNodes({Node(2, 280, 1, "One"), Node(2, 280, 9, "Nine")});
    Keys(c.keys);
    EditNode(0, "");
    EXPECT_EQ(KeysLeft(), 0u);
    ASSERT_EQ(shots.size(), c.shotsWanted);
    if (c.replaced) {
      EXPECT_TRUE(shots[0].Shows("Replace node in rest of setup?"));
      EXPECT_TRUE(shots[1].Shows("Replaced node in 6 place(s)"));
    } else if (c.shotsWanted == 1) {
      EXPECT_TRUE(shots[0].Shows("Duplicate entry"));
    }
    EXPECT_EQ(Tables(), c.replaced ? After("2:280/6") : kBefore);
  }
}

TEST_F(NodeOptions, DeletingANodeAsksAboutTheRestOfTheSetup) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    shots.clear();
    WriteAreaFiles();
    std::remove(dir.file("NODEFILE.VDR").c_str());
    std::remove(dir.file("NODEFILE.IDX").c_str());
    WriteNodes({Node(2, 280, 1, "One"), Node(2, 280, 9, "Nine")});
    // The first Y confirms the deletion and kF1 catches the question about the other files. Only
    // the answer Yes leads to a report, which takes a second shot and an Enter to close.
    Keys(kDel + "Y" + kF1 + (yes ? std::string("Y") + kF1 + kEnter : std::string("N")) + kEsc);
    EditNode(0, "");
    EXPECT_EQ(KeysLeft(), 0u);
    const auto nodes = ReadNodes();
    ASSERT_EQ(nodes.size(), 1u) << "the node goes either way";
    EXPECT_EQ(nodes[0].SysopName.str(), "Nine");
    ASSERT_EQ(shots.size(), yes ? 2u : 1u);
    EXPECT_TRUE(shots[0].Shows("Delete node in rest of setup?"));
    if (yes) {
      EXPECT_TRUE(shots[1].Shows("Removed node in 6 place(s)"));
    }
    const auto tables = Tables();
    EXPECT_EQ(tables.at("FAREAS ALPHA"), yes ? "2:280/5=1" : "2:280/1=3 2:280/5=1");
    EXPECT_EQ(tables.at("GRPFILE Fido"), yes ? "" : "2:280/1=3");
  }
}

TEST_F(NodeOptions, AKilledReplacementLeavesEveryRecordWhole) {
  WriteAreaFiles();
  const auto oldFiles = FileBytes();
  // One undisturbed run gives the finished state of each file. Together with the bytes saved
  // before it, this gives the only two forms a record may have after a kill.
  ReaddressNodeInAreaTables(kOld, kNew);
  const auto newFiles = FileBytes();
  constexpr int kWrites = 6;
  // For k from 1 to 6 the child dies after its k-th write. With k = 7 the kill is never reached,
  // so the child finishes and must exit with 0.
  for (int k = 1; k <= kWrites + 1; ++k) {
    SCOPED_TRACE(k);
    // The child works in this same directory, so each round first puts the old data files back.
    for (const auto& [name, bytes] : oldFiles) testing::WriteFile(dir.file(name), bytes);
    // a test must be selected for the environment to start
    const platform::ProcessResult res =
        testing::RunCrashChild(kReaddressChild, dir.dir(), k, "NodeOptions.GlobalEditSetsEachFieldAtItsOffset");
    EXPECT_EQ(res.exitCode, k > kWrites ? 0 : 128 + SIGKILL) << res.output;
    int changed = 0;
    for (const auto& [name, bytes] : FileBytes()) {
      const std::string& before = oldFiles.at(name);
      const std::string& after = newFiles.at(name);
      ASSERT_EQ(bytes.size(), before.size()) << name;
      // The record length of each file, with 2767 left for MAREAS.VDR. The files are cut at these
      // steps from offset 0, so a changed record layout has to be followed here.
      const std::size_t rec = name == "FAREAS.VDR" ? 2539 : name == "MGICFILE.VDR" ? 2556
                              : name == "REPORTS.VDR" ? 2637 : name == "GRPFILE.VDR" ? 2565 : 2767;
      for (std::size_t at = 0; at < bytes.size(); at += rec) {
        const std::string r = bytes.substr(at, rec);
        const bool isOld = r == before.substr(at, rec), isNew = r == after.substr(at, rec);
        EXPECT_TRUE(isOld || isNew) << name << " record " << at / rec;
        // A record that does not list the node, such as BRAVO, equals both its old and its new
        // form and is not counted as changed.
        if (isNew && !isOld) ++changed;
      }
    }
    EXPECT_EQ(changed, std::min(k, kWrites)) << "each write finished before the kill";
  }
}

// ---- option forms ----

TEST_F(NodeOptions, InternetOptionsRerouteOnlyForMailOnHold) {
  NodeMGRrec n = Node(2, 280, 1, "One", "one@example.org");
  n.InetSend = kInetMail;
  n.InetReroute = kRerouteCrash | kRerouteHold | 0x80;
  n.SetCompressArcMail(true);
  auto* rec = reinterpret_cast<std::uint8_t*>(&n);
  // The first Go(3) meets a Crash mail line that is not available and must do nothing. Go(2) then
  // switches to "Everything on hold", which opens the line, and the second Go(3) really toggles
  // it.
  Keys(kF1 + Go(3) + Go(2) + Times(kDown, 3) + kEnter + kF1 + Go(3) + kF1 + kEsc);
  EditInternetOptions(rec, 34, 20, 7);
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 3u);
  // The window spans columns 5-76 from row 8: its rows from row 10, the
  // values from column 25.
  EXPECT_EQ(shots[0].Row(10).substr(6, 16), "Internet address");
  EXPECT_EQ(shots[0].Row(10).substr(24, 15), "one@example.org");
  EXPECT_EQ(shots[0].Row(11).substr(24, 4), "Mail");
  // The literal is split because a hexadecimal escape takes in every hex digit after it: the C of
  // "Crash" would otherwise become part of \xC4.
  EXPECT_EQ(shots[0].Row(12).substr(6, 12), "\xC3\xC4" "Crash mail");
  EXPECT_EQ(shots[0].Row(12).substr(24, 3), "n/a");
  EXPECT_EQ(shots[0].Row(13).substr(6, 11), "\xC0\xC4" "Hold mail");
  EXPECT_EQ(shots[0].Row(13).substr(24, 3), "n/a");
  EXPECT_EQ(shots[0].Row(14).substr(24, 2), "No");
  EXPECT_EQ(shots[1].Row(11).substr(24, 18), "Everything on hold");
  EXPECT_EQ(shots[1].Row(12).substr(24, 3), "Yes");
  // Three characters are compared, so an "s" left over from the longer "Yes" would be noticed.
  EXPECT_EQ(shots[2].Row(12).substr(24, 3), "No ") << "Crash mail toggled";
  EXPECT_EQ(n.InetSend, kInetEverythingOnHold);
  EXPECT_EQ(n.InetReroute, kRerouteHold | 0x80) << "the other bits of the byte stay";
  EXPECT_TRUE(n.CompressArcMail());
  EXPECT_EQ(InternetOptionsText(n), "Everything on hold");
  // The editor leaves its summary at the column and row it was given, 34 and 20. Columns 34 to 51
  // are 18 characters, the length of "Everything on hold".
  EXPECT_EQ(ScreenRowText(20, 34, 51), "Everything on hold");

  // Unavailable, the two keep their bits whatever the form did.
  n.InetSend = kInetFiles;
  n.InetReroute = kRerouteCrash;
  Keys(Go(3) + Go(4) + kEsc);
  EditInternetOptions(rec, 34, 20, 7);
  EXPECT_EQ(n.InetReroute, kRerouteCrash);
  EXPECT_EQ(InternetOptionsText(n), "Files");
  n.InetSend = kInetNothing;
  EXPECT_EQ(InternetOptionsText(n), "");
  n.InetSend = kInetMailAndFiles;
  n.InetAddress.assign("");
  EXPECT_EQ(InternetOptionsText(n), "") << "no address, nothing sent by e-mail";
}

TEST_F(NodeOptions, AdvancedOptionsToggleAndKeepCopyOtherFilesForAHoldingDirectory) {
  NodeMGRrec n = Node(2, 280, 1);
  auto* rec = reinterpret_cast<std::uint8_t*>(&n);
  // Without a holding directory "Copy other files" cannot be set.
  Keys(Go(1) + Go(2) + Go(9) + kF1 + kEsc);
  EditAdvancedOptions(rec, 0, 0, 0);
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Advanced options"));
  // Window from column 25, row 6: rows from 8, values from column 49.
  EXPECT_EQ(shots[0].Row(9).substr(48, 3), "n/a");
  EXPECT_TRUE(n.Inactive && !n.CopyOtherFiles && n.TicWithFreq);
  n.HoldDir.assign("/hold/");
  Keys(Go(2) + kF10);
  EditAdvancedOptions(rec, 0, 0, 0);
  EXPECT_TRUE(n.CopyOtherFiles);
  // The byte behind each line of the form, in the order of the lines. These offsets also occur in
  // the global edit table, but there in the order of the selectors.
  const std::size_t offsets[] = {98, 100, 106, 107, 99, 109, 110, 132, 101};
  for (std::size_t row = 0; row < 9; ++row) {
    SCOPED_TRACE(row);
    NodeMGRrec m = Node(2, 280, 1);
    // Without a directory the second line could not be set. It is assigned before the record is
    // copied, so it does not count as a difference.
    m.HoldDir.assign("/hold/");
    const std::string before = Bytes(m);
    Keys(Go(static_cast<int>(row + 1)) + kF9);
    EditAdvancedOptions(reinterpret_cast<std::uint8_t*>(&m), 0, 0, 0);
    std::string want = before;
    want[offsets[row]] = 1;
    EXPECT_EQ(Bytes(m), want);
  }
}

TEST_F(NodeOptions, CostSharingFollowsBilling) {
  WriteGroups();
  NodeMGRrec n = Node(2, 280, 1);
  n.Credit.set(12.5);
  n.BillGroups.add(3);
  auto* rec = reinterpret_cast<std::uint8_t*>(&n);
  // Billing No: the groups line does nothing.
  Keys(kF1 + Go(2) + kEsc);
  EditCostSharingOptions(rec, 0, 0, 0);
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  // Window from column 13, row 6: rows from 8, values from column 30.
  EXPECT_EQ(shots[0].Row(8).substr(29, 2), "No");
  // Item n stands on row n + 7, so rows 9 to 16 are items 2 to 9, everything below the billing
  // line itself.
  for (int row = 9; row <= 16; ++row) EXPECT_EQ(shots[0].Row(row).substr(29, 3), "n/a") << row;
  // Yes: everything but the fee; the groups come from the group list.
  shots.clear();
  Keys(Go(1) + kDown + kEnter +           // Yes
       Go(2) + " " + kEsc +                 // group 1 marked beside 3
       Go(3) + "-20.75" + kEnter +          // credit
       Go(6) + "3" + kEnter +               // send on day 3
       Go(7) + kDown + kEnter + kF1 + kF10);  // weekly
  EditCostSharingOptions(rec, 0, 0, 0);
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  // The blank after "1,3" shows that the list ends there. The shot is taken after all the edits,
  // just before kF10.
  EXPECT_EQ(shots[0].Row(9).substr(29, 4), "1,3 ");
  EXPECT_EQ(shots[0].Row(16).substr(29, 3), "n/a") << "the fee is for membership billing";
  EXPECT_EQ(n.Billing, kBillingYes);
  EXPECT_EQ(ByteSetToStr(n.BillGroups), "1,3");
  EXPECT_DOUBLE_EQ(n.Credit.get(), -20.75);
  EXPECT_EQ(n.BillDay, 3);
  EXPECT_EQ(n.BillPeriod, kBillWeekly);
  // Membership: the fee too.
  Keys(Go(1) + kDown + kEnter + Go(9) + "25" + kEnter + kEsc);
  // The billing list opens on the current value, so one Down leads from No to Yes in the run
  // before and from Yes to Membership here. Only now does item 9, the fee, accept input.
  EditCostSharingOptions(rec, 0, 0, 0);
  EXPECT_EQ(n.Billing, kBillingMembership);
  EXPECT_DOUBLE_EQ(n.MemberFee.get(), 25);
}

}  // namespace
}  // namespace veldra
