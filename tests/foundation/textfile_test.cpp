/*
 * Checks buffered reading of text files by line, character and block, along with seeking,
 * overwriting, truncating and appending. The fixture writes a temp file, opens it and sets the
 * buffer capacity, and the tests then compare the lines read with the position reported. That
 * position has to count the bytes consumed, not those read ahead into the buffer, because seeks
 * and block writes start from it. LineEndIsLF is a setting outside the TextFile, so a test that
 * changes it relies on the reset in TearDown.
 */
#include "foundation/textfile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

// Every case runs at buffer capacities that split line ends across refills
// (1, 7) and one that holds the whole file (4096).
class TextFileTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void TearDown() override { ResetTextFileStateForTests(); }

  // Opens a file with the given content for reading and block writes.
  void Open(const std::string& content) {
    path = dir.file("t.txt");
    WriteFile(path, content);
    tf.Assign(path);
    // A failed ASSERT leaves only Open, not the calling test. The capacity is set before the first
    // read, so the whole case runs with it.
    ASSERT_EQ(OpenTextRandom(tf), 0);
    EXPECT_EQ(LastTextOpenResult, 0);
    tf.SetCapacity(GetParam());
  }
  std::string Line() {
    std::string s;
    TextReadLine(tf, s);
    return s;
  }
  std::vector<std::string> AllLines() {
    // Asking for the end before each read makes an empty file give no lines, while a lone CR LF
    // gives one empty line.
    std::vector<std::string> out;
    while (!TextEof(tf)) out.push_back(Line());
    return out;
  }

  TempDir dir;
  std::string path;
  TextFile tf;
};

INSTANTIATE_TEST_SUITE_P(Capacities, TextFileTest, ::testing::Values(1u, 7u, 4096u));

TEST_P(TextFileTest, PositionAfterLinesAndSeekBack) {
  Open("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
  EXPECT_TRUE(TextAtStart(tf));
  Line(), Line(), Line();
  // The lines take 5 + 5 + 7 = 17 bytes with their ends, so this is the start of "four", however
  // far the buffer has read ahead.
  EXPECT_EQ(TextFilePos(tf), 17);
  std::int32_t pos = TextFilePos(tf);
  EXPECT_EQ(Line(), "four");
  TextSeek(tf, pos);
  EXPECT_EQ(Line(), "four");
  EXPECT_EQ(Line(), "five");
  EXPECT_TRUE(TextEof(tf));
  EXPECT_TRUE(TextAtEnd(tf));
  EXPECT_EQ(TextFileSize(tf), 29);
}

TEST_P(TextFileTest, LineEnds) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // Two different end characters in a row are one line end, two equal ones are two. A NUL ends a
  // line as well, while 0x1A is kept as text. The explicit length 6 keeps the NUL in the content;
  // the "\0" after "next" is not part of it, since a literal is appended only up to its first NUL.
  const std::vector<Case> cases = {
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "b"}},
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {std::string("a\0b\x1a\r\n", 6), {"a", "b\x1a"}},
      {"last without end", {"last without end"}},
      {"", {}},
      {"\r\n", {""}},
      {std::string(300, 'x') + "\r\nnext\0", {std::string(255, 'x'), "next"}},
  };
  for (const Case& c : cases) {
    Open(c.content);
    EXPECT_EQ(AllLines(), c.lines) << ::testing::PrintToString(c.content);
    tf.Close();
    // A text in memory reads as the file does.
    EXPECT_EQ(TextLinesOf(c.content), c.lines) << ::testing::PrintToString(c.content);
  }
}

TEST_P(TextFileTest, LongLineIsCutAndReadingGoesOn) {
  Open(std::string(300, 'x') + "\r\nnext\r\n");
  // The 45 characters past 255 are dropped and do not come back as a line of their own.
  EXPECT_EQ(Line(), std::string(255, 'x'));
  EXPECT_EQ(Line(), "next");
  EXPECT_TRUE(TextEof(tf));
}

TEST_P(TextFileTest, ReadToLineEndKeepsTheEnd) {
  Open("ab\r\ncd");
  std::string s;
  TextReadToLineEnd(tf, s);
  EXPECT_EQ(s, "ab");
  char c = 0;
  TextReadChar(tf, c);
  EXPECT_EQ(c, '\r');
  // Taking the CR alone splits the pair, and the LF left over ends an empty line before "cd".
  EXPECT_EQ(Line(), "");
  EXPECT_EQ(Line(), "cd");
  TextReadChar(tf, c);
  EXPECT_EQ(c, '\x1a');  // past the end
}

TEST_P(TextFileTest, SeekBackOverCrLf) {
  Open("one\r\ntwo\r\nthree\r\n");
  AllLines();
  std::int32_t moved = -1;
  // The line end just before the position closes "three" and must be passed over; the seek stops
  // after the one before it, at 5 + 5 = 10.
  TextSeekBackLines(tf, 1, moved);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(TextFilePos(tf), 10);
  EXPECT_EQ(Line(), "three");

  TextSeekEnd(tf);  // an empty buffer at the end
  TextSeekBackLines(tf, 2, moved);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(Line(), "two");

  AllLines();
  // Only three lines lie before the end, so the seek stops at 0 and moved tells how far it really
  // got.
  TextSeekBackLines(tf, 5, moved);
  EXPECT_EQ(moved, 3);
  EXPECT_EQ(TextFilePos(tf), 0);
  EXPECT_EQ(Line(), "one");
}

TEST_P(TextFileTest, SeekBackFromTheMiddle) {
  Open("l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
  Line(), Line(), Line();
  std::int32_t moved = -1;
  // Three lines read leave the position at the start of "l4"; two back from there is "l2".
  TextSeekBackLines(tf, 2, moved);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(Line(), "l2");
  TextSeekBackLines(tf, 0, moved);  // back to the start of the current line
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(Line(), "l3");
}

TEST_P(TextFileTest, SeekBackWithoutFinalLineEnd) {
  Open("one\r\ntwo\r\nthree");
  AllLines();
  std::int32_t moved = -1;
  // The unfinished last line counts as a line, so one back leads to its start and not to "two".
  TextSeekBackLines(tf, 1, moved);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(Line(), "three");
}

TEST_P(TextFileTest, LfOnlyFilesNeedLineEndIsLF) {
  Open("one\ntwo\nthree\n");
  AllLines();
  std::int32_t moved = -1;
  TextSeekBackLines(tf, 1, moved);  // counting CR: no line end at all
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(TextFilePos(tf), 0);

  // The setting acts on the file already open. Reading accepts either line end anyway; only the
  // count backwards depends on it.
  LineEndIsLF = true;
  AllLines();
  TextSeekBackLines(tf, 2, moved);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(Line(), "two");
  tf.Close();

  // An empty line is a line of its own; LF CR is one line end.
  Open("a\n\nb\n\rc\n");
  AllLines();
  // The lines start at 0, 2, 3 and 6. Going three back from the end at 8 passes "c", "b" and the
  // empty line and stops at 2.
  TextSeekBackLines(tf, 3, moved);
  EXPECT_EQ(moved, 3);
  EXPECT_EQ(TextFilePos(tf), 2);
  EXPECT_EQ(Line(), "");
  TextSeekBackLines(tf, 2, moved);
  EXPECT_EQ(Line(), "a");
  EXPECT_EQ(Line(), "");
  EXPECT_EQ(Line(), "b");
  // The position is right behind LF CR. The CR belongs to that line end, so the start of the line
  // is 6 and not 5.
  TextSeekBackLines(tf, 0, moved);
  EXPECT_EQ(TextFilePos(tf), 6);
  EXPECT_EQ(Line(), "c");
}

TEST_P(TextFileTest, SeekBackAfterABlockReadCountsEachLineEndOnce) {
  Open("l1\r\nl2\r\nl3\r\n");
  EXPECT_EQ(Line(), "l1");
  char buf[4];
  std::uint32_t got = 0;
  // These four bytes are "l2\r\n", so the position is 8, behind a line end that no line read has
  // seen.
  TextBlockRead(tf, buf, 4, got);
  std::int32_t moved = -1;
  TextSeekBackLines(tf, 1, moved);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(Line(), "l2");
}

TEST_P(TextFileTest, MixedLineEndsCountOnlyTheChosenOne) {
  Open("a\r\nb\nc\r\nd\r\n");
  AllLines();
  std::int32_t moved = -1;
  TextSeekBackLines(tf, 1, moved);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(Line(), "d");
  AllLines();
  TextSeekBackLines(tf, 2, moved);  // "b\nc" is one line when counting CR
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(TextFilePos(tf), 3);
  // Line reading still stops at the lone LF, so what the seek counted as one line is read as two.
  EXPECT_EQ(Line(), "b");
}

TEST_P(TextFileTest, BlockWriteAfterLineReadLandsAtTheNextLine) {
  Open("first\r\nsecond\r\n");
  EXPECT_EQ(Line(), "first");
  std::uint32_t n = 0;
  // At a small capacity the LF of the first line may not be in the buffer yet. It must be consumed
  // before the write, or "SEC" would start on it. The position after is 7 + 3 = 10.
  TextBlockWrite(tf, "SEC", 3, n);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(TextFilePos(tf), 10);
  EXPECT_EQ(Line(), "ond");
  tf.Close();
  EXPECT_EQ(ReadFile(path), "first\r\nSECond\r\n");
}

TEST_P(TextFileTest, BlockReadTruncateAndErase) {
  Open("abc\r\ndefgh\r\n");
  EXPECT_EQ(Line(), "abc");
  char buf[16] = {};
  std::uint32_t got = 0;
  // Only 7 of the 16 bytes asked for are left; the short count comes back in got without an error.
  TextBlockRead(tf, buf, 16, got);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(buf, got), "defgh\r\n");
  EXPECT_TRUE(TextAtEnd(tf));
  TextTruncateAt(tf, 3);
  EXPECT_EQ(TextFileSize(tf), 3);
  TextSeek(tf, 0);
  EXPECT_EQ(AllLines(), std::vector<std::string>{"abc"});
  tf.Close();
  EXPECT_EQ(EraseTextFile(tf), 0);
  // The file is gone by now, which gives 2.
  EXPECT_EQ(EraseTextFile(tf), 2);
}

TEST(TextFile, CheckedStepsOnAClosedFileThrow) {
  TextFile tf;
  tf.Assign("/nonexistent/x");
  // A missing directory gives 3, where a missing file in an existing one gives 2. The file stays
  // closed, so the queries below throw.
  EXPECT_EQ(tf.Reset(), 3);
  EXPECT_THROW(TextFileSize(tf), RunTimeError);
  EXPECT_THROW(TextEof(tf), RunTimeError);
  TextSeek(tf, 5);  // a failing seek is dropped
  EXPECT_EQ(OpenTextRandom(tf), 3);
  EXPECT_EQ(LastTextOpenResult, 3);
}

TEST(TextFile, AppendNeverEmptiesAndWritesWholeLines) {
  TempDir dir;
  TextFile tf;
  tf.Assign(dir.file("log"));
  EXPECT_EQ(tf.Append(), 2);
  // The argument true allows creating the file that the plain call has just refused.
  EXPECT_EQ(tf.Append(true), 0);
  EXPECT_EQ(tf.WriteLn("one"), 0);
  tf.Close();
  EXPECT_EQ(tf.Append(true), 0);
  // Another program appends between our lines; nothing of it is overwritten.
  WriteFile(dir.file("other"), "");
  {
    // tf stays open meanwhile, so its next line has to go to the end as it is then, not to where
    // its own last write stopped.
    TextFile other;
    other.Assign(dir.file("log"));
    ASSERT_EQ(other.Append(), 0);
    EXPECT_EQ(other.WriteLn("theirs"), 0);
  }
  EXPECT_EQ(tf.WriteLn("two"), 0);
  tf.Close();
  EXPECT_EQ(ReadFile(dir.file("log")), "one\ntheirs\ntwo\n");
}

}  // namespace
}  // namespace veldra
