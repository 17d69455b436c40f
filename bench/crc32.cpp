// CRC-32 throughput, each figure beside its reference in the same run:
// Crc32Update in memory on every path this CPU has beside zlib's crc32 on the
// same bytes, and FileCrc32 of a file in the page cache beside a plain read
// of the same file (the same block reads, no CRC). The CRCs must match zlib
// bit for bit.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

#include "foundation/crc32.h"
#include "harness/work_dir.h"

namespace {

using veldra::Crc32Path;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kGiB = 1024 * kMiB;
constexpr std::size_t kSmallWrite = 4096;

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

std::uint32_t Zlib(const void* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(0, static_cast<const Bytef*>(p), n));
}

// A file of n random bytes in the run's directory, written in pieces (a
// 1 GiB file is never held in memory whole) and read once so that it is in
// the page cache. Its zlib CRC is returned in crc.
std::string FileOf(std::int64_t n, std::uint32_t& crc) {
  static std::string path;
  static std::int64_t made = 0;
  static std::uint32_t madeCrc = 0;
  if (made != n) {
    path = veldra::harness::RunWorkDir() + "file" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    const std::string& piece = Bytes(static_cast<std::size_t>(std::min<std::int64_t>(n, 64 * kMiB)));
    uLong z = 0;
    for (std::int64_t done = 0; done < n;) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>(n - done, piece.size()));
      // In 4 KiB writes, as a mailer receives a file: the page cache then
      // holds it in small pages.
      for (std::size_t at = 0; at < k; at += kSmallWrite)
        if (::write(fd, piece.data() + at, std::min(kSmallWrite, k - at)) < 0) std::abort();
      z = ::crc32_z(z, reinterpret_cast<const Bytef*>(piece.data()), k);
      done += static_cast<std::int64_t>(k);
    }
    ::close(fd);
    made = n;
    madeCrc = static_cast<std::uint32_t>(z);
  }
  crc = madeCrc;
  return path;
}

// The reference: the file read through in the blocks FileCrc32 reads
// (64 KiB), the bytes only touched.
unsigned PlainRead(const std::string& path) {
  static std::string buf(64 * 1024, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  unsigned sum = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) sum += static_cast<unsigned char>(buf[0]);
  ::close(fd);
  return sum;
}

void BM_Crc32Update(benchmark::State& state) {
  const auto path = static_cast<Crc32Path>(state.range(1));
  if (!veldra::SetCrc32PathForTests(path)) {
    state.SkipWithError("this CPU lacks the path");
    return;
  }
  const std::string& data = Bytes(static_cast<std::size_t>(state.range(0)));
  std::uint32_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = veldra::Crc32Update(0, data.data(), data.size()));
  veldra::ResetCrc32PathForTests();
  if (crc != Zlib(data.data(), data.size())) state.SkipWithError("CRC differs from zlib");
  static const char* const kNames[] = {"table", "pclmulqdq", "vpclmulqdq-256", "vpclmulqdq-512"};
  state.SetLabel(kNames[static_cast<int>(path)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const std::string& data = Bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Zlib(data.data(), data.size()));
  state.SetLabel("reference");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// FileCrc32 and the plain read of the same cached file, taken in turn in
// every iteration so that both see the same machine; the ratio of the
// fastest of each is the figure.
void BM_FileCrc32BesidePlainRead(benchmark::State& state) {
  std::uint32_t expected = 0;
  const std::string path = FileOf(state.range(0), expected);
  PlainRead(path);  // into the page cache
  double bestCrc = 1e30, bestRead = 1e30;
  std::uint32_t crc = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(crc = veldra::FileCrc32(path));
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(PlainRead(path));
    const auto t2 = std::chrono::steady_clock::now();
    bestCrc = std::min(bestCrc, std::chrono::duration<double, std::milli>(t1 - t0).count());
    bestRead = std::min(bestRead, std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  if (crc != expected) state.SkipWithError("CRC differs from zlib");
  state.counters["FileCrc32_ms"] = bestCrc;
  state.counters["plain_read_ms"] = bestRead;
  state.counters["ratio"] = bestCrc / bestRead;
}

BENCHMARK(BM_ZlibCrc32)->Arg(kMiB)->Arg(64 * kMiB);
BENCHMARK(BM_Crc32Update)->ArgsProduct({{kMiB, 64 * kMiB}, {0, 1, 2, 3}});
BENCHMARK(BM_FileCrc32BesidePlainRead)->Arg(64 * kMiB)->Arg(kGiB)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
