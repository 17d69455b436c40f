#pragma once
// Where work files go: message work files, the private directories of
// unpacks and packs. Normally the setup's work directory, else SetupDir.
//
// A job that must find out at its next start what a killed run of it left
// (the toss, the mail packer) gives its work files a directory of its own
// for as long as it runs: everything in there is then known to be its own,
// and the next run, holding the job's lock, removes it. Work files of other
// jobs sharing the work directory are never touched that way.
#include <string>

namespace veldra {

// The directory as configured (setup's work directory, else SetupDir),
// with a trailing "/"; or the directory of the innermost ScopedWorkFilesDir.
std::string WorkFilesDir();

// For its lifetime, WorkFilesDir() is dir (given with or without "/").
class ScopedWorkFilesDir {
 public:
  explicit ScopedWorkFilesDir(std::string dir);
  ~ScopedWorkFilesDir();
  ScopedWorkFilesDir(const ScopedWorkFilesDir&) = delete;
  ScopedWorkFilesDir& operator=(const ScopedWorkFilesDir&) = delete;

 private:
  std::string previous_;
};


}  // namespace veldra
