#pragma once
// Records of other programs' files built byte by byte at their documented
// offsets, and fields read back from raw bytes, so that a test checks a
// layout without going through the record types of the code under test.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldra::testing {

class ByteRecord {
 public:
  explicit ByteRecord(std::size_t size, char fill = '\0') : bytes_(size, fill) {}
  explicit ByteRecord(std::string bytes) : bytes_(std::move(bytes)) {}

  // A length byte, then the characters; the bytes after them stay.
  ByteRecord& Str(std::size_t offset, std::string_view text);
  // The characters only.
  ByteRecord& Chars(std::size_t offset, std::string_view text);
  ByteRecord& Fill(std::size_t offset, std::size_t n, char c);
  ByteRecord& U8(std::size_t offset, std::uint8_t v);
  ByteRecord& U16(std::size_t offset, std::uint16_t v);
  ByteRecord& U32(std::size_t offset, std::uint32_t v);

  const std::string& bytes() const { return bytes_; }
  operator const std::string&() const { return bytes_; }

 private:
  std::string bytes_;
};

// A length-prefixed text at offset (the length as stored).
std::string StrAt(std::string_view bytes, std::size_t offset);
std::string CharsAt(std::string_view bytes, std::size_t offset, std::size_t n);
std::uint16_t U16At(std::string_view bytes, std::size_t offset);
std::uint32_t U32At(std::string_view bytes, std::size_t offset);

// Record n (from 0) of a file of fixed-size records.
std::string RecordAt(std::string_view file, std::size_t size, std::size_t n);

}  // namespace veldra::testing
