// Rebuilding and sorting the index of 60,000 fileechos (read every record,
// build the entries, stable sort, atomic save) beside the same file work done
// plainly with the same syncs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio.h"

#include "datafiles/keyed_files.h"
#include "harness/work_dir.h"
#include "platform/file.h"

namespace {

using namespace veldra;

// Record numbers are held in 16 bits, both in the index entries and in PlainRebuild, so this must
// not exceed 65,536.
constexpr int kEchoes = 60000;

// Makes tags of 6 to 25 characters: a draw of 27 gives 6 + 7 = 13. The terminating NUL of the
// array is left out of the choice.
std::string TagFor(std::mt19937& gen) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
  std::string tag;
  int len = 6 + static_cast<int>(gen() % 20);
  for (int i = 0; i < len; ++i) tag += letters[gen() % (sizeof letters - 1)];
  return tag;
}

struct Fixture {
  std::string dir;
  std::vector<FileMGRidx> keys;
  Fixture() {
    dir = harness::RunWorkDir();
    // The fixed seed gives the same tags and groups in every run, so the sort has the same work to
    // do each time.
    std::mt19937 gen(42);
    std::vector<FileMGRrec> recs(kEchoes);
    for (int i = 0; i < kEchoes; ++i) {
      // Cleared first, so that bytes which the assignments below do not set still reach the file
      // as zeros.
      ZeroRecord(recs[i]);
      recs[i].Tag.assign(TagFor(gen));
      recs[i].Group = static_cast<std::uint8_t>(gen());
      FileMGRidx e;
      ZeroRecord(e);
      e.Tag = recs[i].Tag;
      e.Group = recs[i].Group;
      e.RecNo.set(static_cast<std::uint16_t>(i));
      keys.push_back(e);
    }
    platform::File f;
    f.Create(dir + "FAREAS.VDR");
    f.Write(recs.data(), recs.size() * sizeof(FileMGRrec));
    f.Close();
    // The index starts empty; its entries come from RebuildIndex.
    f.Create(dir + "FAREAS.IDX");
    f.Close();
  }
};

bench::Ratio g_ratio;

// Made on the first call, which both benchmarks make before their loops, so writing the records is
// not timed.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_RebuildAndSortIndex(benchmark::State& state) {
  Fixture& fx = TheFixture();
  TFAreasFile f;
  if (!f.Open(fx.dir)) {
    state.SkipWithError("open failed");
    return;
  }
  // The fastest round counts, as it is the least disturbed by other work on the machine. No
  // iteration count is fixed, so the library may call this function several times, and the last
  // call sets the figure.
  double best = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f.RebuildIndex()) state.SkipWithError("rebuild failed");
    best = std::min(best, bench::SecondsSince(t0));
    benchmark::DoNotOptimize(f.Count());
  }
  // The time is only kept if the index holds every record; a rebuild that lost some would look too
  // fast.
  if (f.Count() == kEchoes) g_ratio.ours = best;
  else state.SkipWithError("the index lacks entries");
  state.SetItemsProcessed(state.iterations() * kEchoes);
}
BENCHMARK(BM_RebuildAndSortIndex)->Unit(benchmark::kMillisecond);

// The reference: the same file work done plainly. The records read in
// blocks, the entries built and stable sorted with the same comparison, the
// index written to a new file, synced, renamed over the old one and the
// directory synced (the syncs of an atomic save).
void PlainRebuild(const std::string& dir) {
  const int in = ::open((dir + "FAREAS.VDR").c_str(), O_RDONLY);
  if (in < 0) std::abort();
  std::vector<FileMGRidx> keys;
  std::vector<FileMGRrec> block(256);
  std::uint16_t recNo = 0;
  for (;;) {
    const ssize_t got = ::read(in, block.data(), block.size() * sizeof(FileMGRrec));
    if (got < 0) std::abort();
    // Only whole records are counted, and a block that is not full ends the loop. The 60,000
    // records make 234 blocks of 256 and a last one of 96.
    const auto whole = static_cast<std::size_t>(got) / sizeof(FileMGRrec);
    for (std::size_t i = 0; i < whole; ++i) {
      FileMGRidx e;
      ZeroRecord(e);
      e.Tag = block[i].Tag;
      e.Group = block[i].Group;
      e.RecNo.set(recNo++);
      keys.push_back(e);
    }
    if (whole < block.size()) break;
  }
  ::close(in);
  // Entries that compare equal stay in record order. The three-way result is turned into "less
  // than", the strict ordering that the sort requires.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const FileMGRidx& a, const FileMGRidx& b) { return TFAreasFile::CompareEntry(a, b) < 0; });
  const std::string work = dir + "FAREAS.IDX.ref";
  // O_EXCL refuses a work file that already exists. The rename below takes the name away again, so
  // the next round can create it.
  const int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) std::abort();
  const auto bytes = static_cast<ssize_t>(keys.size() * sizeof(FileMGRidx));
  // The data is synced before the rename, so that the final name cannot come to stand for contents
  // not yet on disk.
  if (::write(out, keys.data(), static_cast<std::size_t>(bytes)) != bytes || ::fsync(out) != 0) std::abort();
  ::close(out);
  // The target is a name of its own, which leaves alone the FAREAS.IDX that TFAreasFile works
  // with.
  if (::rename(work.c_str(), (dir + "FAREAS.REF").c_str()) != 0) std::abort();
  // Syncing the directory is what makes the rename itself durable.
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(d);
  ::close(d);
}

void BM_PlainRebuildReference(benchmark::State& state) {
  Fixture& fx = TheFixture();
  double best = 1e30;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    PlainRebuild(fx.dir);
    best = std::min(best, bench::SecondsSince(t0));
  }
  // Needs no count check like the one above, since PlainRebuild aborts when a read, the write or
  // the rename fails.
  g_ratio.reference = best;
  state.SetItemsProcessed(state.iterations() * kEchoes);
}
BENCHMARK(BM_PlainRebuildReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return veldra::bench::RunThenPrintRatio(argc, argv, g_ratio, "Index rebuild of " + std::to_string(kEchoes) + " fileechos",
                                          "the same file work done plainly");
}
