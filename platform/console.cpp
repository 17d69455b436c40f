/*
 * Answers questions about the terminal and reads single keys, from the real console or from a
 * scripted one held in g_test. A real key wait puts the terminal into key mode through a KeyMode
 * object, polls standard input against a deadline, reads one byte and sorts out escape sequences.
 * The saved modes and the previous signal handlers are globals because a signal handler can reach
 * no object, so only one KeyMode may exist at a time.
 */
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/env.h"

namespace veldra::platform {

namespace {

struct TestState {
  bool active = false;
  bool terminal = false;
  int rows = 25;
  std::string keys;
  int waits = 0;
};
TestState g_test;

// Read by the signal handlers: plain globals of async-signal-safe types.
struct termios g_saved;
volatile std::sig_atomic_t g_modeChanged = 0;

constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof kGuardedSignals / sizeof kGuardedSignals[0]];

// Clearing the flag makes a second call do nothing, so the handler and the destructor may both
// come here.
void RestoreModes() {
  if (g_modeChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_modeChanged = 0;
}

// The signal is blocked while its handler runs, so the raised one arrives when this returns and
// meets the default action, which ends the program with the terminal already restored.
void OnSignal(int sig) {
  RestoreModes();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Keys without echo and without waiting for Enter; signals from the keyboard
// (Ctrl-C) keep working.
class KeyMode {
 public:
  // When standard input is no terminal nothing is changed, guarded_ stays false and keys are read
  // as plain bytes. g_saved has to be filled before the handlers go in, since they restore from
  // it.
  KeyMode() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i)
      ::sigaction(kGuardedSignals[i], &sa, &g_previous[i]);
    struct termios t = g_saved;
    // With ICANON on, poll would report nothing until Enter. VMIN 1 and VTIME 0 then let a read
    // return with the first byte.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Set before the change, so that a signal arriving between the two lines still restores the
    // modes; taken back if the change fails.
    g_modeChanged = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) g_modeChanged = 0;
    guarded_ = true;
  }
  ~KeyMode() {
    if (!guarded_) return;
    // The modes go back while the handlers are still in place; the other order would leave a gap
    // in which a signal ends the program in key mode.
    RestoreModes();
    for (std::size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i)
      ::sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

 private:
  bool guarded_ = false;
};

// Waits until standard input has a byte or the time is up.
bool InputReady(int timeoutMs) {
  // The deadline is set once, so a poll broken off by a signal resumes with what is left: 1000 ms
  // interrupted after 300 polls for 700. A negative timeout counts as 0, as poll itself would wait
  // forever.
  const std::uint64_t deadline = MonotonicMs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    struct pollfd p;
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    p.revents = 0;
    const int r = ::poll(&p, 1, left);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

int ReadByte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // c is unsigned, so byte 255 is returned as 255 and cannot be taken for the -1 of end of input
    // or an error.
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// The rest of an escape sequence arrives at once; a lone Esc has nothing
// behind it.
constexpr int kEscapeWaitMs = 40;

}  // namespace

bool ConsoleIsTerminal() {
  if (g_test.active) return g_test.terminal;
  return ::isatty(STDOUT_FILENO) == 1;
}

bool ConsoleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string value = GetEnv(name);
    if (value.empty()) continue;
    for (char& c : value) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The first variable with a value decides alone: LC_ALL=C gives false even when LANG names
    // UTF-8.
    return value.find("UTF-8") != std::string::npos || value.find("UTF8") != std::string::npos;
  }
  return false;
}

int ConsoleRows() {
  if (g_test.active) return g_test.terminal ? g_test.rows : 0;
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

int WaitForConsoleKey(int timeoutMs) {
  if (g_test.active) {
    ++g_test.waits;
    if (g_test.keys.empty()) return -1;
    const int c = static_cast<unsigned char>(g_test.keys.front());
    g_test.keys.erase(0, 1);
    return c;
  }
  KeyMode mode;
  if (!InputReady(timeoutMs)) return -1;
  const int c = ReadByte();
  if (c != 27) return c;
  bool sequence = false;
  // Reads the rest of the sequence away so that its bytes do not count as later keys. Cursor up
  // sends Esc, "[" and "A": two bytes are dropped and the result is 0. The wait starts anew for
  // each byte.
  while (InputReady(kEscapeWaitMs)) {
    if (ReadByte() < 0) break;
    sequence = true;
  }
  return sequence ? 0 : 27;
}

void SetConsoleForTests(std::optional<TestConsole> console) {
  g_test = TestState{};
  if (!console) return;
  g_test.active = true;
  g_test.terminal = console->terminal;
  g_test.rows = console->rows;
  // Copied, because the caller's view need not outlive this call. The fresh TestState above has
  // also set the wait count back to 0.
  g_test.keys = std::string(console->keys);
}

int ConsoleKeyWaitsForTests() { return g_test.waits; }

}  // namespace veldra::platform
