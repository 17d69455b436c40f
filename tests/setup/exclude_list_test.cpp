// The exclude list of the setup, edited in memory through scripted keys.
#include "setup/exclude_list.h"

#include "tests/support/setup/setup_fixture.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::shots;
using testing::Times;

// Edits the exclude masks held in the global Setup record by running EditExcludeList over queued
// keys, then reads the places back. Keys are queued before the call, because it returns when the
// list is closed. The masks stand without gaps from the first place on, and the tests check that
// removing, emptying and adding keep it so. F1 in a script takes a picture of the screen.
class ExcludeListTest : public testing::SetupScreenTest {
 protected:
  static std::string Place(int n) { return veldra::Setup.ReportExcludeMasks[n - 1].str(); }
  // Writes the first n places and leaves those behind them as they were, so a shorter list needs
  // the rest cleared beforehand.
  static void Fill(int n) {
    for (int i = 1; i <= n; ++i) veldra::Setup.ReportExcludeMasks[i - 1].assign("MASK" + std::to_string(i) + ".*");
  }
  static std::vector<std::string> Masks() {
    std::vector<std::string> out;
    // Empty places are returned too, so a mask left behind in the wrong place shows up in the
    // comparison.
    for (int i = 1; i <= kExcludeMasks; ++i) out.push_back(Place(i));
    return out;
  }
};

TEST_F(ExcludeListTest, RemovingMaskFiveOfTwentyLeavesNineteen) {
  Fill(20);
  Keys(Times(kDown, 4) + kDel + kF1 + kEsc);
  EditExcludeList();
  EXPECT_EQ(KeysLeft(), 0u);
  EXPECT_EQ(ExcludeMaskCount(), 19);
  EXPECT_EQ(Place(4), "MASK4.*");
  EXPECT_EQ(Place(5), "MASK6.*");
  // All masks behind the removed one move up by one: the twentieth now stands in place 19 and
  // place 20 is empty.
  EXPECT_EQ(Place(19), "MASK20.*");
  EXPECT_EQ(Place(20), "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("  Exclude"));
  EXPECT_TRUE(shots[0].Shows("  MASK6.*"));
  // Searching backwards from position 0 can match at the start of the row alone, so this asks
  // whether row 25 begins with the key help.
  EXPECT_EQ(shots[0].Row(25).rfind("Delete Insert", 0), 0u);
  // Opened again: 19 lines; Ins now takes the twentieth place, a further Ins
  // does nothing.
  Keys(kIns + "last" + kEnter + kIns + kF1 + kEsc);
  EditExcludeList();
  EXPECT_EQ(KeysLeft(), 0u);
  // Masks are stored in capitals, whatever case was typed.
  EXPECT_EQ(Place(20), "LAST");
  EXPECT_EQ(ExcludeMaskCount(), 20);
}

TEST_F(ExcludeListTest, EditsInsertsAndEmptyTexts) {
  Fill(3);
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> want;  // places 1..4
  } cases[] = {
      {"Enter edits the mask at the cursor", kDown + kEnter + "*.bak" + kEnter + kEsc,
       {"MASK1.*", "*.BAK", "MASK3.*", ""}},
      {"Esc in the edit window changes nothing", kEnter + "x" + kEsc + kEsc + kEsc, {"MASK1.*", "MASK2.*", "MASK3.*", ""}},
      {"a new mask goes after the others", kIns + "*.tmp" + kEnter + kEsc,
       {"MASK1.*", "MASK2.*", "MASK3.*", "*.TMP"}},
      {"a new empty mask is not added", kIns + kEnter + kEsc, {"MASK1.*", "MASK2.*", "MASK3.*", ""}},
      // An empty place would hide the later masks from the list while the
      // report check still tests them: the later ones move up.
      {"a mask edited to empty is removed", kEnter + Times(kBackspace, 7) + kEnter + kEsc,
       {"MASK2.*", "MASK3.*", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fill(3) does not reach place 4. Without this, the *.TMP added by the third case would still
    // stand there in the fourth, which expects it empty.
    for (auto& m : veldra::Setup.ReportExcludeMasks) m.assign("");
    Fill(3);
    Keys(c.keys);
    EditExcludeList();
    EXPECT_EQ(KeysLeft(), 0u);
    const auto masks = Masks();
    // Four places are enough: three masks are filled in and no case adds more than one.
    EXPECT_EQ(std::vector<std::string>(masks.begin(), masks.begin() + 4), c.want);
  }
}

TEST_F(ExcludeListTest, AnEmptyListOpensAndEnterAddsTheFirstMask) {
  Keys(kF1 + kEnter + "*.log" + kEnter + kF1 + kDel + kDel + kEsc);
  EditExcludeList();
  EXPECT_EQ(KeysLeft(), 0u);
  EXPECT_EQ(ExcludeMaskCount(), 0) << "added, then removed; a second Del on the empty list does nothing";
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("  Exclude"));
  EXPECT_TRUE(shots[1].Shows("  *.LOG"));
}

TEST_F(ExcludeListTest, TheEditWindow) {
  Fill(1);
  Keys(kEnter + kF1 + kEsc + kEsc);
  EditExcludeList();
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  EXPECT_NE(s.Row(12).find("Edit"), std::string::npos);
  // Position 40 counts from 0 and is column 41. The seven characters of the mask and five fill
  // characters make up the field's 12.
  EXPECT_EQ(s.Row(14).substr(40, 12), "MASK1.*\xB0\xB0\xB0\xB0\xB0") << "12 columns, from column 41";
}

}  // namespace
}  // namespace veldra
