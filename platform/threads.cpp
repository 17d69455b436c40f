/*
 * Starts helper threads that have every blockable signal masked, and tells once per process
 * whether more than one CPU is usable.
 */
#include "platform/threads.h"

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <system_error>

namespace veldra::platform {

bool SeveralCpus() {
  static const bool several = [] {
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
  }();
  return several;
}

std::thread StartHelperThread(std::function<void()> run) {
  sigset_t all, old;
  // A new thread inherits its creator's mask, so signals are blocked before it exists.
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread t;
  try {
    t = std::thread(std::move(run));
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

}  // namespace veldra::platform
