#pragma once
// Runs a program in a detached tmux session of its own (own server socket, so
// tests run side by side) and reads the screen back as text.
#include <string>
#include <vector>

namespace veldra::testing {

class TmuxSession {
 public:
  // command is run by tmux's shell in workDir, on a width x height terminal.
  TmuxSession(const std::string& command, const std::string& workDir, int width = 80, int height = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names ("Enter", "Down", "Escape", "F3") or literal text with literal=true.
  void SendKeys(const std::vector<std::string>& keys, bool literal = false);
  std::string Capture() const;  // the visible screen, one line per row
  // Polls the screen until it holds text (up to timeoutMs); the last capture.
  bool WaitFor(const std::string& text, int timeoutMs = 10000, std::string* screen = nullptr) const;
  // Waits until the program has ended; its exit code (-1 when it did not end).
  int WaitExit(int timeoutMs = 10000);

 private:
  std::string Tmux(const std::string& args) const;
  std::string socket_;
  std::string exitFile_;
};

}  // namespace veldra::testing
