#pragma once
// EzyCom 1.x boards built byte by byte at the documented offsets of the
// 186-byte header (0 Word1, 2 Word2, 4 TextStart, 8 TextLength, 12 and 20 the
// destination and origin zone/net/node/point, 28 Word3, 30-32 the attribute
// bytes, 33 and 37 the two DOS dates, 41 ToName, 77 FromName, 113 Subject as
// length-prefixed strings), independently of the driver's records.
#include <cstdint>
#include <string>
#include <vector>

namespace veldra::testing {

struct EzyHeaderFields {
  std::uint16_t word1 = 0, word2 = 0, word3 = 0;
  std::int32_t textStart = 0, textLength = 0;
  std::uint16_t dest[4] = {0, 0, 0, 0}, orig[4] = {0, 0, 0, 0};
  std::uint8_t attr = 0, attr2 = 0, attr3 = 0;
  std::uint32_t postDate = 0, secondDate = 0;
  std::string to, from, subject;
};

std::string EzyHeaderBytes(const EzyHeaderFields& f);

// A packed DOS date-time (bits 25-31 year - 1980, 21-24 month, 16-20 day,
// 11-15 hour, 5-10 minute, 0-4 seconds / 2).
std::uint32_t DosStamp(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                       unsigned second = 0);

// One message of a fixture board: its header (TextStart and TextLength are
// filled in by the board) and its text, stored with one zero byte after it.
struct EzyFixtureMessage {
  EzyHeaderFields header;
  std::string text;
};

struct EzyBoardFiles {
  std::string headers, texts;
};
EzyBoardFiles EzyBoardBytes(const std::vector<EzyFixtureMessage>& msgs);

// Writes the two files of a board: dir/area/headerName and dir/area/textName.
void WriteEzyBoard(const std::string& areaDir, const std::string& headerName, const std::string& textName,
                   const EzyBoardFiles& files);

}  // namespace veldra::testing
