#pragma once
// What the file-request targets share: a fresh request system for every
// input (the setup, the data files, the run counters and the hooks reset),
// its directory "files/" with a few files, the request answered for a listed
// system with a password, and the check that its response list names only
// bare file names. Header-only, as fuzz_support.h.
#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/bare_name.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "robots/freq_request.h"
#include "tic/run_stats.h"

namespace veldra::fuzzing {

// The work directory becomes the current one (alias paths in the seeds are
// relative to it), with "files/" holding A.ZIP, b.txt and Read.Me.
inline const std::string& FreqFuzzDir() {
  static const std::string dir = [] {
    const std::string& d = FuzzWorkDir();
    platform::ChangeDir(d);
    platform::MakeDir(d + "files");
    for (const char* name : {"A.ZIP", "b.txt", "Read.Me"})
      WriteFuzzFile(d + "files/" + name, reinterpret_cast<const std::uint8_t*>(name), 5);
    return d;
  }();
  return dir;
}

inline void ResetFreqFuzzSystem() {
  static std::vector<LoggedLine> lines;
  lines.clear();
  SetLogSinkForTests(&lines);
  LogEcho = false;
  ResetSetupForTests();
  ResetDataAccessForTests();
  ResetRunStatsForTests();
  ResetFreqForTests();
  platform::SetClockForTests(1709647629);
  SetupDir = FreqFuzzDir();
  Setup.Akas[0] = MakeNetAddress(2, 280, 1);
  for (int g = 0; g < 256; ++g) Setup.FileRequests.Groups1.add(static_cast<std::uint8_t>(g));
  Setup.FileRequests.MaxFiles3.set(50);
}

// Answers "*", "A.ZIP", "@DOCS" and "NEWS" (the last two with a password)
// and checks the response list.
inline void AnswerFuzzRequest() {
  const std::string& dir = FreqFuzzDir();
  std::vector<FreqEntryRec> entries(4);
  entries[0].Name = "*";
  entries[1].Name = "a.zip";
  entries[2].Name = "@DOCS";
  entries[2].Password = "SECRET";
  entries[3].Name = "NEWS";
  entries[3].Password = "PW";
  FreqInfoRec info;
  info.Address = MakeNetAddress(2, 280, 5);
  info.Listed = info.Protected = true;
  info.ResponseList = dir + "response.lst";
  ProcessFileRequest(entries, 0, "", info);
  std::string text;
  if (platform::ReadWholeFile(info.ResponseList, text) != 0) std::abort();
  std::size_t lines = 0;
  for (std::size_t i = 0, end; i < text.size(); i = end + 1) {
    end = text.find('\n', i);
    if (end == std::string::npos) std::abort();  // every line is ended
    if (!IsBareFileName(platform::NamePart(text.substr(i, end - i)))) std::abort();
    ++lines;
  }
  if (lines > 51) std::abort();  // the count limit and the report packet
  platform::RemoveFile(info.ResponseList);
}

}  // namespace veldra::fuzzing
