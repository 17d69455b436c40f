/*
 * Drives the edit fields with scripted keys and checks three things after each edit: the value
 * kept, the text left on the screen and, where it matters, the key that ended the edit. A field
 * gets its value and position from Init, draws with Show and reads the script in Edit, so keys
 * must be loaded before Edit runs. Many tests count the keys left over, which shows whether a
 * warning or question box appeared, since such a box reads keys from the same script. Settings
 * shared by the fields, such as the default address and the help hook, are globals.
 */
#include "ui/fields.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tests/support/keys.h"
#include "tests/support/tempdir.h"
#include "tests/support/ui/kit.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {
namespace {

using namespace testing::keys;

// Turns a width into the inclusive end column that ScreenRowText expects: Row(4, 10, 3) reads
// columns 10 to 12.
std::string Row(int y, int x, int width) { return ScreenRowText(y, x, x + width - 1); }

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetKitForTests(); }
  void Keys(const std::string& keys) { platform::SetScriptedKeysForTests(keys); }
  // A key left over means that an edit or a box ended sooner than the script intended.
  void ExpectAllKeysRead() { EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 0u); }
};

TEST_F(FieldsTest, DisabledFieldsShowNotApplicableAndDoNotEdit) {
  POBJ path;
  StrOBJ str;
  ItOBJ integer;
  RelOBJ real;
  IcOBJ choice;
  BolOBJ yesNo;
  AOBJ address;
  AmOBJ zoneNet;
  path.Init("/tmp/", 5, 2);
  str.Init("text", 5, 3, 10, "");
  integer.Init(7, 5, 4, 0, 100);
  real.Init(1.5, 5, 5, 0, 10);
  choice.Init(1, 5, 6);
  choice.AddChoice("First");
  yesNo.Init(true, 5, 7);
  address.Init(MakeNetAddress(2, 280, 1), 5, 8);
  zoneNet.Init(zonenet{}, 5, 9);
  // Lets one loop drive all eight fields although their values have different types. The lambdas
  // hold references to the locals above, which outlive the table.
  struct Field {
    EditObj* obj;
    std::function<void()> show, edit;
    std::function<std::string()> value;
  };
  std::vector<Field> fields = {
      {&path, [&] { path.Show(); }, [&] { path.Edit(); }, [&] { return path.Value; }},
      {&str, [&] { str.Show(); }, [&] { str.Edit(); }, [&] { return str.Value; }},
      {&integer, [&] { integer.Show(); }, [&] { integer.Edit(); },
       [&] { return std::to_string(integer.Value()); }},
      {&real, [&] { real.Show(); }, [&] { real.Edit(); }, [&] { return std::to_string(real.Value()); }},
      {&choice, [&] { choice.Show(); }, [&] { choice.Edit(); },
       [&] { return std::to_string(choice.Value()); }},
      {&yesNo, [&] { yesNo.Show(); }, [&] { yesNo.Edit(); },
       [&] { return std::to_string(yesNo.Value()); }},
      {&address, [&] { address.Show(); }, [&] { address.Edit(); },
       [&] { return NetAddressToStr(address.Val); }},
      {&zoneNet, [&] { zoneNet.Show(); }, [&] { zoneNet.Edit(); },
       [&] { return std::to_string(zoneNet.Val.zone.get()); }},
  };
  for (Field& f : fields) {
    SCOPED_TRACE(f.obj->y);
    f.obj->Disabled = true;
    // A marker that is none of the scripted keys, so any write to LastKey by the disabled field
    // would show.
    f.obj->LastKey = 'q';
    f.show();
    EXPECT_EQ(Row(f.obj->y, 5, 3), "n/a");
    EXPECT_EQ(AttrAt(5, f.obj->y), FieldColour);
    const std::string before = f.value();
    Keys("9" + kEnter);
    f.edit();
    // Both keys must still be waiting, so Edit returned without reading. The value check is still
    // needed, because the yes/no field flips without reading a key.
    EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 2u);
    EXPECT_EQ(f.value(), before);
    EXPECT_EQ(Row(f.obj->y, 5, 3), "n/a");
    EXPECT_EQ(f.obj->LastKey, 'q');
  }
}

TEST_F(FieldsTest, IntegerFieldWidths) {
  const struct {
    std::int32_t minimum, maximum;
    // The width fits the longer of the two bounds, sign included, and is at least 3: -100 needs 4,
    // and the smallest 32-bit number needs 11. That number is written as a subtraction because
    // 2147483648 does not fit an int literal.
    int width;
  } cases[] = {{0, 9, 3}, {-100, 50, 4}, {0, 65535, 5}, {-2147483647 - 1, 2147483647, 11}};
  for (const auto& c : cases) {
    ItOBJ f;
    f.Init(0, 1, 1, c.minimum, c.maximum);
    EXPECT_EQ(f.DisplayWidth, c.width) << c.minimum << ".." << c.maximum;
  }
}

TEST_F(FieldsTest, IntegerFieldEditsWithinBoundsAndKeepsValueOnEsc) {
  ItOBJ f;
  f.Init(5, 10, 4, 0, 100);
  Keys("250" + kEnter + kEnter);  // clamped to 100, then taken
  f.Edit();
  EXPECT_EQ(f.Value(), 100);
  EXPECT_EQ(f.LastKey, 13);
  EXPECT_EQ(Row(4, 10, 3), "100");
  EXPECT_EQ(AttrAt(10, 4), FieldColour);

  // The first Esc undoes the typing and the second leaves, so the 100 from the edit above stays.
  Keys("42" + kEsc + kEsc);
  f.Edit();
  EXPECT_EQ(f.Value(), 100);
  EXPECT_EQ(f.LastKey, 27);
  ExpectAllKeysRead();
}

TEST_F(FieldsTest, IntegerFieldKeepsValueOnF9) {
  ItOBJ f;
  f.Init(5, 10, 4, 0, 100);
  // F9 ends the edit only because its code, 17, is added here. It acts like Esc on the value: the
  // typed 42 is dropped.
  f.Terminators.add(17);
  Keys("42" + kF9);
  f.Edit();
  EXPECT_EQ(f.Value(), 5);
  EXPECT_EQ(f.LastKey, 17);
}

TEST_F(FieldsTest, RealFieldEditsThreeDigitsAndTwoDecimals) {
  RelOBJ f;
  f.Init(12.5, 10, 5, 0, 999.99);
  // Three digits, the point and two decimals, taken from the upper bound 999.99.
  EXPECT_EQ(f.DisplayWidth, 6);
  Keys("999.99" + kEnter);
  f.Edit();
  EXPECT_DOUBLE_EQ(f.Value(), 999.99);
  EXPECT_EQ(Row(5, 10, 6), "999.99");
  ExpectAllKeysRead();
}

TEST_F(FieldsTest, StringFieldShowsInItsWidthAndSortsLetters) {
  StrOBJ f;
  f.Init("old", 3, 6, 8, "");
  // One column more than the 8 characters allowed.
  EXPECT_EQ(f.DisplayWidth, 9);
  f.SortedLetters = true;
  Keys("CBAAC" + kEnter);
  f.Edit();
  // The letters are put in order and repeated ones removed, so CBAAC becomes ABC.
  EXPECT_EQ(f.Value, "ABC");
  EXPECT_EQ(Row(6, 3, 9), "ABC      ");
  // Column 11 is the last of the nine, so the whole width is painted and not just the text.
  EXPECT_EQ(AttrAt(11, 6), FieldColour);
}

TEST_F(FieldsTest, StringFieldEscRestoresThenKeeps) {
  StrOBJ f;
  // Each U in the picture turns the letter typed at its place into a capital, which is why "new"
  // ends as NEW below.
  f.Init("old", 3, 6, 8, "UUUUUUUU");
  Keys("new" + kEsc + kEsc);
  f.Edit();
  EXPECT_EQ(f.Value, "old");
  EXPECT_EQ(f.LastKey, 27);
  Keys("new" + kEnter);
  f.Edit();
  EXPECT_EQ(f.Value, "NEW");
}

TEST_F(FieldsTest, MustExistWarnsAboutAMissingFile) {
  testing::TempDir tmp;
  testing::WriteFile(tmp.file("there.txt"), "x");
  StrOBJ f;
  f.Init("", 1, 2, 60, "");
  f.MustExist = true;
  // The warning box takes one more Enter.
  Keys(tmp.file("missing.txt") + kEnter + kEnter);
  f.Edit();
  ExpectAllKeysRead();
  // The check only warns; the name of the missing file is kept all the same.
  EXPECT_EQ(f.Value, tmp.file("missing.txt"));
  // The "x" is bait: a warning box would read it, so finding it unread proves that none appeared.
  Keys(tmp.file("there.txt") + kEnter + "x");
  f.Edit();
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 1u);  // no box this time
}

TEST_F(FieldsTest, PathFieldKeepsCaseTurnsBackslashesAndEndsWithSlash) {
  testing::TempDir tmp;
  POBJ f;
  f.Init("", 2, 7);
  // A new directory: asked, answered "y", created with its parents.
  const std::string typed = tmp.path() + "\\Mixed\\Case\\";
  // Enter ends the typing and "y" answers the question whether to create the directory.
  Keys(typed + kEnter + "y");
  f.Edit();
  ExpectAllKeysRead();
  EXPECT_EQ(f.Value, tmp.path() + "/Mixed/Case/");
  EXPECT_TRUE(platform::IsDirectory(tmp.path() + "/Mixed/Case"));
  EXPECT_EQ(Row(7, 2, static_cast<int>(f.Value.size())), f.Value);

  // An existing directory: no question.
  Keys(tmp.path() + "/Mixed" + kEnter + "x");
  f.Edit();
  EXPECT_EQ(platform::ScriptedKeysLeftForTests(), 1u);
  EXPECT_EQ(f.Value, tmp.path() + "/Mixed/");

  // Refused: the path stays as typed, nothing is made; Esc does not close
  // the question.
  Keys(tmp.path() + "/No" + kEnter + kEsc + "n");
  // If Esc had closed the question, the "n" would be left in the script and the next check would
  // fail.
  f.Edit();
  ExpectAllKeysRead();
  EXPECT_EQ(f.Value, tmp.path() + "/No/");
  EXPECT_FALSE(testing::Exists(tmp.path() + "/No"));
}

TEST_F(FieldsTest, PathOfSixtyCharactersGetsNoSlash) {
  testing::TempDir tmp;
  std::string path = tmp.path() + "/";
  // Fills the path up to exactly 60 characters, the field's limit, so a closing slash would make
  // 61. The temporary directory's own path has to be shorter than that.
  path += std::string(60 - path.size(), 'd');
  ASSERT_EQ(path.size(), 60u);
  POBJ f;
  f.Init("", 2, 7);
  // The directory does not exist, so the question comes up and "n" refuses it.
  Keys(path + kEnter + "n");
  f.Edit();
  EXPECT_EQ(f.Value, path);
}

TEST_F(FieldsTest, APathThatCannotBeCreatedIsNamedWithTheReasonAndTheOldValueStays) {
  testing::TempDir tmp;
  testing::WriteFile(tmp.file("file"), "x");
  struct Case {
    const char* name;
    std::string typed;
    std::string reason;
  } cases[] = {
      {"a plain file in the way", tmp.file("file") + "/sub", platform::DosErrorText(platform::kDosPathNotFound)},
      {"a plain file of that name", tmp.file("file"), platform::DosErrorText(platform::kDosFileExists)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a fresh terminal, so nothing from the box before is left on the screen.
    platform::ResetTerminalForTests();
    POBJ f;
    f.Init("/old/", 2, 7);
    // Static so that the hook's lambda can fill it without a capture, and therefore emptied by
    // hand for each case.
    static std::vector<std::string> box;
    box.clear();
    ShowHelpHook = [](std::uint8_t) {
      for (int y = 1; y <= 25; ++y) box.push_back(ScreenRowText(y));
    };
    // Asked, creation fails, the error box (looked at with F1) takes Enter.
    Keys("\x19" + c.typed + kEnter + "y" + kF1 + kEnter);
    f.Edit();
    // Taken out again as soon as the edit is over, so later boxes do not add rows.
    ShowHelpHook = nullptr;
    ExpectAllKeysRead();
    EXPECT_EQ(f.Value, "/old/");
    EXPECT_EQ(Row(7, 2, 6), "/old/ ");
    // Looks at one row at a time, so a text broken over two rows would not be found.
    auto shows = [&](const std::string& text) {
      for (const auto& row : box)
        if (row.find(text) != std::string::npos) return true;
      return false;
    };
    EXPECT_TRUE(shows("Error creating directory"));
    EXPECT_TRUE(shows(c.typed)) << "the path is named";
    EXPECT_TRUE(shows(c.reason)) << c.reason;
  }
}

TEST_F(FieldsTest, AddressFieldTable) {
  struct Case {
    const char* typed;
    netaddress def;
    netaddress expected;
    std::string shown;
    // True when the input is refused: the error box then takes one more Enter from the script.
    bool box;
  };
  const netaddress none = MakeNetAddress(0, 0, 0, 0);
  const netaddress def = MakeNetAddress(2, 250, 10, 0);
  const netaddress old = MakeNetAddress(1, 1, 1, 1);
  // Missing leading parts come from the default address 2:250/10, so "5" becomes 2:250/5 and ".7"
  // becomes 2:250/10.7. A typed zone stops this: "3:5" gets net 0, not 250. Without a default the
  // zone stays 0, and the field then shows nothing.
  const std::vector<Case> cases = {
      {"2:280/1.5", none, MakeNetAddress(2, 280, 1, 5), "2:280/1.5", false},
      {"280/1", none, MakeNetAddress(0, 280, 1, 0), "", false},
      {"280/1", def, MakeNetAddress(2, 280, 1, 0), "2:280/1", false},
      {"5", def, MakeNetAddress(2, 250, 5, 0), "2:250/5", false},
      {".7", def, MakeNetAddress(2, 250, 10, 7), "2:250/10.7", false},
      {"3:5", def, MakeNetAddress(3, 0, 5, 0), "3:0/5", false},
      // A part that is no number is refused, and so is one above 65535
      // (never wrapped): the old value stays.
      {"2:280/1/5", none, old, "1:1/1.1", true},
      {":280/1", def, old, "1:1/1.1", true},
      {"2:/1", def, old, "1:1/1.1", true},  // "2:abc/1", the letters taken out by the picture
      {"2:280/", def, old, "1:1/1.1", true},
      {"2:280/1.", def, old, "1:1/1.1", true},
      {"2:70000/1", def, old, "1:1/1.1", true},
      {"65536:1/1", def, old, "1:1/1.1", true},
      {"2:1/1.99999", def, old, "1:1/1.1", true},
      {"65535:65535/65535.655", none, MakeNetAddress(65535, 65535, 65535, 655),
       "65535:65535/65535.655", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    platform::ResetTerminalForTests();
    // Has to be set before Edit, which completes the typed address from it.
    DefaultAddress = c.def;
    AOBJ f;
    f.Init(old, 4, 8);
    Keys(std::string(c.typed) + kEnter + (c.box ? kEnter : ""));
    f.Edit();
    ExpectAllKeysRead();
    EXPECT_EQ(NetAddressToStr(f.Val), NetAddressToStr(c.expected));
    EXPECT_EQ(f.Val.point.get(), c.expected.point.get());
    // The longest case has 21 characters, so comparing 22 columns also catches old text left
    // behind a shorter address.
    EXPECT_EQ(Row(8, 4, 22), (c.shown + std::string(22, ' ')).substr(0, 22));
  }
}

TEST_F(FieldsTest, AddressFieldEmptyTextAndEsc) {
  AOBJ f;
  f.Init(MakeNetAddress(2, 280, 1), 4, 8);
  f.Show();
  EXPECT_EQ(Row(8, 4, 8), "2:280/1 ");
  Keys("\x19" + kEnter);  // Ctrl-Y empties the text
  f.Edit();
  // An empty text is accepted and means the zero address, shown as blanks.
  EXPECT_EQ(f.Val.zone.get(), 0);
  EXPECT_EQ(f.Val.node.get(), 0);
  EXPECT_EQ(Row(8, 4, 22), std::string(22, ' '));

  f.Init(MakeNetAddress(2, 280, 1), 4, 8);
  Keys("1:1/1" + kEsc + kEsc);
  f.Edit();
  EXPECT_EQ(NetAddressToStr(f.Val), "2:280/1");
  EXPECT_EQ(f.LastKey, 27);
}

TEST_F(FieldsTest, ZoneNetFieldTable) {
  struct Case {
    const char* typed;
    std::uint16_t zone, net;
    std::string shown;
    bool box;
  };
  const std::vector<Case> cases = {
      {"2:280", 2, 280, "2:280", false},
      {"2", 2, 0, "2:0", false},
      {":280", 9, 9, "9:9", true},  // refused, as every part that is no number
      {"2:", 9, 9, "9:9", true},
      {"2:70000", 9, 9, "9:9", true},
      {"", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    platform::ResetTerminalForTests();
    AmOBJ f;
    zonenet start{};
    // 9:9 is no typed case, so finding it afterwards proves that the old value was kept.
    start.zone = 9;
    start.net = 9;
    f.Init(start, 4, 9);
    // Ctrl-Y comes first so that the case with no typed text really empties the field. An empty
    // text gives 0:0 shown as blanks, while "2" gives 2:0.
    Keys(std::string("\x19") + c.typed + kEnter + (c.box ? kEnter : ""));
    f.Edit();
    ExpectAllKeysRead();
    EXPECT_EQ(f.Val.zone.get(), c.zone);
    EXPECT_EQ(f.Val.net.get(), c.net);
    EXPECT_EQ(Row(9, 4, 10), (c.shown + std::string(10, ' ')).substr(0, 10));
  }
}

TEST_F(FieldsTest, ChoiceField) {
  IcOBJ f;
  // The choice 7 is set before any choice exists, so Init has to accept a number it cannot check
  // yet.
  f.Init(7, 20, 10);
  f.AddChoice("Alpha");
  f.AddChoice("Beta");
  f.AddChoice("Gamma");
  // A current choice above the count shows and returns choice 1.
  f.Show();
  EXPECT_EQ(f.Value(), 1);
  EXPECT_EQ(Row(10, 20, 6), "Alpha ");

  // The list opens on the current choice, 1, so one Down reaches Beta.
  Keys(kDown + kEnter);
  f.Edit();
  EXPECT_EQ(f.Value(), 2);
  EXPECT_EQ(Row(10, 20, 5), "Beta ");
  EXPECT_EQ(ScreenStackDepth(), 0u);

  // Down moves to Gamma in the list, but Esc drops the move and Beta stays.
  Keys(kDown + kEsc);
  f.Edit();
  EXPECT_EQ(f.Value(), 2);
  ExpectAllKeysRead();

  // Three choices exist already, and those beyond the limit are dropped without an error.
  for (int i = 0; i < 30; ++i) f.AddChoice("more");
  EXPECT_EQ(f.Count, IcOBJ::kMaxChoices);
  f.Done();
  EXPECT_EQ(f.Count, 0);
}

TEST_F(FieldsTest, YesNoFieldFlips) {
  BolOBJ f;
  f.Init(false, 30, 12);
  f.Show();
  EXPECT_EQ(Row(12, 30, 3), "No ");
  // Edit flips the value at once and reads no key, so no script is loaded in this test.
  f.Edit();
  EXPECT_TRUE(f.Value());
  EXPECT_EQ(Row(12, 30, 3), "Yes");
  f.Edit();
  EXPECT_FALSE(f.Value());
  EXPECT_EQ(Row(12, 30, 3), "No ");
}

}  // namespace
}  // namespace veldra
