#include "foundation/wildcard.h"

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace veldra {
namespace {

TEST(Wildcard, MatchTable) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      // "*.*" takes every name, 8.3 or longer.
      {"*.*", "README", true},
      {"*.*", "FILE.ZIP", true},
      {"*.*", "ABCDEFGH.TXT", true},
      {"*.*", "ABCDEFGHI.TXT", true},
      {"*.*", "FILE.HTML", true},
      {"*", "FILE.ZIP", true},
      {"*.ZIP", "file.zip", true},
      {"*.ZIP", "file.zi", false},
      {"A*.T*", "abc.txt", true},
      {"A*.T*", "bbc.txt", false},
      // Case: a pattern ignores it, a plain mask does not.
      {"NODELIST.*", "nodelist.123", true},
      {"nodelist.123", "NODELIST.123", false},
      // "?" covers the blank pad too, so the base width counts.
      {"ABCD?.ZIP", "abcde.zip", true},
      {"ABCD?.ZIP", "abcd.zip", true},
      {"ABCD?.ZIP", "abcdef.zip", false},
      // "@" letters, "#" digits.
      {"@@##.*", "ab12.txt", true},
      {"@@##.*", "a123.txt", false},
      {"@@##", "ab12", true},
      {"NODEDIFF.A##", "nodediff.a07", true},
      {"NODEDIFF.A##", "nodediff.a7x", false},
      // A plain mask ignores one trailing "." of either side.
      {"FILE.", "FILE", true},
      {"FILE", "FILE.", true},
      {"FILE", "FILE..", false},
      // Directories: ignored by patterns, compared by plain masks.
      {"/in/*.TIC", "/out/abcd1234.tic", true},
      {"/in/A.TIC", "/out/A.TIC", false},
      {"/in/A.TIC", "/in/A.TIC", true},
      // Dots inside the base: the extension is what follows the last one.
      {"v1.2.*", "v1.2.zip", true},
      {"v1.2.*", "v1.3.zip", false},
      {"v1.*.zip", "v1.2.zip", true},
      {"*.gz", "nl.tar.gz", true},
      {"*.gz", "nodelist.tar.gz", true},
      {"*.NFO", "/in/release-notes.nfo", true},
      // The empty mask.
      {"", "", true},
      {"", "A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}

TEST(Wildcard, ExpandMaskPart) {
  EXPECT_EQ(ExpandMaskPart("*", ".*", 9, 3), "????????.???");
  EXPECT_EQ(ExpandMaskPart("*", "", 9, 3), "????????.???");
  EXPECT_EQ(ExpandMaskPart("A*", ".T*", 9, 3), "A???????.T??");
  EXPECT_EQ(ExpandMaskPart("FILE", "", 9, 3), "FILE.???");
  EXPECT_EQ(ExpandMaskPart("FILE?", ".ZIP", 9, 3), "FILE?.ZIP");
  EXPECT_EQ(ExpandMaskPart("ABCDEFGHIJ*", ".ABCD*", 9, 3), "ABCDEFGHIJ.ABCD");
  EXPECT_EQ(ExpandMaskPart("A*", ".B", 9, 0), "A???????");
}

TEST(Wildcard, FileNameOrder) {
  EXPECT_TRUE(FileNameGreater("FILE.ZIP", "FILE"));
  EXPECT_FALSE(FileNameGreater("FILE", "FILE.ZIP"));
  EXPECT_TRUE(FileNameGreater("B.ZIP", "A.ZIP"));
  EXPECT_FALSE(FileNameGreater("A.ZIP", "A.ZIP"));
  EXPECT_TRUE(FileNameGreater("b", "B"));  // bytes compare
  EXPECT_TRUE(FileNameGreater("\xE9.ZIP", "z.ZIP"));  // above 127 sorts last
}

TEST(Wildcard, ShortNames) {
  testing::TempDir tmp;
  EXPECT_EQ(MakeShortName(tmp.dir(), "my file.txt"), "my_file.txt");
  EXPECT_EQ(MakeShortName(tmp.dir(), "short"), "short");
  EXPECT_EQ(MakeShortName(tmp.dir(), "a long name.text"), "a_lo~00.tex");
  testing::WriteFile(tmp.file("a_lo~00.tex"), "x");
  EXPECT_EQ(MakeShortName(tmp.dir(), "a long name.text"), "a_lo~01.tex");
  EXPECT_EQ(MakeShortName(tmp.dir(), "v1.2.3.html"), "v1_2~00.htm");
}

}  // namespace
}  // namespace veldra
