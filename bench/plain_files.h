#pragma once
// What the message-base benchmarks share: their references, a plain copy
// and a plain read of a file 64 KiB at a time as cp and cat do them, and the
// timing of iterations whose timed part is only some of their work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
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

}  // namespace veldra::bench
