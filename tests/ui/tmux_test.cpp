// The real terminal path end to end: the kit's test program runs in a tmux
// pane of a given size; keys go in with send-keys and the screen comes back
// with capture-pane. A small script around the program records the tty
// settings before and after it, and its exit code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace {

using veldra::testing::Exists;
using veldra::testing::ReadFile;
using veldra::testing::TempDir;
using veldra::testing::WriteFile;

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class TmuxPane {
 public:
  TmuxPane(int cols, int rows, const std::string& env = "") {
    // A socket of its own inside the test's directory: panes of tests that
    // run side by side never meet, and nothing is left behind.
    socket_ = dir_.file("tmux.sock");
    const std::string d = dir_.path();
    WriteFile(dir_.file("run.sh"),
              "stty -g > " + d + "/before\n"
              "sh -c 'echo $$ > " + d + "/pid; exec env " + env + " " VELDRA_BIN_DIR "/kitdemo'\n"
              "rc=$?\n"
              "stty -g > " + d + "/after\n"
              "stty -a > " + d + "/settings\n"
              "echo $rc > " + d + "/rc.new && mv " + d + "/rc.new " + d + "/rc\n"
              "exec sleep 300\n");
    Tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " 'sh " +
         dir_.file("run.sh") + "'");
  }
  ~TmuxPane() { Tmux("kill-server"); }

  std::string Tmux(const std::string& args) {
    return Run("env -u TMUX LC_ALL=C.UTF-8 tmux -u -S " + socket_ + " -f /dev/null " + args + " 2>&1");
  }
  std::string Capture() { return Tmux("capture-pane -p"); }
  void Keys(const std::string& keys) { Tmux("send-keys " + keys); }

  // Polls until the condition holds; false after a generous deadline (the
  // program runs under sanitizers on a loaded machine).
  bool WaitFor(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&] { return Capture().find(text) != std::string::npos; });
  }
  bool WaitForExit() { return WaitFor([&] { return Exists(dir_.file("rc")); }); }
  int ExitCode() { return std::stoi(ReadFile(dir_.file("rc"))); }
  std::string File(const std::string& name) { return ReadFile(dir_.file(name)); }

 private:
  TempDir dir_;
  std::string socket_;
};

void ExpectCookedAsBefore(TmuxPane& pane) {
  EXPECT_EQ(pane.File("before"), pane.File("after"));
  std::string settings = " " + pane.File("settings");
  for (char& c : settings)
    if (c == '\n') c = ' ';
  for (const char* flag : {" icanon", " isig", " iexten", " ixon", " icrnl", " echo"})
    EXPECT_NE(settings.find(flag), std::string::npos) << flag << " in " << settings;
}

TEST(Tmux, BoxWindowAndKeysOnARealTerminal) {
  TmuxPane pane(80, 25);
  ASSERT_TRUE(pane.WaitForText("Kit demo")) << pane.Capture();
  std::string screen = pane.Capture();
  // The window's frame in code page 437 line characters, shown as UTF-8.
  EXPECT_NE(screen.find("\u250C\u2500\u2500"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2500 Kit demo \u2510"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2502  First item"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2514\u2500"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2500\u2518"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2592\u2592"), std::string::npos) << "background shade";
  EXPECT_NE(screen.find("Help for the first item"), std::string::npos) << screen;

  pane.Keys("Down");
  EXPECT_TRUE(pane.WaitForText("Help for the second item")) << pane.Capture();
  pane.Keys("Enter");
  EXPECT_TRUE(pane.WaitForText("You chose item 2")) << pane.Capture();
  EXPECT_NE(pane.Capture().find("Ok"), std::string::npos);
  pane.Keys("o");
  EXPECT_TRUE(pane.WaitForText("Press keys, Esc ends.")) << pane.Capture();
  pane.Keys("a b");
  EXPECT_TRUE(pane.WaitForText("Typed: ab")) << pane.Capture();
  pane.Keys("Up");
  EXPECT_TRUE(pane.WaitForText("Last key: 0 72")) << pane.Capture();
  pane.Keys("F3");
  EXPECT_TRUE(pane.WaitForText("Last key: 0 61")) << pane.Capture();
  pane.Keys("BSpace");
  EXPECT_TRUE(pane.WaitForText("Last key: 8\n")) << pane.Capture();
  pane.Keys("C-s");  // no flow control in raw mode: Ctrl-S is a key
  EXPECT_TRUE(pane.WaitForText("Last key: 19\n")) << pane.Capture();
  pane.Keys("Escape");
  ASSERT_TRUE(pane.WaitForExit()) << pane.Capture();
  EXPECT_EQ(pane.ExitCode(), 0);
  ExpectCookedAsBefore(pane);
  EXPECT_EQ(pane.Capture().find("Typed:"), std::string::npos) << "the normal screen is back";
}

TEST(Tmux, SigtermAndSighupRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    TmuxPane pane(80, 25);
    ASSERT_TRUE(pane.WaitForText("Kit demo")) << pane.Capture();
    int pid = std::stoi(pane.File("pid"));
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_TRUE(pane.WaitForExit()) << pane.Capture();
    EXPECT_EQ(pane.ExitCode(), 128 + sig);
    ExpectCookedAsBefore(pane);
  }
}

TEST(Tmux, NoColorGivesTheMonochromeSet) {
  const std::regex colour("\x1b\\[(3[0-7]|4[0-7]|9[0-7]|10[0-7])m");
  for (bool mono : {false, true}) {
    TmuxPane pane(80, 25, mono ? "NO_COLOR=1" : "");
    ASSERT_TRUE(pane.WaitForText("Kit demo")) << pane.Capture();
    const std::string screen = pane.Tmux("capture-pane -p -e");
    EXPECT_EQ(std::regex_search(screen, colour), !mono) << (mono ? "NO_COLOR" : "colour");
    pane.Keys("Escape");
    ASSERT_TRUE(pane.WaitForExit()) << pane.Capture();
  }
}

TEST(Tmux, TooSmallTerminalIsRefused) {
  TmuxPane pane(80, 24);
  ASSERT_TRUE(pane.WaitForExit()) << pane.Capture();
  EXPECT_NE(pane.ExitCode(), 0);
  EXPECT_NE(pane.Capture().find("The terminal is too small (80 x 24)"), std::string::npos) << pane.Capture();
  ExpectCookedAsBefore(pane);
}

}  // namespace
