#pragma once
// Crash tests: a body run in a child process that kills itself (SIGKILL) at
// the step under test, so that the parent can look at what it left behind.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace veldra::testing {

// Runs body in a child process; true when the child died by SIGKILL.
inline bool KilledIn(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace veldra::testing
