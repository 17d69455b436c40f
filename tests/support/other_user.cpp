/*
 * Runs a callback in a forked child without root rights and carries the string it returns back
 * through a pipe.
 */
#include "tests/support/other_user.h"

#include <sys/wait.h>
#include <unistd.h>

namespace veldra::testing {

std::string RunAsOtherUser(const std::function<std::string()>& fn) {
  int out[2];
  if (::pipe(out) != 0) return "child failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The group goes first, since after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(77);
    const std::string report = fn();
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[512];
  // Drained before waitpid, or a report larger than the pipe holds would block both processes.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : "child failed";
}

}  // namespace veldra::testing
