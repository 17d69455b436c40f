/*
 * Builds PCBoard message files and their indexes in memory from plain message descriptions.
 * PcbBaseBytes puts the base record first, then each message's header and text, and notes where
 * each header starts, as the index entries are made from these offsets. Numbers in the base
 * record, the headers and the old index go through PcbMbf, while the newer index holds plain
 * 32-bit integers.
 */
#include "tests/support/msgbase/pcboard_fixture.h"

#include "tests/support/byte_fields.h"

namespace veldra::testing {

std::string PcbMbf(std::uint32_t n) {
  std::string b(4, '\0');
  if (n == 0) return b;
  int top = 31;
  while (!(n >> top & 1)) --top;
  // The mask drops the leading one, which leaves the top bit of byte 2 clear. For 10, top is 3 and
  // the bytes are 00 00 20 84; from 2^24 up, low bits are lost.
  const std::uint32_t mantissa = (top <= 23 ? n << (23 - top) : n >> (top - 23)) & 0x7FFFFF;
  b[0] = static_cast<char>(mantissa & 0xFF);
  b[1] = static_cast<char>(mantissa >> 8 & 0xFF);
  b[2] = static_cast<char>(mantissa >> 16);
  b[3] = static_cast<char>(129 + top);
  return b;
}

std::string PcbBaseRecordBytes(std::uint32_t high, std::uint32_t low, std::uint32_t active,
                               const std::string& lockSign) {
  ByteRecord r(128);
  r.Chars(0, PcbMbf(high)).Chars(4, PcbMbf(low)).Chars(8, PcbMbf(active));
  r.Chars(16, lockSign.empty() ? std::string(6, ' ') : lockSign);
  return r.bytes();
}

std::string PcbMessageBytes(const PcbFixtureMessage& m) {
  std::string text = m.text;
  for (char& c : text)
    if (c == '\r') c = '\xE3';
  // The outer remainder keeps a text that already fills its blocks, or an empty one, from getting
  // another 128 blanks.
  text.append((128 - text.size() % 128) % 128, ' ');
  // The count includes the header: 130 bytes of text are padded to 256 and give 3, an empty text
  // gives 1.
  const int blocks = m.blocks >= 0 ? m.blocks : static_cast<int>(text.size() / 128 + 1);
  ByteRecord h(128, ' ');
  h.U8(0, static_cast<std::uint8_t>(m.status));
  h.Chars(1, PcbMbf(m.number)).Chars(5, PcbMbf(m.ref)).U8(9, static_cast<std::uint8_t>(blocks));
  h.Chars(10, m.date.substr(0, 8)).Chars(18, m.time.substr(0, 5));
  h.Chars(23, m.to.substr(0, 25)).Chars(48, PcbMbf(0)).Chars(58, m.from.substr(0, 25)).Chars(83, m.subject.substr(0, 25));
  h.U8(120, m.active).U8(121, static_cast<std::uint8_t>(m.echo));
  h.Fill(122, 4, '\0').U8(126, m.extFlags).U8(127, m.misc);
  return h.bytes() + text;
}

std::string PcbIdxEntryBytes(std::int32_t offset, std::int32_t number, const std::string& to,
                             const std::string& from, char status, std::uint16_t date) {
  ByteRecord e(64);
  e.U32(0, static_cast<std::uint32_t>(offset)).U32(4, static_cast<std::uint32_t>(number));
  // Blanks cover both names, bytes 8 to 57, before the names are written over them.
  e.Fill(8, 50, ' ').Chars(8, to.substr(0, 25)).Chars(33, from.substr(0, 25));
  e.U8(58, static_cast<std::uint8_t>(status)).U16(59, date);
  return e.bytes();
}

std::string PcbNdxEntryBytes(std::uint32_t recordNumber) { return PcbMbf(recordNumber); }

PcbBaseFiles PcbBaseBytes(const std::vector<PcbFixtureMessage>& msgs, bool oldIndex) {
  PcbBaseFiles f;
  std::uint32_t high = 0, low = 0, active = 0;
  for (const auto& m : msgs) {
    // Messages with another flag are still written and indexed below, but count neither as active
    // nor for the highest and lowest number.
    if (m.active != 0xE1) continue;
    ++active;
    if (low == 0 || m.number < low) low = m.number;
    if (m.number > high) high = m.number;
  }
  f.messages = PcbBaseRecordBytes(high, low, active);
  for (const auto& m : msgs) {
    const auto at = static_cast<std::int64_t>(f.messages.size());
    f.offsets.push_back(at);
    f.messages += PcbMessageBytes(m);
    // A negative offset marks an E2 message in the newer index; the old index has no such mark.
    const std::int32_t off = m.active == 0xE2 ? -static_cast<std::int32_t>(at) : static_cast<std::int32_t>(at);
    // Record numbers count 128-byte blocks from 1, so the first message, at offset 128, is record
    // 2.
    f.index += oldIndex ? PcbNdxEntryBytes(static_cast<std::uint32_t>(at / 128 + 1))
                        : PcbIdxEntryBytes(off, static_cast<std::int32_t>(m.number), m.to, m.from, m.status, 0);
  }
  return f;
}

}  // namespace veldra::testing
