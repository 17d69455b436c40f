// The CRCs summed ahead of the TIC run: taken once, only for the file that
// was summed and only while it is unchanged; names from a TIC never leave
// its directory.
#include "tic/crc_ahead.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/crc32.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/threads.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

using testing::TempDir;
using testing::WriteFile;

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

class CrcAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::SeveralCpus()) GTEST_SKIP() << "one CPU: nothing is summed ahead";
  }
  // TIC i names the file of its line ("File <name>" unless given).
  void AddTic(const std::string& ticName, const std::string& fileLine) {
    WriteFile(dir_.file(ticName), "Area LINUX\r\nOrigin 2:280/2\r\n" + fileLine + "\r\nCrc 00000000\r\n");
    tics_.push_back(ticName);
  }
  std::optional<std::uint32_t> TakeFor(CrcAhead& ahead, const std::string& name) {
    platform::File f;
    EXPECT_EQ(f.OpenPlainForReading(dir_.file(name)), platform::kDosOk) << name;
    return ahead.Take(f);
  }
  // The files are older than the sums: a change time in the tick a sum
  // begins in is not trusted.
  static void LetTheClockMove() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  TempDir dir_;
  std::vector<std::string> tics_;
};

TEST_F(CrcAheadTest, TheFilesOfTheNextTicsAreSummedOnceAndOnlyWithinReach) {
  // Large enough for a sum in two parts, and small ones; the line's key in
  // any case and with blanks around the name.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"BIG.ZIP", Bytes(700 * 1024, 1)}, {"SMALL.ZIP", Bytes(1000, 2)}, {"EMPTY.ZIP", ""},
      {"LOWER.ZIP", Bytes(5000, 3)},     {"LATE.ZIP", Bytes(3000, 4)}};
  for (const auto& [name, bytes] : files) WriteFile(dir_.file(name), bytes);
  AddTic("A.TIC", "File BIG.ZIP");
  AddTic("B.TIC", "File SMALL.ZIP");
  AddTic("C.TIC", "FILE   EMPTY.ZIP  ");
  AddTic("D.TIC", "  file LOWER.ZIP");
  AddTic("E.TIC", "Desc no file line here");
  AddTic("F.TIC", "File LATE.ZIP");  // beyond the first reach
  LetTheClockMove();

  CrcAhead ahead(dir_.dir(), tics_);
  ahead.Reached(0);
  ahead.SettleForTests();
  EXPECT_EQ(TakeFor(ahead, "LATE.ZIP"), std::nullopt) << "too far ahead of the run";
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& [name, bytes] = files[i];
    EXPECT_EQ(TakeFor(ahead, name), StrCrc32(bytes)) << name;
    EXPECT_EQ(TakeFor(ahead, name), std::nullopt) << name << ": taken once";
  }
  ahead.Reached(2);
  ahead.SettleForTests();
  EXPECT_EQ(TakeFor(ahead, "LATE.ZIP"), StrCrc32(files[4].second));
}

TEST_F(CrcAheadTest, AFileChangedOrReplacedSinceItsSumIsLeftToTheRun) {
  WriteFile(dir_.file("SAME.ZIP"), Bytes(4096, 1));
  WriteFile(dir_.file("SWAP.ZIP"), Bytes(4096, 2));
  WriteFile(dir_.file("GROWN.ZIP"), Bytes(4096, 3));
  AddTic("A.TIC", "File SAME.ZIP");
  AddTic("B.TIC", "File SWAP.ZIP");
  AddTic("C.TIC", "File GROWN.ZIP");
  LetTheClockMove();

  CrcAhead ahead(dir_.dir(), tics_);
  ahead.Reached(0);
  ahead.SettleForTests();
  // Rewritten in place to the same size, replaced by another file under the
  // name, and grown.
  WriteFile(dir_.file("SAME.ZIP"), Bytes(4096, 9));
  WriteFile(dir_.file("OTHER.ZIP"), Bytes(4096, 2));
  ASSERT_EQ(std::rename(dir_.file("OTHER.ZIP").c_str(), dir_.file("SWAP.ZIP").c_str()), 0);
  {
    platform::File f;
    ASSERT_EQ(f.OpenAppend(dir_.file("GROWN.ZIP"), false), platform::kDosOk);
    ASSERT_EQ(f.Write("x", 1), platform::kDosOk);
  }
  for (const char* name : {"SAME.ZIP", "SWAP.ZIP", "GROWN.ZIP"}) EXPECT_EQ(TakeFor(ahead, name), std::nullopt) << name;
}

TEST_F(CrcAheadTest, ATicReadAheadIsGivenOnceAndOnlyWhileItsNameHoldsItUnchanged) {
  WriteFile(dir_.file("F.ZIP"), Bytes(1000, 1));
  AddTic("A.TIC", "File F.ZIP");
  AddTic("B.TIC", "File F.ZIP");
  AddTic("C.TIC", "File F.ZIP");
  AddTic("D.TIC", "File F.ZIP");
  WriteFile(dir_.file("BIG.TIC"), "Area LINUX\r\nFile F.ZIP\r\nDesc " + std::string(20000, 'd') + "\r\n");
  tics_.push_back("BIG.TIC");
  const std::string text = testing::ReadFile(dir_.file("A.TIC"));
  LetTheClockMove();

  CrcAhead ahead(dir_.dir(), tics_);
  ahead.Reached(0);
  ahead.SettleForTests();
  const auto take = [&](const std::string& name) {
    platform::FileInfo named;
    EXPECT_EQ(platform::StatPath(dir_.file(name), named), platform::kDosOk) << name;
    return ahead.TakeTicText(name, named);
  };
  EXPECT_EQ(take("A.TIC"), text);
  EXPECT_EQ(take("A.TIC"), std::nullopt) << "given once";
  // Rewritten in place, and replaced under its name by a copy.
  WriteFile(dir_.file("B.TIC"), text);
  WriteFile(dir_.file("COPY.TIC"), text);
  ASSERT_EQ(std::rename(dir_.file("COPY.TIC").c_str(), dir_.file("C.TIC").c_str()), 0);
  EXPECT_EQ(take("B.TIC"), std::nullopt);
  EXPECT_EQ(take("C.TIC"), std::nullopt);
  EXPECT_EQ(take("D.TIC"), text);
  ahead.Reached(4);
  ahead.SettleForTests();
  EXPECT_EQ(take("BIG.TIC"), std::nullopt) << "not read whole";
}

TEST_F(CrcAheadTest, NamesThatLeaveTheDirectoryOrAreNoPlainFileAreNotRead) {
  TempDir outside;
  WriteFile(outside.file("SECRET.ZIP"), Bytes(2000, 5));
  WriteFile(dir_.file("REAL.ZIP"), Bytes(2000, 5));
  ASSERT_EQ(::symlink(dir_.file("REAL.ZIP").c_str(), dir_.file("LINK.ZIP").c_str()), 0);
  AddTic("A.TIC", "File ../" + std::string(outside.path().substr(outside.path().rfind('/') + 1)) + "/SECRET.ZIP");
  AddTic("B.TIC", "File " + outside.file("SECRET.ZIP"));
  AddTic("C.TIC", "File LINK.ZIP");
  LetTheClockMove();

  CrcAhead ahead(dir_.dir(), tics_);
  ahead.Reached(0);
  ahead.SettleForTests();
  platform::File f;
  ASSERT_EQ(f.OpenPlainForReading(outside.file("SECRET.ZIP")), platform::kDosOk);
  EXPECT_EQ(ahead.Take(f), std::nullopt);
  EXPECT_EQ(TakeFor(ahead, "REAL.ZIP"), std::nullopt) << "summed through a link";
}

TEST_F(CrcAheadTest, OneTicGetsNoThreadAndAnEndInTheMiddleOfAFileStopsIt) {
  WriteFile(dir_.file("ONE.ZIP"), Bytes(3000, 1));
  AddTic("A.TIC", "File ONE.ZIP");
  LetTheClockMove();
  {
    CrcAhead ahead(dir_.dir(), tics_);
    ahead.Reached(0);
    ahead.SettleForTests();
    EXPECT_EQ(TakeFor(ahead, "ONE.ZIP"), std::nullopt);
  }
  // Many large files, the object gone at once: the thread ends, whatever
  // file it is at.
  tics_.clear();
  for (int i = 0; i < 8; ++i) {
    const std::string name = "L" + std::to_string(i) + ".ZIP";
    WriteFile(dir_.file(name), Bytes(4 * 1024 * 1024, static_cast<unsigned>(i)));
    AddTic("L" + std::to_string(i) + ".TIC", "File " + name);
  }
  for (int round = 0; round < 3; ++round) {
    CrcAhead ahead(dir_.dir(), tics_);
    ahead.Reached(0);
  }
}

}  // namespace
}  // namespace veldra
