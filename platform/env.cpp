/*
 * Answers environment lookups from a process-wide map of overrides first and from the real
 * environment second, and keeps the program's path in a process-wide string filled on first use.
 */
#include "platform/env.h"

#include <cstdlib>
#include <map>
#include <unistd.h>

namespace veldra::platform {

namespace {
std::map<std::string, std::optional<std::string>>& Overrides() {
  static std::map<std::string, std::optional<std::string>> m;
  return m;
}
std::string& ProgramPathStore() {
  static std::string p;
  return p;
}
}  // namespace

std::string GetEnv(const std::string& name) {
  auto& o = Overrides();
  // An override of nullopt ends the search here with an empty string, so the real variable stays
  // hidden.
  if (auto it = o.find(name); it != o.end()) return it->second.value_or("");
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool HasEnv(const std::string& name) {
  auto& o = Overrides();
  if (auto it = o.find(name); it != o.end()) return it->second.has_value();
  return std::getenv(name.c_str()) != nullptr;
}

// A test override of nullopt means "unset", so it is stored as such rather
// than removed; ResetEnvForTests drops every override.
void SetEnvForTests(const std::string& name, std::optional<std::string> value) { Overrides()[name] = std::move(value); }

void ResetEnvForTests() { Overrides().clear(); }

std::string ProgramPath() {
  auto& p = ProgramPathStore();
  // The link is read only while the store is empty: a path set earlier wins, and a failed readlink
  // is tried again next call.
  if (p.empty()) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length comes from n.
    if (n > 0) p.assign(buf, static_cast<std::size_t>(n));
  }
  return p;
}

void SetProgramPath(const std::string& path) { ProgramPathStore() = path; }

}  // namespace veldra::platform
