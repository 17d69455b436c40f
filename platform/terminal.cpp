#include "platform/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/env.h"
#include "platform/keys.h"

namespace veldra::platform {

namespace {

// UTF-8 of every code page 437 character; 0 is shown as a blank.
const char* const kCp437[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\x22", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\x5c", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

// PC colour numbers (blue = 1, red = 4) to ANSI ones (red = 1, blue = 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Undoes StartTerminal: attributes, auto-wrap, cursor, normal screen.
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";

// Read from the signal handlers, so plain globals of async-signal-safe types.
struct termios g_savedTermios;
volatile std::sig_atomic_t g_rawActive = 0;
volatile std::sig_atomic_t g_resized = 0;

// A script that has run out, or a closed input, answers every read with Esc;
// a caller that keeps reading after that many of them would never end.
constexpr unsigned kMaxReadsAfterEnd = 10000;

struct Terminal {
  bool active = false;     // a real tty session is running
  bool suspended = false;  // a child program has the tty
  int cols = 80, rows = 25;
  // The tty's own size since it was last resized: the buffer keeps its size
  // and the part that fits is shown; below 80 x 25 only a message is.
  int visibleCols = 80, visibleRows = 25;
  bool tooSmall = false;
  bool colour = true;
  std::vector<std::uint16_t> cells, shown;
  bool forceNext = true;
  int curX = 1, curY = 1;
  std::uint8_t textAttr = 7;
  CursorShape shape = CursorShape::Underline;
  // What the terminal has been told last.
  int shownAttr = -1;
  int shownX = -1, shownY = -1;
  int shownShape = -1;
  // Headless output, kept only for tests that asked for a test screen.
  bool capture = false;
  std::string captured;
  int writes = 0;
  // Keys.
  std::string keys;  // decoded keys (or the test script) not read yet
  KeyDecoder decoder;
  bool inputEnded = false;
  unsigned readsAfterEnd = 0;
};

void SizeBuffers(Terminal& t, int cols, int rows);

Terminal& T() {
  static Terminal t = [] {
    Terminal n;
    SizeBuffers(n, 80, 25);
    return n;
  }();
  return t;
}

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing sensible is left to do
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

void Emit(const std::string& out) {
  if (out.empty()) return;
  Terminal& t = T();
  if (t.active) {
    if (!t.suspended) WriteAll(STDOUT_FILENO, out.data(), out.size());
  } else if (t.capture) {
    t.captured += out;
  }
  ++t.writes;
}

// Restores the tty; only async-signal-safe calls, so signal handlers use it.
void RestoreRaw() {
  if (!g_rawActive) return;
  g_rawActive = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
  WriteAll(STDOUT_FILENO, kRestoreSequence, sizeof kRestoreSequence - 1);
}

void OnFatalSignal(int sig) {
  RestoreRaw();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::terminate_handler g_previousTerminate = nullptr;
void OnTerminate() {
  RestoreRaw();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

void OnKeyboardSignalWhileSuspended(int) {}

// The key reader redraws once it wakes up.
void OnResize(int) { g_resized = 1; }

void SetHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

void InstallGuards() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit([] { RestoreRaw(); });
  g_previousTerminate = std::set_terminate(OnTerminate);
  // Every signal whose default ends the process and that can be caught;
  // SIGXFSZ is ignored by the program entry instead (a write error then).
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
                  SIGXCPU, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGIO, SIGPWR, SIGSTKFLT})
    SetHandler(sig, OnFatalSignal, SA_RESETHAND);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) SetHandler(sig, OnFatalSignal, SA_RESETHAND);
}

// While a child has the terminal in cooked mode, Ctrl-C and Ctrl-\ are meant
// for the child. A caught signal (unlike an ignored one) is reset to the
// default in the child at exec, so the child still reacts to them.
void KeyboardSignalsToChild(bool toChild) {
  for (int sig : {SIGINT, SIGQUIT}) {
    if (toChild)
      SetHandler(sig, OnKeyboardSignalWhileSuspended, SA_RESTART);
    else
      SetHandler(sig, OnFatalSignal, SA_RESETHAND);
  }
}

bool EnterRaw() {
  struct termios raw = g_savedTermios;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
  g_rawActive = 1;
  WriteAll(STDOUT_FILENO, kEnterSequence, sizeof kEnterSequence - 1);
  return true;
}

void SizeBuffers(Terminal& t, int cols, int rows) {
  t.cols = cols;
  t.rows = rows;
  t.visibleCols = cols;
  t.visibleRows = rows;
  t.tooSmall = false;
  std::size_t n = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  t.cells.assign(n, MakeCell(' ', 7));
  t.shown.assign(n, MakeCell(' ', 7));
  t.forceNext = true;
  t.curX = t.curY = 1;
  t.shownAttr = t.shownX = t.shownY = t.shownShape = -1;
}

std::string Sgr(std::uint8_t attr, bool colour) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  std::string s = "\x1b[0";
  if (colour) {
    s += ';';
    s += std::to_string(fg >= 8 ? 90 + kAnsiColour[fg & 7] : 30 + kAnsiColour[fg]);
    s += ';';
    s += std::to_string(40 + kAnsiColour[bg]);
  } else {
    // Monochrome: bright foreground is bold, a background lighter than the
    // text is reverse video.
    if (fg & 8) s += ";1";
    if (bg != 0 && (fg & 7) < bg) s += ";7";
  }
  s += 'm';
  return s;
}

void AppendCursorMove(std::string& out, int x, int y) {
  out += "\x1b[";
  out += std::to_string(y);
  out += ';';
  out += std::to_string(x);
  out += 'H';
}

std::string CursorShapeSequence(CursorShape shape) {
  switch (shape) {
    case CursorShape::Hidden: return "\x1b[?25l";
    case CursorShape::Underline: return "\x1b[4 q\x1b[?25h";
    case CursorShape::Block: return "\x1b[2 q\x1b[?25h";
    case CursorShape::HalfBlock: return "\x1b[6 q\x1b[?25h";
  }
  return {};
}

// "The terminal is too small (W x H)" and what this program needs, after a
// colon or (ownLine) on a line of its own.
std::string TooSmallText(int cols, int rows, bool ownLine) {
  return "The terminal is too small (" + std::to_string(cols) + " x " + std::to_string(rows) + ")" +
         (ownLine ? ".\r\nThis" : ": this") + " program needs at least " + std::to_string(kMinTerminalColumns) +
         " x " + std::to_string(kMinTerminalRows) + ".";
}

// After a resize (or a child that had the tty): the size is read again and
// the whole screen drawn anew, or only the size message while the terminal
// is below 80 x 25.
void ShowAfterResize() {
  g_resized = 0;
  Terminal& t = T();
  if (!t.active || t.suspended) return;
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0) {
    t.visibleCols = ws.ws_col;
    t.visibleRows = ws.ws_row;
  }
  t.tooSmall = t.visibleCols < kMinTerminalColumns || t.visibleRows < kMinTerminalRows;
  t.forceNext = true;
  t.shownAttr = t.shownX = t.shownY = t.shownShape = -1;
  if (t.tooSmall) {
    Emit("\x1b[0m\x1b[?25l\x1b[H\x1b[2J" + TooSmallText(t.visibleCols, t.visibleRows, true) + "\r\n");
    return;
  }
  Emit("\x1b[0m\x1b[2J");
  RefreshScreen(true);
}

// ---- keys ----

std::uint8_t AltScanCode(unsigned char c) {
  static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const std::uint8_t first[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r)
    if (const char* p = std::strchr(rows[r], c); p && c) return static_cast<std::uint8_t>(first[r] + (p - rows[r]));
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

std::string Ext(std::uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// F1-F10 with Shift, Ctrl or Alt have scan codes of their own on a PC.
std::uint8_t FunctionKey(int n, int mod) {
  std::uint8_t base = static_cast<std::uint8_t>(n <= 10 ? scan::F1 - 1 + n : (n == 11 ? scan::F11 : scan::F12));
  if (n > 10) return base;
  int bits = mod > 1 ? mod - 1 : 0;
  if (bits & 4) return static_cast<std::uint8_t>(base + 35);
  if (bits & 2) return static_cast<std::uint8_t>(base + 45);
  if (bits & 1) return static_cast<std::uint8_t>(base + 25);
  return base;
}

// The key of a cursor or editing key, with the PC's Ctrl variants.
std::uint8_t EditingKey(char which, int mod) {
  bool ctrl = mod > 1 && ((mod - 1) & 4);
  switch (which) {
    case 'A': return ctrl ? scan::CtrlUp : scan::Up;
    case 'B': return ctrl ? scan::CtrlDown : scan::Down;
    case 'C': return ctrl ? scan::CtrlRight : scan::Right;
    case 'D': return ctrl ? scan::CtrlLeft : scan::Left;
    case 'H': return ctrl ? scan::CtrlHome : scan::Home;
    case 'F': return ctrl ? scan::CtrlEnd : scan::End;
    case 'I': return ctrl ? scan::CtrlIns : scan::Ins;
    case 'X': return ctrl ? scan::CtrlDel : scan::Del;
    case 'U': return ctrl ? scan::CtrlPgUp : scan::PgUp;
    case 'N': return ctrl ? scan::CtrlPgDn : scan::PgDn;
  }
  return 0;
}

std::string CsiKey(const std::string& params, char final) {
  int p[2] = {0, 0};
  int count = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (count < 2 && p[count] < 10000) p[count] = p[count] * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      ++count;
    } else {
      return {};  // private or unknown parameters: not a key
    }
  }
  int first = any ? p[0] : 1;
  if (first == 0) first = 1;
  int mod = count >= 1 ? p[1] : 1;
  switch (final) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F': return Ext(EditingKey(final, mod));
    case 'Z': return Ext(scan::ShiftTab);
    case 'P': case 'Q': case 'R': case 'S': return Ext(FunctionKey(final - 'P' + 1, mod));
    case '~':
      switch (first) {
        case 1: case 7: return Ext(EditingKey('H', mod));
        case 2: return Ext(EditingKey('I', mod));
        case 3: return Ext(EditingKey('X', mod));
        case 4: case 8: return Ext(EditingKey('F', mod));
        case 5: return Ext(EditingKey('U', mod));
        case 6: return Ext(EditingKey('N', mod));
        case 11: case 12: case 13: case 14: case 15: return Ext(FunctionKey(first - 10, mod));
        case 17: case 18: case 19: case 20: case 21: return Ext(FunctionKey(first - 11, mod));
        case 23: return Ext(scan::F11);
        case 24: return Ext(scan::F12);
      }
      return {};
  }
  return {};
}

std::string Ss3Key(char c) {
  switch (c) {
    case 'P': case 'Q': case 'R': case 'S': return Ext(static_cast<std::uint8_t>(scan::F1 + (c - 'P')));
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F': return Ext(EditingKey(c, 1));
    case 'M': return "\r";
  }
  return {};
}

}  // namespace

// ---- decoder ----

std::string KeyDecoder::Feed(std::string_view bytes) {
  held_.append(bytes);
  return Decode(false);
}

std::string KeyDecoder::Flush() { return Decode(true); }

namespace {
int UnicodeToCp437(std::uint32_t codePoint);
}  // namespace

std::string KeyDecoder::Decode(bool final) {
  std::string out;
  const std::string& h = held_;
  std::size_t i = 0;
  while (i < h.size()) {
    unsigned char c = static_cast<unsigned char>(h[i]);
    if (c == 0x1b) {
      if (i + 1 >= h.size()) {
        if (!final) break;
        out += '\x1b';
        ++i;
        continue;
      }
      unsigned char n = static_cast<unsigned char>(h[i + 1]);
      if (n == '[') {
        // CSI: parameters and intermediates, then a final byte. The Linux
        // console's F1-F5 are "ESC [ [ A" to "ESC [ [ E".
        std::size_t j = i + 2;
        if (j < h.size() && h[j] == '[') {
          if (j + 1 >= h.size()) {
            if (!final) break;
            out += '\x1b';
            ++i;
            continue;
          }
          char f = h[j + 1];
          if (f >= 'A' && f <= 'E') out += Ext(static_cast<std::uint8_t>(scan::F1 + (f - 'A')));
          i = j + 2;
          continue;
        }
        while (j < h.size() && static_cast<unsigned char>(h[j]) >= 0x20 &&
               static_cast<unsigned char>(h[j]) <= 0x3f && j - i < 40)
          ++j;
        if (j >= h.size()) {
          if (!final) break;
          out += '\x1b';  // cut off: what came is taken as typed
          ++i;
          continue;
        }
        unsigned char f = static_cast<unsigned char>(h[j]);
        if (f >= 0x40 && f <= 0x7e) {
          out += CsiKey(h.substr(i + 2, j - i - 2), static_cast<char>(f));
          i = j + 1;
        } else {
          i = j;  // a malformed sequence is dropped up to the odd byte
        }
        continue;
      }
      if (n == 'O') {
        if (i + 2 >= h.size()) {
          if (!final) break;
          out += Ext(AltScanCode('o'));
          i += 2;
          continue;
        }
        out += Ss3Key(h[i + 2]);
        i += 3;
        continue;
      }
      if (std::uint8_t scan = AltScanCode(n)) {
        out += Ext(scan);
        i += 2;
        continue;
      }
      out += '\x1b';
      ++i;
      continue;
    }
    if (c == 127) {
      out += key::Backspace;
      ++i;
      continue;
    }
    if (c == 0) {
      out += Ext(3);  // Ctrl-@, as the PC gives it
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // UTF-8 from the terminal back to code page 437; what has no
      // character there is dropped.
      std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (len == 0) {
        ++i;
        continue;
      }
      if (i + len > h.size()) {
        if (!final) break;
        i = h.size();
        continue;
      }
      std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      bool ok = true;
      for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(h[i + k]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
          len = k;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (ok) {
        int ch = UnicodeToCp437(cp);
        if (ch > 0) out += static_cast<char>(ch);
      }
      i += len;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  held_.erase(0, i);
  return out;
}

// ---- conversions ----

std::string_view Cp437ToUtf8(std::uint8_t ch) { return kCp437[ch]; }

namespace {

// The code page 437 character of a Unicode code point; -1 when it has none.
int UnicodeToCp437(std::uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  char buf[4];
  std::size_t n;
  if (codePoint < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    buf[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 2;
  } else if (codePoint < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    buf[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 3;
  } else {
    return -1;
  }
  std::string_view want(buf, n);
  for (int i = 128; i < 256; ++i)
    if (kCp437[i] == want) return i;
  for (int i = 1; i < 32; ++i)
    if (kCp437[i] == want) return i;
  if (kCp437[127] == want) return 127;
  return -1;
}

}  // namespace

// ---- life cycle ----

bool StartTerminal(std::string& message) {
  Terminal& t = T();
  if (t.active) return true;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    message = "This program needs a terminal: standard input and output must be one.";
    return false;
  }
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    message = "The size of the terminal cannot be read.";
    return false;
  }
  if (ws.ws_col < kMinTerminalColumns || ws.ws_row < kMinTerminalRows) {
    message = TooSmallText(ws.ws_col, ws.ws_row, false);
    return false;
  }
  if (::tcgetattr(STDIN_FILENO, &g_savedTermios) != 0) {
    message = "The terminal settings cannot be read.";
    return false;
  }
  InstallGuards();
  if (!EnterRaw()) {
    message = "The terminal cannot be switched to raw mode.";
    return false;
  }
  t.active = true;
  t.suspended = false;
  g_resized = 0;
  // Other calls go on after a resize; poll, where the keys are waited for,
  // is never restarted and wakes up.
  SetHandler(SIGWINCH, OnResize, SA_RESTART);
  std::string term = GetEnv("TERM");
  t.colour = GetEnv("NO_COLOR").empty() && term != "dumb";
  SizeBuffers(t, ws.ws_col > kMaxTerminalColumns ? kMaxTerminalColumns : ws.ws_col,
              ws.ws_row > kMaxTerminalRows ? kMaxTerminalRows : ws.ws_row);
  t.keys.clear();
  t.decoder = KeyDecoder();
  t.inputEnded = false;
  t.readsAfterEnd = 0;
  return true;
}

void EndTerminal() {
  Terminal& t = T();
  if (!t.active) return;
  SetHandler(SIGWINCH, SIG_DFL, 0);
  RestoreRaw();
  t.active = false;
  t.suspended = false;
}

bool TerminalActive() { return T().active; }

void SuspendTerminal() {
  Terminal& t = T();
  if (!t.active || t.suspended) return;
  RestoreRaw();
  KeyboardSignalsToChild(true);
  t.suspended = true;
}

void ResumeTerminal() {
  Terminal& t = T();
  if (!t.active || !t.suspended) return;
  t.suspended = false;
  KeyboardSignalsToChild(false);
  EnterRaw();
  // The child may have seen the tty resized.
  ShowAfterResize();
}

void ReportToConsole(const std::string& line) {
  std::string s = line + "\n";
  WriteAll(STDERR_FILENO, s.data(), s.size());
}

// ---- screen ----

int TerminalColumns() { return T().cols; }
int TerminalRows() { return T().rows; }
bool TerminalHasColour() { return T().colour; }
std::uint16_t* ScreenCells() { return T().cells.data(); }
std::size_t ScreenCellCount() { return T().cells.size(); }

void RefreshScreen(bool force) {
  Terminal& t = T();
  if (t.suspended || t.tooSmall) return;
  if (t.forceNext) {
    force = true;
    t.forceNext = false;
  }
  std::string out;
  int atX = t.shownX, atY = t.shownY;
  const int rows = std::min(t.rows, t.visibleRows), cols = std::min(t.cols, t.visibleCols);
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= cols; ++x) {
      std::size_t idx = static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(t.cols) + static_cast<std::size_t>(x - 1);
      std::uint16_t cell = t.cells[idx];
      if (!force && cell == t.shown[idx]) continue;
      if (atX != x || atY != y) AppendCursorMove(out, x, y);
      std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
      if (attr != t.shownAttr) {
        out += Sgr(attr, t.colour);
        t.shownAttr = attr;
      }
      out += kCp437[cell & 0xFF];
      t.shown[idx] = cell;
      // Auto-wrap is off, so after the last column the cursor's place is
      // not known; the next cell positions it again.
      atX = x < cols ? x + 1 : -1;
      atY = y;
    }
  }
  if (atX != t.curX || atY != t.curY) AppendCursorMove(out, std::min(t.curX, cols), std::min(t.curY, rows));
  t.shownX = t.curX;
  t.shownY = t.curY;
  if (static_cast<int>(t.shape) != t.shownShape) {
    out += CursorShapeSequence(t.shape);
    t.shownShape = static_cast<int>(t.shape);
  }
  Emit(out);
}

void GotoXY(int x, int y) {
  Terminal& t = T();
  if (x < 1) x = 1;
  if (y < 1) y = 1;
  if (x > t.cols) x = t.cols;
  if (y > t.rows) y = t.rows;
  t.curX = x;
  t.curY = y;
  RefreshScreen(false);
}

int WhereX() { return T().curX; }
int WhereY() { return T().curY; }
void SetTextAttribute(std::uint8_t attr) { T().textAttr = attr; }
std::uint8_t TextAttribute() { return T().textAttr; }

void WriteAtCursor(std::string_view text) {
  Terminal& t = T();
  for (char c : text) {
    if (t.curY > t.rows) break;
    std::size_t idx = static_cast<std::size_t>(t.curY - 1) * static_cast<std::size_t>(t.cols) + static_cast<std::size_t>(t.curX - 1);
    t.cells[idx] = MakeCell(static_cast<std::uint8_t>(c), t.textAttr);
    if (++t.curX > t.cols) {
      if (t.curY == t.rows) {
        t.curX = t.cols;  // the last cell: the text ends here
        t.curY = t.rows + 1;
      } else {
        t.curX = 1;
        ++t.curY;
      }
    }
  }
  if (t.curY > t.rows) t.curY = t.rows;
  RefreshScreen(false);
}

void ClearTerminalScreen() {
  Terminal& t = T();
  for (auto& c : t.cells) c = MakeCell(' ', t.textAttr);
  t.curX = t.curY = 1;
  RefreshScreen(false);
}

void SetTerminalCursor(CursorShape shape) {
  T().shape = shape;
  RefreshScreen(false);
}

CursorShape TerminalCursor() { return T().shape; }

// ---- keyboard ----

namespace {

char EndOfInputKey() {
  Terminal& t = T();
  if (++t.readsAfterEnd > kMaxReadsAfterEnd)
    throw std::runtime_error("keyboard input has ended, but keys are still being read");
  return key::Esc;
}

// Reads what the terminal has; with waitMs < 0 waits for the first byte.
// While the terminal is too small nothing is shown but the size message, so
// the reader waits for it to grow and drops what is typed blind meanwhile.
bool ReadTerminalBytes(int waitMs) {
  Terminal& t = T();
  struct pollfd p;
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  char buf[256];
  for (;;) {
    if (g_resized) ShowAfterResize();
    p.revents = 0;
    int r = ::poll(&p, 1, t.tooSmall ? -1 : waitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t.inputEnded = true;
      t.keys += t.decoder.Flush();
      return false;
    }
    if (t.tooSmall) continue;
    t.keys += t.decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }
}

// An escape sequence that stops half-way is the user's own Esc (or Alt key)
// once nothing more follows within this time.
constexpr int kEscapeWaitMs = 40;

void FillKeys(bool wait) {
  Terminal& t = T();
  if (!t.active || t.inputEnded || !t.keys.empty()) return;
  if (!ReadTerminalBytes(wait ? -1 : 0)) return;
  while (t.decoder.Pending() && !t.inputEnded)
    if (!ReadTerminalBytes(kEscapeWaitMs)) t.keys += t.decoder.Flush();
}

}  // namespace

bool KeyPressed() {
  Terminal& t = T();
  if (!t.keys.empty()) return true;
  if (!t.active || t.inputEnded) return true;  // a read answers Esc at once
  FillKeys(false);
  return !t.keys.empty() || t.inputEnded;
}

char ReadKey() {
  Terminal& t = T();
  if (t.keys.empty()) FillKeys(true);
  if (t.keys.empty()) return EndOfInputKey();
  char c = t.keys.front();
  t.keys.erase(0, 1);
  t.readsAfterEnd = 0;
  return c;
}

// ---- test seams ----

void SetTestScreenForTests(int columns, int rows, bool colour) {
  EndTerminal();
  Terminal& t = T();
  SizeBuffers(t, columns, rows);
  t.colour = colour;
  t.textAttr = 7;
  t.shape = CursorShape::Underline;
  t.capture = true;
  t.captured.clear();
  t.writes = 0;
  t.keys.clear();
  t.decoder = KeyDecoder();
  t.inputEnded = false;
  t.readsAfterEnd = 0;
}

void SetScriptedKeysForTests(std::string_view keys) {
  Terminal& t = T();
  t.keys.assign(keys);
  t.readsAfterEnd = 0;
}

std::size_t ScriptedKeysLeftForTests() { return T().keys.size(); }

std::string TakeTerminalOutputForTests() {
  std::string s;
  s.swap(T().captured);
  return s;
}

int TerminalWriteCountForTests() { return T().writes; }

void ResetTerminalForTests() { SetTestScreenForTests(80, 25, true); }

}  // namespace veldra::platform
