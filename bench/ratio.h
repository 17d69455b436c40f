#pragma once
// What the benchmarks that compare with a reference share: the best time of
// each side, taken in the same run, and the closing line that prints ours /
// reference (above 1 is slower) once both have a time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace veldra::bench {

inline double SecondsSince(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best seconds of our side and of the reference; a side that did not do
// the whole work leaves its time at 0, and no ratio is printed.
// With the CPU seconds (user and system) of each side where the benchmark
// takes them, printed beside the wall time's ratio.
struct Ratio {
  double ours = 0;
  double reference = 0;
  double oursCpu = 0;
  double referenceCpu = 0;
};

// "<what>: R x <reference>", and the CPU's ratio where both sides have one.
inline void PrintRatio(const Ratio& ratio, const std::string& what, const std::string& reference) {
  if (ratio.ours <= 0 || ratio.reference <= 0) return;
  std::printf("%s: %.2f x %s (above 1 is slower)", what.c_str(), ratio.ours / ratio.reference, reference.c_str());
  if (ratio.oursCpu > 0 && ratio.referenceCpu > 0) std::printf(", CPU %.2f x", ratio.oursCpu / ratio.referenceCpu);
  std::printf("\n");
}

// Runs the benchmarks of the program, then prints "<what>: R x <reference>".
inline int RunThenPrintRatio(int argc, char** argv, const Ratio& ratio, const std::string& what,
                             const std::string& reference) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatio(ratio, what, reference);
  return 0;
}

}  // namespace veldra::bench
