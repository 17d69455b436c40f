/*
 * Checks two text filters with lists of accepted and refused samples, one for file names and one
 * for mail addresses.
 */
#include "foundation/bare_name.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

TEST(BareName, AcceptsOnlyNamesThatStayInTheirDirectory) {
  // Dots are refused just when they are the whole name, and bytes above 0x7F are allowed here,
  // though not in a mail address.
  for (const char* ok : {"FILE.ZIP", "a", "..x", "x..", "name with blanks.txt", "\x80\xff.txt"})
    EXPECT_TRUE(IsBareFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "C:X", "*.ZIP", "a?", "a\tb",
                          "a\x7f", "a\rb"})
    EXPECT_FALSE(IsBareFileName(bad)) << bad;
  // The explicit length keeps the NUL inside the view; as a C string the text would end there and
  // pass as "a".
  EXPECT_FALSE(IsBareFileName(std::string_view("a\0b", 3)));
}

TEST(PlainMailAddress, AcceptsOnlyAddressesThatCannotChangeAHeaderOrAJob) {
  for (const char* ok : {"a@b", "sysop@fido.example.org", "first.last+tag@mail-host.net", "x_y=z@a.b"})
    EXPECT_TRUE(IsPlainMailAddress(ok)) << ok;
  for (const char* bad : {"", "a", "@b", "a@", "a@@b", "a@b@c", "a@b;rm -rf /", "a b@c", "\"a\"@b", "<a@b>",
                          "a@b\r\nBcc: x", "a@b\n", "-oQ/tmp@x", "a@b|c", "a@b`id`", "$(id)@b", "a@b,c@d",
                          "a\x80@b", "a@b\t", "a/b@c", "a@b'"})
    EXPECT_FALSE(IsPlainMailAddress(bad)) << bad;
  EXPECT_FALSE(IsPlainMailAddress(std::string_view("a\0@b", 4)));
}

}  // namespace
}  // namespace veldra
