/*
 * Checks the outbound file queue down to its bytes, then T-Mail filebox names and deliveries, and
 * the lines of UPLOAD.LOG. The queue tests share a fixture that resets the queue module and fixes
 * the clock around each test. They add records through the module, then compare the raw file or
 * read the records back between an open and a close. Several tests write damaged files or lock
 * files by hand, or kill a child process in mid-append, to pin down what the next reader or add
 * makes of the remains.
 */
#include "tic/outbound_queues.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/setup_file.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Puts four little-endian bytes together. The unsigned char casts keep bytes of 0x80 and up from
// being sign-extended over the others, and the top byte is widened to 32 unsigned bits before its
// shift, which could overflow an int. Nothing checks the range: at + 3 must lie inside b.
std::uint32_t U32At(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
                                    static_cast<unsigned char>(b[at + 2]) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
std::uint16_t U16At(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// 2024-03-05 14:07:09 on the (UTC) test clock.
const std::int64_t kNow = platform::FromLocal(2024, 3, 5, 14, 7, 9);

// The queue module keeps state between calls, so it is reset before and after each test. The clock
// is given back as well, since it would otherwise stay fixed for tests that follow in the same
// process.
class QueueTest : public testing::FreshSetupTest {
 protected:
  void SetUp() override {
    FreshSetupTest::SetUp();
    ResetFileQueueForTests();
    platform::SetClockForTests(kNow);
  }
  void TearDown() override {
    ResetFileQueueForTests();
    platform::SetClockForTests(std::nullopt);
    FreshSetupTest::TearDown();
  }

  // Every live record of the queue, as "address|path|flags" in hex.
  std::vector<std::string> Records() {
    std::vector<std::string> r;
    // A failed open gives a marker entry instead of an empty list, so that it cannot pass for a
    // queue without records.
    if (!OpenFileQueue(q, 0)) return {"<not opened>"};
    stq_record rec;
    while (ReadFileQueueRecord(rec)) {
      char flags[16];
      std::snprintf(flags, sizeof flags, "%x", rec.hdr.flags.get());
      r.push_back(StqAddressText(rec) + "|" + StqFilePath(rec) + "|" + flags);
    }
    CloseFileQueue();
    return r;
  }

  // Must stay declared before q and fd: members are initialised in the order of declaration, and
  // both take their paths from it.
  TempDir dir;
  const std::string q = dir.dir();
  const std::string fd = dir.file("FILQUEUE.FD");
};

TEST_F(QueueTest, TheFirstAddWritesTheHeaderAndARecordAtItsEnd) {
  ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({FlavourType::Normal}), q, "/fido/files/A.ZIP",
                             false, 1));
  const std::string b = ReadFile(fd);
  // The header takes 1024 bytes. The record is 2 length bytes, 12 bytes for three 32-bit fields,
  // then 1 + 7 for the address and 1 + 17 for the path: 40 in all.
  ASSERT_EQ(b.size(), 1024u + 40u);
  // The length 22 is given because the text ends in a NUL, at which a plain literal would be cut.
  EXPECT_EQ(b.substr(0, 22), std::string("FrontDoor File Queue\x1a\0", 22));
  EXPECT_EQ(U16At(b, 22), 256);
  EXPECT_EQ(U32At(b, 24), static_cast<std::uint32_t>(kNow - 3600)) << "UTC from the local clock and the offset";
  EXPECT_EQ(b.substr(28, 1024 - 28), std::string(996, '\0'));
  // The stored length leaves out its own two bytes: 40 - 2 = 38.
  EXPECT_EQ(U16At(b, 1024), 38);
  EXPECT_EQ(U32At(b, 1026), static_cast<std::uint32_t>(kNow - 3600));
  EXPECT_EQ(U32At(b, 1030), 0x4000000u);
  EXPECT_EQ(U32At(b, 1034), 0u);
  // Address and path each follow a byte with their length. The literal is split after \x07 because
  // the hex escape would otherwise swallow the digit 2 of the address.
  EXPECT_EQ(b.substr(1038), std::string("\x07" "2:280/1\x11/fido/files/A.ZIP"));
  EXPECT_FALSE(Exists(dir.file("FILQUEUE.LCK")));
}

// Each want is the sum of its bits: 0x4000000 is in every record, Hold adds 0x100000, Crash
// 0x200000, Immediate with Crash 0x600000, and a tic adds 2. So a held tic gives 4100002.
TEST_F(QueueTest, FlagsByFlavourAndKind) {
  struct Case {
    netaddress address;
    FlavourTypeSet flavour;
    bool isTic;
    std::string want;
  } cases[] = {
      {MakeNetAddress(2, 280, 1), MakeFlavours({FlavourType::Normal}), false, "2:280/1|/f/a.zip|4000000"},
      {MakeNetAddress(2, 280, 1), MakeFlavours({FlavourType::Hold}), true, "2:280/1|/f/a.tic|4100002"},
      {MakeNetAddress(2, 280, 1, 5), MakeFlavours({FlavourType::Crash}), false, "2:280/1.5|/f/a.zip|4200000"},
      {MakeNetAddress(1, 5020, 100), MakeFlavours({FlavourType::Immediate, FlavourType::Crash}), true,
       "1:5020/100|/f/a.tic|4600002"},
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    ASSERT_TRUE(AddToFileQueue(c.address, c.flavour, q, c.isTic ? "/f/a.tic" : "/f/a.zip", c.isTic, 0));
    want.push_back(c.want);
  }
  // All cases went into one queue file, so this also proves that records come back in the order
  // they were added.
  EXPECT_EQ(Records(), want);
}

TEST_F(QueueTest, ADeletedRecordIsPassedOverAndKeepsItsPlace) {
  for (const char* path : {"/f/one", "/f/two", "/f/three"})
    ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, path, false, 0));
  const std::string before = ReadFile(fd);
  ASSERT_TRUE(OpenFileQueue(q, 0));
  stq_record rec;
  ASSERT_TRUE(ReadFileQueueRecord(rec));
  EXPECT_EQ(rec.position, 1024);
  ASSERT_TRUE(ReadFileQueueRecord(rec));
  EXPECT_EQ(StqFilePath(rec), "/f/two");
  // The first record is 2 + 12 + 1 + 7 + 1 + 6 = 29 bytes long, the path "/f/one" being 6
  // characters, so the second starts 29 bytes after the header.
  EXPECT_EQ(rec.position, 1024 + 29);
  ASSERT_TRUE(DeleteFileQueueRecord(rec));
  CloseFileQueue();
  EXPECT_EQ(Records(), (std::vector<std::string>{"2:280/1|/f/one|4000000", "2:280/1|/f/three|4000000"}));
  std::string want = before;
  // Within a record the flags stand at bytes 6 to 9, low byte first. Deleting turns 0x04 into
  // 0x84, which sets the top bit; the rest of the file must stay as it was, so that the offsets of
  // the other records hold.
  want[1024 + 29 + 9] = '\x84';  // the high byte of the flags
  EXPECT_EQ(ReadFile(fd), want);
}

TEST_F(QueueTest, TheReaderStopsAtARecordItCannotTrust) {
  ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/good", false, 0));
  const std::string good = ReadFile(fd);
  const std::string hdrRest(12, '\0');
  const struct {
    std::string bytes;
    bool last;  // it only ends the file
  } tails[] = {
      {std::string("\x0d\x00", 2) + std::string(13, 'x'), false},                    // shorter than its header
      {std::string("\x0e\x02", 2) + hdrRest + std::string(514, 'x'), false},         // longer than a record holds
      {std::string("\x0e\x00", 2) + hdrRest + std::string("\x05\x00", 2), false},    // the address overruns it
      {std::string("\x10\x00", 2) + hdrRest + std::string("\x01" "1\x05" "a", 4), false},  // so does the path
      {std::string("\x26\x00", 2) + hdrRest + "\x07" "2:2", true},                  // cut short by the end
      {std::string("\x01", 1), true},                                               // half a length
  };
  int n = 0;
  for (const auto& tail : tails) {
    // Unless the tail is meant to end the file, a good record follows it. A reader that skipped
    // the damage and went on would then report two records instead of one.
    WriteFile(fd, good + tail.bytes + (tail.last ? "" : good.substr(1024)));
    EXPECT_EQ(Records(), std::vector<std::string>{"2:280/1|/f/good|4000000"}) << "tail " << n++;
  }
  // Once stopped, the reader does not go on in the middle of the bad record.
  WriteFile(fd, good + tails[1].bytes + good.substr(1024));
  ASSERT_TRUE(OpenFileQueue(q, 0));
  stq_record rec;
  EXPECT_TRUE(ReadFileQueueRecord(rec));
  // One refusal is not enough: each further call must fail too, instead of trying again from some
  // offset inside the bad record.
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(ReadFileQueueRecord(rec));
  CloseFileQueue();
}

TEST_F(QueueTest, AStaleLockOfAnotherProgramMakesTheAddGiveUpAfterThirtyTries) {
  WriteFile(dir.file("FILQUEUE.LCK"), "");
  const std::int64_t before = platform::NowSeconds();
  EXPECT_FALSE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/a.zip", false, 0));
  // The time is taken from the platform clock: thirty tries account for 30 seconds, with one
  // second of slack.
  EXPECT_GE(platform::NowSeconds() - before, 30);
  EXPECT_LE(platform::NowSeconds() - before, 31);
  EXPECT_FALSE(Exists(fd)) << "not even the header is made without the lock";
  EXPECT_EQ(ReadFile(dir.file("FILQUEUE.LCK")), "");
}

TEST_F(QueueTest, ALockLeftByAKilledRunIsTakenOver) {
  // Unlike the empty lock file of the test before, this one has a number and the program's name in
  // it. The number is far above any process id Linux hands out, so no running process can match
  // it.
  WriteFile(dir.file("FILQUEUE.LCK"), "999999999 VELDRA\n");
  const std::int64_t before = platform::NowSeconds();
  EXPECT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/a.zip", false, 0));
  // An unchanged clock shows that the lock was taken over at once, without the waiting between
  // tries.
  EXPECT_EQ(platform::NowSeconds(), before);
  EXPECT_FALSE(Exists(dir.file("FILQUEUE.LCK")));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(QueueTest, WhatCannotBeQueuedWholeIsNotQueued) {
  // The slash and 255 letters make 256 characters, one more than a length byte can tell. The add
  // with 254 letters below comes to exactly 255 and must succeed.
  EXPECT_FALSE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/" + std::string(255, 'p'), false, 0))
      << "the path's length byte cannot hold it";
  EXPECT_FALSE(Exists(fd));
  EXPECT_FALSE(Exists(dir.file("FILQUEUE.LCK")));
  EXPECT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/" + std::string(254, 'p'), false, 0));
  // Without its directory there is no lock to wait for.
  const std::int64_t before = platform::NowSeconds();
  EXPECT_FALSE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), dir.file("none"), "/f/a.zip", false, 0));
  EXPECT_EQ(platform::NowSeconds(), before);
  // A queue file shorter than its header is not used.
  WriteFile(fd, std::string(1000, '\0'));
  EXPECT_FALSE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/a.zip", false, 0));
  EXPECT_EQ(ReadFile(fd), std::string(1000, '\0'));
  EXPECT_FALSE(Exists(dir.file("FILQUEUE.LCK")));
}

TEST_F(QueueTest, TheStartOfARecordLeftByAKilledAddIsCutOffByTheNext) {
  ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/a.zip", false, 0));
  const std::string whole = ReadFile(fd);
  // Here a record is 2 + 12 + 1 + 7 + 1 + 8 = 31 bytes. The cuts leave half a length, a length
  // alone, a piece ending inside the flags, and all but the last byte. "/f/b.zip" is as long as
  // "/f/a.zip", so the file must end up at 1024 + 31 + 31 bytes each time.
  const std::size_t record = whole.size() - 1024;
  // A write killed between two pages leaves any first part of its record.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{9}, record - 1}) {
    // Drops what the module remembers of earlier adds, so that the add below stands for the first
    // one of a new run.
    ResetFileQueueForTests();
    WriteFile(fd, whole + whole.substr(1024, cut));
    ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/b.zip", false, 0)) << cut;
    EXPECT_EQ(Records(), (std::vector<std::string>{"2:280/1|/f/a.zip|4000000", "2:280/1|/f/b.zip|4000000"})) << cut;
    EXPECT_EQ(ReadFile(fd).size(), 1024 + record + record + 0u) << cut;
  }
  // A record malformed before the end is not this add's to mend: the add
  // goes after it, as the reader stops there.
  ResetFileQueueForTests();
  std::string bad = whole;
  // Changes the low byte of the length from 29 to 3, less than the 12 bytes of fixed fields, so
  // the record is malformed although bytes enough follow it.
  bad[1024] = 3;
  WriteFile(fd, bad);
  ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/f/b.zip", false, 0));
  EXPECT_EQ(ReadFile(fd).substr(0, bad.size()), bad);
  EXPECT_EQ(ReadFile(fd).size(), bad.size() + record);
}

TEST_F(QueueTest, KilledWhileAppendingLeavesWholeRecordsAndNoLock) {
  platform::SetClockForTests(std::nullopt);
  // Every byte after the header belongs to a whole record, except the start
  // of one that a kill between two pages of its write may leave at the end.
  const auto wholeEnd = [&] {
    EXPECT_TRUE(OpenFileQueue(q, 0));
    std::size_t used = 1024;
    stq_record rec;
    while (ReadFileQueueRecord(rec)) {
      // The length does not count its own two bytes, so they are added to reach the start of the
      // next record.
      used += 2 + rec.hdr.length.get();
      EXPECT_EQ(StqFilePath(rec).rfind("/files/", 0), 0u);
    }
    CloseFileQueue();
    return used;
  };
  for (int attempt = 0; attempt < 12; ++attempt) {
    const std::size_t before = Exists(fd) ? ReadFile(fd).size() : 0;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no end on purpose: the child can leave only by being killed, and so never
      // runs the fixture's teardown or removes the shared directory.
      for (int i = 0;; ++i)
        AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/files/f" + std::to_string(attempt * 100000 + i),
                       true, 0);
    }
    // Keeps the test from hanging if the child makes no progress. Normally the wait ends by size:
    // in attempt 0 the file must reach 1024 + 40 bytes, which takes two records of 32.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Killed once it has added a few records, a little later each time.
    while ((Exists(fd) ? ReadFile(fd).size() : 0) < std::max<std::size_t>(before, 1024) + 40 * (attempt + 1) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child must be gone before the file is measured, or it could still grow between the
    // checks below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::size_t used = wholeEnd();
    ASSERT_LE(used, ReadFile(fd).size()) << "attempt " << attempt;
    // What is left after the last whole record must be shorter than the largest possible record
    // with its length bytes; more would mean damage other than one unfinished write.
    ASSERT_LT(ReadFile(fd).size() - used, 2 + kStqMaxLength) << "attempt " << attempt;
  }
  const std::size_t count = Records().size();
  ResetFileQueueForTests();
  ASSERT_TRUE(AddToFileQueue(MakeNetAddress(2, 280, 1), MakeFlavours({}), q, "/files/last", true, 0));
  EXPECT_FALSE(Exists(dir.file("FILQUEUE.LCK")));
  EXPECT_EQ(Records().size(), count + 1);
  EXPECT_EQ(Records().back(), "2:280/1|/files/last|4000002");
  // The last add has removed any unfinished tail, so the whole records now reach exactly to the
  // end of the file.
  EXPECT_EQ(wholeEnd(), ReadFile(fd).size());
}

// ---- T-Mail fileboxes ----

TEST(Filebox, Names) {
  EXPECT_EQ(FileboxDigits(0), "000");
  // Three digits in base 32, with A to V for 10 to 31: 280 = 8 * 32 + 24, and 24 is the letter O,
  // not a zero.
  EXPECT_EQ(FileboxDigits(280), "08O");
  EXPECT_EQ(FileboxDigits(32767), "VVV");
  EXPECT_EQ(FileboxName(MakeNetAddress(2, 280, 1), false), "0208O001.00");
  EXPECT_EQ(FileboxName(MakeNetAddress(2, 280, 1), true), "0208O001.00H");
  // Zone, net and node run together and the point follows the dot. 5020 = 4 * 1024 + 28 * 32 + 28
  // gives 4SS, and 100 = 3 * 32 + 4 gives 034. In the name above, hold appends an H.
  EXPECT_EQ(FileboxName(MakeNetAddress(1, 5020, 100, 3), false), "014SS034.03");
}

TEST(Filebox, TicsAreMovedOtherFilesCopied) {
  TempDir dir;
  // Only the base directory is made here; the box below it comes from the first add. Without the
  // base the add fails, as the end of the test shows.
  ASSERT_EQ(platform::MakeDir(dir.file("boxes")), 0);
  WriteFile(dir.file("AK000001.TIC"), "tic");
  WriteFile(dir.file("A.ZIP"), "zip");
  ASSERT_TRUE(AddToFilebox(MakeNetAddress(2, 280, 1), true, dir.file("boxes"), dir.file("AK000001.TIC"), true));
  ASSERT_TRUE(AddToFilebox(MakeNetAddress(2, 280, 1), true, dir.file("boxes"), dir.file("A.ZIP"), false));
  EXPECT_EQ(ReadFile(dir.file("boxes/0208O001.00H/AK000001.TIC")), "tic");
  EXPECT_EQ(ReadFile(dir.file("boxes/0208O001.00H/A.ZIP")), "zip");
  EXPECT_FALSE(Exists(dir.file("AK000001.TIC")));
  EXPECT_EQ(ReadFile(dir.file("A.ZIP")), "zip");
  // What waits in the box is not replaced.
  WriteFile(dir.file("A.ZIP"), "newer");
  // The refusal must be reported as false, and the waiting file must keep its old content.
  EXPECT_FALSE(AddToFilebox(MakeNetAddress(2, 280, 1), true, dir.file("boxes"), dir.file("A.ZIP"), false));
  EXPECT_EQ(ReadFile(dir.file("boxes/0208O001.00H/A.ZIP")), "zip");
  // No box without its base.
  EXPECT_FALSE(AddToFilebox(MakeNetAddress(2, 280, 1), false, dir.file("none"), dir.file("A.ZIP"), false));
}

// ---- UPLOAD.LOG ----

TEST(UploadLog, LinesPadTheNameToThirteen) {
  TempDir dir;
  platform::SetClockForTests(platform::FromLocal(2024, 3, 5, 4, 7, 9));
  // The directory is passed in two forms, path() here and dir() below, and both must lead to the
  // same UPLOAD.LOG.
  LogUpload(dir.path(), "A.ZIP");
  LogUpload(dir.dir(), "ABCDEFGHI.ZIP");
  LogUpload(dir.dir(), "a-much-longer-name.tar.gz");
  // There is no fixture here to give the clock back, so it is done by hand before the checks.
  platform::SetClockForTests(std::nullopt);
  // "A.ZIP" gets 8 blanks to reach 13 characters, "ABCDEFGHI.ZIP" has exactly 13, and a longer
  // name is written whole, pushing the rest of its line to the right. Lines end in CR LF.
  EXPECT_EQ(ReadFile(dir.file("UPLOAD.LOG")),
            "05-03-24 04:07:09 Upload of A.ZIP         by VELDRA\r\n"
            "05-03-24 04:07:09 Upload of ABCDEFGHI.ZIP by VELDRA\r\n"
            "05-03-24 04:07:09 Upload of a-much-longer-name.tar.gz by VELDRA\r\n");
  LogUpload(dir.file("missing"), "A.ZIP");  // nothing happens
  EXPECT_FALSE(Exists(dir.file("missing")));
}

}  // namespace
}  // namespace veldra
