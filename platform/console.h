#pragma once
// The plain console of the command-line programs, outside the kit's
// full-screen mode: whether standard output is a terminal, how many rows it
// has, and one key read from standard input with a time limit, for a pager
// that waits between pages.
#include <optional>
#include <string_view>

namespace veldra::platform {

// Standard output is a terminal.
bool ConsoleIsTerminal();
// The locale names UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is set
// and not empty says "UTF-8" or "utf8" (any case).
bool ConsoleIsUtf8();
// The rows of the terminal on standard output; 0 when it has none.
int ConsoleRows();

// Waits up to timeoutMs for a key on standard input, read without echo and
// without waiting for Enter. The key's code; 27 only for Esc on its own
// (a function or cursor key, which also begins with Esc, gives 0); -1 when
// the time ran out or the input has ended. The terminal's modes are restored
// before it returns, and on the signals that end a program while it waits.
int WaitForConsoleKey(int timeoutMs);

// ---- For tests ----

// Tests: a console that is (or is not) a terminal of that many rows, whose
// keys come from the script; a read past the script's end times out. nullopt
// returns to the real console.
struct TestConsole {
  bool terminal = false;
  int rows = 25;
  std::string_view keys;
};
void SetConsoleForTests(std::optional<TestConsole> console);
// How many key waits the test console has answered.
int ConsoleKeyWaitsForTests();

}  // namespace veldra::platform
