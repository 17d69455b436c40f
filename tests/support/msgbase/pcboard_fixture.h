#pragma once
// PCBoard 15.x bases built byte by byte at the documented offsets,
// independently of the driver's records: the 128-byte base record (0, 4, 8
// the highest and lowest number and the active count as MBF singles, 16 the
// "LOCKED" sign or six blanks), the 128-byte header (0 status, 1 number, 5
// reference, 9 block count, 10 date, 18 time, 23 addressee, 48 extra number,
// 58 sender, 83 subject, 108 the password, blank padded, 120 active flag, 121
// echo flag, 126 and 127 the flag bytes), text blocks with E3 line ends and blank padding, 64-byte
// ".IDX" entries (0 offset, 4 number, 8 addressee, 33 sender, 58 status, 59
// date) and 4-byte ".NDX" entries.
#include <cstdint>
#include <string>
#include <vector>

namespace veldra::testing {

// The four bytes of a positive number as an MBF single (exponent in byte 3,
// 23 mantissa bits below it without the leading one), 0 as four zeros.
std::string PcbMbf(std::uint32_t n);

std::string PcbBaseRecordBytes(std::uint32_t high, std::uint32_t low, std::uint32_t active,
                               const std::string& lockSign = "");

struct PcbFixtureMessage {
  char status = ' ';
  std::uint32_t number = 0, ref = 0;
  std::string date = "03-05-24", time = "14:07";
  std::string to, from, subject;  // as stored (upper-cased by the caller)
  std::uint8_t active = 0xE1;
  char echo = 'E';
  std::uint8_t extFlags = 0, misc = 0;
  std::string text;  // CR line ends; stored with E3, blank padded
  int blocks = -1;   // the stored block count; -1: what the text needs
};

// The header and text blocks of a message.
std::string PcbMessageBytes(const PcbFixtureMessage& m);

std::string PcbIdxEntryBytes(std::int32_t offset, std::int32_t number, const std::string& to,
                             const std::string& from, char status, std::uint16_t date);
std::string PcbNdxEntryBytes(std::uint32_t recordNumber);

// A message file of a base record and the messages one after another, and
// its ".IDX" (or ".NDX") index with an entry for every message; the header
// offsets in offsets. Index dates are 0.
struct PcbBaseFiles {
  std::string messages, index;
  std::vector<std::int64_t> offsets;
};
PcbBaseFiles PcbBaseBytes(const std::vector<PcbFixtureMessage>& msgs, bool oldIndex = false);

}  // namespace veldra::testing
