/*
 * Drives a terminal program by running the tmux command line through the shell. The constructor
 * starts the program in a session on a private socket; keys and resizes go in as tmux commands,
 * and the screen comes back as captured text. Waiting is done by polling: Poll watches the screen
 * for the WaitFor methods, and WaitExit watches a file into which the session's shell writes the
 * exit code.
 */
#include "tests/support/tmux.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace veldra::testing {

namespace {
// Makes s one literal shell word. A single quote can't stand inside single quotes, so it closes
// them, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns standard output only. The exit status is dropped, and a command that could not start
// looks like one that printed nothing.
std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

void Pause(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }
}  // namespace

TmuxSession::TmuxSession(const std::string& command, const std::string& workDir, int width, int height) {
  static int counter = 0;
  // The process id separates test programs running at once, the counter the sessions within one of
  // them.
  socket_ = "veldra-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  exitFile_ = "/tmp/" + socket_ + ".exit";
  // Process ids come round again, and a file left under the same name would make WaitExit return
  // an old code at once.
  std::remove(exitFile_.c_str());
  // The shell records the exit code and keeps the pane open, so the last
  // screen can still be read after the program ended.
  std::string inner = "cd " + Quote(workDir) + " && " + command + "; echo $? > " + Quote(exitFile_) + "; sleep 600";
  // inner is quoted as a whole because two shells read it: the one popen starts removes this
  // layer, and the one in tmux runs the rest. command itself goes in unquoted, so it can carry
  // arguments.
  Tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + Quote(inner));
}

TmuxSession::~TmuxSession() {
  // Also ends a program that is still running, and the sleep that holds the pane open. Only this
  // session is on the socket.
  Tmux("kill-server");
  std::remove(exitFile_.c_str());
}

std::string TmuxSession::Tmux(const std::string& args) const {
  return Run("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys, bool literal) {
  // With -l tmux types the words as they are: "Enter" arrives as five letters instead of the key.
  std::string args = std::string("send-keys ") + (literal ? "-l " : "") + "-t 0";
  for (const auto& k : keys) args += " " + Quote(k);
  Tmux(args);
}

void TmuxSession::Resize(int width, int height) {
  Tmux("resize-window -t 0 -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxSession::Capture() const { return Tmux("capture-pane -p -t 0"); }

namespace {
std::string RowOf(const std::string& screen, int y) {
  std::istringstream in(screen);
  std::string line;
  for (int row = 1; std::getline(in, line); ++row)
    if (row == y) return line;
  return {};
}
}  // namespace

std::string TmuxSession::Row(int y) const { return RowOf(Capture(), y); }

bool TmuxSession::Poll(const std::function<bool(const std::string&)>& holds, int timeoutMs,
                       std::string* screen) const {
  // The screen counts once it holds the text and has settled: tmux may take
  // one refresh of the program in pieces, and a capture between them shows a
  // box before its last lines.
  std::string s, holding;
  // Only the pauses count towards timeoutMs, so the real wait is longer by the time the captures
  // take. A limit of 100 allows three captures, at 0, 50 and 100; one below 50 allows a single
  // capture, too few for two that agree.
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    s = Capture();
    if (holds(s)) {
      if (s == holding) {
        if (screen) *screen = s;
        return true;
      }
      holding = s;
    } else {
      // Starts over when the text disappears, so the two equal captures have to be consecutive.
      holding.clear();
    }
    Pause(50);
  }
  // The last screen is handed out on a timeout too, so a failing test can show what was there
  // instead.
  if (screen) *screen = s;
  return false;
}

bool TmuxSession::WaitFor(const std::string& text, int timeoutMs, std::string* screen) const {
  return Poll([&](const std::string& s) { return s.find(text) != std::string::npos; }, timeoutMs, screen);
}

bool TmuxSession::WaitForRow(int y, const std::string& text, int timeoutMs) const {
  // Only row y is searched, but Poll compares whole screens, so changes in other rows also delay
  // success.
  return Poll([&](const std::string& s) { return RowOf(s, y).find(text) != std::string::npos; }, timeoutMs,
              nullptr);
}

int TmuxSession::WaitExit(int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    std::ifstream in(exitFile_);
    int code;
    // The shell creates the file before echo fills it; reading an empty file fails here and is
    // tried again after the pause.
    if (in >> code) return code;
    Pause(50);
  }
  return -1;
}

}  // namespace veldra::testing
