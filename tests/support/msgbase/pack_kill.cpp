#include "tests/support/msgbase/pack_kill.h"

#include <csignal>
#include <cstdlib>

#include "platform/env.h"
#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

void PackChild::SetUp() {
  const std::string spec = platform::GetEnv(variable_);
  if (spec.empty()) return;
  const std::size_t bar = spec.rfind('|');
  const std::size_t killAt = std::strtoul(spec.c_str() + bar + 1, nullptr, 10);
  std::signal(SIGXFSZ, SIG_IGN);
  std::size_t step = 0;
  SetBaseRewriteHookForTests([&](BaseRewriteStep, const std::string&) {
    if (++step == killAt) std::raise(SIGKILL);
    return 0;
  });
  std::_Exit(body_(spec.substr(0, bar)));
}

platform::ProcessResult RunPackChild(const std::string& variable, const std::string& spec, std::size_t step,
                                     const std::string& filter, unsigned fileLimitKB) {
  std::vector<std::string> argv = {"env", variable + "=" + spec + "|" + std::to_string(step), platform::ProgramPath(),
                                   "--gtest_filter=" + filter};
  if (fileLimitKB != 0)
    argv.insert(argv.begin(), {"bash", "-c", "ulimit -f " + std::to_string(fileLimitKB) + " && exec \"$0\" \"$@\""});
  platform::ProcessResult res;
  platform::ProcessOptions opt;
  opt.captureOutput = true;
  if (platform::RunProcess(argv, opt, res) != 0) res.exitCode = -1;
  return res;
}

std::vector<std::pair<BaseRewriteStep, std::string>> RecordRewriteSteps(const std::function<void()>& run) {
  std::vector<std::pair<BaseRewriteStep, std::string>> steps;
  SetBaseRewriteHookForTests([&](BaseRewriteStep s, const std::string& name) {
    steps.emplace_back(s, platform::NamePart(name));
    return 0;
  });
  run();
  SetBaseRewriteHookForTests(nullptr);
  return steps;
}

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  return names;
}

namespace {

void Walk(const std::string& root, const std::string& rel, TreeSnapshot& out) {
  for (const auto& n : DirNames(root + rel)) {
    const std::string path = rel + n;
    if (platform::IsDirectory(root + path)) {
      out[path + "/"] = "";
      Walk(root, path + "/", out);
    } else {
      out[path] = ReadFile(root + path);
    }
  }
}

void RemoveBelow(const std::string& dir) {
  for (const auto& n : DirNames(dir)) {
    if (platform::IsDirectory(dir + n)) {
      RemoveBelow(dir + n + "/");
      platform::RemoveDir(dir + n);
    } else {
      platform::RemoveFile(dir + n);
    }
  }
}

std::string WithSlash(const std::string& dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

}  // namespace

TreeSnapshot SnapshotTree(const std::string& dir) {
  TreeSnapshot out;
  Walk(WithSlash(dir), "", out);
  return out;
}

void RestoreTree(const std::string& dir, const TreeSnapshot& snapshot) {
  const std::string root = WithSlash(dir);
  RemoveBelow(root);
  for (const auto& [name, data] : snapshot) {
    if (name.back() == '/')
      platform::MakeDirPath(root + name.substr(0, name.size() - 1));
    else
      WriteFile(root + name, data);
  }
}

}  // namespace veldra::testing
