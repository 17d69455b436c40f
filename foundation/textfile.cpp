/*
 * Reads text files through a buffer and writes them straight to the handle, with seeking and raw
 * block access on top. While reading, the handle stands after the last buffered byte, so the
 * caller's own position is worked out from the handle and the two buffer indexes; whatever moves
 * the handle must refill or empty the buffer. Opening, closing and plain writing return a result
 * code, while reading and most positioning raise a RunTimeError. A line reader with limits on
 * bytes and lines is built on the same functions.
 */
#include "foundation/textfile.h"

#include <cstring>

#include "foundation/errors.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

// Chooses the character TextSeekBackLines counts as a line end; the line readers accept CR and LF
// whatever its value.
bool LineEndIsLF = false;
std::uint8_t LastTextOpenResult = 0;

void ResetTextFileStateForTests() {
  LineEndIsLF = false;
  LastTextOpenResult = 0;
}

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr std::size_t kMaxLine = 255;

// Turns a failed result code into a RunTimeError that names the step and the file; a good result
// passes through.
void Check(int result, const TextFile& tf, const char* step) {
  if (result != platform::kDosOk)
    throw RunTimeError(result, "I/O error " + std::to_string(result) + " (" + step + " " + tf.name + ")",
                       std::string("text file ") + step);
}

// Handle positions are kept in signed 32 bits, as the callers store them.
std::int32_t Pos32(std::uint64_t pos) {
  // Larger positions are held at 2147483647 instead of wrapping to a negative number.
  return pos > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(pos);
}

std::uint64_t PosArg(std::int32_t pos) { return pos < 0 ? 0 : static_cast<std::uint64_t>(pos); }

// With both indexes at 0 the caller's position equals the handle's, and the next read has to
// refill.
void EmptyBuffer(TextFile& tf) {
  tf.bufPos = 0;
  tf.bufEnd = 0;
}

// Refills the buffer from the handle (checked).
void Fill(TextFile& tf) {
  std::size_t got = 0;
  Check(tf.handle.Read(tf.buffer.data(), tf.capacity(), &got), tf, "read");
  // Set only after the check, so a failed read leaves both indexes as they were.
  tf.bufEnd = got;
  tf.bufPos = 0;
}

// NUL ends a line too, but unlike CR and LF it never pairs with the character after it.
bool IsLineEnd(char c) { return c == kLF || c == kCR || c == 0; }

}  // namespace

void TextFile::SetCapacity(std::size_t n) {
  // At least one byte is kept, because a read into an empty buffer would look like the end of the
  // file. Buffered text is dropped without moving the handle back.
  buffer.assign(n ? n : 1, 0);
  bufPos = bufEnd = 0;
}

int TextFile::Reset() {
  Close();
  // A FIFO would hold the reader for ever and a device feed it without end.
  int r = handle.OpenRegular(name, platform::OpenMode{platform::Access::Read, platform::Share::DenyNone});
  EmptyBuffer(*this);
  if (r == platform::kDosOk) mode = TextMode::Input;
  return r;
}

int TextFile::Append(bool create, bool followLink) {
  Close();
  int r = handle.OpenAppend(name, create, 0644, followLink);
  EmptyBuffer(*this);
  if (r == platform::kDosOk) mode = TextMode::Output;
  return r;
}

int TextFile::Rewrite() {
  Close();
  int r = handle.Create(name);
  EmptyBuffer(*this);
  if (r == platform::kDosOk) mode = TextMode::Output;
  return r;
}

int TextFile::Close() {
  // The mode changes before the handle is closed, so the file counts as closed even when closing
  // reports an error.
  mode = TextMode::Closed;
  EmptyBuffer(*this);
  return handle.Close();
}

int TextFile::Write(std::string_view text) {
  if (mode != TextMode::Output) return platform::kDosFileNotOpen;
  if (text.empty()) return platform::kDosOk;
  return handle.Write(text.data(), text.size());
}

int TextFile::WriteLn(std::string_view text) {
  if (mode != TextMode::Output) return platform::kDosFileNotOpen;
  // One write per line, so that a reader never sees half of it.
  std::string line;
  line.reserve(text.size() + lineEnd.size());
  line.append(text);
  line.append(lineEnd);
  return handle.Write(line.data(), line.size());
}

void MakeTextFileAlias(TextFile& tf, TextFileAlias& alias) {
  alias = TextFileAlias{};
  // The alias shares the handle itself, so it must not outlive tf, and moving through it leaves
  // tf's buffer unaware.
  alias.handle = &tf.handle;
  alias.name = tf.name;
  alias.recordSize = 1;
  alias.readWrite = true;
}

int OpenTextRandom(TextFile& tf) {
  // Opens for reading first, then closes and opens again for reading and writing. The mode stays
  // Closed in between, so a refused second open does not leave the file marked as readable.
  int r = tf.Reset();
  if (r == platform::kDosOk) {
    tf.mode = TextMode::Closed;
    Check(tf.handle.Close(), tf, "close");
    r = tf.handle.OpenRegular(tf.name, platform::OpenMode{platform::Access::ReadWrite, platform::Share::DenyNone});
    if (r == platform::kDosOk) {
      tf.SetCapacity(128);
      // Input mode lets the readers work, while Write and WriteLn refuse; changes go through
      // TextBlockWrite, which does not look at the mode.
      tf.mode = TextMode::Input;
    }
  }
  LastTextOpenResult = static_cast<std::uint8_t>(r);
  return r;
}

std::int32_t TextRawFilePos(TextFile& tf) {
  if (!tf.handle.IsOpen()) Check(platform::kDosFileNotOpen, tf, "seek");
  return Pos32(tf.handle.Position());
}

std::int32_t TextFilePos(TextFile& tf) {
  // After a first refill of 128 bytes with 10 of them taken, this is 128 - 128 + 10 = 10.
  std::int64_t pos = static_cast<std::int64_t>(TextRawFilePos(tf)) - static_cast<std::int64_t>(tf.bufEnd) +
                     static_cast<std::int64_t>(tf.bufPos);
  return static_cast<std::int32_t>(pos < 0 ? 0 : pos);
}

void TextSeek(TextFile& tf, std::int32_t pos) {
  if (tf.handle.Seek(PosArg(pos)) != platform::kDosOk) return;
  // Refilling at once discards the bytes of the old place; the caller's position is then pos,
  // although the handle is already past it.
  Fill(tf);
}

void TextSeekEnd(TextFile& tf) {
  Check(tf.handle.Seek(PosArg(TextFileSize(tf))), tf, "seek");
  EmptyBuffer(tf);
}

void TextTruncateAt(TextFile& tf, std::int32_t pos) {
  Check(tf.handle.Seek(PosArg(pos)), tf, "seek");
  Check(tf.handle.Truncate(), tf, "truncate");
  // The buffer may hold bytes from beyond the cut, which must not be read any more.
  EmptyBuffer(tf);
}

bool TextAtStart(TextFile& tf) { return tf.bufPos == 0 && TextRawFilePos(tf) == 0; }

bool TextAtEnd(TextFile& tf) {
  if (tf.bufPos < tf.bufEnd) return false;
  // Compares positions without refilling, so unlike TextEof it leaves handle and buffer alone.
  return TextRawFilePos(tf) == TextFileSize(tf);
}

std::int32_t TextFileSize(TextFile& tf) {
  std::uint64_t size = 0;
  Check(tf.handle.Size(size), tf, "size");
  return Pos32(size);
}

bool TextEof(TextFile& tf) {
  if (tf.bufPos < tf.bufEnd) return false;
  if (!tf.handle.IsOpen()) Check(platform::kDosFileNotOpen, tf, "read");
  // Asking for the end may refill the buffer. After a false answer buffer[bufPos] is a valid
  // character, which the reading functions rely on.
  Fill(tf);
  return tf.bufEnd == 0;
}

void TextBlockRead(TextFile& tf, void* dest, std::uint32_t count, std::uint32_t& got) {
  got = 0;
  // The handle is ahead by the unread buffered bytes, so it first goes back to the caller's
  // position. Emptying the buffer afterwards makes the next read continue right behind the block.
  Check(tf.handle.Seek(PosArg(TextFilePos(tf))), tf, "seek");
  std::size_t n = 0;
  Check(tf.handle.Read(dest, count, &n), tf, "read");
  got = static_cast<std::uint32_t>(n);
  EmptyBuffer(tf);
}

void TextBlockWrite(TextFile& tf, const void* src, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  Check(tf.handle.Seek(PosArg(TextFilePos(tf))), tf, "seek");
  Check(tf.handle.Write(src, count), tf, "write");
  written = count;
  // Also drops buffered bytes that the block may just have replaced in the file.
  EmptyBuffer(tf);
}

int EraseTextFile(TextFile& tf) { return platform::RemoveFile(tf.name); }

// Works on file offsets rather than on the text buffer, so that the result
// does not depend on where the buffer's boundaries fall: a line end split
// across two refills counts exactly once.
void TextSeekBackLines(TextFile& tf, std::uint16_t count, std::int32_t& moved) {
  const char lineEndChar = LineEndIsLF ? kLF : kCR;
  const char partner = LineEndIsLF ? kCR : kLF;
  moved = 0;
  const std::int64_t pos = TextFilePos(tf);
  const std::int64_t size = TextFileSize(tf);

  char chunk[512];
  std::int64_t chunkStart = 0, chunkEnd = 0;  // the bytes [chunkStart, chunkEnd) of the file
  auto byteAt = [&](std::int64_t k) {
    if (k < chunkStart || k >= chunkEnd) {
      chunkEnd = k + 1;
      // The chunk ends at the wanted byte because the scan runs backwards: k = 1000 loads bytes
      // 489 to 1000, which serve the next 511 steps.
      chunkStart = chunkEnd > static_cast<std::int64_t>(sizeof chunk) ? chunkEnd - sizeof chunk : 0;
      std::size_t got = 0;
      Check(tf.handle.ReadAt(static_cast<std::uint64_t>(chunkStart), chunk,
                             static_cast<std::size_t>(chunkEnd - chunkStart), &got),
            tf, "read");
      chunkEnd = chunkStart + static_cast<std::int64_t>(got);
      if (k >= chunkEnd) return '\0';  // the file shrank under us
    }
    return chunk[k - chunkStart];
  };

  // The line end just before the position ends the current line and is
  // passed first; at the very end a last line without a line end is itself
  // the line the first step reaches.
  std::int64_t n = count;
  bool unterminatedEnd = false;
  if (pos >= size) {
    char last = pos > 0 ? byteAt(pos - 1) : 0;
    unterminatedEnd = pos == 0 || (last != 26 && last != kCR && last != kLF);
  }
  // Take 'a' CR LF 'b' CR LF, position 6 and count 1: n becomes 2, the CR at 4 is passed and the
  // CR at 1 is found. The target is 2, then 3 past the LF, which is the start of 'b'.
  if (!unterminatedEnd) ++n;
  if (n == 0) return;  // no step asked for at the end of an open last line

  std::int64_t found = -1;
  for (std::int64_t k = pos - 1; k >= 0 && n > 0; --k) {
    if (byteAt(k) == lineEndChar && --n == 0) found = k;
  }

  std::int64_t target = 0;
  if (found >= 0) {
    target = found + 1;
    // A CR LF (or, counting LF, an LF CR) pair is one line end.
    if (target < size && byteAt(target) == partner) ++target;
  } else if (n > 0) {
    // The start of the file stands in for one missing line end, so reaching the first line counts
    // as a step and moved tells how many steps were really made.
    --n;
  }
  TextSeek(tf, static_cast<std::int32_t>(target));
  moved = static_cast<std::int32_t>(count - n);
}

void TextReadLine(TextFile& tf, std::string& line) {
  line.clear();
  while (!TextEof(tf)) {
    char c = tf.buffer[tf.bufPos];
    ++tf.bufPos;
    if (IsLineEnd(c)) {
      // TextEof refills when the buffer ends between the two characters of a pair, so the second
      // one is still passed over.
      if (c != 0 && !TextEof(tf)) {
        char next = tf.buffer[tf.bufPos];
        if ((c == kCR && next == kLF) || (c == kLF && next == kCR)) ++tf.bufPos;
      }
      return;
    }
    // Characters past the 255th are read but dropped, so the next call starts at the next line.
    if (line.size() < kMaxLine) line.push_back(c);
  }
}

// Splits a text in memory by the rules of TextReadLine. 'a' CR LF LF 'b' gives 'a', an empty line
// and 'b'; a line end at the very end adds no further line.
std::vector<std::string> TextLinesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string& line = lines.emplace_back();
    while (at < text.size()) {
      const char c = text[at++];
      if (IsLineEnd(c)) {
        if (c != 0 && at < text.size()) {
          const char next = text[at];
          if ((c == kCR && next == kLF) || (c == kLF && next == kCR)) ++at;
        }
        break;
      }
      if (line.size() < kMaxLine) line.push_back(c);
    }
  }
  return lines;
}

void TextReadToLineEnd(TextFile& tf, std::string& text) {
  text.clear();
  while (text.size() < kMaxLine && !TextEof(tf)) {
    char c = tf.buffer[tf.bufPos];
    // The line end stays unread, so calling again gives an empty text until something else
    // consumes it. A line over 255 characters is continued by the next call.
    if (IsLineEnd(c)) return;
    text.push_back(c);
    ++tf.bufPos;
  }
}

void TextReadChar(TextFile& tf, char& c) {
  // Past the end the byte is ^Z, never a stale buffer byte.
  if (TextEof(tf)) {
    c = 26;
    return;
  }
  c = tf.buffer[tf.bufPos++];
}

bool CeilingLineReader::Refuse(std::string why) {
  refusal_ = std::move(why);
  return false;
}

// False means either the end of the text or a refusal, so the caller has to ask Refused() to tell
// them apart.
bool CeilingLineReader::Next(std::string& line) {
  line.clear();
  if (Refused()) return false;
  auto tooLarge = [&](std::uint64_t bytes) { return bytes > ceiling_.maxBytes; };
  auto largerText = [&] { return "larger than " + std::to_string(ceiling_.maxBytes) + " bytes"; };
  if (!sized_) {
    // The size is checked once, before the first line, so a file already too large yields no line
    // at all.
    sized_ = true;
    std::uint64_t size = 0;
    Check(tf_.handle.Size(size), tf_, "size");
    if (tooLarge(size)) return Refuse(largerText());
  }
  if (TextEof(tf_)) return false;
  // Tested after the end of the text, so a file of exactly maxLines lines is read to its end
  // without a refusal.
  if (lines_ == ceiling_.maxLines) return Refuse("more than " + std::to_string(ceiling_.maxLines) + " lines");
  TextReadLine(tf_, line);
  ++lines_;
  // Catches a file that grows after the size check; the line that crosses the ceiling is withheld.
  if (tooLarge(static_cast<std::uint64_t>(TextFilePos(tf_)))) {
    line.clear();
    return Refuse(largerText());
  }
  return true;
}

}  // namespace veldra
