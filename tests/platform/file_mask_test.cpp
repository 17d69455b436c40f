#include "platform/file_mask.h"

#include <gtest/gtest.h>

namespace veldra::platform {
namespace {

TEST(FileMask, ShortNames) {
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

}  // namespace
}  // namespace veldra::platform
