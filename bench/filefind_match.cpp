// The FileFind answer pass over a file base: 50 requests (masks, description
// terms, AND groups and alternatives) matched against 100,000 file entries
// of one BBS area read through a file-database handler, beside a plain pass
// of std::string::find of one term of each request over the same upper-cased
// descriptions. Both must find the description hits the data was built with.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/filearea_list.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "robots/filefind_answer.h"
#include "robots/filefind_request.h"
#include "tests/support/robots/fdb_list_handler.h"

namespace {

using namespace veldra;

constexpr int kEntries = 100000;
constexpr int kRequests = 50;
constexpr std::uint8_t kBbsType = 200;

// One description in every 1,000 holds a hit word, each word twice in all.
std::string HitWord(int i) {
  char w[8];
  std::snprintf(w, sizeof w, "ZQX%02dQ", i % kRequests);
  return w;
}

struct Fixture {
  std::string dir = harness::RunWorkDir();
  std::string area = dir + "files/";
  std::vector<std::string> terms;  // the description term of each request
  std::string console;
  int hits = 0;      // descriptions holding a hit word
  int expected = 0;  // the files the requests must find

  Fixture() {
    SetConsoleSinkForTests(&console);
    LogEcho = false;
    SetupDir = dir;
    FileAreaHeader h;
    ZeroRecord(h);
    h.BBSType = kBbsType;
    h.HighestArea = 1;
    FileAreaRecord r;
    ZeroRecord(r);
    r.AreaPath.assign(area);
    r.AreaDescription.assign("Benchmark files");
    r.AreaNumber = 1;
    std::FILE* f = std::fopen((dir + "FILEAREA.VDR").c_str(), "wb");
    std::fwrite(&h, sizeof h, 1, f);
    std::fwrite(&r, sizeof r, 1, f);
    std::fclose(f);
    if (OpenFileAreaFile(false) != FileErrorType::Ok) std::abort();

    auto& entries = testing::FdbListEntries()[area];
    for (int i = 0; i < kEntries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%06d.ZIP", i);
      std::string desc = "Utility number " + std::to_string(i) + " for archives\rwith a second line of text";
      if (i % 1000 == 7) {
        desc += " " + HitWord(i / 1000);
        ++hits;
      }
      entries.push_back(testing::FdbEntry(name, 1000 + i, 1709000000, desc));
    }
    testing::RegisterFdbListHandler(kBbsType);

    auto find = std::make_unique<AreaMGRRec>();
    ZeroRecord(*find);
    find->Name.assign("Bench");
    find->MaxAge = 255;
    find->FileAreas.bits[0] = 1;
    FindAreas[1] = std::move(find);
    FindAreaCount = 1;
    for (int i = 0; i < kRequests; ++i) terms.push_back(HitWord(i));
    // Odd requests find both files of their word, even ones only the file
    // whose name also matches F00* (the first 10,000).
    for (int k = 0; k < kEntries / 1000; ++k) expected += (k % kRequests) % 2 ? 1 : k < 10;
  }

  // The requests of one pass: a description term each, with a mask that
  // never matches or an AND group beside it.
  void MakeRequests() {
    FreeFindRequests();
    for (int i = 0; i < kRequests; ++i) {
      auto r = std::make_unique<FindRequestOBJ>();
      r->AreaIndex = 1;
      r->SearchText = i % 2 ? "/" + terms[i] + " NOSUCH??.ARJ" : "ARCHIVE*.* OR /" + terms[i] + " AND F00*";
      ParseSearchTerms(*r);
      FindRequests.push_back(std::move(r));
    }
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_MatchRequests(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    f.MakeRequests();
    ScanFileBaseForRequests();
    int found = 0;
    for (const auto& r : FindRequests) found += r->FoundCount;
    if (found != f.expected) state.SkipWithError("the requests found other files than the data holds");
    benchmark::DoNotOptimize(found);
  }
  FreeFindRequests();
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_StringFindReference(benchmark::State& state) {
  Fixture& f = F();
  const auto& entries = testing::FdbListEntries()[f.area];
  for (auto _ : state) {
    int found = 0;
    for (const filerecord& e : entries) {
      const std::string upper = longtext::UpperStr(e.Description.view());
      for (const std::string& t : f.terms) found += upper.find(t) != std::string::npos;
    }
    if (found != f.hits) state.SkipWithError("the reference found other descriptions than the data holds");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

}  // namespace

BENCHMARK(BM_MatchRequests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringFindReference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
