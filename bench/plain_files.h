#pragma once
// What the message-base benchmarks share: their references, a plain copy
// and a plain read of a file 64 KiB at a time as cp and cat do them, the
// timing of iterations whose timed part is only some of their work, and the
// plain copy of a base's files that a pack is measured beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>

#include "platform/file.h"

namespace veldra::bench {

// Hands every piece of the file to piece; the bytes in all.
inline std::int64_t ReadPieces(const std::string& path, const std::function<void(const char*, std::size_t)>& piece) {
  platform::File in;
  if (in.Open(path, {platform::Access::Read, platform::Share::DenyNone}) != 0) std::abort();
  std::string buf(65536, '\0');
  std::int64_t total = 0;
  for (std::size_t got = 0;; total += static_cast<std::int64_t>(got)) {
    if (in.Read(buf.data(), buf.size(), &got) != 0) std::abort();
    if (got == 0) return total;
    piece(buf.data(), got);
  }
}

inline std::int64_t ReadPlain(const std::string& path) {
  return ReadPieces(path, [](const char*, std::size_t) {});
}

inline std::int64_t CopyPlain(const std::string& from, const std::string& to) {
  platform::File out;
  if (out.Create(to) != 0) std::abort();
  return ReadPieces(from, [&](const char* data, std::size_t n) {
    if (out.Write(data, n) != 0) std::abort();
  });
}

// Plain copies of the named files from one prefix to another (a directory
// with its "/", or a base path before the extensions); the bytes in all.
inline std::int64_t CopyPlainFiles(const std::string& from, const std::string& to,
                                   std::span<const char* const> names) {
  std::int64_t bytes = 0;
  for (const char* name : names) bytes += CopyPlain(from + name, to + name);
  return bytes;
}

// Seconds that fn takes.
inline double SecondsOf(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the iterations of a manually timed benchmark; each gives the seconds
// of its timed part. The mean of those.
inline double TimeIterations(benchmark::State& state, const std::function<double()>& iteration) {
  double total = 0;
  for (auto _ : state) {
    const double s = iteration();
    state.SetIterationTime(s);
    total += s;
  }
  return total / static_cast<double>(state.iterations());
}

// The reference of a pack: the plain copy of the base's files, every
// iteration timed whole. The mean seconds; the bytes processed are those
// copied.
inline double TimePlainCopies(benchmark::State& state, const std::string& from, const std::string& to,
                              std::span<const char* const> names) {
  std::int64_t bytes = 0;
  const double mean =
      TimeIterations(state, [&] { return SecondsOf([&] { bytes = CopyPlainFiles(from, to, names); }); });
  state.SetBytesProcessed(bytes * state.iterations());
  return mean;
}

}  // namespace veldra::bench
