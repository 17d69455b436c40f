#pragma once
// The standard reflected CRC-32 (polynomial EDB88320, the CRC of gzip, zip and
// PNG). File-echo processing checks and writes it for every file it moves, the
// e-mail transport protects its parts with it, and the key stores use the CRC
// of a name as its key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace veldra {

// CRC-32 of the characters of s; the empty string gives 0.
std::uint32_t StrCrc32(std::string_view s);

// CRC-32 of a whole file's content; FFFFFFFF when the file cannot be opened
// or is no regular file (a FIFO, a device), 0 for an empty file. A read
// failure after the open throws RunTimeError, and so does a file truncated
// while it is read.
// Leaves the default open mode at read/write with no sharing restriction.
std::uint32_t FileCrc32(const std::string& name);
// The same of a file already open, read from its start: for a file whose
// bytes must be those of the very file a check opened. A read failure
// throws RunTimeError.
std::uint32_t OpenFileCrc32(platform::File& file);

// Continues a running CRC-32 over more bytes. The running value is the
// inverted register: start with 0, feed the pieces in order, and the value
// after the last piece is the CRC of the whole (as zlib's crc32()).
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t len);

// The CRC-32 of two pieces one after the other, from the CRC of each and
// the length of the second (as zlib's crc32_combine()).
std::uint32_t Crc32Combine(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t len2);

// The ways the CRC is computed, all giving the same value: byte tables (any
// CPU), 128-bit carry-less multiplication (PCLMULQDQ), 256-bit carry-less
// multiplication (VPCLMULQDQ with AVX2) and 512-bit carry-less multiplication
// (VPCLMULQDQ with AVX-512). The widest one the CPU has is chosen at run
// time; the build needs no flags for it.
enum class Crc32Path : std::uint8_t { Table, Clmul, Vclmul256, Vclmul };

// ---- For tests ----

std::vector<Crc32Path> Crc32SupportedPaths();  // in order of width, Table first
Crc32Path ActiveCrc32Path();
// Tests and benchmarks: forces a path the CPU has (false, and no change,
// for one it lacks); the reset returns to the widest.
bool SetCrc32PathForTests(Crc32Path path);
void ResetCrc32PathForTests();

}  // namespace veldra
