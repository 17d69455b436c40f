#pragma once
// The uuencode line coding the e-mail transport carries file and message parts
// in: up to 60 raw bytes become one printable line and back. The alphabet maps
// value 0 to the grave accent and 1..63 to "!".."_"; lines are not padded to a
// multiple of four characters.
#include <cstdint>
#include <string>
#include <string_view>

namespace veldra {

using uu_inbuffer = std::uint8_t[60];  // the raw bytes of one line
using uu_outbuffer = char[120];        // room for one encoded line

// Fills the decode table; the module initialisation has already done it.
void BuildUUDecodeTable();

// Encodes buffer[0..n) (n is cut to 60): 1 + ceil(4n / 3) characters.
std::string UUEncodeLine(const uu_inbuffer& buffer, std::uint16_t n);

// Decodes one line into buffer; count gets the number of bytes (at most 60).
// Characters a short line lacks decode as 0, as do all outside the alphabet.
void UUDecodeLine(std::string_view line, uu_inbuffer& buffer, std::uint16_t& count);

}  // namespace veldra
