/*
 * Prepares the global setup and the temporary paths for file-list tests. Install ties the helpers
 * together, building a database and the area list that refers to it under one directory.
 */
#include "tests/support/reports/bbs_list_fixture.h"

#include "datafiles/filearea_list.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"

namespace veldra::testing {

void BbsListTest::SetUp() {
  // Reset before the two assignments, which it would otherwise wipe.
  ResetSetupForTests();
  ResetFileAreaListForTests();
  veldra::Setup.DescContinuationChar = '|';
  veldra::Setup.DescIndent = 2;
}

void BbsListTest::TearDown() {
  ResetFileAreaListForTests();
  ResetSetupForTests();
  ResetSetupDirForTests();
}

FixtureBbs BbsListTest::Bbs(std::uint8_t type, const TempDir& d) const {
  return {type, d.dir() + "bbs/", d.dir() + "cfg/", d.dir() + "fdb/"};
}

FixtureArea BbsListTest::Area(const TempDir& d, const std::string& list) const {
  return {d.dir() + "files/linux/", d.dir() + list, 7, 3, 0, 1, 2};
}

FixtureArea BbsListTest::Install(std::uint8_t kind, const TempDir& d, const std::vector<FixtureEntry>& entries) {
  // One value serves the database, the list and the caller, so all three agree.
  const FixtureArea a = Area(d);
  BuildBbsDatabase(kind, Bbs(kind, d), a, entries);
  InstallFileAreaList(d.dir(), Bbs(kind, d), {a});
  return a;
}

}  // namespace veldra::testing
