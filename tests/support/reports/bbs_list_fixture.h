#pragma once
// The scene of a BBS file-list test: the setup zero-filled with the
// continuation character "|" at indent 2, and the directories and the one
// area of the fixture builders (bbs_fixtures.h) in a temporary directory.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/datafiles/bbs_fixtures.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

class BbsListTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The first, second and file-base directories "bbs/", "cfg/" and "fdb/" of d.
  FixtureBbs Bbs(std::uint8_t type, const TempDir& d) const;
  // The area d + "files/linux/", number 7, board 3, list positions 1 and 2.
  FixtureArea Area(const TempDir& d, const std::string& list = "lists/LINUX") const;
  // The area of a database kind, built and listed in FILEAREA.VDR.
  FixtureArea Install(std::uint8_t kind, const TempDir& d, const std::vector<FixtureEntry>& entries);

  TempDir dir_;
  LogCapture log_;
};

}  // namespace veldra::testing
