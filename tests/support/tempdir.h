#pragma once
// A fresh temporary directory for one test, removed with everything in it.
#include <string>

namespace veldra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }          // without trailing "/"
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string dir() const { return path_ + "/"; }             // with trailing "/"

 private:
  std::string path_;
};

// Small file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace veldra::testing
