#pragma once
// A small system for the tests of the TIC run, built afresh for every test:
// 2:280/1 with the uplink 2:280/2 (TIC password "UPLINK", may auto-add), the
// downlink 2:280/3 ("DOWNLINK") and the fileecho LINUX (files/linux/) to
// which 2:280/2 is linked with flags 3 and 2:280/3 with flags 1. The
// directories inbound/, inbound2/, bad/, dupes/, queue/ and rcvd/ are set in
// the setup; the clock stands at 2024-03-05 12:00 (a Tuesday). The data
// files are open through the data access layer, log lines are caught, and
// every module the run touches starts and ends in its initial state.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/tic_context.h"
#include "tic/tic_validation.h"

namespace veldra::testing {

inline constexpr std::int64_t kTicTestNow = 1709640000;  // 2024-03-05 12:00:00 UTC

// The lines of a TIC, each ended with CR LF.
std::string TicText(const std::vector<std::string>& lines);

class TicFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  // Returns every module the TIC run touches to its start.
  static void ResetTicModules();
  // A new system of its own, in a fresh directory below root, for the next
  // case of a table.
  void Rebuild();

  std::string Dir(const std::string& name) const { return base + name + "/"; }
  // Writes a file; its CRC-32 as the TIC writes it.
  std::string PutFile(const std::string& dir, const std::string& name, const std::string& content);
  void PutTic(const std::string& dir, const std::string& name, const std::vector<std::string>& lines);
  // The lines of a TIC for file (CRC crc) in LINUX from 2:280/<from>.
  static std::vector<std::string> TicFor(const std::string& file, const std::string& crc, int from = 2,
                                         const std::string& password = "UPLINK", const std::string& area = "LINUX");
  // Reads the TIC dir + name into CurTic.
  void Read(const std::string& dir, const std::string& name);
  // Every file of the system that is not one of the data files, with its
  // content: what a step moved, made or removed shows in a comparison.
  std::map<std::string, std::string> Tree() const;
  std::vector<std::string> LogTexts() const;

  TempDir root;
  std::string base;  // the system's directory, with its trailing "/"
  int systems = 0;
  LogCapture log;
  TicRunContext ctx;
};

}  // namespace veldra::testing
