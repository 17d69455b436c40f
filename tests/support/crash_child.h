#pragma once
// The faults of the tests: a child process killed at the step under test, a
// disk that fills up, a directory that cannot be written.
//
// Crash tests: a child process that kills itself (SIGKILL) at the step under
// test, so that the parent can look at what it left behind. Two ways to get
// such a child:
//  - KilledIn: a forked copy of the test process runs a body that kills
//    itself; the body sees the parent's fixture as it stands.
//  - CrashChild and RunCrashChild: the test program runs itself again. A
//    CrashChild environment added to the program runs its body before any
//    test when its variable is set ("<job>|<step>") and ends the program
//    with the body's result; the body counts the steps of the work it does
//    through a KillAtStep, which kills the child at that step (step 0 kills
//    at none). SIGXFSZ is ignored there, as the programs do, so that a
//    file-size limit is a write error.
//
// DiskFullIn and AsOtherUser run a body in a forked copy of the test process
// too, and hand back the report the body made (a text the test compares):
// what the child changed in memory stays in the child, and a failed check
// inside the body would not reach the test, so the body reports instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace veldra::testing {

// Runs body in a child process; true when the child died by SIGKILL.
bool KilledIn(const std::function<void()>& body);

// Runs body in a child process and kills it (SIGKILL) after delayUs
// microseconds unless it ended before, as a machine going down would at a
// moment of its own; the programs the child started (an archiver) are left
// to end by themselves, and waited for. True when the child was killed.
bool KilledAfter(const std::function<void()>& body, std::uint32_t delayUs);

// Kills the process (SIGKILL) at the step-th call of Step.
class KillAtStep {
 public:
  explicit KillAtStep(std::size_t step) : at_(step) {}
  void Step();

 private:
  std::size_t at_;
  std::size_t seen_ = 0;
};

// Runs body in a child process under a limit of limitBytes on the size of the
// files it writes, SIGXFSZ ignored as the programs do, so that a write beyond
// the limit fails with disk full. What body returned; "child failed" when the
// child threw or did not end normally.
std::string DiskFullIn(std::uint64_t limitBytes, const std::function<std::string()>& body);

// Tests run as root, to whom every directory is writable. A test of what a
// directory that cannot be written does runs that step in a child process as
// the user nobody (as itself when not root). What body returned; "child
// failed" when the child could not change its user, threw or did not end
// normally.
std::string AsOtherUser(const std::function<std::string()>& body);

class CrashChild : public ::testing::Environment {
 public:
  using Body = std::function<int(const std::string& job, KillAtStep& kill)>;
  CrashChild(std::string variable, Body body);
  void SetUp() override;

 private:
  std::string variable_;
  Body body_;
};

// Runs this test program as the child killed at step, with the filter
// naming one quick test (so that the environments are set up); with
// fileLimitKB, under that limit of the size of the files it writes
// (ulimit -f). An exit code of -1 when it could not be started.
platform::ProcessResult RunCrashChild(const std::string& variable, const std::string& job, std::size_t step,
                                      const std::string& filter, unsigned fileLimitKB = 0);

}  // namespace veldra::testing
