#include "foundation/bare_name.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(BareName, AcceptsOnlyNamesThatStayInTheirDirectory) {
  for (const char* ok : {"FILE.ZIP", "a", "..x", "x..", "name with blanks.txt", "\x80\xff.txt"})
    EXPECT_TRUE(IsBareFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "C:X", "*.ZIP", "a?", "a\tb",
                          "a\x7f", "a\rb"})
    EXPECT_FALSE(IsBareFileName(bad)) << bad;
  EXPECT_FALSE(IsBareFileName(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace veldra
