#include "tests/support/crash_child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace veldra::testing {
namespace {

constexpr char kChildFailed[] = "child failed";

// Ends a forked child with the code of its work: neither the end of the work
// nor an exception may return into the child's copy of the test program,
// which would go on running the tests.
[[noreturn]] void RunInChild(const std::function<int()>& work) {
  int code = 1;
  try {
    code = work();
  } catch (...) {
  }
  ::_exit(code);
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Runs body in a child process once prepare has made the fault (false: it
// could not), and hands back body's report.
std::string ReportOfChild(const std::function<bool()>& prepare, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return kChildFailed;
  std::fflush(nullptr);  // what stdio holds is written once, by the parent
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    RunInChild([&] { return prepare() && WriteAll(out[1], body()) ? 0 : 1; });
  }
  ::close(out[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; pid > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    report.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return kChildFailed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : kChildFailed;
}

}  // namespace

bool KilledIn(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    RunInChild([&] {
      body();
      return 0;
    });
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool KilledAfter(const std::function<void()>& body, std::uint32_t delayUs) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    RunInChild([&] {
      ::setpgid(0, 0);
      body();
      return 0;
    });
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

std::string DiskFullIn(std::uint64_t limitBytes, const std::function<std::string()>& body) {
  return ReportOfChild(
      [limitBytes] {
        platform::IgnoreFileSizeSignal();
        const struct rlimit limit{limitBytes, limitBytes};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      body);
}

std::string AsOtherUser(const std::function<std::string()>& body) {
  return ReportOfChild([] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); }, body);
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
