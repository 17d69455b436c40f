// A new-file report's FILE block over 10,000 files, each with a three-line
// description continued on @OVERFLOW lines, rendered into a file through
// @OPENOUTPUT, beside a plain snprintf write of the same bytes. The two files
// must be equal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "harness/work_dir.h"
#include "platform/file.h"
#include "reports/template_engine.h"
#include "tests/support/reports/template_caller.h"

namespace {

using namespace veldra;

// Indices run from 0 to 9999, so the four digits in FILE%04d.ZIP are enough and each name fills
// its 12-character column exactly.
constexpr int kFiles = 10000;

// The members initialise in declaration order, so dir must stay ahead of the two paths built from
// it.
struct Fixture {
  std::string dir = harness::RunWorkDir();
  std::string ours = dir + "template.out";
  std::string reference = dir + "snprintf.out";
  testing::TemplateItems items;
  std::vector<std::string> sizes;  // the size texts, for the reference

  Fixture() {
    for (int i = 0; i < kFiles; ++i) {
      ToBeRepRec r;
      ZeroRecord(r);
      char name[16];
      std::snprintf(name, sizeof name, "FILE%04d.ZIP", i);
      r.FileName.assign(name);
      // The largest size is 1000 + 9999 * 997 = 9970003, which fits the 11-character column even
      // with separators.
      r.Size = 1000 + i * 997;
      std::snprintf(r.Description, sizeof r.Description,
                    "Line one of file %d\rSecond line of the description\rThird and last line", i);
      items.outer.push_back(r);
      sizes.push_back(NumToStrSep(r.Size));
    }
    // The OVERFLOW line is indented by 25 blanks, 12 + 1 + 11 + 1, to put continued text under the
    // description column. Any change to a width here must be repeated in the formats of
    // WriteReference.
    const std::string text = "@OPENOUTPUT(" + ours + ",REWRITE)\n@FILEBEGIN\n"
                             "@JUST(@FILENAME,L,12) @JUST(@FILESIZE,R,11) @JUST(@FILEDESC,L,45)\n"
                             "                         @OVERFLOW\n@END\n@CLOSEOUTPUT\n";
    std::FILE* f = std::fopen((dir + "BENCH.apl").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    Setup.TemplatePath.assign(dir);
    if (LoadTemplate("BENCH", 0, {}, "", "", "") != 0) std::abort();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Restarts the template that the fixture loaded, so repeated renders don't call LoadTemplate
// again.
void RenderOnce() {
  Fixture& f = F();
  RestartTemplate(0, {}, "", "", "");
  TemplateState.BlocksEnabled = true;
  testing::TemplateCaller caller;
  caller.keepOutput = false;
  caller.Run(f.items);
}

void WriteReference() {
  Fixture& f = F();
  std::FILE* out = std::fopen(f.reference.c_str(), "wb");
  char line[256];
  for (int i = 0; i < kFiles; ++i) {
    const ToBeRepRec& r = f.items.outer[static_cast<std::size_t>(i)];
    const char* d = r.Description;
    const char* cr1 = std::strchr(d, '\r');
    const char* cr2 = std::strchr(cr1 + 1, '\r');
    // The precision stops the copy at the first CR, as the text has no NUL there. For file 7 it is
    // 18, and the width pads the piece with 27 blanks to 45.
    int n = std::snprintf(line, sizeof line, "%-12s %11s %-45.*s\r\n", r.FileName.str().c_str(),
                          f.sizes[static_cast<std::size_t>(i)].c_str(), static_cast<int>(cr1 - d), d);
    std::fwrite(line, 1, static_cast<std::size_t>(n), out);
    // The second piece lies between the CRs, hence the - 1: 30 characters, padded to 45.
    n = std::snprintf(line, sizeof line, "%25s%-45.*s\r\n", "", static_cast<int>(cr2 - cr1 - 1), cr1 + 1);
    std::fwrite(line, 1, static_cast<std::size_t>(n), out);
    n = std::snprintf(line, sizeof line, "%25s%-45s\r\n", "", cr2 + 1);
    std::fwrite(line, 1, static_cast<std::size_t>(n), out);
  }
  std::fclose(out);
}

void CheckSame(benchmark::State& state) {
  std::string a, b;
  platform::ReadWholeFile(F().ours, a);
  platform::ReadWholeFile(F().reference, b);
  // Two empty or unread files would compare equal, so an empty result counts as a failure too.
  if (a.empty() || a != b) state.SkipWithError("the template's file differs from the reference");
}

void BM_TemplateFileBlock(benchmark::State& state) {
  for (auto _ : state) RenderOnce();
  // Written after the timed loop, so that the comparison has its other file even when this
  // benchmark runs alone.
  WriteReference();
  CheckSame(state);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles);
}

void BM_SnprintfReference(benchmark::State& state) {
  for (auto _ : state) WriteReference();
  RenderOnce();
  CheckSame(state);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles);
}

BENCHMARK(BM_TemplateFileBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnprintfReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
