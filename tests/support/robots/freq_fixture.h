#pragma once
// A file-request system for tests: a setup directory with a fileecho list,
// area and protected directories built on demand, the clock fixed, the log
// caught and the request's steps watched through the hooks. Every request
// run through Request() has its response list read back, and at the end of
// each test two promises are checked over everything the test did:
//   - every response-list line names a bare file name in a directory that
//     the test made searchable (or the report packet's directory);
//   - no log line holds a password the test registered with Secret().
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/fileecho_rec.h"
#include "datafiles/tic_rec.h"
#include "robots/freq.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

// 2024-03-05 14:07:09 UTC.
inline constexpr std::int64_t kFreqNow = 1709647629;

struct FreqResult {
  std::vector<std::string> response;  // the response list, line by line
  std::vector<ToBeRepRec> sent;       // the work list as the searches left it
  std::vector<FreqEntryRec> entries;  // the entries afterwards
  std::string workListName;
};

class FreqFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A directory below the test's directory, made and allowed in response lines.
  std::string Dir(const std::string& name);
  // A file of size bytes (its content is its name, repeated).
  void File(const std::string& dir, const std::string& name, std::size_t size = 100);
  // FAREAS with these fileechos, opened as the processor opens it (the data
  // access layer starts afresh: set CurNode afterwards).
  void Areas(const std::vector<FileMGRrec>& areas);
  static FileMGRrec Area(const std::string& tag, std::uint8_t group, const std::string& dir,
                         std::uint16_t options = 0);
  // A text file in the setup directory; its full name.
  std::string Text(const std::string& name, const std::string& content);
  // The password, remembered so that no log line may hold it.
  std::string Secret(const std::string& password);

  static FreqEntryRec Entry(const std::string& name, const std::string& password = "");
  static FreqInfoRec Unlisted();
  static FreqInfoRec Listed(bool isProtected = false);
  static FreqInfoRec ByEmail();

  FreqResult Request(std::vector<FreqEntryRec> entries, FreqInfoRec info);
  FreqResult Request(const std::vector<std::string>& names, FreqInfoRec info) {
    std::vector<FreqEntryRec> entries;
    for (const std::string& n : names) entries.push_back(Entry(n));
    return Request(std::move(entries), std::move(info));
  }

  // The texts of the lines logged with this mark (any mark for 0).
  std::vector<std::string> Logged(char mark = 0) const;
  bool HasLine(const std::string& text, char mark = 0) const;
  // Forgets the lines logged so far, once they are checked for passwords.
  void ClearLog();
  // The names of the response lines (prefix and directory taken off).
  static std::vector<std::string> SentNames(const FreqResult& r);

  TempDir tmp;
  LogCapture log;
  FreqHooks hooks;  // set by Request() together with the watching hook
  int reportsToRequester = 0;
  int reportCopies = 0;
  std::string outbound;

 private:
  std::set<std::string> allowedDirs_;
  std::vector<std::string> secrets_;
  std::vector<std::vector<std::string>> responses_;
  void CheckNoSecretLogged();
};

}  // namespace veldra::testing
