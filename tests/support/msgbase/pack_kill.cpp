/*
 * Hooks the base rewrite so that a test can list its steps or end a child process at one of them,
 * and saves and restores the directory tree such a test works on. The trees are held in memory as
 * a map from relative name to bytes, so one snapshot can be put back before every run.
 */
#include "tests/support/msgbase/pack_kill.h"

#include <utility>

#include "platform/fs.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

PackChild::PackChild(std::string variable, Body body)
    : CrashChild(std::move(variable), [body = std::move(body)](const std::string& job, KillAtStep& kill) {
        // Set before body runs, so that the rewrite's steps reach kill; returning 0 lets the
        // rewrite go on.
        SetBaseRewriteHookForTests([&kill](BaseRewriteStep, const std::string&) {
          kill.Step();
          return 0;
        });
        return body(job);
      }) {}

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
      // The entry of its own keeps an empty directory in the snapshot.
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

// An empty dir stays empty, as adding a slash would make it the root of the file system.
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
  // The map's order puts "a/" before "a/b", so a directory is made before the files in it.
  for (const auto& [name, data] : snapshot) {
    if (name.back() == '/')
      platform::MakeDirPath(root + name.substr(0, name.size() - 1));
    else
      WriteFile(root + name, data);
  }
}

}  // namespace veldra::testing
