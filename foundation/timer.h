#pragma once
// A small elapsed-time object that counts seconds by the time of day, as the
// processor's run statistics and waits use it.
#include <cstdint>

namespace veldra {

// Elapsed seconds since Start, by the time of day (one midnight allowed).
class Timer_Obj {
 public:
  Timer_Obj() { Start(); }
  void Start();
  std::int32_t Elapsed() const;

 private:
  std::uint16_t hour_ = 0, minute_ = 0, second_ = 0;
};

}  // namespace veldra
