/*
 * Counts changes of the seconds value, polled every 20 ms; the first may come after a partial
 * second.
 */
#include "foundation/delay.h"

#include "platform/clock.h"

namespace veldra {

void DelaySeconds(std::uint16_t count) {
  int last = platform::NowLocal().second;
  while (count > 0) {
    platform::SleepMs(20);
    const int now = platform::NowLocal().second;
    if (now != last) {
      last = now;
      --count;
    }
  }
}

}  // namespace veldra
