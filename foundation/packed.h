#pragma once
// Field types of the packed little-endian records that the suite's data files
// hold. Every type has alignment 1, so a record struct made of them has the
// exact byte layout of the file without any compiler packing directive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace veldra {

// A length-prefixed string of capacity N: one length byte, then N bytes.
template <std::size_t N>
struct PStr {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");
  std::uint8_t len;
  char data[N];

  static constexpr std::size_t capacity = N;

  // A stored length above N (corrupt files exist) is read as N.
  std::size_t size() const { return len > N ? N : len; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return std::string_view(data, size()); }
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }

  // Cuts at N and clears the bytes behind the new length, so that no old
  // text (a password) stays behind a shorter one.
  void assign(std::string_view s) {
    std::size_t n = s.size() > N ? N : s.size();
    if (n) std::memmove(data, s.data(), n);
    std::memset(data + n, 0, N - n);
    len = static_cast<std::uint8_t>(n);
  }
  // Cuts at N and leaves the bytes behind the new length as they were: for
  // the records of other programs, whose bytes are theirs.
  void overwrite(std::string_view s) {
    std::size_t n = s.size() > N ? N : s.size();
    if (n) std::memmove(data, s.data(), n);
    len = static_cast<std::uint8_t>(n);
  }
  PStr& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  bool operator==(std::string_view s) const { return view() == s; }
};

namespace packed_detail {
template <typename T, std::size_t Bytes>
struct LeInt {
  std::uint8_t b[Bytes];
  T get() const {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (std::size_t i = 0; i < Bytes; ++i) v |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
    return static_cast<T>(v);
  }
  void set(T value) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (std::size_t i = 0; i < Bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  operator T() const { return get(); }
  LeInt& operator=(T v) {
    set(v);
    return *this;
  }
};
}  // namespace packed_detail

using U16le = packed_detail::LeInt<std::uint16_t, 2>;
using I16le = packed_detail::LeInt<std::int16_t, 2>;
using U32le = packed_detail::LeInt<std::uint32_t, 4>;
using I32le = packed_detail::LeInt<std::int32_t, 4>;
using U64le = packed_detail::LeInt<std::uint64_t, 8>;
using I64le = packed_detail::LeInt<std::int64_t, 8>;

// An 8-byte IEEE double, little-endian.
struct F64le {
  std::uint8_t b[8];
  double get() const {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  void set(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  operator double() const { return get(); }
  F64le& operator=(double d) {
    set(d);
    return *this;
  }
};

// One byte; non-zero reads as true, written as 0 or 1.
struct PBool {
  std::uint8_t b;
  bool get() const { return b != 0; }
  void set(bool v) { b = v ? 1 : 0; }
  operator bool() const { return get(); }
  PBool& operator=(bool v) {
    set(v);
    return *this;
  }
};

// An enumeration stored as its raw byte, so an unknown value survives a rewrite.
template <typename E>
struct PEnum8 {
  std::uint8_t raw;
  E get() const { return static_cast<E>(raw); }
  void set(E v) { raw = static_cast<std::uint8_t>(v); }
  operator E() const { return get(); }
  PEnum8& operator=(E v) {
    set(v);
    return *this;
  }
};

// The checks every on-disk record carries.
#define VELDRA_RECORD(Type, Size)                                         \
  static_assert(sizeof(Type) == (Size), #Type " has the wrong size");     \
  static_assert(alignof(Type) == 1, #Type " must have alignment 1");      \
  static_assert(std::is_trivially_copyable_v<Type>, #Type " must be trivially copyable")

#define VELDRA_OFFSET(Type, Field, Offset) \
  static_assert(offsetof(Type, Field) == (Offset), #Type "." #Field " is at the wrong offset")

template <std::size_t N>
struct RecordCheck_PStr {
  VELDRA_RECORD(PStr<N>, N + 1);
};
VELDRA_RECORD(U16le, 2);
VELDRA_RECORD(I16le, 2);
VELDRA_RECORD(U32le, 4);
VELDRA_RECORD(I32le, 4);
VELDRA_RECORD(F64le, 8);
VELDRA_RECORD(PBool, 1);
VELDRA_RECORD(PStr<255>, 256);
VELDRA_RECORD(PStr<1>, 2);

// Zero-fills a record (new records start this way).
template <typename T>
void ZeroRecord(T& rec) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memset(static_cast<void*>(&rec), 0, sizeof(T));
}

}  // namespace veldra
