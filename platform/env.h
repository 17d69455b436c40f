#pragma once
// Environment variables, the program's own path and arguments, behind seams
// that tests set.
#include <optional>
#include <string>

namespace veldra::platform {

// The value of an environment variable; empty when unset.
std::string GetEnv(const std::string& name);

// The full path of the program's own file; set once at start-up from
// /proc/self/exe, or by tests.
std::string ProgramPath();

// ---- For tests ----

bool HasEnv(const std::string& name);
// Overrides a variable for this process; nullopt makes it unset.
void SetEnvForTests(const std::string& name, std::optional<std::string> value);
void ResetEnvForTests();
void SetProgramPath(const std::string& path);

}  // namespace veldra::platform
