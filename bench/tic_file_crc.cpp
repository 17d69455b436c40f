// The CRC check of TIC validation over an inbound of 1,000 received files
// (10 KB to 1 MB each, about 500 MB): FileCrc32 of every file, beside a plain
// read of the same files and zlib's crc32 over the same reads. The CRCs must
// match zlib's; the time should stay close to that of the plain read.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/crc32.h"
#include "harness/work_dir.h"

namespace {

constexpr int kFiles = 1000;

struct Inbound {
  std::vector<std::string> paths;
  std::int64_t bytes = 0;
};

const Inbound& Files() {
  static Inbound in;
  if (!in.paths.empty()) return in;
  std::mt19937_64 rng(32);
  std::string data;
  for (int i = 0; i < kFiles; ++i) {
    const std::size_t size = 10 * 1000 + rng() % (1000 * 1000 - 10 * 1000 + 1);
    data.resize(size);
    for (std::size_t at = 0; at < size; at += 8) {
      const std::uint64_t v = rng();
      for (std::size_t k = 0; k < 8 && at + k < size; ++k) data[at + k] = static_cast<char>(v >> (8 * k));
    }
    const std::string path = veldra::harness::RunWorkDir() + "FILE" + std::to_string(i) + ".ZIP";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    in.paths.push_back(path);
    in.bytes += static_cast<std::int64_t>(size);
  }
  return in;
}

// Reads a whole file in blocks, handing each block to take.
template <typename Take>
void ReadFile(const std::string& path, std::string& buf, Take take) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) take(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
}

std::uint32_t ZlibCrc(const std::string& path, std::string& buf) {
  uLong crc = 0;
  ReadFile(path, buf, [&](const char* p, std::size_t n) {
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
  });
  return static_cast<std::uint32_t>(crc);
}

// FileCrc32 of every file beside the reference, taken in turn in every
// iteration so that both see the same machine: the same files read in the
// blocks FileCrc32 reads (64 KiB), the bytes only touched. zlib's crc32 over
// the same reads is shown too. The figure is ours / the plain read (above 1
// is slower), from the fastest round of each, once every CRC matched zlib's.
void BM_FileCrc32OfTheInbound(benchmark::State& state) {
  const Inbound& in = Files();
  std::string buf(64 * 1024, '\0');
  bool same = true;
  for (const std::string& p : in.paths) same = same && veldra::FileCrc32(p) == ZlibCrc(p, buf);
  double ours = 1e30, plain = 1e30, zlib = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& p : in.paths) benchmark::DoNotOptimize(veldra::FileCrc32(p));
    const auto t1 = std::chrono::steady_clock::now();
    for (const std::string& p : in.paths) {
      std::size_t total = 0;
      ReadFile(p, buf, [&](const char* b, std::size_t n) { total += n + static_cast<unsigned char>(*b); });
      benchmark::DoNotOptimize(total);
    }
    const auto t2 = std::chrono::steady_clock::now();
    for (const std::string& p : in.paths) benchmark::DoNotOptimize(ZlibCrc(p, buf));
    const auto t3 = std::chrono::steady_clock::now();
    ours = std::min(ours, std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain = std::min(plain, std::chrono::duration<double, std::milli>(t2 - t1).count());
    zlib = std::min(zlib, std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  if (!same) {
    state.SkipWithError("CRC differs from zlib");
    return;
  }
  state.counters["FileCrc32_ms"] = ours;
  state.counters["plain_read_ms"] = plain;
  state.counters["zlib_read_ms"] = zlib;
  state.counters["ratio"] = ours / plain;
}

BENCHMARK(BM_FileCrc32OfTheInbound)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
