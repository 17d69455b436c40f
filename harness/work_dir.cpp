/*
 * Ties a temporary directory to the lifetime of a function-local static, so every caller shares
 * one path.
 */
#include "harness/work_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace veldra::harness {

const std::string& RunWorkDir() {
  struct Dir {
    std::string path;
    Dir() {
      const char* base = std::getenv("TMPDIR");
      std::string templ = std::string(base && *base ? base : "/tmp") + "/veldra-run-XXXXXX";
      if (!::mkdtemp(templ.data())) std::abort();
      path = templ + "/";
    }
    ~Dir() {
      // With an error code, remove_all reports a failed removal without throwing from the
      // destructor.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

}  // namespace veldra::harness
