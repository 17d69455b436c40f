/*
 * Stores the local hour, minute and second at the start and subtracts them from a fresh reading.
 */
#include "foundation/timer.h"

#include "platform/clock.h"

namespace veldra {

void Timer_Obj::Start() {
  const platform::LocalTime now = platform::NowLocal();
  hour_ = static_cast<std::uint16_t>(now.hour);
  minute_ = static_cast<std::uint16_t>(now.minute);
  second_ = static_cast<std::uint16_t>(now.second);
}

std::int32_t Timer_Obj::Elapsed() const {
  const platform::LocalTime now = platform::NowLocal();
  std::int32_t s = (now.hour - hour_) * 3600 + (now.minute - minute_) * 60 + (now.second - second_);
  // From 23:59:50 to 00:00:10 the difference is -86380; adding one day makes 20.
  if (s < 0) s += 86400;
  return s;
}

}  // namespace veldra
