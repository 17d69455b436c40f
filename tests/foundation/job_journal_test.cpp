/*
 * Checks a journal that outlives a killed run, mostly by ending one JobJournal and starting
 * another on the same file. A run has to get Held from Start before it records; then Left gives
 * the records of earlier runs, Record and RecordAll add to them, and Rewrite replaces them. Kills
 * and power losses are imitated by changing the files between two runs. Further cases cover the
 * clearing of work files, which spares those still in use, and the packing done by JournalWriter
 * and JournalReader.
 */
#include "foundation/job_journal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// Setup and SetupDir are global. Each test points SetupDir to its own directory, where the
// journals are then made, and both are reset afterwards.
class JobJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSetupForTests();
    SetupDir = dir.dir();
  }
  void TearDown() override {
    ResetSetupForTests();
    ResetSetupDirForTests();
  }
  std::string Path() const { return dir.dir() + std::string(kTicRunJournalName); }
  static std::string Payload(const std::string& text) { return JournalWriter('J').Str(text).data(); }
  static std::string TextOf(const std::string& payload) {
    // The reader passes over the kind by itself, so the text is the first field to read.
    JournalReader r(payload);
    return r.Str();
  }
  // Acts as the next run: starts, takes the texts and lets go of the journal on return. No other
  // object may hold the journal at that moment, or Start would not give Held.
  std::vector<std::string> Reopened() {
    JobJournal j(kTicRunJournalName, "TIC run");
    EXPECT_EQ(j.Start(), JournalStart::Held);
    std::vector<std::string> texts;
    for (const std::string& p : j.Left()) texts.push_back(TextOf(p));
    return texts;
  }

  testing::TempDir dir;
  testing::LogCapture log;
};

TEST_F(JobJournalTest, RecordsStayForTheNextRunUntilRewritten) {
  {
    // The braces matter: the journal is released at their end, and without them the next Start
    // would find it busy.
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    EXPECT_TRUE(j.Left().empty());
    EXPECT_TRUE(j.Record(Payload("one"), true));
    // Records made with either value of the second argument are found by the next run.
    EXPECT_TRUE(j.Record(Payload("two"), false));
    // Records made together follow in their order; none is nothing to add.
    EXPECT_TRUE(j.RecordAll({Payload("three"), Payload("four")}, true));
    EXPECT_TRUE(j.RecordAll({}, false));
    EXPECT_TRUE(j.Record(Payload("five"), false));
  }
  EXPECT_EQ(Reopened(), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    // Only "two" is kept. The new content replaces the old records instead of following them.
    ASSERT_TRUE(j.Rewrite({j.Left()[1]}));
    EXPECT_FALSE(Exists(Path() + ".NEW"));
  }
  EXPECT_EQ(Reopened(), std::vector<std::string>{"two"});
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    ASSERT_TRUE(j.Rewrite({}));
  }
  EXPECT_EQ(ReadFile(Path()), "");
}

TEST_F(JobJournalTest, TheZerosKeptPastTheRecordsAreNeitherReadNorLeft) {
  const std::string left = dir.dir() + "AS-KILLED";
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    // 300 records with 900 filler characters each come to more than 270,000 bytes.
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(j.Record(Payload("record " + std::to_string(i) + std::string(900, 'x')), i % 7 == 0));
    // Read while the journal is open: the file is longer than its records, and the rest must be
    // zeros only.
    const std::string bytes = ReadFile(Path());
    EXPECT_GT(bytes.size(), j.Size()) << "room written ahead";
    EXPECT_EQ(bytes.find_first_not_of('\0', j.Size()), std::string::npos);
    WriteFile(left, bytes);  // the journal as a killed run leaves it
  }
  // The text of the last record ends in 'x', so the last byte that is not zero also ends the
  // records.
  EXPECT_EQ(ReadFile(Path()).size(), ReadFile(left).find_last_not_of('\0') + 1) << "cut back on close";
  // Puts the copy with its zeros in place of the closed journal, as if the run had never got to
  // closing it.
  ASSERT_EQ(::rename(left.c_str(), Path().c_str()), 0);
  const std::vector<std::string> texts = Reopened();
  ASSERT_EQ(texts.size(), 300u);
  EXPECT_EQ(texts[299], "record 299" + std::string(900, 'x'));
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    EXPECT_EQ(ReadFile(Path()).size(), j.Size()) << "the zeros a killed run left go";
    ASSERT_TRUE(j.Record(Payload("next"), true));
  }
  const std::vector<std::string> after = Reopened();
  // The new record has to follow the 300 old ones directly; behind a gap of zeros it would not be
  // found.
  ASSERT_EQ(after.size(), 301u);
  EXPECT_EQ(after.back(), "next");
}

// A write cut short (a power loss) leaves a record that is not whole or whose
// CRC does not match: it and what follows are dropped, and the next record
// goes where it began.
TEST_F(JobJournalTest, ACutOrDamagedRecordEndsTheJournal) {
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    j.Record(Payload("kept"), true);
    j.Record(Payload("damaged"), true);
  }
  const std::string whole = ReadFile(Path());
  // A record takes 8 bytes besides its payload, so this is the length of the file with just the
  // first record.
  const std::size_t first = 8 + Payload("kept").size();
  // The first pass removes three bytes, so the record is too short. The second flips one bit and
  // keeps the length, so only the content gives the damage away.
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "damaged");
    std::string bytes = whole;
    if (cut)
      bytes.resize(bytes.size() - 3);
    else
      bytes[bytes.size() - 2] ^= 0x20;
    WriteFile(Path(), bytes);
    {
      JobJournal j(kTicRunJournalName, "TIC run");
      ASSERT_EQ(j.Start(), JournalStart::Held);
      ASSERT_EQ(j.Left().size(), 1u);
      // Start has already cut the bad record off, before anything new is written.
      EXPECT_EQ(ReadFile(Path()).size(), first);
      j.Record(Payload("after"), true);
    }
    EXPECT_EQ(Reopened(), (std::vector<std::string>{"kept", "after"}));
  }
}

// A rewrite killed after its new content was saved whole: the saved
// content stands.
TEST_F(JobJournalTest, ASavedRewriteIsTakenByTheNextStart) {
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    j.Record(Payload("old"), true);
    j.Record(Payload("still open"), true);
  }
  const std::string whole = ReadFile(Path());
  // Skipping the first record, 8 bytes and its payload, leaves the second one whole. That is what
  // a rewrite keeping only "still open" would have saved.
  WriteFile(Path() + ".NEW", whole.substr(8 + Payload("old").size()));
  // The old journal still holds both records, so a single one shows that the saved content was
  // preferred.
  EXPECT_EQ(Reopened(), std::vector<std::string>{"still open"});
  EXPECT_FALSE(Exists(Path() + ".NEW"));
}

TEST_F(JobJournalTest, OneRunOfAJobAtATimeAndNeverThroughALink) {
  JobJournal first(kTicRunJournalName, "TIC run");
  ASSERT_EQ(first.Start(), JournalStart::Held);
  JobJournal second(kTicRunJournalName, "TIC run");
  // Both objects live in the same process, so the lock has to keep them apart even there.
  EXPECT_EQ(second.Start(), JournalStart::Busy);
  EXPECT_FALSE(second.Held());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Another TIC run is active, this one leaves the work to it");
  // Another job runs meanwhile.
  JobJournal netmail(kNetmailJournalName, "netmail pass");
  EXPECT_EQ(netmail.Start(), JournalStart::Held);
  first.Close();
  // Busy is not final: the same object can start once the other has closed.
  EXPECT_EQ(second.Start(), JournalStart::Held);
  second.Close();

  WriteFile(dir.file("elsewhere"), "");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (dir.dir() + std::string(kAnnounceJournalName)).c_str()), 0);
  JobJournal linked(kAnnounceJournalName, "new-file report run");
  // A link is answered differently from a busy journal. Without a successful start nothing can be
  // recorded, and the file behind the link stays empty.
  EXPECT_EQ(linked.Start(), JournalStart::Unavailable);
  EXPECT_FALSE(linked.Record(Payload("x"), true));
  EXPECT_EQ(ReadFile(dir.file("elsewhere")), "");
}

// The work files of the rewrites a killed run began go at the next start,
// except one that a live rewrite holds.
TEST_F(JobJournalTest, TheWorkFilesOfKilledRewritesAreRemovedByName) {
  const std::string list = dir.dir() + "area/FILES.BBS";
  ASSERT_EQ(platform::MakeDir(dir.dir() + "area"), 0);
  {
    JobJournal j(kTicRunJournalName, "TIC run");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    // Replaced while the journal is held, so the next run knows which list was being rewritten and
    // where.
    ASSERT_EQ(platform::ReplaceFileContents(list, "the list\r\n"), 0);
  }
  // Only the first of these goes. The second gets locked below, the third has no number in its
  // name, and the fourth belongs to a list that this journal knows nothing about.
  for (const char* name : {".FILES.BBS.17.new", ".FILES.BBS.18.new", ".FILES.BBS.x.new", ".OTHER.19.new"})
    WriteFile(dir.dir() + "area/" + name, "left");
  platform::File live;
  ASSERT_EQ(live.Open(dir.dir() + "area/.FILES.BBS.18.new", platform::OpenMode{}), 0);
  // The lock stands for a rewrite that is still going on.
  ASSERT_EQ(live.TryLock(platform::Share::DenyAll), 0);
  JobJournal j(kTicRunJournalName, "TIC run");
  ASSERT_EQ(j.Start(), JournalStart::Held);
  std::vector<std::string> names;
  platform::ListDirectory(dir.dir() + "area", names);
  EXPECT_EQ(names, (std::vector<std::string>{".FILES.BBS.18.new", ".FILES.BBS.x.new", ".OTHER.19.new", "FILES.BBS"}));
}

TEST_F(JobJournalTest, AJobsOwnWorkDirectoryIsEmptiedByItsNextRun) {
  {
    JobJournal j(kNetmailJournalName, "netmail pass");
    ASSERT_EQ(j.Start(), JournalStart::Held);
    ASSERT_EQ(j.OwnWorkDir(), dir.dir() + "netmail.wrk/");
    WriteFile(j.OwnWorkDir() + "123.TMP", "a killed run's message");
    // A directory with content of its own has to go as a whole, not just the plain files.
    platform::MakeDirPath(j.OwnWorkDir() + "456.TMP/deep");
    WriteFile(j.OwnWorkDir() + "456.TMP/deep/member", "unpacked");
    WriteFile(j.OwnWorkDir() + "held", "a live writer's");
  }
  platform::File live;
  ASSERT_EQ(live.Open(dir.dir() + "netmail.wrk/held", platform::OpenMode{}), 0);
  ASSERT_EQ(live.TryLock(platform::Share::DenyAll), 0);
  JobJournal j(kNetmailJournalName, "netmail pass");
  ASSERT_EQ(j.Start(), JournalStart::Held);
  j.EmptyOwnWorkDir();
  std::vector<std::string> names;
  platform::ListDirectory(dir.dir() + "netmail.wrk", names);
  EXPECT_EQ(names, std::vector<std::string>{"held"});
  // Not its own: no directory of its own either.
  JobJournal busy(kNetmailJournalName, "netmail pass");
  EXPECT_EQ(busy.Start(), JournalStart::Busy);
  // A run that does not hold the journal gets an empty string, so a caller must check it before
  // adding a file name.
  EXPECT_EQ(busy.OwnWorkDir(), "");
  // Emptied, the directory goes with the run.
  live.Close();
  // With the lock gone the last file can be removed. The directory itself goes only when the
  // journal is closed.
  j.EmptyOwnWorkDir();
  j.Close();
  EXPECT_FALSE(Exists(dir.dir() + "netmail.wrk"));
}

TEST_F(JobJournalTest, TheSharedTmpWorkFilesGoOnlyWhileNoOtherJobRuns) {
  veldra::Setup.WorkPath = dir.dir() + "work";
  ASSERT_EQ(platform::MakeDir(dir.dir() + "work"), 0);
  const std::string work = dir.dir() + "work/";
  // Planted anew before the last removal, because the one before it already took a file away. Only
  // names made of digits with ".TMP" behind them count as work files.
  auto leave = [&] {
    WriteFile(work + "12345678.TMP", "message text");
    platform::MakeDirPath(work + "2345.TMP/sub");
    WriteFile(work + "2345.TMP/sub/member", "unpacked");
    WriteFile(work + "KEEP.TMP", "not a work name");
    WriteFile(work + "99.TMP.OLD", "");
  };
  leave();
  {
    JobJournal other(kAnnounceJournalName, "new-file report run");
    ASSERT_EQ(other.Start(), JournalStart::Held);
    // The other job may be using the shared directory, so nothing is removed while it holds its
    // journal, and the result is empty.
    EXPECT_EQ(RemoveStaleWorkTemps(kNetmailJournalName), std::vector<std::string>{});
  }
  // The second argument names paths to be spared, so 2345.TMP stays this time.
  EXPECT_EQ(RemoveStaleWorkTemps(kNetmailJournalName, {work + "2345.TMP"}), std::vector<std::string>{"12345678.TMP"});
  leave();
  EXPECT_EQ(RemoveStaleWorkTemps(kNetmailJournalName), (std::vector<std::string>{"12345678.TMP", "2345.TMP"}));
  std::vector<std::string> names;
  platform::ListDirectory(work, names);
  EXPECT_EQ(names, (std::vector<std::string>{"99.TMP.OLD", "KEEP.TMP"}));
}

TEST_F(JobJournalTest, BlocksReadBackWholeAroundTheirRunLimits) {
  // Literal and zero runs are counted in 16 bits: runs up to and past
  // 65,535 bytes, lone zeros, zeros at either end, odd lengths.
  const auto filled = [](std::size_t size, auto byteAt) {
    std::string b(size, '\0');
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>(byteAt(i));
    return b;
  };
  // 65,535 is the most that 16 bits can count, so 65,536 needs a second run. 140,001 needs three:
  // two full ones and one of 8,931. Short strings with zeros inside are given with their length,
  // since otherwise they would end at the first zero.
  const std::vector<std::string> blocks = {
      std::string(),
      std::string(1, '\0'),
      std::string("a"),
      std::string("a\0", 2),
      std::string("\0a", 2),
      std::string("a\0b\0\0c\0", 7),
      std::string(65535, '\0'),
      std::string(65536, '\0'),
      std::string(140001, '\0'),
      std::string(65535, 'x'),
      std::string(65536, 'x'),
      std::string(140001, 'x'),
      filled(100003, [](std::size_t i) { return i % 2 == 0 ? 0 : 'a' + i % 26; }),  // lone zeros
      filled(70007, [](std::size_t i) { return i % 9 < 2 ? 0 : 'a' + i % 26; }),    // pairs
      filled(200000, [](std::size_t i) { return (i / 65535) % 2 == 0 ? 'z' : 0; }),
      filled(4099, [](std::size_t i) { return i % 4096 < 17 ? 0 : 1; }),
  };
  for (const std::string& block : blocks) {
    JournalWriter w('B');
    // The 42 behind the block shows that reading takes exactly the bytes of the block and leaves
    // the next field alone.
    w.Block(block.data(), block.size()).U8(42);
    JournalReader r(w.data());
    // Filled beforehand with another value, so the zeros of the block have to be written and
    // cannot just be left out.
    std::string back(block.size(), '\x55');
    EXPECT_TRUE(r.Block(back.data(), back.size())) << block.size();
    EXPECT_TRUE(back == block) << block.size();
    EXPECT_EQ(r.U8(), 42) << block.size();
    EXPECT_TRUE(r.ok());
  }
}

TEST_F(JobJournalTest, FieldsReadBackAsWrittenAndAShortRecordIsRefused) {
  struct Record {
    std::uint8_t bytes[600];
  } rec{};
  // Two more single bytes follow, so nearly all of the 600 bytes are zeros and the packed record
  // stays below 100.
  std::memcpy(rec.bytes + 3, "abc", 3);
  rec.bytes[200] = 7;
  rec.bytes[599] = 9;
  JournalWriter w('R');
  w.U8(1).U16(0xBEEF).U32(0xDEADBEEF).U64(0x0123456789ABCDEFull).I64(-5).F64(12.5).Str("text").Block(&rec, sizeof rec);
  EXPECT_LT(w.data().size(), 100u) << "zero runs are packed";
  JournalReader r(w.data());
  EXPECT_EQ(r.kind(), 'R');
  EXPECT_EQ(r.U8(), 1);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.U32(), 0xDEADBEEFu);
  EXPECT_EQ(r.U64(), 0x0123456789ABCDEFull);
  EXPECT_EQ(r.I64(), -5);
  EXPECT_EQ(r.F64(), 12.5);
  EXPECT_EQ(r.Str(), "text");
  Record back;
  // Set to 0xFF, so zeros that were not written back would show in the comparison.
  std::memset(&back, 0xFF, sizeof back);
  EXPECT_TRUE(r.Block(&back, sizeof back));
  EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
  EXPECT_TRUE(r.ok());
  // Reading past the end gives 0 and makes ok() false from then on. A caller can therefore read
  // all fields first and check once.
  EXPECT_EQ(r.U8(), 0);
  EXPECT_FALSE(r.ok());

  // A block of another size, and a record cut inside a field.
  JournalReader other(w.data());
  // Fields have no names in the record, so the earlier ones must be read in the order of writing
  // to reach the block.
  other.U8();
  other.U16();
  other.U32();
  other.U64();
  other.I64();
  other.F64();
  other.Str();
  std::uint8_t small[10];
  // The block was written with 600 bytes; asking for 10 is refused instead of filling part of it.
  EXPECT_FALSE(other.Block(small, sizeof small));
  // Six bytes hold the kind, the U8, the U16 and only a part of the U32, which then reads as 0.
  const std::string head = w.data().substr(0, 6);
  JournalReader cut(head);
  cut.U8();
  cut.U16();
  EXPECT_EQ(cut.U32(), 0u);
  EXPECT_FALSE(cut.ok());
}

}  // namespace
}  // namespace veldra
