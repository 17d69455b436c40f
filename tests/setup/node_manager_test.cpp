// The Node manager's form over node files written and read back through the
// keyed node file, driven by scripted keys; F1 takes a shot of the screen.
// The form window spans columns 10-70 from row 2: item r is on screen row
// 2 + r, its value from column 34.
#include "setup/node_manager.h"

#include <sys/stat.h>

#include <cstring>

#include "tests/support/byte_fields.h"
#include "tests/support/setup/node_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::Node;
using testing::ReadFile;
using testing::shots;
using testing::Times;

// Tests the form that adds and edits nodes, the check made before saving, and the defaults for new
// nodes. A test queues its keys, calls EditNode, and then looks at the shots and at the node file.
// EditNode(0, "") opens an existing first entry, where Enter starts editing; EditNode(1,
// "AKA;address") on an empty file starts a new entry with that address. F10 saves and Esc leaves.
// Go moves relative to the item the cursor is on, so each key string has to keep track of the item
// it left last.
constexpr std::size_t kValueAt = 33;  // column 34

// The screen row of form item n: the items stand on window rows 2-16 and
// 18-20, the window from row 2.
int RowOf(int item) { return 2 + (item <= 15 ? item + 1 : item + 2); }

// The value of form item n in a shot.
std::string Value(const testing::Shot& s, int item, std::size_t width = 20) {
  std::string v = s.Row(RowOf(item)).substr(kValueAt, width);
  // For a blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the result is empty.
  v.erase(v.find_last_not_of(' ') + 1);
  return v;
}

// Moves from item `from` to item `to` of the form and presses Enter.
std::string Go(int from, int to) {
  // With equal items no movement is added and Enter alone remains, as in Go(12, 12).
  return (to >= from ? Times(kDown, to - from) : Times(kUp, from - to)) + kEnter;
}

class NodeManager : public testing::NodeScreenTest {};

TEST_F(NodeManager, ANewNodeFromTheSearchTextShowsTheDefaults) {
  // The semicolon after the address is optional.
  for (const char* text : {"AKA;2:280/1;", "AKA;2:280/1"}) {
    SCOPED_TRACE(text);
    shots.clear();
    Keys(kF1 + kEsc);  // nothing edited: Esc leaves without a question
    EditNode(1, text);
    EXPECT_EQ(KeysLeft(), 0u);
    ASSERT_EQ(shots.size(), 1u);
    const testing::Shot& s = shots[0];
    EXPECT_NE(s.Row(2).find("Adding new entry 1/1"), std::string::npos) << s.Row(2);
    EXPECT_NE(s.Row(2).find("Node manager"), std::string::npos);
    const std::pair<int, std::string> values[] = {
        {1, "2:280/1"},           {2, "SysOp"},           {4, "n/a"},          {5, "1,3"},
        {6, ""},                  {7, ""},                {8, ""},             {9, "Setup/Aka matching"},
        {10, "Hold"},             {11, "Crash"},          {12, "Normal TIC file"}, {13, "Pack TIC files"},
        {14, "ZIP"},              {15, "No"},             {16, ""},
    };
    for (const auto& [item, want] : values) EXPECT_EQ(Value(s, item), want) << "item " << item;
    // The literal is split because a hex escape takes in every hex digit that follows, and the C
    // of Compress is one.
    EXPECT_EQ(s.Row(RowOf(15)).substr(11, 18), "\xC0\xC4" "Compress ArcMail");
    EXPECT_EQ(s.Row(RowOf(18)).substr(11, 20), "Cost sharing options");
  }
  EXPECT_FALSE(testing::Exists(dir.file("NODEFILE.VDR"))) << "nothing was saved";
}

TEST_F(NodeManager, BuildDefaultNodeRecordTakesTheSetupAndTheSearchText) {
  veldra::Setup.NewNodeDefaults.CompressionType = 7;
  veldra::Setup.NewNodeDefaults.AllowAutoAdd = true;
  veldra::Setup.NewNodeDefaults.RemoteMaintenance = true;
  // The address is found in the third part, after an unrelated pair, with its key in lower case
  // and blanks around both key and value.
  NodeSearchText = "name;x;aka ; 21:3/5 ;";
  NodeMGRrec r;
  BuildDefaultNodeRecord(r);
  EXPECT_TRUE(NodeSearchText.empty()) << "consumed";
  EXPECT_TRUE(CompareNetAddress(r.Address, MakeNetAddress(21, 3, 5)));
  EXPECT_EQ(r.SysopName.str(), "SysOp");
  EXPECT_EQ(r.UseAka, -1);
  EXPECT_EQ(r.SpareByte, 2) << "group format";
  EXPECT_EQ(r.Compression, 7);
  EXPECT_EQ(r.FileStatus, 1);
  EXPECT_EQ(r.MailStatus, 2);
  EXPECT_EQ(r.TicMode, 1);
  EXPECT_EQ(r.PackMode, 1);
  EXPECT_TRUE(r.IncludeTemplate && r.SendNotify && r.ForwardRequests && r.AllowAutoAdd && r.RemoteMaint);
  EXPECT_TRUE(r.AuthGroups.has(1) && r.AuthGroups.has(3) && !r.AuthGroups.has(2));
  // The bytes past the defaults stay zero.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
  // The test does not clear the record itself, so these zeros have to come from
  // BuildDefaultNodeRecord.
  for (std::size_t at = 134; at < sizeof r; ++at) EXPECT_EQ(bytes[at], 0) << at;

  veldra::Setup.NewNodeDefaults.CompressionType = 0;
  // Nothing at all, a key without a value, and a key without a separator. Zone 0 then stands for
  // no address, which is the state CheckNodeFields refuses with field 1.
  for (const char* text : {"", "AKA;", "AKA"}) {
    NodeSearchText = text;
    BuildDefaultNodeRecord(r);
    EXPECT_EQ(r.Address.zone.get(), 0) << "'" << text << "' names no address";
    EXPECT_EQ(r.Compression, 5) << "archiver 0 is archiver 5";
  }
}

TEST_F(NodeManager, PasswordsAreEditedAndShownMaskedAndStoredInClear) {
  // Typed text replaces the value in the field, so the default SysOp becomes Anna Berg. The first
  // shot is taken before the Enter that ends the fileecho password, to cover the mask during input
  // as well as afterwards.
  Keys(Go(1, 2) + "Anna Berg" + kEnter +             // sysop
       Go(2, 6) + "secret" + kF1 + kEnter +          // fileecho password, a shot while typing
       Go(6, 7) + "mgr" + kEnter +                   // AreaMgr password
       Go(7, 8) + "PktPw" + kEnter + kF1 + kF10);    // PKT password keeps its case
  EditNode(1, "AKA;2:280/1");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  // Six mask characters for the six letters typed, followed by two cells of the still empty field.
  EXPECT_EQ(shots[0].Row(9).substr(kValueAt, 8), std::string(6, '\xFE') + "\xB0\xB0");
  EXPECT_EQ(Value(shots[1], 6), std::string(6, '\xFE'));
  EXPECT_EQ(Value(shots[1], 7), std::string(3, '\xFE'));
  EXPECT_EQ(Value(shots[1], 8), std::string(5, '\xFE'));
  for (const auto& shot : shots) EXPECT_FALSE(shot.Shows("SECRET") || shot.Shows("secret") || shot.Shows("PktPw"));
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].SysopName.str(), "Anna Berg");
  // The fileecho and AreaMgr passwords are stored in upper case, while the PKT password below
  // keeps the case it was typed in.
  EXPECT_EQ(nodes[0].EchoPassword.str(), "SECRET");
  EXPECT_EQ(nodes[0].MgrPassword.str(), "MGR");
  EXPECT_EQ(nodes[0].PktPassword.str(), "PktPw");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("NODEFILE.VDR").c_str(), &st), 0);
  // The passwords are in the file as plain text, so group and others get no access. The mask drops
  // the file type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.file("NODEFILE.IDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NodeManager, RouteViaOnlyWithAdvancedTicFiles) {
  NodeMGRrec n = Node(2, 280, 1, "Carl");
  n.TicMode = kTicNone;
  WriteNodes({n});
  // Each F1 records one stage. After Enter on item 4 nothing has opened, so the next moves still
  // count from 4. On item 12 Enter opens the choice, Down takes the next TIC mode and Enter
  // accepts it: none, normal, advanced. Only after the last step does Route via change from n/a to
  // an empty field that takes an address.
  Keys(kF1 + kEnter + Go(1, 4) + kF1 +                        // None: Route via is not edited
       Go(4, 12) + kDown + kEnter + kF1 +                     // Normal
       Go(12, 12) + kDown + kEnter + kF1 +                    // Advanced: editable at once
       Go(12, 4) + "2:280/5" + kEnter + kF10 + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(Value(shots[0], 4), "n/a");
  EXPECT_EQ(Value(shots[1], 4), "n/a");
  EXPECT_EQ(Value(shots[2], 12), "Normal TIC file");
  EXPECT_EQ(Value(shots[2], 4), "n/a");
  EXPECT_EQ(Value(shots[3], 12), "Advanced TIC file");
  EXPECT_EQ(Value(shots[3], 4), "");
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].TicMode, kTicAdvanced);
  EXPECT_TRUE(CompareNetAddress(nodes[0].RouteVia, MakeNetAddress(2, 280, 5)));
}

TEST_F(NodeManager, CheckNodeFieldsAnswersTheFieldAndShowsWhy) {
  // The field answered is the number of the form item to return to: 1 for the address, 2 for the
  // sysop, 18 for cost sharing, and 0 when the record is accepted. The billing day counts only
  // when billing is on and the period is weekly or monthly, so day 0 passes for yearly, direct and
  // membership.
  struct Case {
    const char* name;
    std::uint16_t zone;
    const char* sysop;
    std::uint8_t billing, period, day;
    std::uint8_t field;
    const char* text;  // a line of the box, "" for none
  } cases[] = {
      {"no address", 0, "Carl", kBillingNo, kBillMonthly, 0, 1, "A system address must be specified"},
      {"no sysop", 2, "", kBillingNo, kBillMonthly, 0, 2, "A sysop name must be specified"},
      {"weekly on day 0", 2, "Carl", kBillingYes, kBillWeekly, 0, 18, "be sent. Accepted values are 1-7"},
      {"monthly on day 0", 2, "Carl", kBillingYes, kBillMonthly, 0, 18, "be sent. Accepted values are 1-28"},
      {"yearly on day 0", 2, "Carl", kBillingYes, kBillYearly, 0, 0, ""},
      {"direct on day 0", 2, "Carl", kBillingYes, kBillDirect, 0, 0, ""},
      {"membership on day 0", 2, "Carl", kBillingMembership, kBillWeekly, 0, 0, ""},
      {"weekly on day 3", 2, "Carl", kBillingYes, kBillWeekly, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shots.clear();
    NodeMGRrec n = Node(c.zone, 280, 1, c.sysop);
    n.Billing = c.billing;
    n.BillPeriod = c.period;
    n.BillDay = c.day;
    Keys(*c.text ? kF1 + kEnter : "");
    // A value that no case expects, so the check has to write 0 itself when it finds nothing to
    // refuse.
    std::uint8_t field = 99;
    CheckNodeFields(reinterpret_cast<std::uint8_t*>(&n), field);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(KeysLeft(), 0u);
    ASSERT_EQ(shots.size(), *c.text ? 1u : 0u);
    if (*c.text) {
      EXPECT_TRUE(shots[0].Shows(c.text));
    }
    if (c.field == 18) {
      EXPECT_TRUE(shots[0].Shows("You must define the day that bills should"));
    }
  }
}

TEST_F(NodeManager, ARefusedBillingDayKeepsTheFormOnCostSharing) {
  NodeMGRrec n = Node(2, 280, 1, "Carl");
  n.Billing = kBillingYes;
  n.BillPeriod = kBillWeekly;
  WriteNodes({n});
  // The sysop is changed first, so that there is an edit to lose. F10 brings up the refusal and
  // Enter closes it; the next Enter needs no movement because the cursor is already on item 18.
  // After the shot, one Esc leaves the inner form, the next asks about the changes, N drops them,
  // and the last Esc ends browsing. The file must therefore still have Carl.
  Keys(kEnter + Go(1, 2) + "Carla" + kEnter + kF10 + kEnter +  // refused
       kEnter + kF1 + kEsc +                                    // Enter opens the item the form went back to
       kEsc + "N" + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Cost sharing options")) << "the Cost sharing form";
  EXPECT_TRUE(shots[0].Shows("Send bill"));
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].SysopName.str(), "Carl");
}

TEST_F(NodeManager, TheInternetAddressLeavesCompressArcMailAlone) {
  Keys(Go(1, 15) +                                              // Compress ArcMail: Yes
       Go(15, 16) + kEnter + std::string(50, 'a') + kEnter + kEsc +  // Internet options
       kF1 + kF10);
  EditNode(1, "AKA;2:280/1");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(Value(shots[0], 15), "Yes");
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 1u);
  const std::string bytes = testing::Bytes(nodes[0]);
  // The address field takes 55 bytes from offset 289: a length byte and room for 54 characters.
  // The flag follows directly at 289 + 55 = 344, so a write that ran past the field would change
  // it.
  EXPECT_EQ(testing::StrAt(bytes, 289), std::string(50, 'a'));
  EXPECT_EQ(bytes[344], 1) << "Compress ArcMail";
  EXPECT_TRUE(nodes[0].CompressArcMail());
}

// A text shortened in the form leaves nothing of the old one in the file
// (read back raw, byte by byte), and Compress ArcMail in the Internet
// address's tail keeps its value.
TEST_F(NodeManager, AShortenedTextLeavesNoByteOfTheOldOneAndByte344KeepsItsValue) {
  // The old values are longer than the new ones, so leftovers would be found behind the new text.
  NodeMGRrec n = Node(2, 280, 1, "Carl Longname-Sysop", "long.address.of.carl@example.org");
  n.EchoPassword.assign("LONGSECRETPASSWORD");
  n.SetCompressArcMail(true);
  WriteNodes({n});
  Keys(kEnter +                                                  // edit the entry
       Go(1, 2) + "\x19" + "Al" + kEnter +                        // sysop
       Go(2, 6) + "\x19" + "AB" + kEnter +                        // fileecho password
       Go(6, 16) + kEnter + "\x19" + "b@x" + kEnter + kEsc +       // Internet options
       kF10 + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  const std::string file = ReadFile(dir.file("NODEFILE.VDR"));
  // One record and nothing else, so offsets in the file are offsets in the record.
  ASSERT_EQ(file.size(), 398u);
  // Each text field is a length byte, the characters, and zeros up to its full size, here 1 + 2 +
  // 33 = 36. The literal is split so that the A does not become part of the hex escape.
  EXPECT_EQ(file.substr(8, 36), "\x02" "Al" + std::string(33, '\0'));
  EXPECT_EQ(file.substr(44, 21), "\x02" "AB" + std::string(18, '\0'));
  EXPECT_EQ(file.substr(289, 55), "\x03" "b@x" + std::string(51, '\0'));
  EXPECT_EQ(file[344], 1) << "Compress ArcMail";
  EXPECT_EQ(file.substr(345, 5), std::string(5, '\0'));
  for (const char* old : {"SECRET", "PASSWORD", "Longname", "example.org"})
    EXPECT_EQ(file.find(old), std::string::npos) << old;
}

TEST_F(NodeManager, GroupsAkaAndArchiverComeFromTheirPickers) {
  WriteGroups();
  Keys(Go(1, 5) + " " + kDown + kDown + " " + kEsc +  // groups
       Go(5, 9) + kDown + kEnter +                    // Use aka: Main
       Go(9, 14) + kDown + kEnter +                   // archiver 6 after 5
       kF1 + kF10);
  EditNode(1, "AKA;2:280/1");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  // The list opens on group 1, the first with a name: Space clears it and
  // moves on to 2; two lines down Space marks 4.
  EXPECT_EQ(Value(shots[0], 5), "3,4");
  EXPECT_EQ(Value(shots[0], 9), "2:280/100");
  EXPECT_EQ(Value(shots[0], 14), "SQZ");
  const auto nodes = ReadNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(ByteSetToStr(nodes[0].AuthGroups), "3,4");
  // Address choices are counted from 0, so this is the first one; -1 is the default that follows
  // the setup.
  EXPECT_EQ(nodes[0].UseAka, 0);
  EXPECT_EQ(nodes[0].Compression, 6);
  TGroupFile groups;
  EXPECT_TRUE(groups.Open(dir.path())) << "the group file is not held after the pick";
}

TEST_F(NodeManager, LegendsWithAndWithoutTheWorkFile) {
  WriteNodes({Node(2, 280, 1, "Carl")});
  Keys(kF1 + kEsc);
  EditNode(0, "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].topic, kNodeHelpTopic);
  EXPECT_EQ(shots[0].Row(25).rfind("Enter-edit Insert Delete F2-global edit F3-defaults F4-find F5-browse F6-copy", 0), 0u)
      << shots[0].Row(25);
  shots.clear();
  TempDirectory = dir.file("missing");
  // The first F1 and Enter belong to the warning, the second F1 to the form. Without a temporary
  // file F2 and F5 also vanish from the legend; that there are two shots and no keys left shows
  // that neither key opened anything.
  Keys(kF1 + kEnter + kF1 + kF2 + kF5 + kEsc);  // the temporary-file warning; F2 and F5 do nothing
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("Unable to create temporary file"));
  EXPECT_EQ(shots[1].Row(25).rfind("Enter-edit Insert Delete F3-defaults F4-find F6-copy", 0), 0u) << shots[1].Row(25);
}

TEST_F(NodeManager, TheEntryListShowsSystemAndSysop) {
  WriteNodes({Node(2, 280, 1, "Carl"), Node(1, 234, 5, "Alice")});
  Keys(kF5 + kF1 + kEsc + kEsc);
  EditNode(0, "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("System")) << shots[0].Row(6);
  EXPECT_TRUE(shots[0].Shows("SysOp name"));
  // The address is padded to 20 columns, 7 characters and 13 blanks here, and two more blanks
  // separate it from the name.
  EXPECT_TRUE(shots[0].Shows("1:234/5" + std::string(13, ' ') + "  Alice"));
  EXPECT_TRUE(shots[0].Shows("2:280/1" + std::string(13, ' ') + "  Carl"));
}

TEST_F(NodeManager, F3ChangesTheDefaultsOfNewNodesOnly) {
  WriteNodes({Node(2, 280, 1, "Carl")});
  // In the defaults form Enter on item 2 opens the status list, where Down moves from Hold to
  // Crash, and Enter on item 6 switches Yes to No. After Esc, Insert starts a new entry in the
  // same session, so the second shot shows the changed default without a restart.
  Keys(kF3 + kF1 + Go(1, 2) + kDown + kEnter +   // File attach status: Crash
       Go(2, 6) + kEsc +                           // Include template file: No
       kIns + kF1 + kEsc + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 2u);
  const testing::Shot& d = shots[0];
  EXPECT_NE(d.Row(5).find("Edit defaults"), std::string::npos);
  // The window starts at column 19, row 5; values from column 43.
  EXPECT_EQ(d.Row(7).substr(20, 17), "Authorized groups");
  EXPECT_EQ(d.Row(7).substr(42, 3), "1,3");
  EXPECT_EQ(d.Row(8).substr(42, 4), "Hold");
  EXPECT_EQ(d.Row(10).substr(42, 15), "Normal TIC file");
  EXPECT_EQ(d.Row(12).substr(42, 3), "Yes");
  EXPECT_EQ(d.Row(17).substr(42, 3), "ZIP");
  EXPECT_EQ(veldra::Setup.NewNodeDefaults.FileAttachStatus, 2);
  EXPECT_FALSE(veldra::Setup.NewNodeDefaults.IncludeTemplate);
  EXPECT_EQ(Value(shots[1], 10), "Crash") << "a new node takes the new default";
  // The record was written with status 0, and a change of defaults must not reach into the file.
  EXPECT_EQ(ReadNodes()[0].FileStatus, 0) << "existing nodes are not changed";
}

TEST_F(NodeManager, TheEntryLimitIs2048) {
  std::string data, index;
  for (std::uint16_t i = 0; i < 2048; ++i) {
    // Node numbers run from 1 to 2048 in ascending order, so the index built beside the data is
    // already sorted, and entry i points to record i. The two files can then be written directly
    // as a matching pair.
    NodeMGRrec n = Node(2, 280, static_cast<std::uint16_t>(i + 1), "Node");
    data += testing::Bytes(n);
    NodeMGRidx e;
    e.Address = n.Address;
    e.RecNo.set(i);
    index += testing::Bytes(e);
  }
  testing::WriteFile(dir.file("NODEFILE.VDR"), data);
  testing::WriteFile(dir.file("NODEFILE.IDX"), index);
  // The file is exactly full, so Insert brings up the box at once; Enter closes it and Esc leaves
  // the manager.
  Keys(kIns + kF1 + kEnter + kEsc);
  EditNode(0, "");
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("You can not enter more than 2048 entries"));
}

}  // namespace
}  // namespace veldra
