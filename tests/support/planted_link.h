#pragma once
// A symbolic link planted under a data-file name, as someone who can write a
// data directory would plant one: it points at a file outside the directory
// that holds known bytes, or (dangling) at a name out there that does not
// exist. A test runs a call that creates or rewrites the name and then asks
// whether the outside file was left alone.
#include <string>

#include "tests/support/tempdir.h"

namespace veldra::testing {

class PlantedLink {
 public:
  enum class Target { File, Missing };
  explicit PlantedLink(const std::string& name, Target target = Target::File);

  // The outside file holds exactly its old bytes (or, dangling, still does
  // not exist).
  bool OutsideUntouched() const;
  bool NameIsLink() const;
  bool NameIsRegularFile() const;
  const std::string& name() const { return name_; }
  const std::string& target() const { return target_; }

  static const std::string& OutsideBytes();

 private:
  TempDir outside_;
  std::string name_;
  std::string target_;
  bool dangling_;
};

}  // namespace veldra::testing
