// The CRC check of TIC validation over an inbound of 1,000 received files
// (1 KB to 128 KB each, about 64 MB): FileCrc32 of every file, beside a plain
// read of the same files and zlib's crc32 over the same reads. The CRCs must
// match zlib's; the time should stay close to that of the plain read.
#include <benchmark/benchmark.h>
#include <zlib.h>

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
    const std::size_t size = 1024 + rng() % (127 * 1024);
    data.resize(size);
    for (char& c : data) c = static_cast<char>(rng());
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

void BM_FileCrc32OfTheInbound(benchmark::State& state) {
  const Inbound& in = Files();
  std::string buf(64 * 1024, '\0');
  for (const std::string& p : in.paths)
    if (veldra::FileCrc32(p) != ZlibCrc(p, buf)) state.SkipWithError("CRC differs from zlib");
  for (auto _ : state)
    for (const std::string& p : in.paths) benchmark::DoNotOptimize(veldra::FileCrc32(p));
  state.SetBytesProcessed(state.iterations() * in.bytes);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// The reference: the same files only read.
void BM_PlainReadOfTheInbound(benchmark::State& state) {
  const Inbound& in = Files();
  std::string buf(64 * 1024, '\0');
  for (auto _ : state)
    for (const std::string& p : in.paths) {
      std::size_t total = 0;
      ReadFile(p, buf, [&](const char*, std::size_t n) { total += n; });
      benchmark::DoNotOptimize(total);
    }
  state.SetBytesProcessed(state.iterations() * in.bytes);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// And read with zlib's CRC over every block.
void BM_ZlibCrc32OfTheInbound(benchmark::State& state) {
  const Inbound& in = Files();
  std::string buf(64 * 1024, '\0');
  for (auto _ : state)
    for (const std::string& p : in.paths) benchmark::DoNotOptimize(ZlibCrc(p, buf));
  state.SetBytesProcessed(state.iterations() * in.bytes);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_FileCrc32OfTheInbound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadOfTheInbound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32OfTheInbound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
