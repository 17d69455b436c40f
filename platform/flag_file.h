#pragma once
// Flag files: names whose mere existence tells other programs that something
// is in use (a mailer's busy flag "<node>.bsy", the FrontDoor file queue's
// "FILQUEUE.LCK"). Whoever creates the name owns it until removing it; the
// other programs only test whether the name exists.
//
// A run that is killed cannot remove its flag, and a flag left behind would
// stop every later run for good. The flags made here therefore say who made
// them ("<pid> <tag>" and a line end, the process number first as mailers
// write it) and are held under an exclusive flock for as long as they are
// owned. A flag with that content whose flock nobody holds belongs to a run
// that is gone, and the next one that wants the name removes it. A flag of
// any other content (the mailer's own, another program's) is respected.
//
// The name appears with its content at once: the file is made without a name
// (O_TMPFILE), written and locked, and only then linked to the name, which
// fails when the name exists. Where the file system cannot make a file
// without a name, it is created under the name with O_EXCL and locked at
// once; a run killed in that short gap leaves a flag without content, which
// then stays until someone removes it.
#include <string>
#include <string_view>

namespace veldra::platform {

class FlagFile {
 public:
  FlagFile() = default;
  ~FlagFile();  // Release()
  FlagFile(const FlagFile&) = delete;
  FlagFile& operator=(const FlagFile&) = delete;

  // Creates the flag path with the content "<pid> <tag>\n". When the name
  // exists and is an abandoned flag of the same tag, it is removed and the
  // creation tried once more. 0 when the flag is ours; 80 when the name is
  // taken; another result code when it could not be made.
  int Take(const std::string& path, std::string_view tag);
  // Removes the name (only while it still names our file) and closes it.
  // True when the name is gone.
  bool Release();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int Create(const std::string& path, const std::string& content);
  int fd_ = -1;
  std::string path_;
};

// Removes path when it is a regular file whose first line is "<digits> <tag>"
// and no open file holds its flock (the run that made it is gone). True when
// it was removed.
bool RemoveAbandonedFlag(const std::string& path, std::string_view tag);

// This process's number.
long CurrentProcessId();

// ---- For tests ----

// Tests: false makes every flag take the path of file systems that cannot
// make a file without a name.
void SetNamelessFlagFilesForTests(bool allowed);

}  // namespace veldra::platform
