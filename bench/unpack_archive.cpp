// UnpackArchive of a 50 MB ZIP (five members of incompressible data) through
// the configured unzip, beside unzip run directly on the same archive into
// a directory of its own. What UnpackArchive adds: the program search, the
// private temporary directory, the sweep of what was unpacked and the move
// into the destination.
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "harness/work_dir.h"
#include "tic/archives.h"
#include "tic/processor_setup.h"

namespace {

// Both benchmarks multiply these for their throughput: 5 members of 10 << 20 = 10,485,760 bytes
// make 52,428,800 bytes unpacked per iteration.
constexpr int kMembers = 5;
constexpr std::size_t kMemberBytes = 10u << 20;

// The function-local static builds the ZIP on the first call and hands the same path to later
// ones, so both benchmarks unpack the same file. They call this ahead of their loops, which keeps
// the build out of the measured time.
const std::string& Archive() {
  static const std::string archive = [] {
    const std::string root = veldra::harness::RunWorkDir();
    veldra::platform::MakeDir(root + "src");
    // The fixed seed gives the same bytes on every run. The generator is not reseeded between
    // members, so each gets different data from the one reused buffer.
    std::mt19937 rng(31);
    std::string data(kMemberBytes, '\0');
    std::vector<std::string> argv{"zip", "-q", "-j", root + "BIG.ZIP"};
    for (int m = 0; m < kMembers; ++m) {
      for (auto& c : data) c = static_cast<char>(rng());
      const std::string name = root + "src/PART" + std::to_string(m) + ".BIN";
      veldra::platform::File f;
      // Close comes before zip starts, so that the separate process finds the whole member on
      // disk.
      if (f.Create(name) != 0 || f.Write(data.data(), data.size()) != 0 || f.Close() != 0) std::abort();
      argv.push_back(name);
    }
    veldra::platform::ProcessResult r;
    if (veldra::platform::RunProcess(argv, {}, r) != 0 || r.exitCode != 0) std::abort();
    return root + "BIG.ZIP";
  }();
  return archive;
}

// Deleting the tree first means each iteration creates its files anew instead of overwriting those
// of the iteration before.
std::string FreshDir(const std::string& name) {
  const std::string d = veldra::harness::RunWorkDir() + name;
  veldra::RemoveDirTree(d);
  veldra::platform::MakeDir(d);
  return d;
}

// Must run before UnpackArchive, which works from these globals. The switches are those
// BM_UnzipDirect passes, so both sides ask unzip for the same work.
void UseUnzip() {
  veldra::LogEcho = false;
  veldra::SetupDir = veldra::harness::RunWorkDir();
  veldra::Setup.WorkPath = veldra::harness::RunWorkDir();
  veldra::Setup.CaptureProgramOutput = true;
  veldra::ArchiverTable = &veldra::Setup.Programs;
  veldra::ArcRecord& zip = veldra::Setup.Programs.Archivers[4];
  zip.UnpackProgram = "unzip";
  zip.UnpackParams = "-o -q -j";
}

void BM_UnpackArchive(benchmark::State& state) {
  const std::string& archive = Archive();
  UseUnzip();
  std::ostringstream quiet;  // the program search reports on the console
  for (auto _ : state) {
    // Deleting the last 50 MB of output stays off the clock.
    state.PauseTiming();
    const std::string dest = FreshDir("dest");
    state.ResumeTiming();
    std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
    const bool ok = veldra::UnpackArchive(5, archive, "*.*", dest, true, false);
    // std::cout gets its own buffer back before quiet goes out of scope; emptying quiet keeps the
    // captured text from piling up over the iterations.
    std::cout.rdbuf(console);
    quiet.str("");
    if (!ok) state.SkipWithError("UnpackArchive failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMembers * kMemberBytes);
}

void BM_UnzipDirect(benchmark::State& state) {
  const std::string& archive = Archive();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dest = FreshDir("direct");
    state.ResumeTiming();
    veldra::platform::ProcessOptions o;
    o.captureOutput = true;
    o.discardOutput = true;
    veldra::platform::ProcessResult r;
    // Two checks: the return value covers running the process, exitCode what unzip itself
    // reported.
    if (veldra::platform::RunProcess({"unzip", "-o", "-q", "-j", archive, "-d", dest}, o, r) != 0 || r.exitCode != 0)
      state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMembers * kMemberBytes);
}

}  // namespace

// Real time is needed because the unpacking happens in a child process, whose work this process's
// own CPU time would leave out.
BENCHMARK(BM_UnpackArchive)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_UnzipDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
