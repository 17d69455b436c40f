#pragma once
// What the fuzz targets share: the private directory their input files go
// to, the writing of input bytes into such a file, and the 16-bit lengths by
// which several targets cut their input into files. Header-only, since every
// target is a program of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness/work_dir.h"
#include "platform/file.h"

namespace veldra::fuzzing {

// The run's private directory, with a trailing "/"; removed at exit.
inline const std::string& FuzzWorkDir() { return harness::RunWorkDir(); }

// The bytes as the whole content of path (created 0600 or rewritten). The
// directory is the target's own, so a failure is a broken run, not a finding
// about the input: it stops the run.
inline void WriteFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  platform::File out;
  if (out.Create(path, false, 0600) != 0) std::abort();
  if (size && out.Write(data, size) != 0) std::abort();
  if (out.Close() != 0) std::abort();
}

// A little-endian 16-bit length read at `at`, cut to the `most` bytes that
// are there to take.
inline std::size_t FuzzLength(const std::uint8_t* at, std::size_t most) {
  const std::size_t n = static_cast<std::size_t>(at[0] | (at[1] << 8));
  return n < most ? n : most;
}

}  // namespace veldra::fuzzing
