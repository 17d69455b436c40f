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

// The process works in dir while this lives, and goes back afterwards.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string saved_;
};

// Small file helpers for fixtures.
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// A shell script at path ("#!/bin/sh", then body), executable by its owner.
void WriteScript(const std::string& path, const std::string& body);
// Gives dir a default ACL (owner, group and others with the bits given, 0-7
// each), which new files in it take in place of the umask; false where the
// file system keeps none.
bool SetDefaultAcl(const std::string& dir, int owner, int group, int other);

}  // namespace veldra::testing
