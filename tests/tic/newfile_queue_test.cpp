/*
 * Exercises the on-disk queue of files waiting to be reported: a data file, an index of 5-byte
 * entries and a state file with one record per output. Tests add records, then compare raw bytes
 * or read the entries back through the index, whose positions lead into the data file. The loaded
 * index and SetupDir are globals, so the fixture resets them around each test. Some tests write
 * the files by hand to reach limits or damage that plain adds would not give.
 */
#include "tic/newfile_queue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// Starts from a zeroed record, so a description cut to fit still ends in a NUL. DescLength stays 0
// here; AddToBeRep fills it in the caller's record.
ToBeRepRec QueuedFile(const std::string& name, std::uint8_t group = 1, const std::string& desc = "A file") {
  ToBeRepRec r;
  ZeroRecord(r);
  r.FileName.assign(name);
  r.Size = 1234;
  r.FileDate = 1709640000;
  r.Group = group;
  r.Area.assign("LINUX");
  std::memcpy(r.Description, desc.data(), std::min(desc.size(), sizeof r.Description - 1));
  return r;
}

// SetupDir names a directory that does not exist yet, so a test that writes queue files before
// calling the queue has to create it first.
class NewFileQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    ResetToBeRepForTests();
    SetupDir = dir.dir() + "setup/";  // not there yet
  }
  void TearDown() override {
    ResetToBeRepForTests();
    ResetSetupForTests();
    SetupDir.clear();
  }
  std::string Data() const { return ReadFile(ToBeRepDataName()); }
  std::string Index() const { return ReadFile(ToBeRepIndexName()); }
  // The entries as a reader of the queue sees them.
  std::vector<ToBeRepRec> Entries() {
    // Reloads the index from disk, so the result shows what a fresh start would find. Nothing
    // sorts it here, so the entries come in the order added.
    LoadToBeRepIndex();
    std::vector<ToBeRepRec> out;
    EXPECT_TRUE(OpenToBeRep());
    for (const ToBeRepItem& item : ToBeRepIndex) {
      ToBeRepRec r;
      std::size_t size = 0;
      EXPECT_TRUE(ReadToBeRepEntry(item.Position, r, size)) << item.Number;
      out.push_back(r);
    }
    CloseToBeRep();
    return out;
  }

  testing::TempDir dir;
};

TEST_F(NewFileQueue, AnEntryIsTheFixedPartAndTheDescriptionWithItsFirstByteTwice) {
  ToBeRepRec empty = QueuedFile("EMPTY.ZIP", 3, "");
  ASSERT_TRUE(AddToBeRep(empty));  // creates the index and its directory
  EXPECT_EQ(empty.DescLength.get(), 1);
  EXPECT_EQ(Data().size(), 750u);
  // An index entry is the group byte and a 4-byte position, low byte first: here group 3 at
  // position 0. The data is 749 fixed bytes plus one description byte, the NUL.
  ASSERT_EQ(Index().size(), 5u);
  EXPECT_EQ(Index()[0], 3);
  EXPECT_EQ(Index().substr(1), std::string(4, '\0'));

  const std::string longText(2000, 'x');
  ToBeRepRec full = QueuedFile("FULL.ZIP", 7, longText);
  ASSERT_TRUE(AddToBeRep(full));
  EXPECT_EQ(full.DescLength.get(), 2001);
  const std::string data = Data(), index = Index();
  // The second entry starts at 750, where the first ended. The last byte of its fixed part, offset
  // 748, is the first byte of the description; the whole description follows from offset 749, 2000
  // characters and a NUL.
  ASSERT_EQ(data.size(), 750u + 749u + 2001u);
  EXPECT_EQ(index.substr(5), std::string("\x07\xEE\x02\x00\x00", 5));  // position 750
  EXPECT_EQ(data[750 + 748], 'x');
  EXPECT_EQ(data[750 + 749], 'x');
  EXPECT_EQ(data.back(), '\0');

  const std::vector<ToBeRepRec> read = Entries();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].FileName.str(), "EMPTY.ZIP");
  EXPECT_EQ(read[0].Description[0], '\0');
  EXPECT_EQ(read[1].FileName.str(), "FULL.ZIP");
  EXPECT_EQ(read[1].Size.get(), 1234);
  EXPECT_EQ(read[1].FileDate.get(), 1709640000);  // seconds since 1970, as queued
  EXPECT_EQ(std::string(read[1].Description), longText);
}

TEST_F(NewFileQueue, TheIndexTakesAnAddAt7999AndRefusesItAt8000WithNothingChanged) {
  platform::MakeDirPath(SetupDir);
  // 7999 entries of group 0, all pointing at the one zeroed entry of 750 bytes written next, reach
  // the limit without 7999 adds.
  WriteFile(ToBeRepIndexName(), std::string(7999 * 5, '\0'));
  WriteFile(ToBeRepDataName(), std::string(749 + 1, '\0'));
  ToBeRepRec r = QueuedFile("LAST.ZIP");
  ASSERT_TRUE(AddToBeRep(r));
  EXPECT_EQ(ToBeRepEntryCount(), 8000u);
  const std::string data = Data(), index = Index();
  ToBeRepRec more = QueuedFile("MORE.ZIP");
  EXPECT_FALSE(AddToBeRep(more));
  EXPECT_EQ(Data(), data);
  EXPECT_EQ(Index(), index);
}

TEST_F(NewFileQueue, OpeningAndClosingAnEmptyQueueErasesItsFiles) {
  ASSERT_TRUE(OpenToBeRep());
  CloseToBeRep();
  EXPECT_FALSE(Exists(ToBeRepDataName()));
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
  // Data without any index entry belongs to nothing and goes as well.
  WriteFile(ToBeRepDataName(), "orphan");
  // The state marks entries by number, so if it outlived the queue, a new entry 1 would pass for
  // one already reported.
  WriteFile(ToBeRepStateName(), "state");
  ASSERT_TRUE(OpenToBeRep());
  CloseToBeRep();
  EXPECT_FALSE(Exists(ToBeRepDataName()));
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
  EXPECT_FALSE(Exists(ToBeRepStateName()));
}

TEST_F(NewFileQueue, TheIndexSortsByGroupKeepingTheOrderAddedWithinAGroup) {
  for (std::uint8_t g : {5, 1, 5, 0}) {
    ToBeRepRec r = QueuedFile("F" + std::to_string(g) + ".ZIP", g);
    ASSERT_TRUE(AddToBeRep(r));
  }
  LoadToBeRepIndex();
  ASSERT_EQ(ToBeRepIndex.size(), 4u);
  GroupArray groups{};
  groups.add(5);
  EXPECT_TRUE(AnyQueuedInGroups(groups));
  groups.clear();
  groups.add(2);
  EXPECT_FALSE(AnyQueuedInGroups(groups));
  // The bounds count from 1 and include both ends. Groups 5, 1, 5, 0 were added as numbers 1 to 4
  // and sort to 4, 2, 1, 3, with 1 still before 3 in group 5.
  SortToBeRepIndex(1, 4);
  std::vector<int> order, numbers;
  for (const ToBeRepItem& item : ToBeRepIndex) {
    order.push_back(item.Group);
    numbers.push_back(static_cast<int>(item.Number));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 5, 5}));
  EXPECT_EQ(numbers, (std::vector<int>{4, 2, 1, 3}));
  FreeToBeRepIndex();
  EXPECT_TRUE(ToBeRepIndex.empty());
}

TEST_F(NewFileQueue, APartialIndexEntryIsIgnoredAndReplacedByTheNextAdd) {
  ToBeRepRec a = QueuedFile("A.ZIP");
  ASSERT_TRUE(AddToBeRep(a));
  // The index is now 7 bytes: one whole entry and 2 stray bytes. The next add must write at offset
  // 5, since an entry put after the stray bytes would be read shifted.
  WriteFile(ToBeRepIndexName(), Index() + std::string("\x01\x02", 2));
  LoadToBeRepIndex();
  EXPECT_EQ(ToBeRepIndex.size(), 1u);
  ToBeRepRec b = QueuedFile("B.ZIP");
  ASSERT_TRUE(AddToBeRep(b));
  EXPECT_EQ(Index().size(), 10u);
  const std::vector<ToBeRepRec> read = Entries();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].FileName.str(), "B.ZIP");
}

TEST_F(NewFileQueue, ExcludedNamesAreNeverQueued) {
  // Slots 1 and 2 stay unset, so a gap between masks must not end the search. The lower-case names
  // show that case does not count.
  veldra::Setup.ReportExcludeMasks[0].assign("FILES.*");
  veldra::Setup.ReportExcludeMasks[3].assign("*.TXT");
  for (const char* name : {"FILES.BBS", "files.bak", "readme.txt"}) {
    ToBeRepRec r = QueuedFile(name);
    EXPECT_FALSE(IsReportableName(r)) << name;
    EXPECT_FALSE(AddToBeRep(r)) << name;
  }
  EXPECT_FALSE(Exists(ToBeRepIndexName()));
  ToBeRepRec ok = QueuedFile("KERNEL.ZIP");
  EXPECT_TRUE(IsReportableName(ok));
  EXPECT_TRUE(AddToBeRep(ok));
}

TEST_F(NewFileQueue, UnreadableEntriesAreRefusedOnReading) {
  ToBeRepRec a = QueuedFile("A.ZIP");
  ASSERT_TRUE(AddToBeRep(a));
  std::string data = Data();
  const std::string whole = data;
  // These two bytes hold DescLength, low byte first. 0x07D2 is one more than the 2001 bytes of a
  // full description with its NUL.
  data[711] = static_cast<char>(0xD2);  // DescLength 2002
  data[712] = 0x07;
  WriteFile(ToBeRepDataName(), data);
  ASSERT_TRUE(OpenToBeRep());
  ToBeRepRec r;
  std::size_t size = 0;
  EXPECT_FALSE(ReadToBeRepEntry(0, r, size));
  CloseToBeRep();
  // The whole entry is 749 + 7 = 756 bytes, so this leaves 3 of the 7 description bytes.
  WriteFile(ToBeRepDataName(), whole.substr(0, 752));  // cut inside the description
  ASSERT_TRUE(OpenToBeRep());
  EXPECT_FALSE(ReadToBeRepEntry(0, r, size));
  EXPECT_FALSE(ReadToBeRepEntry(-1, r, size));
  CloseToBeRep();
}

TEST_F(NewFileQueue, AKillDuringAnAddLeavesEveryEntryAddedBefore) {
  for (int step : {1, 2}) {
    EraseToBeRep();
    // Static, so that the hook can read it without a capture; it is set before the child starts.
    static int killAt;
    killAt = step;
    const bool killed = testing::KilledIn([] {
      for (int i = 0; i < 5; ++i) {
        ToBeRepRec r = QueuedFile("F" + std::to_string(i) + ".ZIP");
        if (i == 4) SetToBeRepAddStepForTests([](int s) {
            if (s == killAt) std::raise(SIGKILL);
          });
        AddToBeRep(r);
      }
    });
    ASSERT_TRUE(killed);
    const std::vector<ToBeRepRec> read = Entries();
    // A kill at step 1 comes before the fifth entry counts, a kill at step 2 after it. In both
    // cases the four earlier entries survive and the next add works.
    ASSERT_EQ(read.size(), step == 1 ? 4u : 5u) << step;
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].FileName.str(), "F" + std::to_string(i) + ".ZIP");
    ToBeRepRec next = QueuedFile("NEXT.ZIP");
    ASSERT_TRUE(AddToBeRep(next));
    EXPECT_EQ(Entries().back().FileName.str(), "NEXT.ZIP");
  }
}

TEST_F(NewFileQueue, OutputRecordsKeepWhatEachOutputTook) {
  std::vector<ToBeRepOutputRec> outs(2);
  ZeroRecord(outs[0]);
  ZeroRecord(outs[1]);
  outs[0].Report = 77;
  MarkOutputEntry(outs[0], 1);
  MarkOutputEntry(outs[0], 8000);
  MarkOutputEntry(outs[0], 8001);  // outside the queue: nothing
  outs[1].Failures = 2;
  platform::MakeDirPath(SetupDir);
  ASSERT_EQ(SaveToBeRepOutputs(outs), 0);
  // Seven trailing bytes make no whole record, so loading must still give two.
  WriteFile(ToBeRepStateName(), ReadFile(ToBeRepStateName()) + "partial");
  const std::vector<ToBeRepOutputRec> back = LoadToBeRepOutputs();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Report.get(), 77);
  EXPECT_TRUE(OutputTookEntry(back[0], 1));
  EXPECT_FALSE(OutputTookEntry(back[0], 2));
  EXPECT_TRUE(OutputTookEntry(back[0], 8000));
  EXPECT_EQ(back[1].Failures, 2);
}

}  // namespace
}  // namespace veldra
