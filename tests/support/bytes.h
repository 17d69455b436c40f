#pragma once
// The raw bytes of records and buffers, for comparing them with files.
#include <cstddef>
#include <string>
#include <type_traits>

namespace veldra::testing {

inline std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }
template <class T>
std::string Bytes(const T& rec) {
  static_assert(std::is_trivially_copyable_v<T>, "raw bytes are taken of records only");
  return Bytes(&rec, sizeof rec);
}

}  // namespace veldra::testing
