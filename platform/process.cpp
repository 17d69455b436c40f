#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos_error.h"

extern char** environ;

namespace veldra::platform {

namespace {

// In the child: hands errno to the parent and ends (async-signal-safe).
[[noreturn]] void ChildFails(int reportFd) {
  int e = errno;
  (void)!::write(reportFd, &e, sizeof e);
  ::_exit(127);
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
      const int flags = O_WRONLY | O_CREAT | (options.appendStdout ? O_APPEND : O_TRUNC);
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
  ssize_t n;
  while ((n = ::read(errPipe[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  ::close(errPipe[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    result.started = false;
    result.exitCode = 127;
    return execErr == ENOENT ? kDosFileNotFound : DosErrorFromErrno(execErr);
  }
  result.started = true;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return kDosOk;
}

}  // namespace veldra::platform
