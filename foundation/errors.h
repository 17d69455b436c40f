#pragma once
// The two ways a run ends early. Library code never calls exit(): a step made
// with automatic checking throws RunTimeError, a fatal configuration problem
// throws FatalExit; the program entry catches both in one place.
#include <stdexcept>
#include <string>

namespace veldra {

class RunTimeError : public std::runtime_error {
 public:
  RunTimeError(int code, const std::string& what, std::string address = {})
      : std::runtime_error(what), code_(code), address_(std::move(address)) {}
  int code() const { return code_; }                      // DOS-style result code
  const std::string& address() const { return address_; }  // where it happened
 private:
  int code_;
  std::string address_;
};

struct FatalExit {
  int code;
};

// Throws RunTimeError when a checked step returned a non-zero result code.
inline void CheckResult(int result, const std::string& step) {
  if (result != 0) throw RunTimeError(result, step + ": error " + std::to_string(result), step);
}

}  // namespace veldra
