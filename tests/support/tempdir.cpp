/*
 * Gives tests a private directory that is removed when its object goes, and plain helpers to write
 * and read whole files there. Setup failures throw, while cleanup swallows its errors because it
 * runs in a destructor.
 */
#include "tests/support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/xattr.h>

#include "platform/fs.h"

namespace veldra::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so the path is known only after the call. An empty TMPDIR
  // counts as unset.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/veldra-test-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so a test that removed permissions cleans up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory is entered by the increment that follows, so it gets its permissions back before
    // its contents are listed.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// The old directory is saved before the change. The current directory belongs to the whole
// process.
InDirectory::InDirectory(const std::string& dir) : saved_(platform::CurrentDir()) { platform::ChangeDir(dir); }
InDirectory::~InDirectory() { platform::ChangeDir(saved_); }

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

// A file that cannot be opened reads as an empty string; use Exists() to tell the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

bool SetDefaultAcl(const std::string& dir, int owner, int group, int other) {
  // The kernel's form: a version word, then (tag, bits, id) entries.
  auto put = [](std::string& out, std::uint32_t v, int bytes) {
    // Low byte first: version 2 in 4 bytes is 02 00 00 00. With three entries of 8 bytes the value
    // is 28 bytes long.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string acl;
  put(acl, 2, 4);
  for (const auto& [tag, bits] : {std::pair{0x01, owner}, std::pair{0x04, group}, std::pair{0x20, other}}) {
    put(acl, static_cast<std::uint32_t>(tag), 2);
    put(acl, static_cast<std::uint32_t>(bits), 2);
    // These entries name no particular user or group, so the id is the undefined one.
    put(acl, 0xFFFFFFFFu, 4);
  }
  // False also where the file system does not support ACLs, so callers can tell that the default
  // was not set.
  return ::setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

}  // namespace veldra::testing
