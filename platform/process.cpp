#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/dos_error.h"
#include "platform/file.h"

extern char** environ;

namespace veldra::platform {

namespace {

// In the child: hands errno to the parent and ends (async-signal-safe).
[[noreturn]] void ChildFails(int reportFd) {
  int e = errno;
  (void)!::write(reportFd, &e, sizeof e);
  ::_exit(127);
}

// How often a watched child is asked about.
constexpr int kWatchIntervalMs = 5;

std::uint64_t NowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Reads what the pipe holds now; false once it is closed.
bool DrainPipe(int fd, const ProcessOptions& options, ProcessResult& result) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (!options.discardOutput) result.output.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Waits for a watched child: its output is drained, keepRunning asked every
// few milliseconds, and the child's process group killed once it says no.
// The child is reaped here; its wait status goes to status.
void WatchChild(pid_t pid, int outFd, const ProcessOptions& options, ProcessResult& result, int& status) {
  // A descriptor that becomes readable when the child ends, so that its end
  // is seen at once; without one the interval alone paces the loop.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (outFd >= 0) ::fcntl(outFd, F_SETFL, ::fcntl(outFd, F_GETFL) | O_NONBLOCK);
  bool outOpen = outFd >= 0;
  std::uint64_t nextAsk = 0;
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    if (outOpen) fds[n++] = pollfd{outFd, POLLIN, 0};
    if (pidFd >= 0) fds[n++] = pollfd{pidFd, POLLIN, 0};
    ::poll(fds, n, kWatchIntervalMs);
    if (outOpen && fds[0].revents != 0) outOpen = DrainPipe(outFd, options, result);
    if (!result.stopped && NowMs() >= nextAsk) {
      nextAsk = NowMs() + kWatchIntervalMs;
      if (!options.keepRunning()) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        result.stopped = true;
      }
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
  }
  // What the child wrote last; a process it left behind (the group is
  // killed only when stopped) must not hold the wait.
  if (outOpen) DrainPipe(outFd, options, result);
  if (pidFd >= 0) ::close(pidFd);
}

// Whether the child reported a failed exec (its errno in err); the pipe is
// closed.
bool ReadExecError(int fd, int& err) {
  ssize_t n;
  while ((n = ::read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof err);
}

int Outcome(bool execFailed, int execErr, int status, const ProcessOptions& options, ProcessResult& result) {
  // The output file is never written through a link under its name.
  if (execFailed && execErr == ELOOP && !options.stdoutFile.empty()) ReportLinkRefusal(options.stdoutFile);
  if (execFailed) {
    result.started = false;
    result.exitCode = 127;
    return execErr == ENOENT ? kDosFileNotFound : DosErrorFromErrno(execErr);
  }
  result.started = true;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  result.overFileSizeLimit = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
  return kDosOk;
}

int FinishWatched(pid_t pid, int outFd, int errFd, const ProcessOptions& options, ProcessResult& result) {
  // Also here, so that the group exists before a kill whatever runs first.
  ::setpgid(pid, pid);
  int execErr = 0;
  const bool execFailed = ReadExecError(errFd, execErr);
  int status = 0;
  WatchChild(pid, outFd, options, result, status);
  if (outFd >= 0) ::close(outFd);
  return Outcome(execFailed, execErr, status, options, result);
}

}  // namespace

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(cur);
  return words;
}

int RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options, ProcessResult& result) {
  result = ProcessResult{};
  result.exitCode = 127;
  if (argv.empty() || argv[0].empty()) return kDosFileNotFound;

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};  // reports a failed exec to the parent
  if (options.captureOutput && ::pipe2(outPipe, O_CLOEXEC) != 0) return DosErrorFromErrno(errno);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int e = errno;
    if (outPipe[0] >= 0) ::close(outPipe[0]), ::close(outPipe[1]);
    return DosErrorFromErrno(e);
  }

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    if (outPipe[0] >= 0) ::close(outPipe[0]), ::close(outPipe[1]);
    return DosErrorFromErrno(e);
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here on.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.keepRunning) ::setpgid(0, 0);
    if (options.fileSizeLimit != kNoFileSizeLimit) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ChildFails(errPipe[1]);
    }
    if (!options.inheritTerminal || !options.stdinFile.empty()) {
      const bool given = !options.stdinFile.empty();
      int fd = ::open(given ? options.stdinFile.c_str() : "/dev/null", O_RDONLY);
      if (fd < 0 && given) ChildFails(errPipe[1]);
      if (fd >= 0) {
        ::dup2(fd, 0);
        if (fd != 0) ::close(fd);
      }
    }
    if (options.captureOutput) {
      ::dup2(outPipe[1], 1);
      ::dup2(outPipe[1], 2);
    }
    if (!options.stdoutFile.empty()) {
      const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (options.appendStdout ? O_APPEND : O_TRUNC);
      int fd = ::open(options.stdoutFile.c_str(), flags, 0600);
      if (fd < 0) ChildFails(errPipe[1]);
      ::dup2(fd, 1);
      if (fd != 1) ::close(fd);
    }
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ChildFails(errPipe[1]);
    ::execvp(args[0], args.data());
    ChildFails(errPipe[1]);
  }

  ::close(errPipe[1]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (options.keepRunning) return FinishWatched(pid, outPipe[0], errPipe[0], options, result);

  // Drain the output while the child runs.
  if (options.captureOutput) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(outPipe[0], buf, sizeof buf);
      if (n > 0) {
        if (!options.discardOutput) result.output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(outPipe[0]);
  }

  int execErr = 0;
  const bool execFailed = ReadExecError(errPipe[0], execErr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  return Outcome(execFailed, execErr, status, options, result);
}

}  // namespace veldra::platform
