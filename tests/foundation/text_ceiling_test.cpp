// Configuration text that is no configuration: devices, a FIFO and runaway
// files linked or written under "ftrans.cfg" end the load at once with a
// logged refusal and leave the file as it is; the ceiling's reader itself.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/pathrules.h"
#include "foundation/textfile.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::WriteFile;

// What a load in a child process came to: exit 0 when it gave no rules and
// logged the refusal, 1 with rules, 2 without the refusal; -1 when it did not
// end within the deadline (and was killed).
int LoadInChild(const std::string& dir, const std::string& refusal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    LogCapture log;
    ResetPathRulesForTests();
    LoadPathRules(dir);
    if (PathRuleCount != 0 || PathRulesLoaded()) ::_exit(1);
    const std::string expected = "Path rules " + dir + "/ftrans.cfg refused: " + refusal;
    for (const auto& l : log.lines)
      if (l.mark == '?' && l.text == expected) ::_exit(0);
    ::_exit(2);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TextCeiling, FtransCfgThatIsNoConfigurationIsRefusedAtOnce) {
  TempDir dir;
  const std::string cfg = dir.file("ftrans.cfg");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string refusal;
  } cases[] = {
      {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", cfg); }, "not a regular file"},
      {"/dev/urandom", [&] { std::filesystem::create_symlink("/dev/urandom", cfg); }, "not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(cfg.c_str(), 0600), 0); }, "not a regular file"},
      {"100 MB of one line",
       [&] {
         std::ofstream out(cfg, std::ios::binary);
         const std::string block(1 << 20, 'x');
         for (int i = 0; i < 100; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
       },
       "larger than 1048576 bytes"},
      {"20000 rules",
       [&] {
         std::string text;
         for (int i = 0; i < 20000; ++i) text += "C:\\" + std::to_string(i) + "\\ /c/\n";
         WriteFile(cfg, text);
       },
       "more than 10000 lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(cfg);
    c.make();
    const auto sizeBefore = std::filesystem::symlink_status(cfg).type() == std::filesystem::file_type::regular
                                ? std::filesystem::file_size(cfg)
                                : 0;
    EXPECT_EQ(LoadInChild(dir.path(), c.refusal), 0);
    if (sizeBefore) {
      EXPECT_EQ(std::filesystem::file_size(cfg), sizeBefore);  // left as it is
    }
  }
}

TEST(TextCeiling, AFileWithinTheCeilingLoadsWhole) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "C:\\" + std::to_string(i) + "\\ /c/\n";
  WriteFile(dir.file("ftrans.cfg"), text);
  LogCapture log;
  ResetPathRulesForTests();
  LoadPathRules(dir.path());
  EXPECT_EQ(PathRuleCount, 10000);
  EXPECT_TRUE(log.lines.empty());
  ResetPathRulesForTests();
}

TEST(TextCeiling, ReaderStopsAtTheCeilingOfLinesAndOfBytes) {
  TempDir dir;
  struct Case {
    std::string text;
    TextCeiling ceiling;
    int lines;  // read before the end or the refusal
    std::string refusal;
  } cases[] = {
      {"a\nb\nc\n", {3, 100}, 3, ""},
      {"a\nb\nc", {3, 100}, 3, ""},
      {"a\nb\nc\nd\n", {3, 100}, 3, "more than 3 lines"},
      {"abcdef\n", {10, 7}, 1, ""},
      {"abcdefgh\n", {10, 7}, 0, "larger than 7 bytes"},
      {"", {0, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(dir.file("t.cfg"), c.text);
    TextFile tf;
    tf.Assign(dir.file("t.cfg"));
    ASSERT_EQ(tf.Reset(), 0);
    CeilingLineReader reader(tf, c.ceiling);
    std::string line;
    int n = 0;
    while (reader.Next(line)) ++n;
    EXPECT_EQ(n, c.lines);
    EXPECT_EQ(reader.RefusalText(), c.refusal);
    EXPECT_EQ(reader.Refused(), !c.refusal.empty());
    EXPECT_FALSE(reader.Next(line));  // stays at its end
    tf.Close();
  }
}

}  // namespace
}  // namespace veldra
