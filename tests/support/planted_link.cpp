/*
 * Plants a symbolic link at a name under test, aimed into the object's own temporary directory,
 * then inspects both ends without following links, which tells a write through the link from a
 * replacement of it.
 */
#include "tests/support/planted_link.h"

#include <filesystem>
#include <stdexcept>

namespace veldra::testing {

namespace fs = std::filesystem;

const std::string& PlantedLink::OutsideBytes() {
  static const std::string bytes = [] {
    // 42 bytes, doubled seven times to 5376.
    std::string s = "precious bytes outside the data directory\n";
    while (s.size() < 5000) s += s;  // larger than any record the tests write
    return s;
  }();
  return bytes;
}

PlantedLink::PlantedLink(const std::string& name, Target target)
    : name_(name), target_(outside_.file("victim")), dangling_(target == Target::Missing) {
  if (!dangling_) {
    WriteFile(target_, OutsideBytes());
    fs::permissions(target_, fs::perms(0640));
  }
  std::error_code ec;
  fs::create_symlink(target_, name_, ec);
  if (ec) throw std::runtime_error("cannot plant a link at " + name_);
}

bool PlantedLink::OutsideUntouched() const {
  std::error_code ec;
  if (dangling_) return !fs::exists(fs::symlink_status(target_, ec));
  // The mode is compared as well, since a chmod through the link would leave the bytes equal.
  const auto st = fs::symlink_status(target_, ec);
  return fs::is_regular_file(st) && (st.permissions() & fs::perms::mask) == fs::perms(0640) &&
         ReadFile(target_) == OutsideBytes();
}

bool PlantedLink::NameIsLink() const {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(name_, ec));
}

bool PlantedLink::NameIsRegularFile() const {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(name_, ec));
}

}  // namespace veldra::testing
