#pragma once
// Tests run as root, to whom every directory is writable. A test of what a
// directory that cannot be written does runs that step in a child process
// as the user nobody (as itself when not root) and gets its report back.
#include <functional>
#include <string>

namespace veldra::testing {

// What fn returned in the child; "child failed" when the child could not
// change its user or did not end normally.
std::string RunAsOtherUser(const std::function<std::string()>& fn);

}  // namespace veldra::testing
