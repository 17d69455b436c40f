#pragma once
// What the kill tests of base packs share. A test program runs itself again
// as a child that packs a base and kills itself with SIGKILL at one step of
// the crash-safe rewrite; the parent then opens the base and checks that it
// holds the old or the new messages, whole.
//
// The child: a PackChild environment added to the test program, which runs
// its body before any test when the variable is set ("<spec>|<step>"; step 0
// kills at no step) and ends the program with the body's result. SIGXFSZ is
// ignored there, as the programs do, so a file-size limit is a write error.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/base_rewrite.h"
#include "platform/process.h"

namespace veldra::testing {

class PackChild : public ::testing::Environment {
 public:
  using Body = std::function<int(const std::string& spec)>;
  PackChild(std::string variable, Body body) : variable_(std::move(variable)), body_(std::move(body)) {}
  void SetUp() override;

 private:
  std::string variable_;
  Body body_;
};

// Runs this test program as the child, with the filter naming one quick test
// (so that the environments are set up); with fileLimitKB, under that limit
// of the size of the files it writes (ulimit -f).
platform::ProcessResult RunPackChild(const std::string& variable, const std::string& spec, std::size_t step,
                                     const std::string& filter, unsigned fileLimitKB = 0);

// The steps of the rewrite that run goes through, in order, with the bare
// name each acts on.
std::vector<std::pair<BaseRewriteStep, std::string>> RecordRewriteSteps(const std::function<void()>& run);

// Every file below dir (the names relative to it, directories ending in
// "/"), with its bytes; and the tree put back to such a snapshot.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::string& dir);
void RestoreTree(const std::string& dir, const TreeSnapshot& snapshot);

}  // namespace veldra::testing
