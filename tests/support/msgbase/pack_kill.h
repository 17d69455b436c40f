#pragma once
// What the kill tests of base packs share. A test program runs itself again
// as a child that packs a base and kills itself with SIGKILL at one step of
// the crash-safe rewrite (crash_child.h); the parent then opens the base and
// checks that it holds the old or the new messages, whole.
#include <csignal>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "msgbase/base_rewrite.h"
#include "platform/process.h"
#include "tests/support/crash_child.h"

namespace veldra::testing {

// The child: a CrashChild whose steps are those of the base rewrite.
class PackChild : public CrashChild {
 public:
  using Body = std::function<int(const std::string& job)>;
  PackChild(std::string variable, Body body);
};

// The steps of the rewrite that run goes through, in order, with the bare
// name each acts on.
std::vector<std::pair<BaseRewriteStep, std::string>> RecordRewriteSteps(const std::function<void()>& run);

// The failure test of a pack: for every step k of its rewrite, the fixture
// is restored (restore), the pack run (pack) with step k failing, which must
// throw RunTimeError, and the base then read (list, which may finish a
// commit); it must hold the old or the new messages, and check(k) runs.
// Both must have been seen.
template <class Listing>
void ExpectOldOrNewAfterEveryFailure(std::size_t steps, const std::function<void()>& restore,
                                     const std::function<void()>& pack, const std::function<Listing()>& list,
                                     const Listing& oldList, const Listing& newList,
                                     const std::function<void(std::size_t)>& check) {
  std::size_t sawOld = 0, sawNew = 0;
  for (std::size_t k = 0; k < steps; ++k) {
    restore();
    std::size_t step = 0;
    SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) { return step++ == k ? 39 : 0; });
    EXPECT_THROW(pack(), RunTimeError) << "step " << k;
    SetBaseRewriteHookForTests(nullptr);
    const Listing listed = list();
    EXPECT_TRUE(listed == oldList || listed == newList) << "step " << k;
    (listed == oldList ? sawOld : sawNew)++;
    check(k);
  }
  EXPECT_GT(sawOld, 0u);
  EXPECT_GT(sawNew, 0u);
}

// The kill test of a pack: for every step k of its rewrite (counted from 1),
// the fixture is restored and the child run with job, killed at step k;
// then the base read as above and check(k) run. With no step to kill at, the
// child packs through to the new messages.
template <class Listing>
void ExpectOldOrNewAfterEveryKill(std::size_t steps, const std::function<void()>& restore,
                                  const std::string& variable, const std::string& job, const std::string& filter,
                                  const std::function<Listing()>& list, const Listing& oldList,
                                  const Listing& newList, const std::function<void(std::size_t)>& check) {
  for (std::size_t k = 1; k <= steps + 1; ++k) {
    restore();
    const platform::ProcessResult res = RunCrashChild(variable, job, k, filter);
    if (k > steps) {
      EXPECT_EQ(res.exitCode, 0) << res.output;
      EXPECT_TRUE(list() == newList);
      break;
    }
    ASSERT_EQ(res.exitCode, 128 + SIGKILL) << "step " << k << ": " << res.output;
    const Listing listed = list();
    EXPECT_TRUE(listed == oldList || listed == newList) << "step " << k;
    check(k);
  }
}

// The names in a directory, sorted.
std::vector<std::string> DirNames(const std::string& dir);

// Every file below dir (the names relative to it, directories ending in
// "/"), with its bytes; and the tree put back to such a snapshot.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::string& dir);
void RestoreTree(const std::string& dir, const TreeSnapshot& snapshot);

}  // namespace veldra::testing
