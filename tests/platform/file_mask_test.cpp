/*
 * Checks two name rules from tables of literal cases: which names count as short 8.3 names, and
 * which mask matches which name. The first rule decides how the second behaves, because a short
 * name is compared in blank-padded columns and a longer one character by character. Nothing here
 * touches the disk, and the rows don't depend on their order.
 */
#include "platform/file_mask.h"

#include <gtest/gtest.h>

namespace veldra::platform {
namespace {

TEST(FileMask, ShortNames) {
  // Length alone doesn't decide: "nl.tar.gz" is short enough but has two dots, so it doesn't fit,
  // while a bare trailing dot and the empty name do.
  const struct {
    const char* name;
    bool fits;
  } cases[] = {
      {"README", true},        {"ABCDEFGH", true},          {"ABCDEFGHI", false},  {"FILE.ZIP", true},
      {"ABCDEFGH.TXT", true},  {"ABCDEFGHI.TXT", false},    {"FILE.HTML", false},  {"nl.tar.gz", false},
      {"FILE.", true},         {"", true},                  {"release-notes.nfo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FitsShortName(c.name), c.fits) << c.name;
}

// 8.3 names keep their padded form; every other name is matched whole.
TEST(FileMask, MatchTable) {
  const struct {
    const char* mask;
    const char* name;
    // With classes on, "@" takes a letter and "#" a digit, so "*.C##" takes "c01" but not "cab".
    // With classes off, "@@##.*" no longer matches "ab12.txt".
    bool classes, match;
  } cases[] = {
      // 8.3: "?" takes the blank pad, "*" the rest of the base.
      {"FILE????.ZIP", "FILE1.ZIP", false, true},
      {"FILE????.ZIP", "file12345.zip", false, false},
      {"A*B.ZIP", "ACCC.ZIP", false, true},
      {"A*B.ZIP", "BCCB.ZIP", false, false},
      {"*.*", "README", false, true},
      {"NAME.*", "name", false, true},
      {"ABCD?.ZIP", "abcd.zip", false, true},
      {"@@##.*", "ab12.txt", true, true},
      {"@@##.*", "ab12.txt", false, false},
      // Long names: over their whole length, dots in the runs.
      {"*.NFO", "release-notes.nfo", false, true},
      {"*.*", "linux-6.1.tar.gz", false, true},
      {"*", "linux-6.1.tar.gz", false, true},
      {"*.*", "a-long-name-without-dot", false, true},
      {"A*B.ZIP", "along-name-b.zip", false, true},
      {"A*B.ZIP", "along-name-c.zip", false, false},
      {"*.TAR.GZ", "linux-6.1.tar.gz", false, true},
      {"LINUX-?.?.TAR.GZ", "linux-6.1.tar.gz", false, true},
      {"LINUX-?.TAR.GZ", "linux-6.1.tar.gz", false, false},
      {"LONGERNAME.*", "longername", false, true},
      {"*.C##", "news.tar.c01", true, true},
      {"*.C##", "news.tar.cab", true, false},
      {"RELEASE*", "release-notes.nfo", false, true},
      {"*NOTES*", "release-notes.nfo", false, true},
      {"*.ZIP", "release-notes.nfo", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskMatch(c.mask, c.name, c.classes), c.match) << c.mask << " / " << c.name << " / " << c.classes;
}

}  // namespace
}  // namespace veldra::platform
