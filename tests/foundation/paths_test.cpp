/*
 * Checks the helpers that add, strip and compare trailing separators, join paths and decide
 * whether two names mean the same directory. Most of them work on the text alone, and only
 * SameDirOnDisk asks the file system. The differences between neighbouring helpers are deliberate
 * parts of the tables, so swapping one helper for another can change a path or a comparison.
 */
#include "foundation/paths.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

// Each column is the rule some callers rely on: a backslash ends a directory
// only for the Separator forms, doubled slashes go only with WithoutSlash,
// blanks are text like any other, and the root and the empty text survive.
TEST(Paths, TrailingSeparatorRules) {
  // The row "a//" shows the difference in stripping: WithoutSlash removes every trailing slash and
  // gives "a", while WithoutSeparator removes just one character and gives "a/".
  struct Case {
    std::string dir, withSlash, withSeparator, withoutSlash, withoutSeparator;
  } cases[] = {
      {"", "", "", "", ""},
      {"/", "/", "/", "/", "/"},
      {"//", "//", "//", "/", "/"},
      {"\\", "\\/", "\\", "\\", "\\"},
      {"a", "a/", "a/", "a", "a"},
      {"a/", "a/", "a/", "a", "a"},
      {"a//", "a//", "a//", "a", "a/"},
      {"a\\", "a\\/", "a\\", "a\\", "a"},
      {"a\\/", "a\\/", "a\\/", "a\\", "a\\"},
      {"a/\\", "a/\\/", "a/\\", "a/\\", "a/"},
      {" a/ ", " a/ /", " a/ /", " a/ ", " a/ "},
      {"/srv/in/", "/srv/in/", "/srv/in/", "/srv/in", "/srv/in"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithSlash(c.dir), c.withSlash) << '[' << c.dir << ']';
    EXPECT_EQ(WithSeparator(c.dir), c.withSeparator) << '[' << c.dir << ']';
    EXPECT_EQ(WithoutSlash(c.dir), c.withoutSlash) << '[' << c.dir << ']';
    EXPECT_EQ(WithoutSeparator(c.dir), c.withoutSeparator) << '[' << c.dir << ']';
    // The expected value is derived from the table: a text ends in a separator exactly when
    // WithSeparator adds nothing to it and it is not empty.
    EXPECT_EQ(EndsInSeparator(c.dir), c.withSeparator == c.dir && !c.dir.empty()) << '[' << c.dir << ']';
  }
  // Nothing is cut: a path may be longer than a short string.
  EXPECT_EQ(WithSeparator(std::string(300, 'd')).size(), 301u);
}

// An empty directory yields the bare name, so a relative name does not turn into one under the
// root. A backslash does not count as a slash here, and a slash that starts the name is kept,
// hence "in//f".
TEST(Paths, JoinPathPutsOneSlashOnlyWhereNoneIs) {
  struct Case {
    std::string dir, name, path;
  } cases[] = {
      {"", "f.zip", "f.zip"},           {"/", "f.zip", "/f.zip"},        {"in", "f.zip", "in/f.zip"},
      {"in/", "f.zip", "in/f.zip"},     {"in\\", "f.zip", "in\\/f.zip"}, {"in//", "f.zip", "in//f.zip"},
      {"in", "", "in/"},                {"in", "/f", "in//f"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.path) << c.dir << " + " << c.name;
}

// One missing final slash is forgiven, but a second slash, a final backslash or another case makes
// the names differ.
TEST(Paths, SameDirNameComparesTheTextOnly) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/srv/in", "/srv/in/", true},      {"/srv/in\\", "/srv/in\\", true},  {"", "", true},
      {"/srv/in\\", "/srv/in", false},   {"/srv/in\\", "/srv/in/", false}, {"/srv/in//", "/srv/in/", false},
      {"/srv/IN", "/srv/in", false},      {"", "/", false},                 {"/srv/./in", "/srv/in", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameDirName(c.a, c.b), c.same) << c.a << " | " << c.b;
    // The swapped call makes sure the order of the arguments does not matter.
    EXPECT_EQ(SameDirName(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

// A Maximus configuration written on DOS: case and the last separator aside.
TEST(Paths, SameDirNameNoCaseIsBlindToCaseAndTheLastSeparator) {
  // Unlike SameDirName, the empty text equals "/" here, because the last separator is dropped on
  // both sides. The bytes \x84 and \x8E stay different, so case folding does not reach them.
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/srv/Files/Win", "/SRV/files/win/", true}, {"/srv/in\\", "/srv/in/", true}, {"/srv/in\\", "/srv/in", true},
      {"", "/", true},                             {"\\", "", true},                {"/srv/in//", "/srv/in", false},
      {"/srv/in", "/srv/in2", false},              {"/srv/\x84", "/srv/\x8E", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameDirNameNoCase(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(SameDirNameNoCase(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

TEST(Paths, SameDirOnDiskSeesThroughSpellingsAndLinks) {
  testing::TempDir tmp;
  const std::string in = tmp.file("in"), other = tmp.file("other"), link = tmp.file("link");
  // ASSERT is used because the comparisons below mean nothing unless both directories and the link
  // exist.
  ASSERT_EQ(platform::MakeDir(in), 0);
  ASSERT_EQ(platform::MakeDir(other), 0);
  ASSERT_EQ(::symlink(in.c_str(), link.c_str()), 0);

  EXPECT_TRUE(SameDirOnDisk(in, in + "/"));
  EXPECT_TRUE(SameDirOnDisk(in, tmp.path() + "/./in"));
  EXPECT_TRUE(SameDirOnDisk(link, in));
  EXPECT_FALSE(SameDirOnDisk(in, other));
  EXPECT_FALSE(SameDirOnDisk(tmp.file("gone"), tmp.file("gone"))) << "a missing directory is no directory";
  EXPECT_FALSE(SameDirName(link, in)) << "the text form does not look at the disk";
}

}  // namespace
}  // namespace veldra
