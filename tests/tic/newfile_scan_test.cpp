/*
 * Scans real directories for files whose names are not yet in the area's name database, and checks
 * what ends up in the report queue. Install builds the area list, the databases and a set that
 * selects areas; the tests then drop files and a FILES.BBS into the areas, run the scan and look
 * at the queue, the keys, the log and the console. A key means that a file is no longer new, so
 * tests often scan again to see that nothing is queued twice or lost.
 */
#include "tic/newfile_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "datafiles/area_rec.h"
#include "datafiles/filearea_list.h"
#include "datafiles/keyed_files.h"
#include "foundation/crc32.h"
#include "foundation/fileutil.h"
#include "foundation/keydb.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tic/file_name_db.h"
#include "tic/newfile_queue.h"
#include "tic/run_stats.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

class NewFileScan : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetToBeRepForTests();
    ResetRunStatsForTests();
    ResetFileAreaListForTests();
    SetupDir = dir.dir();
  }
  void TearDown() override {
    ResetFileAreaListForTests();
    ResetToBeRepForTests();
    ResetRunStatsForTests();
    ResetSetupForTests();
    SetupDir.clear();
  }

  std::string Area(int n) const { return dir.dir() + "area" + std::to_string(n) + "/"; }

  // FILEAREA.VDR with the areas 1..count (area n in areaN/, named "Area n"),
  // each with an empty FILES.VDR, and BBSAREAS.VDR with one set of group 4
  // holding the areas listed.
  void Install(int count, const std::vector<std::uint16_t>& inSet) {
    FileAreaHeader h;
    ZeroRecord(h);
    h.HighestArea = static_cast<std::uint16_t>(count);
    std::string data(reinterpret_cast<const char*>(&h), sizeof h);
    for (int n = 1; n <= count; ++n) {
      FileAreaRecord r;
      ZeroRecord(r);
      r.AreaPath.assign(Area(n));
      r.AreaDescription.assign("Area " + std::to_string(n));
      r.AreaNumber = static_cast<std::uint16_t>(n);
      r.PathCrc = static_cast<std::int32_t>(StrCrc32(Area(n)));
      data.append(reinterpret_cast<const char*>(&r), sizeof r);
      platform::MakeDirPath(Area(n));
      // Opening creates the empty database; with no keys in it, each file put into the area later
      // counts as new.
      vdDataBase db;
      ASSERT_TRUE(db.Open(Area(n) + kFileNameDatabase));
      db.Close();
    }
    WriteFile(dir.file("FILEAREA.VDR"), data);
    // The list stays open after this, because the scan works on the open area file and does
    // nothing without it.
    ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
    TBBSAreasFile sets;
    ASSERT_TRUE(sets.CreateNew(SetupDir));
    auto set = std::make_unique<NewFileMgrRec>();
    ZeroRecord(*set);
    set->Name.assign("New uploads of the week, all areas of the BBS and more text");
    set->Group = 4;
    // Area n is bit (n - 1) % 8 of byte (n - 1) / 8: area 1 is bit 0 of byte 0, area 10 bit 1 of
    // byte 1.
    for (std::uint16_t n : inSet) set->FileAreas.bits[(n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
    ASSERT_TRUE(sets.Add(*set));
    sets.Close();
  }

  // Keyed by the name as queued, case included. A name queued twice shows up once, so
  // ToBeRepEntryCount is the one to use for the number of entries. An empty queue returns early,
  // before the opening and closing that would erase its files.
  std::map<std::string, ToBeRepRec> Queued() {
    std::map<std::string, ToBeRepRec> out;
    LoadToBeRepIndex();
    if (ToBeRepIndex.empty()) return out;
    EXPECT_TRUE(OpenToBeRep());
    for (const ToBeRepItem& item : ToBeRepIndex) {
      ToBeRepRec r;
      std::size_t size = 0;
      EXPECT_TRUE(ReadToBeRepEntry(item.Position, r, size));
      EXPECT_EQ(item.Group, r.Group);
      out[r.FileName.str()] = r;
    }
    CloseToBeRep();
    FreeToBeRepIndex();
    return out;
  }

  bool HasKey(int area, const std::string& name) {
    vdDataBase db;
    EXPECT_TRUE(db.Open(Area(area) + kFileNameDatabase));
    const bool found = db.Find(FileNameKey(name));
    db.Close();
    return found;
  }

  testing::TempDir dir;
  testing::LogCapture log;
  std::string console;
};

// Names are matched with FILES.BBS whatever their case, but the queue keeps the spelling found on
// disk. A file missing from the list still gets queued, with a standard description. Area 2 is in
// no set, so it is neither shown on the console nor given keys.
TEST_F(NewFileScan, NewFilesAreQueuedWithTheirListDescriptionsWhateverTheLengthOrCaseOfTheirNames) {
  Install(2, {1});
  veldra::Setup.ReportExcludeMasks[0].assign("FILES.*");
  WriteFile(Area(1) + "KERNEL.ZIP", "kernel");
  WriteFile(Area(1) + "a-twenty-char-nm.tgz", "long");
  WriteFile(Area(1) + "lower.zip", "lower");
  WriteFile(Area(1) + "NODESC.ZIP", "none");
  WriteFile(Area(1) + "FILES.BBS",
            "KERNEL.ZIP  The kernel\r\nA-TWENTY-CHAR-NM.TGZ  A long name\r\nLOWER.ZIP  Lower case on disk\r\n");
  WriteFile(Area(2) + "OTHER.ZIP", "not in the set");
  SetConsoleSinkForTests(&console);
  ScanFileAreasForNewFiles();
  SetConsoleSinkForTests(nullptr);

  std::map<std::string, ToBeRepRec> q = Queued();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_STREQ(q["KERNEL.ZIP"].Description, "The kernel");
  EXPECT_STREQ(q["a-twenty-char-nm.tgz"].Description, "A long name");
  EXPECT_STREQ(q["lower.zip"].Description, "Lower case on disk");
  EXPECT_STREQ(q["NODESC.ZIP"].Description, "Description not available");
  const ToBeRepRec& k = q["KERNEL.ZIP"];
  EXPECT_EQ(k.Size.get(), 6);
  EXPECT_EQ(k.FileDate.get(), static_cast<std::int32_t>(GetFileTime(Area(1) + "KERNEL.ZIP")));
  EXPECT_EQ(k.Group, 4);
  EXPECT_EQ(k.Area.str(), "Area 1");
  // The name of the set arrives cut to its first 50 characters, the last of them a space.
  EXPECT_EQ(k.AreaDesc.str(), "New uploads of the week, all areas of the BBS and ");
  EXPECT_EQ(RunCounters.NewFilesFound, 4u);
  EXPECT_NE(console.find("Scanning file areas "), std::string::npos);
  EXPECT_NE(console.find("(Area 1)"), std::string::npos);
  EXPECT_EQ(console.find("(Area 2)"), std::string::npos);
  EXPECT_EQ(console.back(), '\n');
  // Every name has its key now, the excluded one too: nothing is new again.
  for (const char* name : {"KERNEL.ZIP", "a-twenty-char-nm.tgz", "lower.zip", "NODESC.ZIP", "FILES.BBS"})
    EXPECT_TRUE(HasKey(1, name)) << name;
  EXPECT_FALSE(HasKey(2, "OTHER.ZIP"));
  ScanFileAreasForNewFiles();
  EXPECT_EQ(Queued().size(), 4u);
  EXPECT_TRUE(log.lines.empty());
}

// The limit only delays files: 1024 are queued in the first run, the other 476 in the second and
// none in the third. FILES.BBS may be empty but has to exist, or the list would not open.
TEST_F(NewFileScan, AnAreaGivesAtMost1024NewFilesARun) {
  Install(1, {1});
  veldra::Setup.ReportExcludeMasks[0].assign("FILES.BBS");
  WriteFile(Area(1) + "FILES.BBS", "");
  for (int i = 0; i < 1500; ++i) WriteFile(Area(1) + "F" + std::to_string(10000 + i) + ".ZIP", "x");
  ScanFileAreasForNewFiles();
  EXPECT_EQ(ToBeRepEntryCount(), 1024u);
  ScanFileAreasForNewFiles();
  EXPECT_EQ(ToBeRepEntryCount(), 1500u);
  EXPECT_EQ(RunCounters.NewFilesFound, 1500u);
  ScanFileAreasForNewFiles();
  EXPECT_EQ(ToBeRepEntryCount(), 1500u);
}

// A file gets its key only once it is queued; a key set earlier would hide it from later runs and
// it would never be reported. Two failures are tried, a missing FILES.BBS and a full queue, and
// after each the key must still be absent. When both causes are gone, the same file is queued with
// its description.
TEST_F(NewFileScan, FilesThatCouldNotBeQueuedAreFoundAgainNextRun) {
  Install(1, {1});
  WriteFile(Area(1) + "KERNEL.ZIP", "kernel");
  ScanFileAreasForNewFiles();  // no FILES.BBS: the list does not open
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Unable to open FDB : Area 1");
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].level, 4096u);
  EXPECT_FALSE(HasKey(1, "KERNEL.ZIP"));
  EXPECT_EQ(ToBeRepEntryCount(), 0u);

  WriteFile(Area(1) + "FILES.BBS", "KERNEL.ZIP  The kernel\r\n");
  WriteFile(ToBeRepIndexName(), std::string(8000 * 5, '\0'));  // the queue is full
  WriteFile(ToBeRepDataName(), "x");
  ScanFileAreasForNewFiles();
  EXPECT_FALSE(HasKey(1, "KERNEL.ZIP"));

  EraseToBeRep();
  ScanFileAreasForNewFiles();
  EXPECT_TRUE(HasKey(1, "KERNEL.ZIP"));
  EXPECT_STREQ(Queued()["KERNEL.ZIP"].Description, "The kernel");
}

// Each of the two files is taken away in turn while the other is in place. The missing key shows
// that KERNEL.ZIP stays new for a later scan.
TEST_F(NewFileScan, WithoutTheSetsOrTheAreaListNothingIsScanned) {
  Install(1, {1});
  WriteFile(Area(1) + "KERNEL.ZIP", "kernel");
  WriteFile(Area(1) + "FILES.BBS", "");
  CloseFileAreaFile();
  ScanFileAreasForNewFiles();
  EXPECT_EQ(ToBeRepEntryCount(), 0u);
  ASSERT_EQ(OpenFileAreaFile(false), FileErrorType::Ok);
  platform::RemoveFile(dir.file("BBSAREAS.VDR"));
  SetConsoleSinkForTests(&console);
  ScanFileAreasForNewFiles();
  SetConsoleSinkForTests(nullptr);
  EXPECT_EQ(ToBeRepEntryCount(), 0u);
  EXPECT_FALSE(HasKey(1, "KERNEL.ZIP"));
}

}  // namespace
}  // namespace veldra
