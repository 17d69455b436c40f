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
#include <vector>

#include "platform/file.h"

namespace veldra {

enum class TextMode : std::uint8_t { Closed, Input, Output };

// A text file as the platform keeps one: handle, mode, buffer and name. The
// fields are open on purpose: the operations below act on them directly.
struct TextFile {
  explicit TextFile(std::size_t capacity = 128) : buffer(capacity ? capacity : 1) {}

  platform::File handle;
  TextMode mode = TextMode::Closed;
  std::vector<char> buffer;   // its size is the buffer's capacity
  std::size_t bufPos = 0;     // next byte to be read
  std::size_t bufEnd = 0;     // number of valid bytes
  std::string name;
  std::string lineEnd = "\n";  // what WriteLn ends an output line with

  std::size_t capacity() const { return buffer.size(); }
  // Changes the buffer's capacity; the buffer is emptied.
  void SetCapacity(std::size_t n);
  void Assign(std::string fileName) { name = std::move(fileName); }
  bool IsOpen() const { return mode != TextMode::Closed && handle.IsOpen(); }

  // Opens the named file for reading. I/O result code.
  int Reset();
  // Opens the named file for writing at its end (2 when missing; with create
  // a missing file is created, an existing one is never emptied).
  int Append(bool create = false);
  // Creates the file or empties it, for writing.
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
void MakeTextFileAlias(TextFile& tf, TextFileAlias& alias);

// Counted as the line-end character by TextSeekBackLines: CR while false,
// LF while true. The mailbox reader of one client style sets it around a
// message.
extern bool LineEndIsLF;
// The I/O result of the last OpenTextRandom.
extern std::uint8_t LastTextOpenResult;
void ResetTextFileStateForTests();

// Opens a text file for reading such that blocks can also be written.
int OpenTextRandom(TextFile& tf);

// The operations below that touch the handle are checked: a failing seek,
// read, write, truncate or size query throws RunTimeError.
std::int32_t TextRawFilePos(TextFile& tf);
std::int32_t TextFilePos(TextFile& tf);
// Positions at pos and fills the buffer from there. A failing seek is dropped
// and leaves the buffer as it was.
void TextSeek(TextFile& tf, std::int32_t pos);
void TextSeekEnd(TextFile& tf);
void TextTruncateAt(TextFile& tf, std::int32_t pos);
bool TextAtStart(TextFile& tf);
bool TextAtEnd(TextFile& tf);
std::int32_t TextFileSize(TextFile& tf);
// End of file for reading: the buffer is used up and the handle delivers no
// further byte (the buffer is refilled to find out).
bool TextEof(TextFile& tf);

void TextBlockRead(TextFile& tf, void* dest, std::uint32_t count, std::uint32_t& got);
void TextBlockWrite(TextFile& tf, const void* src, std::uint32_t count, std::uint32_t& written);

// Erases the file named in a closed text file; I/O result code.
int EraseTextFile(TextFile& tf);

// Moves the reading position to the start of the line n lines back; moved
// tells how many lines it actually went back.
void TextSeekBackLines(TextFile& tf, std::uint16_t n, std::int32_t& moved);

// Reads one line: CR, LF and NUL end it, CR LF and LF CR count as one end.
// Characters after the 255th are dropped; reading goes on to the line end.
void TextReadLine(TextFile& tf, std::string& line);
// Reads up to the next line end without consuming it (at most 255 characters).
void TextReadToLineEnd(TextFile& tf, std::string& text);
// Reads one character; the caller tests TextEof first.
void TextReadChar(TextFile& tf, char& c);

}  // namespace veldra
