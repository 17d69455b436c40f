#pragma once
// Field kinds of the message-base formats, shared by every driver. Each kind
// is a distinct type of alignment 1, so a header struct made of them has the
// exact byte layout of its file (see foundation/packed.h for PStr and the
// little-endian integers).
//
// Texts:
//   ZStr<N>      N bytes, NUL-padded. Read up to the first NUL (all N bytes
//                when there is none); written NUL-filled, at most N characters.
//   BlankStr<N>  N bytes, blank-padded. Read with the trailing blanks removed;
//                written blank-filled, at most N characters.
// Numbers and times (the conversions are in msg_dates.h):
//   Mbf32        a 4-byte Microsoft Binary Format single (PCBoard numbers).
//   DosDateTime  packed DOS date and time: bits 25-31 year - 1980, 21-24
//                month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 seconds / 2.
//   SquishStamp  the same two halves swapped: the date in the low 16 bits,
//                the time in the high 16 bits.
//   TDateTime    days since 1899-12-30 00:00 as a double, the time of day as
//                the fraction; 0.0 stands for no valid date. In memory only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/packed.h"

namespace veldra {

template <std::size_t N>
struct ZStr {
  char data[N];

  static constexpr std::size_t capacity = N;

  std::string_view view() const {
    const void* nul = std::memchr(data, 0, N);
    return std::string_view(data, nul ? static_cast<const char*>(nul) - data : N);
  }
  std::string str() const { return std::string(view()); }
  void assign(std::string_view s) {
    std::memset(data, 0, N);
    if (!s.empty()) std::memcpy(data, s.data(), s.size() < N ? s.size() : N);
  }
  ZStr& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  bool operator==(std::string_view s) const { return view() == s; }
};

template <std::size_t N>
struct BlankStr {
  char data[N];

  static constexpr std::size_t capacity = N;

  std::string_view raw() const { return std::string_view(data, N); }
  std::string_view view() const {
    std::size_t n = N;
    while (n > 0 && data[n - 1] == ' ') --n;
    return std::string_view(data, n);
  }
  std::string str() const { return std::string(view()); }
  void assign(std::string_view s) {
    std::memset(data, ' ', N);
    if (!s.empty()) std::memcpy(data, s.data(), s.size() < N ? s.size() : N);
  }
  BlankStr& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  bool operator==(std::string_view s) const { return view() == s; }
};

struct Mbf32 {
  std::uint8_t b[4];
  // Through MbfToLong and LongToMbf (msg_dates.h).
  std::int32_t get() const;
  void set(std::int32_t value);
};

struct DosDateTime {
  U32le packed;

  static DosDateTime Of(std::uint32_t value) {
    DosDateTime d;
    d.packed = value;
    return d;
  }
  std::uint32_t get() const { return packed.get(); }
  std::uint16_t DateHalf() const { return static_cast<std::uint16_t>(get() >> 16); }
  std::uint16_t TimeHalf() const { return static_cast<std::uint16_t>(get() & 0xFFFF); }
  unsigned Year() const { return 1980 + (get() >> 25); }
  unsigned Month() const { return (get() >> 21) & 0x0F; }
  unsigned Day() const { return (get() >> 16) & 0x1F; }
  unsigned Hour() const { return (get() >> 11) & 0x1F; }
  unsigned Minute() const { return (get() >> 5) & 0x3F; }
  unsigned Second() const { return (get() & 0x1F) * 2; }
  bool operator==(const DosDateTime& o) const { return get() == o.get(); }
};

struct SquishStamp {
  U32le packed;

  static SquishStamp FromDos(DosDateTime d) {
    SquishStamp s;
    s.packed = static_cast<std::uint32_t>(d.DateHalf()) | (static_cast<std::uint32_t>(d.TimeHalf()) << 16);
    return s;
  }
  DosDateTime ToDos() const {
    const std::uint32_t v = packed.get();
    return DosDateTime::Of((v << 16) | (v >> 16));
  }
  std::uint32_t get() const { return packed.get(); }
};

struct TDateTime {
  double days = 0.0;

  bool IsSet() const { return days != 0.0; }
  bool operator==(const TDateTime& o) const { return days == o.days; }
};

VELDRA_RECORD(ZStr<36>, 36);
VELDRA_RECORD(BlankStr<25>, 25);
VELDRA_RECORD(Mbf32, 4);
VELDRA_RECORD(DosDateTime, 4);
VELDRA_RECORD(SquishStamp, 4);

}  // namespace veldra
