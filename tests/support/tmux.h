#pragma once
// Runs a program in a detached tmux session of its own (own server socket, so
// tests run side by side) and reads the screen back as text.
#include <functional>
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

  // tmux key names ("Enter", "Down", "Escape", "F3") or literal text with
  // literal=true, sent at once: a test waits for the screen a key leads to
  // (WaitFor) before it sends a key that depends on it, and never sends a
  // key right after Escape (the two would read as an Alt key).
  void SendKeys(const std::vector<std::string>& keys, bool literal = false);
  // Makes the terminal width x height; the program is told (SIGWINCH).
  void Resize(int width, int height);
  std::string Capture() const;  // the visible screen, one line per row
  std::string Row(int y) const;  // screen row y (from 1); "" past the screen
  // Polls the screen until it holds text and two captures in a row agree (up
  // to timeoutMs); the last capture.
  bool WaitFor(const std::string& text, int timeoutMs = 10000, std::string* screen = nullptr) const;
  // The same for one screen row (from 1).
  bool WaitForRow(int y, const std::string& text, int timeoutMs = 10000) const;
  // Waits until the program has ended; its exit code (-1 when it did not end).
  int WaitExit(int timeoutMs = 10000);

 private:
  std::string Tmux(const std::string& args) const;
  bool Poll(const std::function<bool(const std::string&)>& holds, int timeoutMs, std::string* screen) const;
  std::string socket_;
  std::string exitFile_;
};

}  // namespace veldra::testing
