// A file request of 20 names (15 plain names, three of them missing so that
// the pass reads the whole index, and five masks) answered through a
// REQUEST.IDX of 200,000 file lines under 1,000 area headers, beside a plain
// line-by-line read of the same file (std::getline).
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/fs.h"
#include "robots/freq_request.h"

namespace {

using namespace veldra;

// Together with kFilesPerArea this gives 1000 * (200 + 1) = 201,000 lines, the count that both
// benchmarks use.
constexpr int kAreas = 1000;
constexpr int kFilesPerArea = 200;

std::string Tag(int a) { return "AREA" + std::to_string(a); }
std::string FileName(int a, int i) { return "F" + std::to_string(a) + "_" + std::to_string(i) + ".ZIP"; }

struct Fixture {
  std::string dir, index;
  std::vector<std::string> names;
  std::vector<LoggedLine> log;
  Fixture() {
    dir = harness::RunWorkDir();
    SetupDir = dir;
    index = dir + "REQUEST.IDX";
    // Log lines go to this vector, which the benchmark clears before each request so that it does
    // not grow from pass to pass.
    SetLogSinkForTests(&log);
    LogEcho = false;
    ResetSetupForTests();
    Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    // g is an int because an 8-bit counter would wrap from 255 to 0 and the loop would never end.
    // The groups 0 to 9 given to the areas below are all covered.
    for (int g = 0; g < 256; ++g) Setup.FileRequests.Groups1.add(static_cast<std::uint8_t>(g));
    Setup.OutboundPath.assign(dir);

    std::string text;
    {
      // The inner block ends the life of this object before OpenFileEchoList opens the list.
      TFAreasFile areas;
      areas.CreateNew(dir);
      for (int a = 0; a < kAreas; ++a) {
        FileMGRrec r;
        ZeroRecord(r);
        r.Tag.assign(Tag(a));
        r.Group = static_cast<std::uint8_t>(a % 10);
        r.DestDir.assign(dir + "area" + std::to_string(a) + "/");
        areas.Add(r);
        // A header line starts with byte 4 and a file line with byte 6. Directory, tag and group
        // repeat the values of the area record just added, so index and area file agree.
        text += std::string(1, '\x04') + std::string(r.DestDir.view()) + " " + Tag(a) + " " + std::to_string(a % 10) + "\r\n";
        for (int i = 0; i < kFilesPerArea; ++i)
          text += std::string(1, '\x06') + FileName(a, i) + " " + std::to_string(1000 + i) + " 1700000000\r\n";
      }
    }
    platform::ReplaceFileContents(index, text);
    // All twelve exist: the last is F913_176.ZIP, below the limits of 1,000 areas and 200 files.
    for (int k = 0; k < 12; ++k) names.push_back(FileName(k * 83, k * 16));
    for (int k = 0; k < 3; ++k) names.push_back("MISSING" + std::to_string(k) + ".ZIP");
    // The masks are F7_1?.ZIP, F207_1?.ZIP and so on to F807_1?.ZIP, each aimed at one area, where
    // it fits files 10 to 19.
    for (int k = 0; k < 5; ++k) names.push_back("F" + std::to_string(k * 200 + 7) + "_1?.ZIP");
    OpenFileEchoList();
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_AnswerThroughRequestIdx(benchmark::State& state) {
  Fixture& fx = TheFixture();
  std::size_t sent = 0;
  for (auto _ : state) {
    // Built anew for each pass because the answer is recorded in the entries, in Found.
    std::vector<FreqEntryRec> entries(fx.names.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].Name = fx.names[i];
    FreqInfoRec info;
    info.Address = MakeNetAddress(2, 280, 5);
    info.ResponseList = fx.dir + "response.lst";
    fx.log.clear();
    ProcessFileRequest(entries, 0, "", info);
    sent = 0;
    // Counts answered names, not files: a mask adds 1 however many files it matches.
    for (const FreqEntryRec& e : entries) sent += e.Found ? 1 : 0;
    benchmark::DoNotOptimize(sent);
  }
  // 12 plain names and 5 masks make 17; the three missing names must stay unanswered. Only the
  // last pass is checked.
  if (sent != 17) state.SkipWithError("the request was not answered as built");
  // Counts index lines, not names, so the rate can be set against that of the plain read.
  state.SetItemsProcessed(state.iterations() * kAreas * (kFilesPerArea + 1));
}
BENCHMARK(BM_AnswerThroughRequestIdx)->Unit(benchmark::kMillisecond);

// The reference: every line of the same file read once.
void BM_PlainLineReadReference(benchmark::State& state) {
  Fixture& fx = TheFixture();
  for (auto _ : state) {
    // Opened again in each pass so that reading starts at the first line.
    std::ifstream in(fx.index, std::ios::binary);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    // The text ends with a line break, so std::getline yields no extra empty line and the count is
    // exactly 201,000.
    if (lines != static_cast<std::size_t>(kAreas * (kFilesPerArea + 1))) state.SkipWithError("short read");
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * kAreas * (kFilesPerArea + 1));
}
BENCHMARK(BM_PlainLineReadReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
