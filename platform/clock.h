#pragma once
// The clock, behind a seam that tests set. Local time uses the machine's zone
// (tests run with TZ=UTC).
#include <cstdint>
#include <optional>

namespace veldra::platform {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 4;  // 0 = Sunday
};

std::int64_t NowSeconds();  // seconds since 1970
LocalTime NowLocal();
LocalTime ToLocal(std::int64_t seconds);
std::int64_t FromLocal(int year, int month, int day, int hour, int minute, int second);
std::uint64_t MonotonicMs();
void SleepMs(unsigned ms);
// The real-time clock the kernel stamps file changes with, in nanoseconds
// since 1970 (the coarse one, not the seam: files carry the real time). A
// change made from now on carries this time or a later one, down to the file
// system's resolution.
std::int64_t FileStampClockNs();

// ---- For tests ----

// The CPU seconds the process has used so far, in user and in system mode.
struct CpuSeconds {
  double user = 0;
  double system = 0;
};
CpuSeconds ProcessCpuSeconds();
// Fixes the clock (seconds since 1970, with a millisecond part) or, with
// nullopt, returns to the real one. A fixed clock also makes SleepMs advance
// it instead of sleeping.
void SetClockForTests(std::optional<std::int64_t> seconds, int millisecond = 0);

}  // namespace veldra::platform
