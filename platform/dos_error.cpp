/*
 * Turns errno values into DOS-style result codes, and those codes into short English texts.
 * DosErrorFromErrno is a plain switch except for ENOENT, where a non-empty path makes ParentExists
 * query the file system to choose between 2 and 3. An errno without a case of its own becomes 5.
 */
#include "platform/dos_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace veldra::platform {

namespace {
// Uses stat, which follows links, so a link to a directory counts as a parent. A stat that fails
// for another reason, such as missing search permission, also gives false.
bool ParentExists(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current directory
  // For "/a.dat" the slash is at 0 and substr would give an empty name, which stat rejects, so the
  // root is named outright; "data/x/a.dat" gives "data/x".
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int DosErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0: return kDosOk;
    // Without a path there is no parent to look at, so the answer stays 2.
    case ENOENT: return (!path.empty() && !ParentExists(path)) ? kDosPathNotFound : kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case ENOTEMPTY:
    case EXDEV:
    case ELOOP: return kDosAccessDenied;
    case EEXIST: return kDosAccessDenied;  // DOS answered 5 when a name was taken
    case EWOULDBLOCK: return kDosAccessDenied;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosInsufficientMemory;
    case EROFS: return kDosWriteProtect;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case ENAMETOOLONG:
    case EINVAL: return kDosInvalidParameter;
    case EIO: return kDosDiskRead;
    default: return kDosAccessDenied;
  }
}

std::string DosErrorText(int code) {
  switch (code) {
    case kDosOk: return "No error";
    case kDosInvalidFunction: return "Invalid function";
    case kDosFileNotFound: return "File not found";
    case kDosPathNotFound: return "Path not found";
    case kDosTooManyOpenFiles: return "Too many open files";
    case kDosAccessDenied: return "File access denied";
    case kDosInvalidHandle: return "Invalid file handle";
    case kDosInsufficientMemory: return "Not enough memory";
    case kDosInvalidDrive: return "Invalid drive";
    case kDosNoMoreFiles: return "No more files";
    case kDosWriteProtect: return "Disk is write-protected";
    case kDosShareViolation: return "Sharing violation";
    case kDosLockViolation: return "Lock violation";
    case kDosDiskFull: return "Disk full";
    case kDosFileExists: return "File exists";
    case kDosInvalidParameter: return "Invalid parameter";
    case kDosDiskRead: return "Disk read error";
    case kDosDiskWrite: return "Disk write error";
    case kDosFileNotOpen: return "File not open";
    // A code without a text still shows its number: 7 gives "Error 7".
    default: return "Error " + std::to_string(code);
  }
}

}  // namespace veldra::platform
