#include "tests/support/crash_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace veldra::testing {

bool KilledIn(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool KilledAfter(const std::function<void()>& body, std::uint32_t delayUs) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    body();
    ::_exit(0);
  }
  ::setpgid(pid, pid);  // either side may come first
  ::usleep(delayUs);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The group outlives the child while a program it started still runs.
  for (int i = 0; i < 60000 && ::kill(-pid, 0) == 0; ++i) ::usleep(1000);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void KillAtStep::Step() {
  if (++seen_ == at_) std::raise(SIGKILL);
}

CrashChild::CrashChild(std::string variable, Body body) : variable_(std::move(variable)), body_(std::move(body)) {}

void CrashChild::SetUp() {
  const std::string job = platform::GetEnv(variable_);
  if (job.empty()) return;
  const std::size_t bar = job.rfind('|');
  KillAtStep kill(std::strtoul(job.c_str() + bar + 1, nullptr, 10));
  std::signal(SIGXFSZ, SIG_IGN);
  std::_Exit(body_(job.substr(0, bar), kill));
}

platform::ProcessResult RunCrashChild(const std::string& variable, const std::string& job, std::size_t step,
                                      const std::string& filter, unsigned fileLimitKB) {
  std::vector<std::string> argv = {"env", variable + "=" + job + "|" + std::to_string(step), platform::ProgramPath(),
                                   "--gtest_filter=" + filter};
  if (fileLimitKB != 0)
    argv.insert(argv.begin(), {"bash", "-c", "ulimit -f " + std::to_string(fileLimitKB) + " && exec \"$0\" \"$@\""});
  platform::ProcessResult res;
  platform::ProcessOptions opt;
  opt.captureOutput = true;
  if (platform::RunProcess(argv, opt, res) != 0) res.exitCode = -1;
  return res;
}

}  // namespace veldra::testing
