/*
 * Writes and reads fields at fixed offsets in a byte string, with integers stored low byte first.
 * Writers and readers alike pass through one bounds check before touching the bytes, so a field
 * that doesn't fit throws and leaves the record as it was. Writers overwrite in place and return
 * the record, so calls can be chained.
 */
#include "tests/support/byte_fields.h"

#include <stdexcept>

namespace veldra::testing {

namespace {

// A field may end exactly at the last byte: in 4 bytes, offset 2 with n 2 passes and offset 3
// throws.
void Fits(std::string_view bytes, std::size_t offset, std::size_t n) {
  if (offset + n > bytes.size()) throw std::out_of_range("field beyond the record");
}

}  // namespace

ByteRecord& ByteRecord::Str(std::size_t offset, std::string_view text) {
  Fits(bytes_, offset, 1 + text.size());
  bytes_[offset] = static_cast<char>(text.size());
  // Equal counts on both sides keep the record's size, so later offsets stay valid.
  bytes_.replace(offset + 1, text.size(), text);
  return *this;
}

ByteRecord& ByteRecord::Chars(std::size_t offset, std::string_view text) {
  Fits(bytes_, offset, text.size());
  bytes_.replace(offset, text.size(), text);
  return *this;
}

ByteRecord& ByteRecord::Fill(std::size_t offset, std::size_t n, char c) {
  Fits(bytes_, offset, n);
  bytes_.replace(offset, n, n, c);
  return *this;
}

ByteRecord& ByteRecord::U8(std::size_t offset, std::uint8_t v) {
  Fits(bytes_, offset, 1);
  bytes_[offset] = static_cast<char>(v);
  return *this;
}

ByteRecord& ByteRecord::U16(std::size_t offset, std::uint16_t v) {
  Fits(bytes_, offset, 2);
  // 0x1234 is stored as 34 12.
  for (int i = 0; i < 2; ++i) bytes_[offset + i] = static_cast<char>(v >> (8 * i));
  return *this;
}

ByteRecord& ByteRecord::U32(std::size_t offset, std::uint32_t v) {
  Fits(bytes_, offset, 4);
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<char>(v >> (8 * i));
  return *this;
}

std::string StrAt(std::string_view bytes, std::size_t offset) {
  Fits(bytes, offset, 1);
  // Plain char may be signed; without the cast a length of 0x80 or more could turn negative.
  const auto n = static_cast<unsigned char>(bytes[offset]);
  Fits(bytes, offset + 1, n);
  return std::string(bytes.substr(offset + 1, n));
}

std::string CharsAt(std::string_view bytes, std::size_t offset, std::size_t n) {
  Fits(bytes, offset, n);
  return std::string(bytes.substr(offset, n));
}

std::uint16_t U16At(std::string_view bytes, std::size_t offset) {
  Fits(bytes, offset, 2);
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

std::uint32_t U32At(std::string_view bytes, std::size_t offset) {
  Fits(bytes, offset, 4);
  std::uint32_t v = 0;
  // Widened before the shift, as a top byte of 0x80 or more moved up 24 bits would overflow a
  // signed int.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  return v;
}

std::string RecordAt(std::string_view file, std::size_t size, std::size_t n) {
  // A partial last record throws: with size 4, record 2 needs bytes 8 to 11.
  Fits(file, n * size, size);
  return std::string(file.substr(n * size, size));
}

}  // namespace veldra::testing
