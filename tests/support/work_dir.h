#pragma once
// One private work directory for a whole program run, for the programs that
// have no test fixture around them (fuzz targets, benchmarks). Header-only:
// each of those programs is built on its own, without the test support
// library.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace veldra::testing {

// A fresh directory under $TMPDIR (or /tmp), with a trailing "/", made on the
// first call and removed with everything in it when the program ends.
inline const std::string& RunWorkDir() {
  struct Dir {
    std::string path;
    Dir() {
      const char* base = std::getenv("TMPDIR");
      std::string templ = std::string(base && *base ? base : "/tmp") + "/veldra-run-XXXXXX";
      if (!::mkdtemp(templ.data())) std::abort();
      path = templ + "/";
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

}  // namespace veldra::testing
