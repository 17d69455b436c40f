/*
 * Supplies wall-clock time, local calendar time, a monotonic counter and sleeping, with one
 * optional fixed time that replaces the real clocks. While g_fixedMs is set, NowMs and MonotonicMs
 * both return it and SleepMs moves it forward, so waits measured with either stay consistent.
 * FileStampClockNs and ProcessCpuSeconds ignore it. The fixed time is a plain global without a
 * lock, whereas the cache in ToLocal is kept per thread.
 */
#include "platform/clock.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <time.h>

namespace veldra::platform {

namespace {
std::optional<std::int64_t> g_fixedMs;  // fixed clock in milliseconds
}

void SetClockForTests(std::optional<std::int64_t> seconds, int millisecond) {
  if (seconds) g_fixedMs = *seconds * 1000 + millisecond;
  else g_fixedMs.reset();
}

static std::int64_t NowMs() {
  if (g_fixedMs) return *g_fixedMs;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::int64_t NowSeconds() {
  std::int64_t ms = NowMs();
  // Rounds down before 1970 too, where plain division would round toward zero: -1500 ms gives
  // -(2499 / 1000) = -2.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

LocalTime ToLocal(std::int64_t seconds) {
  // localtime_r takes a lock and works through the zone rules each call, and
  // a run asks for the same second many times (every TIC's path line, every
  // name): the last answer is kept, for that second under that TZ.
  struct LastAnswer {
    // valid keeps the initial second 0 from passing for a cached answer; tzSet tells an unset TZ
    // from an empty one, as both are stored as "".
    bool valid = false, tzSet = false;
    std::int64_t seconds = 0;
    std::string tz;
    LocalTime lt;
  };
  thread_local LastAnswer last;
  const char* tz = ::getenv("TZ");
  if (last.valid && last.seconds == seconds && last.tzSet == (tz != nullptr) && (tz == nullptr || last.tz == tz))
    return last.lt;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = tm.tm_wday;
  last.valid = true;
  last.seconds = seconds;
  last.tzSet = tz != nullptr;
  last.tz = tz != nullptr ? tz : "";
  last.lt = lt;
  return lt;
}

LocalTime NowLocal() {
  std::int64_t ms = NowMs();
  LocalTime lt = ToLocal(NowSeconds());
  // Brings the remainder into 0-999 to match the rounding down of the seconds: -1500 ms gives
  // -500, then 500, and -2 s plus 500 ms is -1500 again.
  lt.millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
  return lt;
}

std::int64_t FromLocal(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime work out whether daylight saving applies. It also carries values out of range,
  // so month 13 becomes January of the next year; its failure value -1 is passed on as it is.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(::mktime(&tm));
}

std::uint64_t MonotonicMs() {
  if (g_fixedMs) return static_cast<std::uint64_t>(*g_fixedMs);
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::int64_t FileStampClockNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepMs(unsigned ms) {
  if (g_fixedMs) {
    *g_fixedMs += ms;
    return;
  }
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep writes the time left back into ts, so the next round sleeps only the
  // remainder.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

CpuSeconds ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec / 1e6};
}

}  // namespace veldra::platform
