#pragma once
// The references of the message-base benchmarks: a plain copy and a plain
// read of a file through a 64 KiB buffer, as the packs copy.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/file.h"

namespace veldra::bench {

inline void CopyPlain(const std::string& from, const std::string& to) {
  platform::File in, out;
  if (in.Open(from, {platform::Access::Read, platform::Share::DenyNone}) != 0 || out.Create(to) != 0) std::abort();
  std::string buf(65536, '\0');
  for (;;) {
    std::size_t got = 0;
    if (in.Read(buf.data(), buf.size(), &got) != 0) std::abort();
    if (got == 0) break;
    if (out.Write(buf.data(), got) != 0) std::abort();
  }
}

// The bytes read, with one byte of each piece added so the reads are used.
inline std::int64_t ReadPlain(const std::string& path) {
  platform::File in;
  if (in.Open(path, {platform::Access::Read, platform::Share::DenyNone}) != 0) std::abort();
  std::string buf(65536, '\0');
  std::int64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (in.Read(buf.data(), buf.size(), &got) != 0) std::abort();
    if (got == 0) break;
    total += static_cast<std::int64_t>(got) + static_cast<unsigned char>(buf[got / 2]);
  }
  return total;
}

}  // namespace veldra::bench
