#pragma once
// DOS-style result codes. errno is mapped to them here and nowhere else.
#include <string>

namespace veldra::platform {

enum DosResult : int {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInsufficientMemory = 8,
  kDosInvalidDrive = 15,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosShareViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
  kDosFileExists = 80,
  kDosInvalidParameter = 87,
  kDosDiskRead = 100,   // read past the end of a record file
  kDosDiskWrite = 101,  // short write
  kDosFileNotOpen = 103,
};

// Maps errno to a result code. A missing file is 2; when the path's parent
// directory is missing (or is not a directory) it is 3 instead.
int DosErrorFromErrno(int err, const std::string& path = {});

// A short English text for a result code ("File not found", ...).
std::string DosErrorText(int code);

}  // namespace veldra::platform
