/*
 * Checks operations that edit a NUL-terminated text in place: bounded append and insert, delete,
 * trim, replace, line cutting and a small pattern matcher. The cases mostly load a text into a
 * Buf, pass its raw pointer to the operation under test and read the result back through the
 * record's view. The matcher is tested by itself first, since deleting and replacing matches
 * follow the same patterns. Limits, positions past the end and empty search texts get cases of
 * their own, because loops and bounds depend on them.
 */
#include "foundation/textbuf.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace veldra {
namespace {

// A text in a record buffer, for the operations under test.
struct Buf {
  StringRecord rec;
  explicit Buf(const std::string& s) {
    // Zeroing first supplies the NUL after the text, as the memcpy copies none. The size of s is
    // not checked, so it has to fit rec.data.
    ZeroRecord(rec);
    std::memcpy(rec.data, s.data(), s.size());
  }
  char* t() { return rec.text(); }
  std::string str() const { return std::string(rec.view()); }
};

TEST(TextBuffer, BoundedAppendAndInsert) {
  // 1995 + 6 = 2001 characters are refused and the text stays as it was; 1995 + 5 = 2000 just fit.
  // After that not even one character more is taken.
  Buf b(std::string(1995, 'x'));
  EXPECT_FALSE(AppendToText(b.t(), "123456", kStringRecordLimit));
  EXPECT_EQ(b.rec.length(), 1995u);
  EXPECT_TRUE(AppendToText(b.t(), "12345", kStringRecordLimit));
  EXPECT_EQ(b.rec.length(), 2000u);
  EXPECT_FALSE(InsertIntoText(b.t(), "y", 0, kStringRecordLimit));

  Buf c("abef");
  EXPECT_TRUE(InsertIntoText(c.t(), "cd", 2, 10));
  EXPECT_EQ(c.str(), "abcdef");
  // A position past the end means the end, so "!" is appended.
  EXPECT_TRUE(InsertIntoText(c.t(), "!", 99, 10));
  EXPECT_EQ(c.str(), "abcdef!");
  // A text has to stay shorter than the limit, which leaves room for the NUL: 7 + 3 = 10 is
  // refused at a limit of 10.
  EXPECT_FALSE(InsertIntoText(c.t(), "123", 0, 10));
  EXPECT_EQ(c.str(), "abcdef!");
}

TEST(TextBuffer, CorruptRecordWithoutNulReadsAs2000Characters) {
  StringRecord rec;
  std::memset(rec.data, 'a', sizeof rec.data);
  EXPECT_EQ(rec.length(), 2000u);
  EXPECT_EQ(std::strlen(rec.text()), 2000u);
}

TEST(TextBuffer, DeleteTrimReplacePos) {
  Buf b("abcdef");
  DeleteFromText(b.t(), 3, 10);
  EXPECT_EQ(b.str(), "abc");
  // A count that runs past the end is clipped, as above; a start past the end deletes nothing.
  DeleteFromText(b.t(), 10, 1);
  EXPECT_EQ(b.str(), "abc");

  Buf t("  a b  ");
  TrimText(t.t());
  EXPECT_EQ(t.str(), "a b");
  // Only blanks are trimmed. The tabs stay, and the blank inside them with them.
  Buf tab("\ta \t");
  TrimText(tab.t());
  EXPECT_EQ(tab.str(), "\ta \t");

  Buf r("a.b.c");
  ReplaceCharInText(r.t(), '.', '/');
  EXPECT_EQ(r.str(), "a/b/c");

  // Positions count from 0. An empty search text is reported as not found, not as a match at 0.
  EXPECT_EQ(PosInText("hello world", "world"), 6);
  EXPECT_EQ(PosInText("hello world", "x"), -1);
  EXPECT_EQ(PosInText("hello", ""), -1);
  EXPECT_EQ(TextToStr(std::string(300, 'z').c_str()), std::string(255, 'z'));
}

TEST(TextBuffer, StripChars) {
  // Both characters are in the set, so neither survives; the cases differ in the blank that takes
  // the place of a CR. It is left out at the start of the text and after an existing blank, so
  // words are joined by one blank.
  ByteSet crlf{};
  crlf.add('\r');
  crlf.add('\n');
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"one\r\n  two", "one  two"},  // a dropped LF cancels the join
      {"one\rtwo", "one two"},
      {"\r\rone", "one"},
      {"one\r   two", "one two"},  // blanks after the break go too
      {"one \rtwo", "one two"},
  };
  for (const auto& c : cases) {
    Buf b(c.in);
    StripTextChars(b.t(), crlf);
    EXPECT_EQ(b.str(), c.out) << c.in;
  }
}

TEST(TextBuffer, CutLine) {
  // A line ends at a CR within the width, else at a blank that fits, else hard at the width. The
  // CR or blank goes to neither part: at width 8, "hello wo" falls back to "hello" and "world"
  // remains.
  struct Case {
    const char* text;
    int width;
    const char* line;
    const char* rest;
  } cases[] = {
      {"abc\rdef", 80, "abc", "def"},
      {"hello world", 8, "hello", "world"},
      {"abcdefghij", 4, "abcd", "efghij"},
      {"short", 80, "short", ""},
      {"exact", 5, "exact", ""},
      {"", 10, "", ""},
  };
  for (const auto& c : cases) {
    Buf b(c.text);
    std::string line = "old";
    CutTextLine(line, b.t(), c.width);
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(b.str(), c.rest) << c.text;
  }
}

TEST(TextBuffer, FindMatchTable) {
  const std::string esc = "\x1b";
  // A "*" alone spans anything up to what follows it, or to the end of the text if that does not
  // come, as in the case of length 9. After a set it spans only members of the set and needs at
  // least one, so "[0..9]*" passes over the "v" and finds "1". In "[a..]" the range has no upper
  // end, so the set holds "a" and ".".
  struct Case {
    std::string text, pattern;
    bool found;
    int start, length;
  } cases[] = {
      {"Foo (AREA:BAR) bar", "(AREA:*)", true, 4, 10},
      {esc + "[1;33mHello", esc + "*[mDHJK]", true, 0, 7},
      {"x#AB#y", "#[A..Z]*#", true, 1, 4},
      {"x#AB1#", "#[A..Z]*#", false, 0, 0},
      {"x (AREA:FOO", "(AREA:*)", true, 2, 9},
      {"Xa", "[^0..9][a..z]", true, 0, 2},
      {"X1", "[^0..9][a..z]", false, 0, 0},
      {"aab", "ab", true, 1, 2},  // a failed partial match restarts
      {"ABab", "ab", true, 2, 2},  // case counts
      {"abc", "", false, 0, 0},
      {"a?c", "[?]", true, 1, 1},
      {"axb", "[x", true, 0, 2},  // no "]": any one character, then "x"
      {"v1..3", "[0..9]*", true, 1, 1},
      {"ab12cd", "[0..9]*", true, 2, 2},
      {"ab12", "b[0..9]*", true, 1, 3},
      {"a-z", "[a..]", true, 0, 1},
      {"..", "[a..]", true, 0, 1},
  };
  for (const auto& c : cases) {
    // No match has the length -5, so finding it again proves that a failed search leaves both
    // outputs alone.
    int start = 0, length = -5;
    EXPECT_EQ(FindTextMatch(c.text.c_str(), c.pattern, start, length), c.found) << c.pattern;
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.pattern;
      EXPECT_EQ(length, c.length) << c.pattern;
    } else {
      EXPECT_EQ(start, 0);
      EXPECT_EQ(length, -5);
    }
  }
}

TEST(TextBuffer, FindMatchFromStart) {
  // start is the offset to search from as well as the result, so the "ab" at 0 is passed over.
  // From 3 only "b" is left.
  int start = 2, length = 0;
  EXPECT_TRUE(FindTextMatch("abab", "ab", start, length));
  EXPECT_EQ(start, 2);
  start = 3;
  EXPECT_FALSE(FindTextMatch("abab", "ab", start, length));
  EXPECT_EQ(start, 3);
  start = 100;
  EXPECT_FALSE(FindTextMatch("abab", "*", start, length));
}

TEST(TextBuffer, DeleteAndReplaceMatches) {
  Buf a("Foo (AREA:BAR) bar");
  // The result does not tell whether something was deleted: it is false although the match goes.
  EXPECT_FALSE(DeleteTextMatches(a.t(), "(AREA:*)"));
  EXPECT_EQ(a.str(), "Foo  bar");

  Buf b("\x1b[1;33mHello\x1b[0m");
  DeleteTextMatches(b.t(), "\x1b*[mDHJK]");
  EXPECT_EQ(b.str(), "Hello");

  Buf c("xaby");
  ReplaceTextMatches(c.t(), "ab", "a", kStringRecordLimit);
  EXPECT_EQ(c.str(), "xay");

  Buf d("aaaa");
  ReplaceTextMatches(d.t(), "a", "aa", kStringRecordLimit);  // the replacement is not searched again
  EXPECT_EQ(d.str(), "aaaaaaaa");

  Buf e("abc");
  DeleteTextMatches(e.t(), "");  // an empty pattern matches nothing, so the loops end
  ReplaceTextMatches(e.t(), "", "x", kStringRecordLimit);
  EXPECT_EQ(e.str(), "abc");

  Buf f("a1a2");
  // The first replacement gives "xyz1a2", 6 characters. Deleting the second "a" leaves 5, and 5 +
  // 3 = 8 would pass the limit.
  ReplaceTextMatches(f.t(), "a", "xyz", 7);  // the limit refuses the second: only deleted
  EXPECT_EQ(f.str(), "xyz12");
}

TEST(TextBuffer, DeleteWords) {
  Buf b("abc def ab");
  // The occurrence goes together with the rest of its word, up to a blank or CR that stays; "ab"
  // therefore takes the whole of "abc".
  DeleteTextWords(b.t(), "ab");
  EXPECT_EQ(b.str(), " def ");
  Buf c("x http://a\rnext");
  DeleteTextWords(c.t(), "http:");
  EXPECT_EQ(c.str(), "x \rnext");
  Buf d("abc");
  DeleteTextWords(d.t(), "");
  EXPECT_EQ(d.str(), "abc");
  Buf e("x  y z");
  DeleteTextWords(e.t(), " y");  // a blank in s still removes the occurrence, so the loop ends
  EXPECT_EQ(e.str(), "x  z");
}

}  // namespace
}  // namespace veldra
