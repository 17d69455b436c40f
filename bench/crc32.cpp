// CRC-32 throughput: StrCrc32 and FileCrc32 beside zlib's crc32 on the same
// bytes (in memory, and read from the same file). The figures must match zlib
// bit for bit and run at least as fast.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

#include "foundation/crc32.h"
#include "harness/work_dir.h"

namespace {

const std::string& Bytes(std::size_t n) {
  static std::string small, large;
  std::string& s = n <= (1u << 20) ? small : large;
  if (s.size() != n) {
    std::mt19937_64 rng(n);
    s.resize(n);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::uint64_t v = rng();
      for (int k = 0; k < 8; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
  }
  return s;
}

std::string FileOf(std::size_t n) {
  std::string path = veldra::harness::RunWorkDir() + (n <= (1u << 20) ? "1" : "64");
  if (::access(path.c_str(), F_OK) != 0) {
    const std::string& data = Bytes(n);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  return path;
}

void CheckSame(benchmark::State& state, std::uint32_t ours, std::uint32_t zlibs) {
  if (ours != zlibs) state.SkipWithError("CRC differs from zlib");
}

void BM_StrCrc32(benchmark::State& state) {
  const std::string& data = Bytes(static_cast<std::size_t>(state.range(0)));
  std::uint32_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = veldra::StrCrc32(data));
  CheckSame(state, crc, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const std::string& data = Bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_FileCrc32(benchmark::State& state) {
  std::string path = FileOf(static_cast<std::size_t>(state.range(0)));
  std::uint32_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = veldra::FileCrc32(path));
  const std::string& data = Bytes(static_cast<std::size_t>(state.range(0)));
  CheckSame(state, crc, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The reference for the file: the same reads, zlib's CRC.
void BM_ZlibFileCrc32(benchmark::State& state) {
  std::string path = FileOf(static_cast<std::size_t>(state.range(0)));
  std::string buf(256 * 1024, '\0');
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    uLong crc = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
      crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
    ::close(fd);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t kMiB = 1 << 20;
BENCHMARK(BM_StrCrc32)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(BM_ZlibCrc32)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(BM_FileCrc32)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(BM_ZlibFileCrc32)->Arg(kMiB)->Arg(64 * kMiB);

}  // namespace

BENCHMARK_MAIN();
