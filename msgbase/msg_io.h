#pragma once
// Block reads and writes of message files, shared by the drivers of the
// formats that keep texts as NUL-terminated byte runs (*.MSG, packets).
//
// Reading goes through a buffer over the file, so a reader walks a packet of
// thousands of messages with a handful of reads. Every length a reader keeps
// is bounded: names by their field, texts by kMaxMsgText; a text longer than
// that is refused, never cut, and nothing is allocated beyond what the file
// holds. Writing goes out in blocks of kMsgWriteBlock bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace veldra {

// The longest message text a reader accepts (1 MiB).
inline constexpr std::size_t kMaxMsgText = 1u << 20;
inline constexpr std::size_t kMsgWriteBlock = 1u << 16;

// How a read of a NUL-terminated run ended.
enum class MsgRunEnd : std::uint8_t {
  Nul,        // its NUL was met (and consumed)
  EndOfFile,  // the file ended first
  TooLong,    // more than the limit came before any NUL
};

class MsgFileReader {
 public:
  explicit MsgFileReader(platform::File& file, std::size_t capacity = 1u << 16);

  // Reading goes on at pos; the buffer is dropped.
  void Seek(std::uint64_t pos);
  std::uint64_t Position() const { return bufStart_ + bufPos_; }
  // The result code of the last read that failed (0 when none did); a failed
  // read counts as the end of the file.
  int error() const { return error_; }

  // Up to n bytes; fewer at the end of the file.
  std::size_t Read(void* dest, std::size_t n);
  // Reads a NUL-terminated run. At most keep bytes of it go into out (the
  // rest is read past); more than limit bytes without a NUL stop the read at
  // the limit with TooLong.
  MsgRunEnd ReadToNul(std::string& out, std::size_t keep, std::size_t limit);
  // Appends to out the bytes up to (not through) the first one that is in
  // stops, at most limit of them. True when such a byte follows (it is left
  // unread); false at the end of the file or at the limit.
  bool ReadUntilAny(std::string& out, std::string_view stops, std::size_t limit);
  // The next byte without consuming it; false at the end of the file.
  bool Peek(char& c);
  void Skip(std::size_t n);

 private:
  bool Fill();
  platform::File& file_;
  std::vector<char> buf_;
  std::uint64_t bufStart_ = 0;  // file offset of buf_[0]
  std::size_t bufPos_ = 0, bufEnd_ = 0;
  int error_ = 0;
};

// Appends text to out with its NUL bytes left out: a NUL would end the text
// early for every reader, and in a packet make the rest of it read as
// messages.
void AppendWithoutNul(std::string& out, std::string_view text);

// Writes the bytes at pos in blocks of kMsgWriteBlock; the first failing
// block's result code, else 0.
int WriteMsgBytes(platform::File& file, std::uint64_t pos, std::string_view bytes);

// "Cannot open file \"NAME\": <what the code means>" and the like: the text
// that the factories of the message files give with a failing result code.
std::string MsgFileErrorText(std::string_view verb, const std::string& fileName, int code);

// ---- For tests ----

// Tests: called after every block that WriteMsgBytes wrote, with the number
// of bytes of this call written so far (a test that kills its process there
// leaves a write cut at a known place). An empty function removes it.
void SetMsgWriteHookForTests(std::function<void(std::size_t written)> hook);

}  // namespace veldra
