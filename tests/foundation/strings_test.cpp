/*
 * Pins down the string helpers with tables of inputs and expected results. The plain forms behave
 * like short strings: positions count from 1, and results longer than 255 characters are cut. The
 * forms in longtext do the same work without that cut, as the last test shows. Several helpers
 * change the string passed to them, so the tests work on a fresh copy for each call.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace veldra {
namespace {

// As long as a short string can get: one more character has to be cut, and a position behind its
// end is 256, which no longer fits into a byte.
const std::string k255(255, 'x');

// Case conversion must stop exactly at the ends of the alphabet, hence the neighbours @, [, ` and
// {. '[' and '{' are 32 apart just like a letter pair, so a comparison that merely masks that bit
// would wrongly call them equal.
TEST(StringHelpers, CaseTouchesAsciiLettersOnly) {
  // 0x84 and 0x8E are CP437 umlauts: no case here.
  EXPECT_EQ(UpperStr("abz AZ 09 \x84\x8E{}@[`"), "ABZ AZ 09 \x84\x8E{}@[`");
  EXPECT_EQ(LowerStr("ABZ az \x8E@[`"), "abz az \x8E@[`");
  EXPECT_EQ(LowerChar('Q'), 'q');
  EXPECT_EQ(LowerChar('@'), '@');
  EXPECT_EQ(LoCaseChar('Z'), 'z');
  EXPECT_EQ(UpCase('a'), 'A');
  EXPECT_EQ(UpCase('{'), '{');
  EXPECT_EQ(UpperStr(std::string(300, 'a')), std::string(255, 'A'));
  EXPECT_TRUE(SameTextNoCase("Area.Tag", "AREA.tag"));
  EXPECT_FALSE(SameTextNoCase("\x84", "\x8E")) << "no case outside ASCII";
  EXPECT_FALSE(SameTextNoCase("AB", "ABC"));
  EXPECT_FALSE(SameTextNoCase("[", "{")) << "only letters differ by 32";
}

// Text longer than the width is cut on the right even when padding goes on the left, so "12345" at
// width 2 gives "12". A width of 0 or less gives an empty string.
TEST(StringHelpers, Padding) {
  struct Case {
    std::string s;
    int width;
    std::string left, right;
  } cases[] = {
      {"12345", 2, "12", "12"}, {"7", 2, "07", "70"},     {"abc", 0, "", ""},
      {"", 3, "000", "000"},    {"ab", 2, "ab", "ab"},    {"ab", -4, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadLeft(c.s, c.width, '0'), c.left) << c.s << "/" << c.width;
    EXPECT_EQ(PadRight(c.s, c.width, '0'), c.right) << c.s << "/" << c.width;
  }
  EXPECT_EQ(PadLeft("a", 300, '.').size(), 255u);
  // Unlike PadLeft, this form leaves text that is already longer than the width alone.
  EXPECT_EQ(PadLeftSpaces("12345", 2), "12345");
  EXPECT_EQ(PadLeftSpaces("7", 3), "  7");

  EXPECT_EQ(ZeroPad2(7), "07");
  EXPECT_EQ(ZeroPad2(0), "00");
  // The first two digits are kept, not the last two, so callers have to reduce a number below 100
  // themselves.
  EXPECT_EQ(ZeroPad2(123), "12");
  EXPECT_EQ(ZeroPad2(65535), "65");

  EXPECT_EQ(CharString(' ', 300), std::string(255, ' '));
  EXPECT_EQ(CharString('-', 3), "---");
  EXPECT_EQ(CharString('-', 0), "");
  EXPECT_EQ(CharString('-', -3), "");
}

// AppendCharIfMissing compares with the given character alone and also appends to an empty string.
// AddTrailingSeparator leaves an empty string empty, accepts either slash as already present and
// appends '/' even when asked for a backslash. With a character that is no slash it appends that
// character.
TEST(StringHelpers, TrailingCharacters) {
  struct Case {
    std::string s;
    char c;
    std::string append, separator;
  } cases[] = {
      {"", '/', "/", ""},           {"dir", '/', "dir/", "dir/"},     {"dir/", '/', "dir/", "dir/"},
      {"dir\\", '/', "dir\\/", "dir\\"}, {"dir", '\\', "dir\\", "dir/"}, {"a", ',', "a,", "a,"},
      {"a,", ',', "a,", "a,"},      {"a/", ',', "a/,", "a/,"},
  };
  for (const auto& c : cases) {
    std::string a = c.s, b = c.s;
    AppendCharIfMissing(a, c.c);
    AddTrailingSeparator(b, c.c);
    EXPECT_EQ(a, c.append) << c.s << " " << c.c;
    EXPECT_EQ(b, c.separator) << c.s << " " << c.c;
  }
  std::string full = k255;
  AddTrailingSeparator(full, '/');
  EXPECT_EQ(full, k255);  // no room: cut back to 255
}

TEST(StringHelpers, TrimmingAndCutting) {
  // The explicit length of 10 keeps the NULs in the string; a plain literal would end at the first
  // one.
  std::string s(" \0 ab c \0 ", 10);
  TrimSpaces(s);
  EXPECT_EQ(s, "ab c");
  EXPECT_EQ(TrimCopy("   "), "");
  EXPECT_EQ(TrimCopy("\tx "), "\tx");  // only blanks and NULs
  // The cut at the NUL comes first and the trimming after it, so the blank before the NUL goes
  // too.
  EXPECT_EQ(TrimAtNul(std::string(" ab \0cd", 7)), "ab");
  EXPECT_EQ(TrimAtNul(""), "");

  std::string cut = "name.ext.bak";
  CutAtChar(cut, '.');
  EXPECT_EQ(cut, "name");
  CutAtChar(cut, '.');
  EXPECT_EQ(cut, "name");

  char buf[6];
  // The sixth byte is a guard. Exactly five bytes may be written: short text is filled up with
  // zeros, while longer text uses all five and gets no terminating NUL.
  std::memset(buf, 'Z', sizeof buf);
  StrToBuffer("abc", buf, 5);
  EXPECT_EQ(std::string(buf, 6), std::string("abc\0\0Z", 6));
  StrToBuffer("abcdefgh", buf, 5);
  EXPECT_EQ(std::string(buf, 6), "abcdeZ");
}

TEST(StringHelpers, SearchingFromTheEnd) {
  // A missing character gives the length plus 1, not 0, so "everything before the position" is
  // then the whole string.
  EXPECT_EQ(LastCharPos("a/b/c", '/'), 4);
  EXPECT_EQ(LastCharPos("abc", '/'), 4);
  EXPECT_EQ(LastCharPos("", '/'), 1);
  EXPECT_EQ(LastCharPos(k255, '/'), 256);

  // n counts occurrences from the end. With fewer than n of them both functions return the whole
  // text. With n = 0 the split lies behind the last character, so nothing comes after it.
  // UpToLastChar keeps the separator.
  struct Case {
    int n;
    std::string after, upTo;
  } cases[] = {
      {1, "c", "a/b/"}, {2, "b/c", "a/"}, {3, "a/b/c", "a/b/c"}, {5, "a/b/c", "a/b/c"},
      {0, "", "a/b/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AfterLastChar("a/b/c", '/', c.n), c.after) << c.n;
    EXPECT_EQ(UpToLastChar("a/b/c", '/', c.n), c.upTo) << c.n;
  }
  // Exactly 255 characters, with the slashes at positions 251 and 253, to exercise the search at
  // the limit.
  const std::string long255 = std::string(250, 'p') + "/q/rs";
  EXPECT_EQ(AfterLastChar(long255, '/', 1), "rs");
  EXPECT_EQ(AfterLastChar(long255, '/', 2), "q/rs");
  EXPECT_EQ(AfterLastChar(long255, '/', 3), long255);
  EXPECT_EQ(UpToLastChar(long255, '/', 2), std::string(250, 'p') + "/");
  EXPECT_EQ(AfterLastChar("abc/", '/', 1), "");
}

// An occurrence is escaped when the character after it is in the set, and the search then skips
// both. In "a%%b%c" the pair at 2 and 3 is passed over and 5 is found. The result 0 means none.
TEST(StringHelpers, FindUnescapedChar) {
  const CharSet percent = MakeCharSet("%");
  EXPECT_EQ(FindUnescapedChar("a%%b%c", '%', percent), 5);
  EXPECT_EQ(FindUnescapedChar("a%%b", '%', percent), 0);
  EXPECT_EQ(FindUnescapedChar("ab%", '%', percent), 3);  // last position is unescaped
  EXPECT_EQ(FindUnescapedChar("%%%", '%', percent), 3);
  // The '@' at 2 is followed by '|' and skipped. The one at 4 counts although '|' stands before
  // it, so only the following character matters.
  EXPECT_EQ(FindUnescapedChar("x@|@y", '@', MakeCharSet("|")), 4);
  EXPECT_EQ(FindUnescapedChar("", '%', percent), 0);
}

// '?' stands for exactly one character, which must exist: "ab?" is not found in "ab". After a
// partial match the search goes on one position further, so "ax?" in "aaxb" fails at 1 and
// succeeds at 2. An empty pattern is never found.
TEST(StringHelpers, PosWild) {
  struct Case {
    std::string s, pattern;
    int pos;
  } cases[] = {
      {"xaab", "a?b", 2}, {"aaxb", "ax?", 2},  {"abcabd", "ab?", 1}, {"xxabd", "a?d", 3},
      {"abc", "?", 1},    {"ab", "ab?", 0},    {"", "?", 0},         {"hello", "ll", 3},
      {"hello", "", 0},   {"hello", "lx", 0},  {"aab", "a?", 1},     {"xyaxay", "a?a?", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(PosWild(c.s, c.pattern), c.pos) << c.s << " " << c.pattern;
  // Pos takes the text sought first, the other way round from PosWild.
  EXPECT_EQ(Pos("b", "abcb"), 2);
  EXPECT_EQ(Pos("", "abc"), 0);
}

// Both splits drop the separator and leave the remainder in s. Without a separator the part gets
// everything and s becomes empty, whichever end is searched.
TEST(StringHelpers, Splitting) {
  struct Case {
    std::string s;
    std::string firstPart, firstRest, lastPart, lastRest;
  } cases[] = {
      {"a=b=c", "a", "b=c", "c", "a=b"},
      {"abc", "abc", "", "abc", ""},
      {"=x", "", "x", "x", ""},
      {"x=", "x", "", "", "x"},
  };
  for (const auto& c : cases) {
    std::string part, s = c.s;
    SplitAtChar(part, s, '=');
    EXPECT_EQ(part, c.firstPart) << c.s;
    EXPECT_EQ(s, c.firstRest) << c.s;
    // The first split has consumed s, so it is restored before the second.
    s = c.s;
    SplitAtLastChar(part, s, '=');
    EXPECT_EQ(part, c.lastPart) << c.s;
    EXPECT_EQ(s, c.lastRest) << c.s;
  }

  // The break comes after the last blank within the width, and that blank stays with the part: the
  // first 8 characters of "hello world again" are "hello wo", so "hello " is taken. Without a
  // blank the text is cut at the width. A width of 0 takes nothing and leaves s unchanged.
  struct WidthCase {
    std::string s;
    int width;
    std::string part, rest;
  } widths[] = {
      {"hello world again", 8, "hello ", "world again"},
      {"helloworld again", 8, "hellowor", "ld again"},
      {"short", 8, "short", ""},
      {"exactly8", 8, "exactly8", ""},
      {"abcdefg hij", 8, "abcdefg ", "hij"},  // blank right at position 8
      {"ab", 0, "", "ab"},
  };
  for (const auto& c : widths) {
    std::string part, s = c.s;
    SplitAtWidth(part, s, c.width);
    EXPECT_EQ(part, c.part) << c.s;
    EXPECT_EQ(s, c.rest) << c.s;
  }
}

// Leading blanks and a sign are accepted, but anything else that is not a digit, even a trailing
// blank, makes the result 0. A number outside the 32-bit range also gives 0 and is not clamped, so
// the result alone cannot tell a zero from bad input.
TEST(StringHelpers, DecimalNumbers) {
  EXPECT_EQ(NumToStr(-5), "-5");
  EXPECT_EQ(NumToStr(0), "0");
  EXPECT_EQ(NumToStr(std::numeric_limits<std::int32_t>::min()), "-2147483648");

  struct Case {
    std::string s;
    std::int32_t n;
  } cases[] = {
      {"12345", 12345},   {"  -17", -17},         {"+8", 8},       {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},   {"2147483648", 0},
      {"-2147483649", 0}, {"99999999999999999999", 0},             {"12a", 0},
      {"12 ", 0},         {"", 0},                {"-", 0},        {"0x10", 0},
      {"$10", 0},         {"1.5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToNum(c.s), c.n) << c.s;

  // The sign must not count as a digit when the groups are formed, or -123456 would become
  // "-,123,456". The smallest value has no positive counterpart in 32 bits and needs care when it
  // is negated.
  struct SepCase {
    std::int32_t n;
    std::string s;
  } seps[] = {
      {0, "0"},         {999, "999"},         {1000, "1,000"},     {123456, "123,456"},
      {1234567, "1,234,567"}, {-1234, "-1,234"}, {-123456, "-123,456"},
      {std::numeric_limits<std::int32_t>::min(), "-2,147,483,648"},
  };
  for (const auto& c : seps) EXPECT_EQ(NumToStrSep(c.n), c.s) << c.n;
}

// Two decimals, then a cut to 12 characters: 1234567890.12 has 13 and loses its last digit, and
// 1e20 keeps just its first 12 digits.
TEST(StringHelpers, RealNumbers) {
  struct Case {
    double x;
    std::string s;
  } cases[] = {
      {3.1, "3.10"}, {-0.5, "-0.50"}, {1234.5, "1234.50"}, {0, "0.00"},
      {1234567890.12, "1234567890.1"}, {1e20, "100000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(RealToStr(c.x), c.s) << c.x;

  // The whole text must be a finite number. A valid beginning, as in "1.5x" or "1e", is not
  // enough.
  struct ReadCase {
    std::string s;
    double x;
  } reads[] = {
      {"3.25", 3.25}, {" -2.5", -2.5}, {"+1e3", 1000}, {"7", 7},   {".5", 0.5},
      {"abc", 0},     {"1.5x", 0},     {"inf", 0},     {"nan", 0}, {"", 0},
      {"1e", 0},
  };
  for (const auto& c : reads) EXPECT_DOUBLE_EQ(StrToReal(c.s), c.x) << c.s;
}

TEST(StringHelpers, Hexadecimal) {
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexWord(0xBEEF), "BEEF");
  EXPECT_EQ(HexLong(0x0012ABCDu), "0012ABCD");

  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // The result means something only for a hex digit; text from outside can be checked with
  // IsHexText first.
  EXPECT_EQ(HexDigitValue('G'), 16);  // no digit check
  // 32 - 48 is -16, which wraps to 240 in a byte.
  EXPECT_EQ(HexDigitValue(' '), static_cast<std::uint8_t>(32 - 48));

  EXPECT_EQ(HexToByte("ff"), 255);
  EXPECT_EQ(HexToByte(""), 0);
  // Digits are read from the left and those beyond the width of the type are ignored. Shorter text
  // counts as the low digits, so "1" is 1 as a word.
  EXPECT_EQ(HexToByte("123"), 0x12);
  EXPECT_EQ(HexToWord("1"), 1);
  EXPECT_EQ(HexToWord("beef"), 0xBEEF);
  EXPECT_EQ(HexToLong("123456789"), 0x12345678u);
  EXPECT_EQ(HexToLong("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(HexToLong(HexLong(0xDEADBEEFu)), 0xDEADBEEFu);

  // Empty text passes, in line with HexToByte, which reads it as 0.
  EXPECT_TRUE(IsHexText(""));
  EXPECT_TRUE(IsHexText("09afAF"));
  EXPECT_FALSE(IsHexText("12G"));
  EXPECT_FALSE(IsHexText(" 1"));

  // Six digits of 5 bits each cover 30 bits, with V standing for 31. Bit 25 is the lowest bit of
  // the first digit, so 1 << 25 gives "100000".
  EXPECT_EQ(Base32Text(0), "000000");
  EXPECT_EQ(Base32Text(31), "00000V");
  EXPECT_EQ(Base32Text(0x3FFFFFFFu), "VVVVVV");
  EXPECT_EQ(Base32Text(0xFFFFFFFFu), "VVVVVV");  // bits 30 and 31 ignored
  EXPECT_EQ(Base32Text(1u << 25), "100000");
}

TEST(StringHelpers, ReplaceCharsAndRemoveChar) {
  std::string s = "a b\tc";
  ReplaceChars(s, MakeCharSet(" \t"), '_');
  EXPECT_EQ(s, "a_b_c");
  std::string r = "a%b%%c";
  // The string is changed in place and also returned, so both are checked.
  EXPECT_EQ(RemoveChar(r, '%'), "abc");
  EXPECT_EQ(r, "abc");
}

// With keepCase the letters of the occurrence set the case of the replacement one by one, skipping
// characters such as '%': D, d, d turn "sun" into "Sun". A replacement may complete a new
// occurrence with the text around it, and that is replaced too: "aaaa" shrinks to "aaa", then
// "aa", then "a".
TEST(StringHelpers, ReplaceNoCase) {
  struct Case {
    std::string s, find, replacement;
    bool keepCase;
    std::string result;
  } cases[] = {
      {"%DDD%, %ddd%", "%ddd%", "Sun", true, "SUN, sun"},
      {"%Ddd%", "%ddd%", "sun", true, "Sun"},
      {"%Ddd%", "%ddd%", "sun", false, "sun"},
      {"aaaa", "aa", "a", false, "a"},
      {"Hello hello", "HELLO", "bye", false, "bye bye"},
      {"abc", "x", "y", false, "abc"},
      {"abc", "", "y", false, "abc"},
      // The replacement holds find: the search resumes after it.
      {"aXa", "a", "aa", false, "aaXaa"},
      {"x", "x", "XX", false, "XX"},
      // Fewer letters in the occurrence than characters in the replacement.
      {"%D%", "%d%", "tue", true, "Tue"},
      // A letterless occurrence leaves the replacement as it is.
      {"1", "1", "aB", true, "aB"},
  };
  for (const auto& c : cases) {
    std::string s = c.s;
    ReplaceNoCase(s, c.find, c.replacement, c.keepCase);
    EXPECT_EQ(s, c.result) << c.s << " " << c.find;
  }
}

TEST(StringHelpers, ReplaceNoCaseAlwaysEnds) {
  // Growth is cut at 255, and rewriting that keeps feeding itself stops.
  std::string s = "ab";
  ReplaceNoCase(s, "ab", "bbba", false);
  EXPECT_EQ(s, "bbba");
  // Each new "bbba" follows another 'a' and so forms "ab" again, adding two characters every time.
  // Just the limit is checked here, not the text that is left.
  std::string grow = std::string(200, 'a') + "b";
  ReplaceNoCase(grow, "ab", "bbba", false);
  EXPECT_LE(grow.size(), 255u);
  // Each replacement swaps one neighbouring pair, so 127 * 128 = 16256 of them are needed before
  // no "ba" remains. A limit on the number of rounds must not be lower than that.
  std::string sort = std::string(127, 'b') + std::string(128, 'a');
  ReplaceNoCase(sort, "ba", "ab", false);
  EXPECT_EQ(sort, std::string(128, 'a') + std::string(127, 'b'));
}

TEST(StringHelpers, DeleteCutDouble) {
  std::string d = "xAbAbY abab";
  DeleteNoCase(d, "ab");
  EXPECT_EQ(d, "xY ");
  std::string nested = "aabb";
  // Removing the inner "ab" joins the outer letters into another one, which has to go as well.
  DeleteNoCase(nested, "ab");  // searched again from the start
  EXPECT_EQ(nested, "");
  std::string none = "abc";
  DeleteNoCase(none, "");
  EXPECT_EQ(none, "abc");

  // A word runs from the match up to the next blank. The cut words are returned joined without a
  // gap, and the blanks around them stay in the text, hence the double ones.
  std::string w = "keep /Xfoo more /xbar end /X";
  EXPECT_EQ(CutWordsNoCase(w, "/x"), "/Xfoo/xbar/X");
  EXPECT_EQ(w, "keep  more  end ");
  // The end of the word is sought behind the match, so a blank at the start of the sought text
  // does not end it at once.
  std::string blankFind = "a b c";
  EXPECT_EQ(CutWordsNoCase(blankFind, " b"), " b");
  EXPECT_EQ(blankFind, "a c");

  std::string p = "a%b%c";
  DoubleChar(p, '%');
  EXPECT_EQ(p, "a%%b%%c");
  // Pairs are not recognized as doubled already, so calling this twice on the same text doubles it
  // twice.
  std::string pp = "%%";
  DoubleChar(pp, '%');
  EXPECT_EQ(pp, "%%%%");
  std::string full(255, '%');
  DoubleChar(full, '%');
  EXPECT_EQ(full, std::string(255, '%'));
}

// Callers ask with an upper-case word (FILEAREA, DOWNLOAD, @OVERFLOW, /TB):
// the text's letters may be in any case, nothing else may differ.
TEST(StringHelpers, StartsAndContainsNoCase) {
  struct Case {
    std::string_view s, word;
    bool starts, contains;
  } cases[] = {
      {"FileArea  files", "FILEAREA", true, true},
      {"  fileArea", "FILEAREA", false, true},
      {"FILEARE", "FILEAREA", false, false},
      {"x @overflow", "@OVERFLOW", false, true},
      {"Path /tb", "/TB", false, true},
      {"/Tb text", "/TB", true, true},
      {"\x84" "BC", "\x8E" "BC", false, false},
      {"abc", "", true, true},
      {"", "", true, true},
      {"", "A", false, false},
  };
  // An empty word is found in any text, even an empty one, unlike with Pos, which gives 0 for it.
  for (const Case& c : cases) {
    EXPECT_EQ(StartsNoCase(c.s, c.word), c.starts) << c.s << " | " << c.word;
    EXPECT_EQ(ContainsNoCase(c.s, c.word), c.contains) << c.s << " | " << c.word;
  }
  // The whole text is searched, past a short string's length.
  EXPECT_TRUE(ContainsNoCase(std::string(300, ' ') + "download", "DOWNLOAD"));
}

// Cut works on lengths alone and has no limit of its own, so neither 255 characters nor a NUL ends
// the text early.
TEST(StringHelpers, CutBlanksAndTwoDigits) {
  EXPECT_EQ(Cut("Echo area", 4), "Echo");
  EXPECT_EQ(Cut("Echo", 40), "Echo");
  EXPECT_EQ(Cut("", 3), "");
  EXPECT_EQ(Cut("Echo", 0), "");
  EXPECT_EQ(Cut(std::string(300, 'x'), 280).size(), 280u) << "no short-string cut";
  EXPECT_EQ(Cut(std::string_view("a\0b", 3), 3), std::string("a\0b", 3)) << "a NUL is a character";

  for (char c : {' ', '\t'}) EXPECT_TRUE(IsBlank(c));
  for (char c : {'\0', '\r', '\n', '\v', '\xFF', 'a'}) EXPECT_FALSE(IsBlank(c)) << int(c);

  struct Case {
    std::string_view s;
    bool ok;
    int value;
  } cases[] = {{"05", true, 5}, {"99", true, 99}, {"00", true, 0}, {" 5", false, -1}, {"5", false, -1},
               {"123", false, -1}, {"+5", false, -1}, {"5a", false, -1}, {"", false, -1}};
  for (const Case& c : cases) {
    // Preset to -1 to show that a failed call leaves the caller's variable as it was. Exactly two
    // digits are accepted: no sign, no blank, no third digit.
    int value = -1;
    EXPECT_EQ(TwoDigits(c.s, value), c.ok) << '[' << c.s << ']';
    EXPECT_EQ(value, c.value) << '[' << c.s << ']';
  }
}

// IntPower wraps modulo 2^32: 3^21 is 10460353203, and taking off 2 * 4294967296 leaves
// 1870418611. An exponent of 0 or less gives 1.
TEST(StringHelpers, IntegerHelpers) {
  EXPECT_EQ(MaxLong(-3, 2), 2);
  EXPECT_EQ(MinLong(-3, 2), -3);
  EXPECT_EQ(IntPower(2, 10), 1024);
  EXPECT_EQ(IntPower(-3, 3), -27);
  EXPECT_EQ(IntPower(7, 0), 1);
  EXPECT_EQ(IntPower(7, -2), 1);
  EXPECT_EQ(IntPower(2, 31), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(IntPower(2, 32), 0);  // wraps
  EXPECT_EQ(IntPower(3, 21), 1870418611);
  EXPECT_EQ(IntPower(3, 22), static_cast<std::int32_t>(0x4E74F819u));  // 3^22 mod 2^32
  // A large exponent answers at once, with the same wrapped product.
  EXPECT_EQ(IntPower(1, std::numeric_limits<std::int32_t>::max()), 1);
  EXPECT_EQ(IntPower(-1, std::numeric_limits<std::int32_t>::max()), -1);
  EXPECT_EQ(IntPower(2, std::numeric_limits<std::int32_t>::max()), 0);

  // Held in 64 bits so that kMax + 1 and kMin - 1 are real values outside the 32-bit range and not
  // overflows.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max(), kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(ClampToInt32(kMax), kMax);
  EXPECT_EQ(ClampToInt32(kMax + 1), kMax);
  EXPECT_EQ(ClampToInt32(kMin - 1), kMin);
  EXPECT_EQ(ClampToInt32(std::numeric_limits<std::int64_t>::max()), kMax);
  EXPECT_EQ(ClampToInt32(-7), -7);
}

// Each input exceeds 255 characters or has its match behind that position, so a helper that cut or
// stopped there would fail.
TEST(StringHelpers, LongTextFormsAreNotCut) {
  std::string s(300, 'a');
  longtext::DoubleChar(s, 'a');
  EXPECT_EQ(s.size(), 600u);
  std::string r = std::string(290, 'x') + "Find";
  longtext::ReplaceNoCase(r, "FIND", "found", false);
  EXPECT_EQ(r, std::string(290, 'x') + "found");
  std::string d = std::string(290, 'x') + "ab";
  longtext::DeleteNoCase(d, "AB");
  EXPECT_EQ(d, std::string(290, 'x'));
  std::string part, w = std::string(300, 'y') + " z";
  // The blank is character 301 and still within the width, so it goes to the part and only "z"
  // remains.
  longtext::SplitAtWidth(part, w, 301);
  EXPECT_EQ(part, std::string(300, 'y') + " ");
  EXPECT_EQ(w, "z");
  EXPECT_EQ(longtext::UpperStr(std::string(300, 'a') + "\x84"), std::string(300, 'A') + "\x84");
  EXPECT_EQ(longtext::LowerStr(std::string(300, 'Q')), std::string(300, 'q'));
}

}  // namespace
}  // namespace veldra
