#pragma once
// Buffered text files with random access. Mailboxes, file lists, help texts
// and logs are read line by line, but their readers also need to know where a
// line starts, to go back to it, to step back a number of lines and to move
// blocks of bytes at the reading position, all without reopening the file.
//
// The one invariant every operation here keeps: the handle's position is the
// file offset just after the last buffered byte, so the logical reading
// position is handle position - buffer end + buffer position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace veldra {

enum class TextMode : std::uint8_t { Closed, Input, Output };

// Leaves the bytes of a buffer it makes as they are: a text buffer's bytes
// are only looked at once read into (bufEnd), so zeroing a large one each
// time a file object is made is wasted.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A text file as the platform keeps one: handle, mode, buffer and name. The
// fields are open on purpose: the operations below act on them directly.
struct TextFile {
  explicit TextFile(std::size_t capacity = 128) : buffer(capacity ? capacity : 1) {}

  platform::File handle;
  TextMode mode = TextMode::Closed;
  std::vector<char, UninitializedAllocator<char>> buffer;  // its size is the buffer's capacity
  std::size_t bufPos = 0;     // next byte to be read
  std::size_t bufEnd = 0;     // number of valid bytes
  std::string name;
  std::string lineEnd = "\n";  // what WriteLn ends an output line with

  std::size_t capacity() const { return buffer.size(); }
  // Changes the buffer's capacity; the buffer is emptied.
  void SetCapacity(std::size_t n);
  void Assign(std::string fileName) { name = std::move(fileName); }
  bool IsOpen() const { return mode != TextMode::Closed && handle.IsOpen(); }

  // Opens the named file for reading; anything but a regular file (a FIFO,
  // a device) is refused with 5 at once. I/O result code.
  int Reset();
  // Opens the named file for writing at its end (2 when missing; with create
  // a missing file is created, an existing one is never emptied). A link
  // under the name is refused with 5 unless followLink (the main log).
  int Append(bool create = false, bool followLink = false);
  // Creates the file or empties it, for writing; a link under the name, or
  // anything but a regular file, is refused with 5 (File::Create).
  int Rewrite();
  // Closes the file; its result code.
  int Close();

  // Output: the text goes to the file at once (logs are read by other
  // programs while we run). Result codes, not checked here.
  int Write(std::string_view text);
  int WriteLn(std::string_view text = {});
};

// The untyped view of a text file: its very handle, under record size 1, so
// block transfers, seeks and size queries act on the text file itself.
struct TextFileAlias {
  platform::File* handle = nullptr;
  std::string name;
  std::uint16_t recordSize = 1;
  bool readWrite = true;
};

// Counted as the line-end character by TextSeekBackLines: CR while false,
// LF while true. The mailbox reader of one client style sets it around a
// message.
extern bool LineEndIsLF;
// The I/O result of the last OpenTextRandom.
extern std::uint8_t LastTextOpenResult;

// The operations below that touch the handle are checked: a failing seek,
// read, write, truncate or size query throws RunTimeError.
std::int32_t TextRawFilePos(TextFile& tf);
std::int32_t TextFilePos(TextFile& tf);
// Positions at pos and fills the buffer from there. A failing seek is dropped
// and leaves the buffer as it was.
void TextSeek(TextFile& tf, std::int32_t pos);
void TextSeekEnd(TextFile& tf);
std::int32_t TextFileSize(TextFile& tf);
// End of file for reading: the buffer is used up and the handle delivers no
// further byte (the buffer is refilled to find out).
bool TextEof(TextFile& tf);

// Erases the file named in a closed text file; I/O result code.
int EraseTextFile(TextFile& tf);

// Moves the reading position to the start of the line n lines back; moved
// tells how many lines it actually went back.
void TextSeekBackLines(TextFile& tf, std::uint16_t n, std::int32_t& moved);

// Reads one line: CR, LF and NUL end it, CR LF and LF CR count as one end.
// Characters after the 255th are dropped; reading goes on to the line end.
void TextReadLine(TextFile& tf, std::string& line);
// The lines of a text held in memory, as TextReadLine reads them from a
// file of that content up to its end.
std::vector<std::string> TextLinesOf(std::string_view text);
// Reads up to the next line end without consuming it (at most 255 characters).
void TextReadToLineEnd(TextFile& tf, std::string& text);

// What a loader of configuration text reads at most. A configuration file
// holds a few hundred lines; anything far beyond is no configuration (a
// device or a runaway file linked under its name) and is refused rather than
// read into memory.
struct TextCeiling {
  std::uint32_t maxLines = 0;
  std::uint64_t maxBytes = 0;
};

// Reads the lines of a text opened for reading, under a ceiling. Next gives
// the next line as TextReadLine does and false at the end; it also gives
// false, with Refused() set, once the text passes the ceiling: a file larger
// than maxBytes is refused before a byte is read, one that holds more than
// maxLines lines (or grows past maxBytes while it is read) when it gets
// there. RefusalText() then says why ("more than 10000 lines"). The file is
// never changed.
class CeilingLineReader {
 public:
  CeilingLineReader(TextFile& tf, TextCeiling ceiling) : tf_(tf), ceiling_(ceiling) {}
  bool Next(std::string& line);
  bool Refused() const { return !refusal_.empty(); }
  const std::string& RefusalText() const { return refusal_; }

 private:
  bool Refuse(std::string why);
  TextFile& tf_;
  TextCeiling ceiling_;
  std::uint32_t lines_ = 0;
  bool sized_ = false;
  std::string refusal_;
};

// ---- For tests ----

void ResetTextFileStateForTests();
// Opens a text file for reading such that blocks can also be written (a
// regular file only, as Reset).
int OpenTextRandom(TextFile& tf);
void TextTruncateAt(TextFile& tf, std::int32_t pos);
bool TextAtStart(TextFile& tf);
bool TextAtEnd(TextFile& tf);
void TextBlockRead(TextFile& tf, void* dest, std::uint32_t count, std::uint32_t& got);
void TextBlockWrite(TextFile& tf, const void* src, std::uint32_t count, std::uint32_t& written);
// Reads one character; the caller tests TextEof first.
void TextReadChar(TextFile& tf, char& c);

}  // namespace veldra
