#pragma once
// One private work directory for a whole program run, for the programs that
// run the system outside the tests and have no fixture around them: fuzz
// targets and benchmarks.
#include <string>

namespace veldra::harness {

// A fresh directory under $TMPDIR (or /tmp), with a trailing "/", made on the
// first call and removed with everything in it when the program ends.
const std::string& RunWorkDir();

}  // namespace veldra::harness
