#pragma once
// Kills a message-base rewrite (a pack or a re-index) at each of its steps:
// the test program runs itself as a child with VELDRA_REWRITE_CHILD set to
// "<step>|<argument>", and the child's entry (a global test environment that
// the test file registers, which runs before any test) does the rewrite and
// raises SIGKILL when the rewrite reaches that step.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/base_rewrite.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

inline constexpr char kRewriteChildVar[] = "VELDRA_REWRITE_CHILD";

// The names in a directory, sorted.
inline std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

// Every file of a directory with its content, and the directory set back to
// exactly such a snapshot.
inline std::map<std::string, std::string> SnapshotDir(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& n : DirNames(dir)) files[n] = ReadFile(dir + "/" + n);
  return files;
}
inline void RestoreDir(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& n : DirNames(dir)) platform::RemoveFile(dir + "/" + n);
  for (const auto& [n, data] : files) WriteFile(dir + "/" + n, data);
}

// The child's side: fn does the rewrite named by its argument and gives the
// exit code of a rewrite that ran through.
class RewriteChild : public ::testing::Environment {
 public:
  using Fn = std::function<int(const std::string& arg)>;
  explicit RewriteChild(Fn fn) : fn_(std::move(fn)) {}
  void SetUp() override {
    const std::string spec = platform::GetEnv(kRewriteChildVar);
    if (spec.empty()) return;
    const std::size_t bar = spec.find('|');
    const int killAt = std::atoi(spec.c_str());
    int step = 0;
    SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) {
      if (++step == killAt) std::raise(SIGKILL);
      return 0;
    });
    std::_Exit(fn_(spec.substr(bar + 1)));
  }

 private:
  Fn fn_;
};

// The steps that run() goes through, in order, with the bare name each acts on.
inline std::vector<std::pair<BaseRewriteStep, std::string>> RecordRewriteSteps(const std::function<void()>& run) {
  std::vector<std::pair<BaseRewriteStep, std::string>> steps;
  SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string& name) {
    steps.emplace_back(s, platform::NamePart(name));
    return 0;
  });
  run();
  SetBaseRewriteHookForTests(nullptr);
  return steps;
}

// Runs the child killed at step k (counted from 1); its exit status. The
// child runs the tests of quickTest (a suite of quick ones): gtest sets up
// its environments only when a test is to run.
inline int RunRewriteChild(std::size_t k, const std::string& arg, const std::string& quickTest,
                           std::string* output = nullptr) {
  platform::ProcessResult res;
  platform::ProcessOptions opt;
  opt.captureOutput = true;
  if (platform::RunProcess({"env", std::string(kRewriteChildVar) + "=" + std::to_string(k) + "|" + arg,
                            platform::ProgramPath(), "--gtest_filter=" + quickTest},
                           opt, res) != 0)
    return -1;
  if (output) *output = res.output;
  return res.exitCode;
}

// Injects a failure (the error code 39, a full disk) at each step k of the
// rewrite in turn: restore() puts the fixture back, run() does the rewrite
// in this process (it must throw) and check(k) looks at what is left.
inline void FailAtEveryStep(std::size_t steps, const std::function<void()>& restore, const std::function<void()>& run,
                            const std::function<void(std::size_t)>& check) {
  for (std::size_t k = 0; k < steps; ++k) {
    restore();
    std::size_t step = 0;
    SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) { return step++ == k ? 39 : 0; });
    run();
    SetBaseRewriteHookForTests(nullptr);
    check(k);
  }
}

}  // namespace veldra::testing
