#include "tests/support/tmux.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace veldra::testing {

namespace {
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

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
  socket_ = "veldra-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  exitFile_ = "/tmp/" + socket_ + ".exit";
  std::remove(exitFile_.c_str());
  // The shell records the exit code and keeps the pane open, so the last
  // screen can still be read after the program ended.
  std::string inner = "cd " + Quote(workDir) + " && " + command + "; echo $? > " + Quote(exitFile_) + "; sleep 600";
  Tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + Quote(inner));
}

TmuxSession::~TmuxSession() {
  Tmux("kill-server");
  std::remove(exitFile_.c_str());
}

std::string TmuxSession::Tmux(const std::string& args) const {
  return Run("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys, bool literal) {
  for (const auto& k : keys) {
    Tmux(std::string("send-keys ") + (literal ? "-l " : "") + "-t 0 " + Quote(k));
    Pause(60);
  }
}

std::string TmuxSession::Capture() const { return Tmux("capture-pane -p -t 0"); }

bool TmuxSession::WaitFor(const std::string& text, int timeoutMs, std::string* screen) const {
  std::string s;
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    s = Capture();
    if (s.find(text) != std::string::npos) {
      if (screen) *screen = s;
      return true;
    }
    Pause(50);
  }
  if (screen) *screen = s;
  return false;
}

int TmuxSession::WaitExit(int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    std::ifstream in(exitFile_);
    int code;
    if (in >> code) return code;
    Pause(50);
  }
  return -1;
}

}  // namespace veldra::testing
