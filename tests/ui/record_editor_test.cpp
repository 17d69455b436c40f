// The record-file editor driven by the scripted keyboard. F1 anywhere in the
// kit calls the help hook, which here takes a copy of the screen, so a script
// looks at the screen wherever it puts an F1.
#include "ui/record_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace testing::keys;

// The test record: String[10] name (the key), String[20] sysop, a Boolean, a
// word, 5 bytes reserved.
constexpr std::uint16_t kRecSize = 40;
// Strings carry a length byte in front, so String[10] takes bytes 0 to 10 and String[20] bytes 11
// to 31. The Boolean is byte 32, the word bytes 33 and 34, and 35 to 39 are the reserved rest of
// the 40.
constexpr std::uint16_t kNameAt = 0, kSysopAt = 11, kActiveAt = 32, kCountAt = 33;

// Starts from zero bytes and overwrites equal counts, so the record keeps its 40 bytes. The name
// may have up to 10 characters and the sysop up to 20; a longer one would run into the next field.
std::string Rec(const std::string& name, const std::string& sysop = "", bool active = false,
                std::uint16_t count = 0) {
  std::string r(kRecSize, '\0');
  r[kNameAt] = static_cast<char>(name.size());
  r.replace(kNameAt + 1, name.size(), name);
  r[kSysopAt] = static_cast<char>(sysop.size());
  r.replace(kSysopAt + 1, sysop.size(), sysop);
  r[kActiveAt] = active ? 1 : 0;
  // Low byte first: 65436 is 0xFF9C and is stored as 9C FF.
  r[kCountAt] = static_cast<char>(count & 0xFF);
  r[kCountAt + 1] = static_cast<char>(count >> 8);
  return r;
}

// The length byte decides where the name ends, so old characters behind it do not count and a
// zeroed key reads as an empty name.
std::string NameOf(const std::string& rec) {
  return rec.substr(kNameAt + 1, static_cast<unsigned char>(rec[kNameAt]));
}
std::string SysopOf(const std::string& rec) {
  return rec.substr(kSysopAt + 1, static_cast<unsigned char>(rec[kSysopAt]));
}
std::uint16_t CountOf(const std::string& rec) {
  // Without the unsigned casts a low byte such as 0x9C could be extended with ones and swamp the
  // high byte in the OR.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(rec[kCountAt]) |
                                    (static_cast<unsigned char>(rec[kCountAt + 1]) << 8));
}

// One entry for each F1 the script reaches, in script order. Tests that run several scripts clear
// it in between so that the indexes start at 0 again.
std::vector<std::string> Screens;

void TakeScreen(std::uint8_t) {
  std::string s;
  // The newline after each row keeps a search from matching across two rows and lets a test find
  // row y by counting line ends.
  for (int y = 1; y <= ScreenRows; ++y) s += ScreenRowText(y) + "\n";
  Screens.push_back(std::move(s));
}

bool Holds(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// Gives each test its own directory with the pair TEST.DAT and TEST.IDX, plus helpers that read
// the files directly. What the editor stored is thus checked without going through the editor's
// own reading code.
class RecordEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The terminal size comes first, so that the screen, the boxes and the user interface are set
    // up for 80 by 25.
    platform::SetTestScreenForTests(80, 25);
    ResetScreenForTests();
    ResetBoxesForTests();
    InitUserInterface();
    TempDirectory = dir_.path();
    ShowHelpHook = TakeScreen;
    Screens.clear();
  }
  void TearDown() override {
    // Closed here, while the directory still exists: the members are destroyed after TearDown has
    // run.
    CloseWorkFile(work_);
    ShowHelpHook = nullptr;
    platform::ResetTerminalForTests();
    ResetScreenForTests();
    ResetBoxesForTests();
  }

  // Writes just the data file. An index from an earlier run stays as it is, so a test that
  // rewrites the data in between has to remove it itself.
  void WriteData(const std::vector<std::string>& records) {
    std::string data;
    for (const auto& r : records) data += r;
    WriteFile(dir_.file("TEST.DAT"), data);
  }
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    const std::string data = ReadFile(dir_.file("TEST.DAT"));
    // Takes whole records; an incomplete one at the end of the file is left out.
    for (std::size_t p = 0; p + kRecSize <= data.size(); p += kRecSize) out.push_back(data.substr(p, kRecSize));
    return out;
  }
  // The names of the index entries in index order, read through the records
  // they name (so the record numbers are checked too).
  std::vector<std::string> IndexedNames() const {
    std::vector<std::string> out;
    const std::string idx = ReadFile(dir_.file("TEST.IDX"));
    const auto recs = Records();
    // An index entry has 13 bytes: the 11-byte key with its length byte, then the record number as
    // two bytes, low byte first. Record numbers count from 0.
    for (std::size_t p = 0; p + 13 <= idx.size(); p += 13) {
      const std::string key = idx.substr(p, 11);
      const auto recno = static_cast<std::size_t>(static_cast<unsigned char>(idx[p + 11]) |
                                                  (static_cast<unsigned char>(idx[p + 12]) << 8));
      EXPECT_LT(recno, recs.size());
      // EXPECT_LT reports a number outside the file but does not stop the function, so this keeps
      // the next line from reading past the records.
      if (recno >= recs.size()) continue;
      // The key copy in the index must equal the name in the record it points to; an index in the
      // right order but with stale record numbers fails here.
      EXPECT_EQ(NameOf(recs[recno]), key.substr(1, static_cast<unsigned char>(key[0])));
      out.push_back(NameOf(recs[recno]));
    }
    return out;
  }
  // The entry list lines kept in the work file.
  std::vector<std::string> ListLines() {
    std::vector<std::string> out;
    // A test that ran without a work file gets an empty list instead of an attempt to read one.
    if (!work_.file.IsOpen()) return out;
    const std::string data = ReadFile(work_.name);
    // A list line takes 81 bytes, a length byte and room for 80 characters, whatever the length of
    // its text.
    for (std::size_t p = 0; p + 81 <= data.size(); p += 81)
      out.push_back(data.substr(p + 1, static_cast<unsigned char>(data[p])));
    return out;
  }

  // Defines key, form and list for the record above. Items and fields are numbered from 1 in the
  // order they are added, so FormField(2) is the sysop and FormField(4) the count in the tests
  // below. The index key covers the 11 bytes of the name with its length.
  void SetUpManager(ManagerOBJ& m) {
    m.Init(dir_.path(), "TEST", kRecSize, 10, 2, 70, 20, "Test manager");
    m.AddKeyField(SortType::Str, kNameAt, 11, "name");
    m.AddItem(2, 2, "Name", "", 0);
    m.AddItem(2, 3, "SysOp", "", 0);
    m.AddItem(2, 4, "Active", "", 0);
    m.AddItem(2, 5, "Count", "", 0);
    m.AddField(SortType::Str, 14, 2, kNameAt, 10, "");
    m.AddField(SortType::Str, 14, 3, kSysopAt, 20, "");
    m.AddField(SortType::Bol, 14, 4, kActiveAt, 0, "");
    m.AddField(SortType::Wrd, 14, 5, kCountAt, 65535, "");
    // The name column is 12 wide although a name has at most 10 characters, which is where the
    // extra blanks in the expected list lines come from.
    m.AddColumn(SortType::Str, kNameAt, 11, 12, "Name");
    m.AddColumn(SortType::Str, kSysopAt, 21, 20, "SysOp");
  }
  // Queues the script and browses until it ends. The work file is created once and kept for later
  // calls, so ListLines can still read it afterwards. The script has to leave the browser itself,
  // usually with a final Esc.
  void Run(ManagerOBJ& m, const std::string& keys, bool withWorkFile = true) {
    if (withWorkFile && !work_.file.IsOpen()) {
      // A failed assertion returns from Run alone; the test that called it goes on with its own
      // checks.
      ASSERT_TRUE(CreateWorkFile(work_));
    }
    platform::SetScriptedKeysForTests(keys);
    m.Browse(work_);
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u) << "the script was not used up";
  }

  // Declared before the work file and therefore destroyed after it, so the directory goes last.
  TempDir dir_;
  WorkFile work_;
};

TEST_F(RecordEditorTest, EmptyFileOffersTheFirstEntry) {
  {
    // "No " leaves at once; the empty pair is not left behind.
    ManagerOBJ m;
    SetUpManager(m);
    Run(m, kF1 + "N");
    ASSERT_EQ(Screens.size(), 1u);
    EXPECT_TRUE(Holds(Screens[0], "There are currently no entries")) << Screens[0];
    EXPECT_TRUE(Holds(Screens[0], "Would you like to add one?")) << Screens[0];
    // Declining the offer must not leave a data file behind that the next start would find.
    EXPECT_FALSE(Exists(dir_.file("TEST.DAT")));
  }
  Screens.clear();
  {
    ManagerOBJ m;
    SetUpManager(m);
    // Y accepts the offer and F1 shows the form. Enter opens item 1 for the name, Down and Enter
    // open the sysop, F10 saves, the second F1 shows the browser on the new entry, and Esc leaves.
    Run(m, "Y" + kF1 + kEnter + "ALPHA" + kEnter + kDown + kEnter + "Joe Sysop" + kEnter + kF10 + kF1 + kEsc);
    ASSERT_EQ(Screens.size(), 2u);
    EXPECT_TRUE(Holds(Screens[0], "Adding new entry 1/1")) << Screens[0];
    EXPECT_TRUE(Holds(Screens[1], " 1/1 ")) << Screens[1];
    EXPECT_TRUE(Holds(Screens[1], "Joe Sysop")) << Screens[1];
  }
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(NameOf(recs[0]), "ALPHA");
  EXPECT_EQ(SysopOf(recs[0]), "Joe Sysop");
  EXPECT_EQ(IndexedNames(), std::vector<std::string>{"ALPHA"});
}

// No form fields are added here, so there is nothing to fill in and the box just reports the empty
// file instead of asking.
TEST_F(RecordEditorTest, FormWithoutFieldsOnlyOffersOk) {
  ManagerOBJ m;
  m.Init(dir_.path(), "TEST", kRecSize, 10, 2, 70, 20, "Test manager");
  m.AddKeyField(SortType::Str, kNameAt, 11, "name");
  Run(m, kF1 + kEnter);
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], "There are currently no entries"));
  EXPECT_FALSE(Holds(Screens[0], "Would you like"));
  EXPECT_TRUE(Holds(Screens[0], "Ok"));
}

TEST_F(RecordEditorTest, LeavingTheFormAsksOnlyAfterAChange) {
  WriteData({Rec("ALPHA", "Al"), Rec("BRAVO", "Bo")});
  struct Case {
    const char* what;
    std::string keys;
    bool asked;
    const char* name;  // the first record's name afterwards
  };
  // The first Enter opens the form and the second opens the name. F1 stands right where the
  // question would appear, so the first screen shows it or, in the other cases, what came in its
  // place.
  const std::vector<Case> cases = {
      {"Esc unchanged", kEnter + kEsc + kF1 + kEsc, false, "ALPHA"},
      {"F10 unchanged", kEnter + kF10 + kF1 + kEsc, false, "ALPHA"},
      {"Esc changed, No", kEnter + kEnter + "ADAM" + kEnter + kEsc + kF1 + "N" + kEsc, true, "ALPHA"},
      {"Esc changed, Esc keeps editing, then F9 drops",
       kEnter + kEnter + "ADAM" + kEnter + kEsc + kF1 + kEsc + kF9 + kEsc, true, "ALPHA"},
      {"Esc changed, Yes", kEnter + kEnter + "ADAM" + kEnter + kEsc + kF1 + "Y" + kEsc, true, "ADAM"},
      {"F10 changed saves at once", kEnter + kEnter + "ABLE" + kEnter + kF10 + kF1 + kEsc, false, "ABLE"},
      {"F9 drops", kEnter + kEnter + "ADAM" + kEnter + kF9 + kF1 + kEsc, false, "ALPHA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteData({Rec("ALPHA", "Al"), Rec("BRAVO", "Bo")});
    // An earlier case may have saved ADAM or ABLE. Its index would not fit the data rewritten
    // above, so it is removed and the next run has to build a new one.
    std::remove(dir_.file("TEST.IDX").c_str());
    Screens.clear();
    ManagerOBJ m;
    SetUpManager(m);
    Run(m, c.keys);
    ASSERT_FALSE(Screens.empty());
    EXPECT_EQ(Holds(Screens[0], "Save changes?"), c.asked) << Screens[0];
    // An edit stays in its record even if its place in the index changes, so record 0 is the one
    // that was edited.
    EXPECT_EQ(NameOf(Records()[0]), c.name);
    EXPECT_EQ(Records().size(), 2u) << "an edit is written in place";
  }
}

// A record and its index entries are written under one exclusive lock of the
// data file: while another editor holds the pair open, a save and a delete
// are refused with a box and write nothing.
TEST_F(RecordEditorTest, AnotherEditorOfThePairKeepsEveryWriteOut) {
  WriteData({Rec("ALPHA", "Al"), Rec("BRAVO", "Bo")});
  {
    ManagerOBJ first;
    SetUpManager(first);
    // Run before the copies are taken, so that the index exists and can be compared byte for byte
    // afterwards.
    Run(first, kEsc);  // builds the index
  }
  const std::string data = ReadFile(dir_.file("TEST.DAT")), index = ReadFile(dir_.file("TEST.IDX"));
  platform::File other;
  // Read and write access with full sharing: the other program locks nothing itself. That it has
  // the file open is enough to keep the exclusive lock from being granted.
  ASSERT_EQ(other.Open(dir_.file("TEST.DAT"), {platform::Access::ReadWrite, platform::Share::DenyNone}, true), 0);
  Screens.clear();
  ManagerOBJ m;
  SetUpManager(m);
  // The refused save returns to the browser once Enter has closed the box, which is why Del can
  // follow directly. Its Y is refused in the same way.
  Run(m, kEnter + kEnter + "ADAM" + kEnter + kF10 + kF1 + kEnter +  // the save
             kDel + "Y" + kF1 + kEnter + kEsc);                     // the delete
  ASSERT_EQ(Screens.size(), 2u);
  for (const std::string& screen : Screens) EXPECT_TRUE(Holds(screen, "It is in use by another program.")) << screen;
  // Compared inside EXPECT_TRUE, so a failure does not print the binary contents of the files.
  EXPECT_TRUE(ReadFile(dir_.file("TEST.DAT")) == data);
  EXPECT_TRUE(ReadFile(dir_.file("TEST.IDX")) == index);

  // Once the other one has gone, the same save goes through, and the
  // shorter sysop leaves nothing of the old one behind it.
  other.Close();
  ManagerOBJ again;
  SetUpManager(again);
  // ALPHA is entry 1 and record 0. Ctrl-Y empties its sysop "Al" before X is typed.
  Run(again, kEnter + kDown + kEnter + "\x19" + "X" + kEnter + kF10 + kEsc);
  // Covers the whole String[20]: length 1, the X and 19 zero bytes make 21, so the old "l" behind
  // the X would be noticed.
  EXPECT_EQ(Records()[0].substr(kSysopAt, 21), "\x01" "X" + std::string(19, '\0'));
}

// The index starts as ALPHA, BRAVO, CHARLIE. Renaming entry 1 to ZULU moves it to place 3, and the
// new AAA then pushes everything back by one, which gives 1/4. The list is built before both
// changes, so its lines in the work file have to be moved and inserted along with the index
// entries.
TEST_F(RecordEditorTest, ChangingAKeyMovesTheEntryAndItsListLine) {
  WriteData({Rec("CHARLIE", "Cy"), Rec("ALPHA", "Al"), Rec("BRAVO", "Bo")});
  ManagerOBJ m;
  SetUpManager(m);
  // The list is built by F5; then ALPHA becomes ZULU and a new AAA sorts first.
  Run(m, kF5 + kF1 + kEsc + kEnter + kEnter + "ZULU" + kEnter + kF10 + kF1 + kIns + kEnter + "AAA" + kEnter +
             kF10 + kF1 + kF5 + kF1 + kEsc + kEsc);
  ASSERT_EQ(Screens.size(), 4u);
  // Header: six blanks and "#", then each caption extended to its width
  // with character 0 (shown blank).
  EXPECT_TRUE(Holds(Screens[0], std::string("      #  Name") + std::string(8, '\0') + "  SysOp" + std::string(15, '\0')))
      << Screens[0];
  EXPECT_TRUE(Holds(Screens[0], "    1  ALPHA         Al")) << Screens[0];
  EXPECT_TRUE(Holds(Screens[1], " 3/3 ")) << "the current entry follows its key\n" << Screens[1];
  EXPECT_TRUE(Holds(Screens[1], "ZULU"));
  EXPECT_TRUE(Holds(Screens[2], " 1/4 ")) << Screens[2];
  EXPECT_TRUE(Holds(Screens[3], "    1  AAA  ")) << Screens[3];
  EXPECT_TRUE(Holds(Screens[3], "    4  ZULU ")) << Screens[3];
  EXPECT_EQ(IndexedNames(), (std::vector<std::string>{"AAA", "BRAVO", "CHARLIE", "ZULU"}));
  const auto lines = ListLines();
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> expected = {"AAA", "BRAVO", "CHARLIE", "ZULU"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i].substr(0, 2 + expected[i].size()), "  " + expected[i]);
  // Two blanks and the name filled up to 12, then two blanks and the 20 columns of the empty
  // sysop. Unlike the caption line, list lines are filled with blanks.
  EXPECT_EQ(lines[0], "  AAA" + std::string(9, ' ') + "  " + std::string(20, ' '));
  EXPECT_EQ(Records().size(), 4u);
}

// The sysop is typed before the name, so the refused save happens with other input already in the
// form. That input must survive: the record finally saved as CAROL still has "Sam".
TEST_F(RecordEditorTest, ADuplicateKeyReturnsToTheFirstItem) {
  WriteData({Rec("ALPHA"), Rec("BRAVO")});
  ManagerOBJ m;
  SetUpManager(m);
  // After "Duplicate entry", Enter edits item 1 again: the name.
  Run(m, kIns + kDown + kEnter + "Sam" + kEnter + kHome + kEnter + "BRAVO" + kEnter + kF10 + kF1 + kEnter +
             kEnter + "CAROL" + kEnter + kF10 + kEsc);
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], "Duplicate entry")) << Screens[0];
  EXPECT_EQ(IndexedNames(), (std::vector<std::string>{"ALPHA", "BRAVO", "CAROL"}));
  // New records go to the end of the data file, so the third one is the new entry whatever its
  // place in the index.
  EXPECT_EQ(SysopOf(Records()[2]), "Sam");
}

TEST_F(RecordEditorTest, BrowseKeysStayInsideTheFile) {
  WriteData({Rec("ALPHA"), Rec("BRAVO"), Rec("CHARLIE")});
  ManagerOBJ m;
  SetUpManager(m);
  // The first Left is pressed on entry 1 and the Right on the last entry; both must stay where
  // they are instead of wrapping or running out of the file.
  Run(m, kLeft + kF1 + kEnd + kRight + kF1 + kLeft + kF1 + kHome + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 4u);
  EXPECT_TRUE(Holds(Screens[0], " 1/3 ") && Holds(Screens[0], "ALPHA"));
  EXPECT_TRUE(Holds(Screens[1], " 3/3 ") && Holds(Screens[1], "CHARLIE"));
  EXPECT_TRUE(Holds(Screens[2], " 2/3 ") && Holds(Screens[2], "BRAVO"));
  EXPECT_TRUE(Holds(Screens[3], " 1/3 ") && Holds(Screens[3], "ALPHA"));
}

TEST_F(RecordEditorTest, DeletingTheLastEntryOffersANewOne) {
  WriteData({Rec("ALPHA"), Rec("BRAVO")});
  ManagerOBJ m;
  SetUpManager(m);
  // Del with N keeps the entry, then two deletions empty the index. The browser goes straight to
  // the offer for a first entry, and N leaves it without any Esc.
  Run(m, kDel + kF1 + "N" + kDel + "Y" + kDel + "Y" + kF1 + "N");
  ASSERT_EQ(Screens.size(), 2u);
  EXPECT_TRUE(Holds(Screens[0], "Delete this entry?"));
  EXPECT_TRUE(Holds(Screens[1], "There are currently no entries")) << Screens[1];
  EXPECT_TRUE(IndexedNames().empty());
  // The records stay with their keys zeroed until the next pack.
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(NameOf(Records()[0]), "");
}

// The hook is asked for both deletions after the user's Y. It refuses BRAVO, where Right leads
// first, and allows ALPHA, so one index entry and one list line disappear.
TEST_F(RecordEditorTest, DeleteVetoAndListLineRemoval) {
  WriteData({Rec("ALPHA"), Rec("BRAVO"), Rec("CHARLIE")});
  ManagerOBJ m;
  SetUpManager(m);
  int asked = 0;
  m.BeforeDelete = [&](std::uint8_t* rec) {
    // Counts the calls as well, since a hook that was never asked for BRAVO would otherwise look
    // the same as a refusal.
    ++asked;
    return NameOf(std::string(reinterpret_cast<char*>(rec), kRecSize)) != "BRAVO";
  };
  Run(m, kF5 + kEsc + kRight + kDel + "Y" + kLeft + kDel + "Y" + kEsc);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(IndexedNames(), (std::vector<std::string>{"BRAVO", "CHARLIE"}));
  // F5 built the list before the deletion, so two lines here mean that ALPHA's was taken out of
  // the existing work file.
  const auto lines = ListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 7), "  BRAVO");
  EXPECT_EQ(lines[1].substr(0, 9), "  CHARLIE");
}

TEST_F(RecordEditorTest, CopyAndEntryLimit) {
  WriteData({Rec("ALPHA", "Al", true, 7)});
  ManagerOBJ m;
  SetUpManager(m);
  m.EntryLimit = 2;
  // F6 opens the form with a copy of ALPHA; just the name is retyped, because an equal key would
  // be refused as a duplicate. That fills the limit of 2, so the Ins afterwards gets the box
  // instead of a form.
  Run(m, kF6 + kEnter + "AMY" + kEnter + kF10 + kIns + kF1 + kEnter + kEsc);
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], "You can not enter more than 2 entries")) << Screens[0];
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(NameOf(recs[1]), "AMY");
  EXPECT_EQ(SysopOf(recs[1]), "Al") << "a copy starts from the current entry";
  EXPECT_EQ(CountOf(recs[1]), 7);
}

TEST_F(RecordEditorTest, FieldsShowAsTheirKindsAndBooleansToggle) {
  WriteData({Rec("ALPHA", "Al", false, 65436)});
  ManagerOBJ m;
  SetUpManager(m);
  // A negative minimum makes the field treat the stored word as signed: 65436 - 65536 = -100.
  m.FormField(4).MinValue = -100;
  m.FormField(4).MaxValue = 100;
  Run(m, kF1 + kEnter + kDown + kDown + kEnter + kF1 + kF10 + kEsc);
  ASSERT_EQ(Screens.size(), 2u);
  // Skips y - 1 line ends to reach row y, then takes six characters from column 24. That is the
  // window's left edge 10 plus the field's x of 14; row 7 is the top edge 2 plus the field's y of
  // 5.
  auto row = [&](const std::string& screen, int y) {
    std::size_t at = 0;
    for (int i = 1; i < y; ++i) at = screen.find('\n', at) + 1;
    return screen.substr(at + 24 - 1, 6);
  };
  EXPECT_EQ(row(Screens[0], 7), "-100  ") << Screens[0];
  EXPECT_EQ(row(Screens[0], 6), "No    ");
  EXPECT_EQ(row(Screens[1], 6), "Yes   ") << "toggled on Enter without an editor";
  EXPECT_NE(Records()[0][kActiveAt], 0);
  // Showing the word as -100 must not change the bytes when another field of the record is saved.
  EXPECT_EQ(CountOf(Records()[0]), 65436);
}

TEST_F(RecordEditorTest, DisabledFieldShowsNotApplicableAndIsNotEdited) {
  WriteData({Rec("ALPHA", "Al")});
  ManagerOBJ m;
  SetUpManager(m);
  // Counted from 1, so this is the sysop.
  m.FormField(2).Disabled = true;
  // Enter on the disabled item does nothing, so Esc leaves without a question.
  Run(m, kEnter + kDown + kEnter + kF1 + kEsc + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 2u);
  EXPECT_TRUE(Holds(Screens[0], "n/a"));
  EXPECT_FALSE(Holds(Screens[1], "Save changes?"));
  EXPECT_EQ(SysopOf(Records()[0]), "Al");
}

TEST_F(RecordEditorTest, HookProtocol) {
  WriteData({Rec("ALPHA", "Al")});
  ManagerOBJ m;
  SetUpManager(m);
  std::vector<std::string> calls;
  // Called once when the form opens, not again when the check sends the user back into it, as the
  // list of calls confirms.
  m.BeforeEdit = [&](std::uint8_t* rec, bool addNew, bool copy) {
    calls.push_back(std::string("before ") + (addNew ? "new" : "edit") + (copy ? " copy" : ""));
    // A length byte of 0 makes the sysop empty. The check below therefore refuses the first F10 of
    // the new entry.
    if (addNew && !copy) rec[kSysopAt] = 0;
  };
  int checks = 0;
  m.SetCheckFieldsProc([&](std::uint8_t* rec, std::uint8_t& cur) {
    // Two checks are expected in all: the first F10 finds the sysop empty, the second finds "Bea".
    ++checks;
    // The sysop must not be empty: back to item 2.
    cur = rec[kSysopAt] == 0 ? 2 : 0;
  });
  // Must run after the last check has passed, so it appears once, with the name that goes into the
  // file.
  m.AfterEdit = [&](std::uint8_t* rec) { calls.push_back("after " + NameOf(std::string(reinterpret_cast<char*>(rec), kRecSize))); };
  // The position given is relative to the window; the hook gets x, y and the attribute as
  // arguments and draws with those instead of working them out.
  m.AddDisplayProc(40, 2, [&](std::uint8_t*, std::uint8_t x, std::uint8_t y, std::uint8_t a) {
    WriteColoredAt(x, y, a, "hook");
  });
  // A new entry without a sysop goes back to item 2, where Enter edits the sysop.
  Run(m, kIns + kEnter + "BEN" + kEnter + kF10 + kEnter + "Bea" + kEnter + kF10 + kF1 + kEsc);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"before new", "after BEN"}));
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], "hook"));
  EXPECT_EQ(SysopOf(Records()[1]), "Bea");
}

// Besides the order of saving and calling, the script tests two ways out that store nothing: a
// duplicate dropped with F9 and a change answered with N. Neither may call the hook.
TEST_F(RecordEditorTest, AfterSaveRunsOnlyOnceTheRecordIsInTheFile) {
  WriteData({Rec("ALPHA", "Al"), Rec("BRAVO", "Bo")});
  ManagerOBJ m;
  SetUpManager(m);
  std::vector<std::string> calls;
  m.AfterSave = [&](std::uint8_t* rec) {
    const std::string name = NameOf(std::string(reinterpret_cast<char*>(rec), kRecSize));
    bool stored = false;
    // Reads the data file from inside the hook, so "stored" means that the record had already been
    // written when the hook was called.
    for (const auto& r : Records()) stored = stored || NameOf(r) == name;
    calls.push_back(name + (stored ? " stored" : " missing"));
  };
  Run(m, kEnter + kEnter + "ADAM" + kEnter + kF10 +                   // an edit saved
             kIns + kEnter + "BRAVO" + kEnter + kF10 + kEnter + kF9 +  // a duplicate, then dropped
             kIns + kEnter + "CAROL" + kEnter + kF10 +                 // a new entry saved
             kEnter + kEnter + "ZED" + kEnter + kEsc + "N" + kEsc);    // a change not saved
  EXPECT_EQ(calls, (std::vector<std::string>{"ADAM stored", "CAROL stored"}));
}

// Neither items nor fields are added: the hook does the whole edit, for Enter as well as for Ins.
TEST_F(RecordEditorTest, ExternalEditReplacesTheForm) {
  WriteData({Rec("ALPHA", "Al")});
  ManagerOBJ m;
  m.Init(dir_.path(), "TEST", kRecSize, 10, 2, 70, 20, "Test manager");
  m.AddKeyField(SortType::Str, kNameAt, 11, "name");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  m.ExternalEdit = [&](std::uint8_t* rec, std::uint32_t num, std::uint32_t count, bool addNew) {
    // For a new entry both numbers already include it: with one entry in the file the hook sees 2
    // of 2.
    seen.emplace_back(num, count);
    if (addNew) {
      const std::string r = Rec("ZED", "Zoe");
      // Fills the whole record, key included, since the manager stores what the hook leaves in the
      // buffer.
      std::memcpy(rec, r.data(), kRecSize);
    }
    return true;  // saved even when unchanged
  };
  Run(m, kEnter + kIns + kEsc);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {2, 2}}));
  EXPECT_EQ(IndexedNames(), (std::vector<std::string>{"ALPHA", "ZED"}));
}

TEST_F(RecordEditorTest, BrowseHotKeyThatChangesTheKeyMovesTheEntry) {
  WriteData({Rec("ALPHA"), Rec("BRAVO")});
  ManagerOBJ m;
  SetUpManager(m);
  // Code 65 is the extended code of F7, which the script presses. The hook changes the record
  // without saving it, so writing the record and moving its index entry and list line are left to
  // the browser.
  m.AddKey(0, static_cast<char>(65), 1, 1, 0,
           [](void* entry, std::uint8_t, std::uint8_t, std::uint8_t) {
             auto* rec = static_cast<std::uint8_t*>(entry);
             // The new length of 4 cuts off the last letter of ALPHA, which stays in the buffer
             // behind ZACK.
             rec[kNameAt] = 4;
             std::memcpy(rec + 1, "ZACK", 4);
           },
           1);
  Run(m, kF5 + kEsc + kF7 + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], " 2/2 ")) << Screens[0];
  EXPECT_EQ(IndexedNames(), (std::vector<std::string>{"BRAVO", "ZACK"}));
  const auto lines = ListLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 6), "  ZACK");
}

// With a start mode set, the browser is skipped: the scripts hold no Esc, since closing the form
// or the box already ends the call.
TEST_F(RecordEditorTest, StartModesAddOrEditAndLeave) {
  WriteData({Rec("ALPHA", "Al"), Rec("BRAVO", "Bo")});
  {
    ManagerOBJ m;
    SetUpManager(m);
    m.StartMode = 2;
    // The default record serves as the search key; the name decides which entry is opened, here
    // the second.
    m.SetDefaultRecord(Rec("BRAVO").data());
    Run(m, kF1 + kDown + kEnter + "Bob" + kEnter + kF10);
    ASSERT_EQ(Screens.size(), 1u);
    EXPECT_TRUE(Holds(Screens[0], "Editing entry 2/2")) << Screens[0];
    EXPECT_EQ(SysopOf(Records()[1]), "Bob");
  }
  Screens.clear();
  {
    // A key that no entry has exactly is not edited in another's place.
    ManagerOBJ m;
    SetUpManager(m);
    m.StartMode = 2;
    // "BRAV" is a leading part of BRAVO, so a search that settles for the nearest entry would open
    // the wrong record.
    m.SetDefaultRecord(Rec("BRAV").data());
    Run(m, kF1 + kEnter);
    ASSERT_EQ(Screens.size(), 1u);
    EXPECT_TRUE(Holds(Screens[0], "Unable to find entry")) << Screens[0];
  }
  Screens.clear();
  {
    ManagerOBJ m;
    SetUpManager(m);
    m.StartMode = 1;
    // The file already holds 2 entries, so the add is refused before a form appears.
    m.EntryLimit = 2;
    Run(m, kF1 + kEnter);
    ASSERT_EQ(Screens.size(), 1u);
    EXPECT_TRUE(Holds(Screens[0], "You can not enter more than 2 entries")) << Screens[0];
  }
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(RecordEditorTest, ASecondBrowseReadsIntoBuffersOfTheRecordSize) {
  WriteData({Rec("ALPHA", "Al")});
  ManagerOBJ m;
  SetUpManager(m);
  Run(m, kEsc);
  Run(m, kRight + kEsc);
  // Browse gives its record buffer up at the end, so the second call cannot lean on the first and
  // must allocate it anew.
  EXPECT_EQ(m.CurRecord.size(), 0u);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(RecordEditorTest, CorruptDataFileEndsBrowseAndChangesNothing) {
  // 40 bytes and 3 more are no multiple of the record size, which is what marks the file as
  // corrupt.
  WriteFile(dir_.file("TEST.DAT"), Rec("ALPHA") + "xyz");
  ManagerOBJ m;
  SetUpManager(m);
  Run(m, kF1 + kEnter);
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], "The datafile is corrupt"));
  // The three odd bytes must still be there: the file may not be cut to whole records, and no
  // index may be made from it.
  EXPECT_EQ(ReadFile(dir_.file("TEST.DAT")), Rec("ALPHA") + "xyz");
  EXPECT_FALSE(Exists(dir_.file("TEST.IDX")));
}

// ---- find ----

class FindTest : public RecordEditorTest {
 protected:
  // Opens the pair without browsing, so the find methods can be called directly. A test that uses
  // it closes the files itself at the end.
  void Open(ManagerOBJ& m, const std::vector<std::string>& names) {
    std::vector<std::string> recs;
    for (const auto& n : names) recs.push_back(Rec(n));
    WriteData(recs);
    SetUpManager(m);
    ASSERT_EQ(m.OpenRecordFiles(), RecordFileOBJ::OpenResult::Opened);
  }
  // Builds a search key in the form of the index keys, a length byte and then the text. The rest
  // stays zero.
  static DataArray Search(const std::string& text) {
    DataArray key{};
    key[0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(key.data() + 1, text.data(), text.size());
    return key;
  }
  // The entry number counts from 1 and the index position from 0, and the two must agree: entry 3
  // is read at position 2.
  static void GoTo(ManagerOBJ& m, std::uint32_t n) {
    m.CurEntryNo = n;
    m.ReadIndexEntry(n - 1, m.CurIndex);
  }
};

// A match scores more the earlier it begins, and one that reaches the end of the entry gets a
// further term. By the sums in the table, AB has 759, XAB 756 and ABC 507 for the search "AB".
TEST_F(FindTest, BestMatchScoresEarlyAndWholeMatchesHighest) {
  ManagerOBJ m;
  Open(m, {"XAB", "ABC", "AB"});  // index order AB, ABC, XAB
  struct Case {
    std::uint32_t from;
    std::string text;
    std::uint32_t found;
  };
  const std::vector<Case> cases = {
      {3, "AB", 1},   // AB 254+253+252 beats XAB 253+252+251 and ABC 254+253
      {1, "ab", 1},   // upper-cased like the entries
      {1, "ABC", 2},
      {1, "XA", 3},
      {1, "QQ", 2},   // no match: the entry after the current one
      {3, "QQ", 1},   // ... and the first after the last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.from));
    GoTo(m, c.from);
    // The key is upper-cased before the call, so "ab" and "AB" search alike.
    DataArray key = Search(UpperStr(c.text));
    EXPECT_TRUE(m.FindBestMatch(key));
    EXPECT_EQ(m.CurEntryNo, c.found);
    EXPECT_EQ(m.IndexPos, c.found - 1);
  }
  m.CloseFiles();
}

// The index order is BOA, BOB, BOX, and all three score the same for "BO". The search begins
// behind the current entry, so repeated finds from entry 1 visit 2 and 3, wrap to 1 and come to 2
// again.
TEST_F(FindTest, EqualMatchesAreSteppedThroughAndWrap) {
  ManagerOBJ m;
  Open(m, {"BOX", "BOB", "BOA"});
  GoTo(m, 1);
  std::vector<std::uint32_t> visited;
  for (int i = 0; i < 4; ++i) {
    // Built anew in each round, so no round depends on what the call before did with its key.
    DataArray key = Search("BO");
    ASSERT_TRUE(m.FindBestMatch(key));
    visited.push_back(m.CurEntryNo);
  }
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{2, 3, 1, 2}));
  m.CloseFiles();
}

// From Charlie the next C is Cobra; from Cobra the search wraps past Alpha back to Charlie. With
// no entry under Z, both the entry number and the index position have to stay.
TEST_F(FindTest, JumpToLetter) {
  ManagerOBJ m;
  Open(m, {"Alpha", "Charlie", "Cobra"});
  GoTo(m, 2);
  m.JumpToLetter('C');
  EXPECT_EQ(m.CurEntryNo, 3u);
  m.JumpToLetter('C');
  EXPECT_EQ(m.CurEntryNo, 2u);
  m.JumpToLetter('Z');
  EXPECT_EQ(m.CurEntryNo, 2u);
  EXPECT_EQ(m.IndexPos, 1u);
  m.CloseFiles();
}

TEST_F(RecordEditorTest, TypingAndF4FindFromTheBrowser) {
  WriteData({Rec("AB"), Rec("ABC"), Rec("XAB")});
  // The last find is cancelled with two Escs: the first takes back the typed "ABC", the second
  // leaves the prompt. The browser must still show entry 1 then.
  ManagerOBJ m;
  SetUpManager(m);
  // Typing starts the find with that character; F4 with an empty prompt;
  // Esc cancels.
  Run(m, "X" + kEnter + kF1 + kF4 + kF1 + "ab" + kEnter + kF1 + kF4 + "ABC" + kEsc + kEsc + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 4u);
  EXPECT_TRUE(Holds(Screens[0], " 3/3 ")) << Screens[0];
  EXPECT_TRUE(Holds(Screens[1], "Enter name to search for: ")) << Screens[1];
  EXPECT_TRUE(Holds(Screens[2], " 1/3 ")) << Screens[2];
  EXPECT_TRUE(Holds(Screens[3], " 1/3 ")) << Screens[3];
}

TEST_F(RecordEditorTest, WithoutFindTypingJumpsByLetter) {
  WriteData({Rec("Alpha"), Rec("Charlie"), Rec("Cobra")});
  ManagerOBJ m;
  SetUpManager(m);
  // Letters now jump to entries instead of opening the prompt. The lower-case "c" finds Charlie
  // and then Cobra, and "z" finds nothing and stays on Cobra.
  m.FindEnabled = false;
  Run(m, "c" + kF1 + "c" + kF1 + "z" + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 3u);
  EXPECT_TRUE(Holds(Screens[0], "Charlie"));
  EXPECT_TRUE(Holds(Screens[1], "Cobra"));
  EXPECT_TRUE(Holds(Screens[2], "Cobra"));
  EXPECT_FALSE(Holds(Screens[0], "~F4~")) << "no find in the legend";
}

// ---- global edit ----

TEST_F(RecordEditorTest, GlobalEditMarksAllClearsAllAndAppliesToMarked) {
  WriteData({Rec("ALPHA"), Rec("BRAVO"), Rec("CHARLIE")});
  ManagerOBJ m;
  SetUpManager(m);
  int asked = 0, done = 0;
  // The first function changes a record and returns whether it did, the second decides about
  // another pass, the third runs at the end. The second says yes twice and no on its third call,
  // hence 3 questions and one finish.
  m.SetGlobalEditProcs(
      [](std::uint8_t* rec) {
        rec[kCountAt] = 9;
        return true;
      },
      [&] { return ++asked <= 2; }, [&] { ++done; });
  const std::string mark(1, kEntryMarkChar);
  // Pass 1: nothing marked, no question. Pass 2: F2 all, F2 none, Space on
  // line 1, F2 all again, Enter, "Y".
  Run(m, kF2 + kEnter + kF2 + kF1 + kF2 + kF1 + " " + kF1 + kF2 + kF1 + kEnter + kF1 + "Y" + kEsc);
  ASSERT_EQ(Screens.size(), 5u);
  auto marks = [&](const std::string& s) {
    int n = 0;
    for (std::size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(marks(Screens[0]), 3) << Screens[0];
  EXPECT_EQ(marks(Screens[1]), 0) << Screens[1];
  // With one line marked, the next F2 marks all three instead of clearing, so F2 clears just when
  // everything is marked already.
  EXPECT_EQ(marks(Screens[2]), 1) << Screens[2];
  EXPECT_EQ(marks(Screens[3]), 3) << Screens[3];
  // Tildes in a legend are markup for the highlighting and must not reach the screen.
  EXPECT_TRUE(Holds(Screens[0], "~Space~") == false && Holds(Screens[0], "Space-select")) << Screens[0];
  EXPECT_TRUE(Holds(Screens[4], "Process changes ?")) << Screens[4];
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(done, 1);
  for (const auto& r : Records()) EXPECT_EQ(CountOf(r), 9) << NameOf(r);
}

TEST_F(RecordEditorTest, GlobalEditOfOneMarkedEntryKeepsTheOthers) {
  WriteData({Rec("ALPHA"), Rec("BRAVO"), Rec("CHARLIE")});
  ManagerOBJ m;
  SetUpManager(m);
  int asked = 0;
  m.SetGlobalEditProcs(
      [](std::uint8_t* rec) {
        rec[kCountAt] = 5;
        return true;
      },
      [&] { return ++asked == 1; }, nullptr);
  m.PreSelectOk = [] { return true; };
  // Gets the index key, whose first byte is the length. ALPHA has length 5 too, so the letter B is
  // what singles out BRAVO. No mark is set by hand in the script.
  m.PreSelect = [](std::uint8_t* key) { return key[0] == 5 && key[1] == 'B'; };  // BRAVO
  Run(m, kF2 + kEnter + "Y" + kEsc);
  const auto recs = Records();
  EXPECT_EQ(CountOf(recs[0]), 0);
  EXPECT_EQ(CountOf(recs[1]), 5);
  EXPECT_EQ(CountOf(recs[2]), 0);
}

// Renaming entries while going through an index sorted by name is the risk here: ALPHA becomes
// ZETA and moves from place 1 to 3, yet each of the others must still be visited at its right
// record.
TEST_F(RecordEditorTest, GlobalChangeOfKeysKeepsTheIndexInOrder) {
  WriteData({Rec("ALPHA"), Rec("BRAVO"), Rec("CHARLIE")});
  ManagerOBJ m;
  SetUpManager(m);
  int asked = 0;
  m.SetGlobalEditProcs(
      [](std::uint8_t* rec) {
        // Returning false means "not changed", so BRAVO and CHARLIE pass through untouched
        // although they are marked.
        if (rec[1] != 'A') return false;
        rec[kNameAt] = 4;
        std::memcpy(rec + 1, "ZETA", 4);
        return true;
      },
      [&] { return ++asked == 1; }, nullptr);
  Run(m, kF2 + kF2 + kEnter + "Y" + kF1 + kEsc);
  EXPECT_EQ(IndexedNames(), (std::vector<std::string>{"BRAVO", "CHARLIE", "ZETA"}));
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_TRUE(Holds(Screens[0], " 3/3 ")) << "the entry shown before follows its record\n" << Screens[0];
}

TEST_F(RecordEditorTest, NoWorkFileTakesAwayTheList) {
  WriteData({Rec("ALPHA")});
  ManagerOBJ m;
  SetUpManager(m);
  // F5 and F2 both need the list and so the work file. Without it they must be ignored, and the F1
  // shows the plain browser.
  Run(m, kF5 + kF2 + kF1 + kEsc, false);
  ASSERT_EQ(Screens.size(), 1u);
  EXPECT_FALSE(Holds(Screens[0], "F5")) << Screens[0];
  EXPECT_TRUE(Holds(Screens[0], "ALPHA"));
}

TEST_F(FindTest, ListLineColumns) {
  ManagerOBJ m;
  Open(m, {"ALPHA"});
  // A negative width aligns to the right: 7 fills five columns as four blanks and the digit, after
  // the two blanks between columns. The Boolean has width 0 and still gets the three columns of
  // "Yes".
  m.AddColumn(SortType::Wrd, kCountAt, 2, -5, "Cnt");
  m.AddColumn(SortType::Bol, kActiveAt, 1, 0, "On");
  // Fills CurRecord from the file. The two changes that follow stay in memory, enough for ListLine
  // to show them.
  m.ReadRecord(m.CurIndex.RecNo);
  m.CurRecord[kCountAt] = 7;
  m.CurRecord[kActiveAt] = 1;
  const std::string name = "  ALPHA" + std::string(7, ' ');
  const std::string sysop = "  " + std::string(20, ' ');
  EXPECT_EQ(m.ListLine(m.CurIndex), name + sysop + "      7  Yes");
  m.ShowEntryNumbers = false;
  EXPECT_EQ(m.ListLine(m.CurIndex), name.substr(2) + sysop + "      7  Yes");
  // 14 columns for the name, 22 for the sysop, 7 for the count and 5 for the Boolean, each with
  // its two leading blanks, make 48.
  EXPECT_EQ(m.ListWidth, name.size() + sysop.size() + 12);
  m.CloseFiles();
}

TEST_F(RecordEditorTest, FilteredListPicksByLine) {
  WriteData({Rec("ALPHA", "", true), Rec("BRAVO", "", false), Rec("CHARLIE", "", true)});
  ManagerOBJ m;
  SetUpManager(m);
  m.ListFilter = [](std::uint8_t* rec) { return rec[kActiveAt] != 0; };
  Run(m, kF5 + kF1 + kDown + kEnter + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 2u);
  EXPECT_TRUE(Holds(Screens[0], "    2  CHARLIE")) << Screens[0];
  EXPECT_FALSE(Holds(Screens[0], "BRAVO")) << Screens[0];
  EXPECT_TRUE(Holds(Screens[1], " 3/3 ")) << Screens[1];
}

TEST_F(RecordEditorTest, AddressFindStartsWithTheTypedZone) {
  // Writes zone, net and node as words, low byte first. The remaining bytes stay zero, including
  // the last word of the 8-byte key.
  auto addr = [](std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
    std::string r(16, '\0');
    const std::uint16_t parts[3] = {zone, net, node};
    for (int i = 0; i < 3; ++i) {
      r[static_cast<std::size_t>(2 * i)] = static_cast<char>(parts[i] & 0xFF);
      r[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>(parts[i] >> 8);
    }
    return r;
  };
  // Sorted by address the entries are 1:7/3, 2:5/1 and 2:5/9, so the two addresses in zone 2 are
  // entries 2 and 3 although they are records 0 and 2.
  WriteFile(dir_.file("TEST.DAT"), addr(2, 5, 1) + addr(1, 7, 3) + addr(2, 5, 9));
  ManagerOBJ m;
  m.Init(dir_.path(), "TEST", 16, 10, 2, 70, 20, "Nodes");
  m.AddKeyField(SortType::Aka, 0, 8, "address");
  m.AddItem(2, 2, "Address", "", 0);
  m.AddField(SortType::Aka, 14, 2, 0, 0, "");
  // A digit opens the address editor on that zone; a typed address replaces
  // it. A find left with zone 0 changes nothing, and letters start no find.
  // 2:0/0 taken as it is scores zone and point on 2:5/1 and 2:5/9 alike and
  // goes to the first of them after the current entry.
  Run(m, "2" + kEnter + kF1 + "2" + "2:5/9" + kEnter + kF1 + "3" + "0:0/0" + kEnter + kF1 + "x" + kF1 + kEsc);
  ASSERT_EQ(Screens.size(), 4u);
  EXPECT_TRUE(Holds(Screens[0], " 2/3 ") && Holds(Screens[0], "2:5/1")) << Screens[0];
  EXPECT_TRUE(Holds(Screens[1], " 3/3 ") && Holds(Screens[1], "2:5/9")) << Screens[1];
  EXPECT_TRUE(Holds(Screens[2], " 3/3 ")) << Screens[2];
  EXPECT_TRUE(Holds(Screens[3], " 3/3 ")) << Screens[3];
}

// Marks are numbered from 1 like the entries, so 0 is outside as well as 40001. The count of 40000
// lies beyond what a signed 16-bit number can hold.
TEST(EntriesArrayTest, BoundedByTheEntryCount) {
  EntriesArrayType marks;
  marks.Resize(40000);
  EXPECT_FALSE(marks.AnySet());
  marks.Set(40000, true);
  marks.Set(40001, true);  // outside: ignored
  EXPECT_TRUE(marks.Test(40000));
  EXPECT_FALSE(marks.Test(40001));
  EXPECT_FALSE(marks.Test(0));
  // The first mark that is set, looking from the start, is the one at the very end.
  EXPECT_EQ(marks.NthSet(1), 40000u);
  marks.SetAll();
  EXPECT_TRUE(marks.AllSet());
  // Counts the marks among the first 33000 entries, not in the whole array, which has 40000 set at
  // this point.
  EXPECT_EQ(marks.CountSet(33000), 33000u);
  marks.Flip(2);
  EXPECT_FALSE(marks.AllSet());
  // Entry 2 has been switched off, so the marks run 1, 3, 4 and so on, and the second one is 3.
  EXPECT_EQ(marks.NthSet(2), 3u);
  marks.ClearAll();
  EXPECT_FALSE(marks.AnySet());
}

}  // namespace
}  // namespace veldra
