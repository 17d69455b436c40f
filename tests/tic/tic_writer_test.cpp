/*
 * Checks how a TIC for one link is named, filled and stored. The fixture reads a sample TIC and
 * selects the LINUX fileecho, then Write picks a node and has WriteTicFile build the text from
 * those current records and the forward list. Names come from a counter that is seeded once from
 * the clock and kept across calls, so the tests fix the clock and reset the writer wherever they
 * expect exact names. The golden tests compare whole files, and the rest look at seen-bys, file
 * mode and failed writes.
 */
#include "tic/tic_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "datafiles/data_access.h"
#include "foundation/dates.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_kludges.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/tic/tic_fixture.h"
#include "tic/forward_list.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::TicText;
using testing::WriteFile;

netaddress A(std::uint16_t node) { return MakeNetAddress(2, 280, node); }

// Prepares a sample TIC and an output directory of its own, so that a test need only change a
// record and call Write.
class TicWriter : public testing::TicFixture {
 public:
  void SetUp() override {
    TicFixture::SetUp();
    // The name counter outlives a single test, so it is cleared before and after each one.
    // Otherwise the names would depend on which tests ran earlier.
    ResetTicWriterForTests();
    ASSERT_EQ(platform::MakeDirPath(Dir("tic")), 0);
    veldra::Setup.TicOutPath = Dir("tic");
    veldra::Setup.MaxLinksPerArea = 255;
    std::vector<std::string> lines = TicFor("F.ZIP", "1234ABCD");
    lines.insert(lines.begin() + 4, "Ldesc First line");
    // The second space belongs to the text. The golden files expect it back, which shows that the
    // indent of a description line is kept.
    lines.insert(lines.begin() + 5, "Ldesc  second line");
    PutTic(Dir("inbound"), "T.TIC", lines);
    Read(Dir("inbound"), "T.TIC");
    // The writer takes the area from the current fileecho, so this has to succeed before any call
    // of Write.
    ASSERT_TRUE(FindFileEcho("LINUX"));
  }
  void TearDown() override {
    ResetTicWriterForTests();
    TicFixture::TearDown();
  }
  // Writes the TIC for one node and returns its path, or an empty string on failure. FindNode
  // reloads the node, so a test that edits CurNode must store it with UpdateNode first. An unknown
  // node only leaves NodeFound false, and the TIC is written all the same. The size is just passed
  // in, so F.ZIP need not exist.
  std::string Write(std::uint16_t node, bool fromList = false) {
    FindNode(A(node));
    TicWriteInput in;
    in.akaIndex = 0;
    in.list = ctx.ForwardList.get();
    in.seenByFromList = fromList;
    in.fileName = "F.ZIP";
    in.fileSize = 1234;
    return WriteTicFile(in);
  }
  static std::string Created() { return "Created by VELDRA" + ProductSuffix + ", " + VersionText(); }
  // The stamp is made when the test compares, so it agrees with the written line only while the
  // clock gives the same time for both.
  static std::string OwnPath() { return "Path 2:280/1 " + MakePathTimeStamp(0); }
};

// After the "A" a name has one base-32 digit for the day, 20 giving K and 31 giving V, and six
// digits for the counter.
TEST_F(TicWriter, NamesFromTheDayAndTheCounter) {
  // 00:00:00.00 seeds 0; the name loop goes on from there.
  platform::SetClockForTests(platform::FromLocal(2024, 3, 20, 0, 0, 0));
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000000.TIC");
  // No file was written under the first name. The counter moves on with every call, not just when
  // a name is found in use.
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000001.TIC");
  // Seeded once a run: the time of day (12:00:00.00, hundredths included).
  ResetTicWriterForTests();
  platform::SetClockForTests(platform::FromLocal(2024, 3, 31, 12, 1, 2), 340);
  // The time is packed as hour, minute, second and hundredths, and the 340 ms count as 34. The
  // largest hour, 23, shifted by 25 still fits into the 30 bits that six base-32 digits can hold.
  const std::int32_t seed = (12 << 25) + (1 << 19) + (2 << 13) + (34 << 8);
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AV" + Base32Text(seed) + ".TIC");
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AV" + Base32Text(seed + 1) + ".TIC");
  EXPECT_EQ(NextTicCounter(seed), seed + 1);
  // Only the low 30 bits reach the name.
  EXPECT_EQ(NextTicCounter(0x7FFFFFFF), std::int32_t(0x80000000u));
  // Bit 30 lies above the six digits, so this value gives the same text as 1.
  EXPECT_EQ(Base32Text(0x40000001u), "000001");
}

TEST_F(TicWriter, AnExistingNameStepsTheCounter) {
  platform::SetClockForTests(platform::FromLocal(2024, 3, 20, 0, 0, 0));
  WriteFile(Dir("tic") + "AK000000.TIC", "taken");
  WriteFile(Dir("tic") + "AK000001.TIC", "taken too");
  FindNode(A(3));
  // The counter starts at 0 and steps over both existing files, whose content must survive.
  const std::string path = Write(3);
  EXPECT_EQ(path, Dir("tic") + "AK000002.TIC");
  EXPECT_EQ(ReadFile(Dir("tic") + "AK000000.TIC"), "taken");
}

// Looking ahead must not use the names up. The loop then draws them one by one and has to get the
// same paths in the same order, AK000001 to AK000003.
TEST_F(TicWriter, TheNextPathsAreTheNamesTriedNext) {
  EXPECT_TRUE(NextTicPaths(3).paths.empty()) << "nothing named yet";
  platform::SetClockForTests(platform::FromLocal(2024, 3, 20, 0, 0, 0));
  ASSERT_EQ(MakeUniqueTicName(Dir("tic")), "AK000000.TIC");
  const UpcomingTicNames next = NextTicPaths(3);
  EXPECT_EQ(next.after, 0u);
  ASSERT_EQ(next.paths.size(), 3u);
  for (const std::string& path : next.paths) EXPECT_EQ(Dir("tic") + MakeUniqueTicName(Dir("tic")), path);
}

// Names can be blocked without a file on disk, so looking into the directory alone would not be
// enough to keep them apart.
TEST_F(TicWriter, ANameTakenOrReservedBeforeItsTicIsWrittenGoesToNoOtherLink) {
  // The links of a file are named before any of their TICs is written, and
  // a journal holds the names of links a killed run began: a process seeded
  // in the same tick must not hand those names out again.
  platform::SetClockForTests(platform::FromLocal(2024, 3, 20, 0, 0, 0));
  ReserveTicName("AK000001.TIC");
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000000.TIC");
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000002.TIC");
  // The reset makes the next call seed from the clock again, as a new process would. Starting at
  // 0, it must pass over the reserved 0 and 2 and give 1 and then 3.
  ResetTicWriterForTests();
  platform::SetClockForTests(platform::FromLocal(2024, 3, 20, 0, 0, 0));
  ReserveTicName("AK000000.TIC");
  ReserveTicName("AK000002.TIC");
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000001.TIC");
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000003.TIC");
  ClearReservedTicNames();
  ResetTicWriterForTests();
  platform::SetClockForTests(platform::FromLocal(2024, 3, 20, 0, 0, 0));
  EXPECT_EQ(MakeUniqueTicName(Dir("tic")), "AK000000.TIC");
}

TEST_F(TicWriter, GoldenTicForAKnownAdvancedNode) {
  FindNode(A(3));
  CurNode->TicMode = kTicAdvanced;
  // The route does not show in the expected text: To and Destination both name 2:280/3.
  CurNode->RouteVia = A(9);
  UpdateNode();
  // The cost is written times one hundred, so 0.05 appears as "Cost 5.00".
  CurTic->Cost.set(0.05);
  CurTic->Release.set(1709700000);
  CurTic->ReplacesName.assign("OLD.ZIP");
  CurTic->MagicName.assign("LATEST");
  const std::string path = Write(3);
  // Day 5 gives the digit 5. The hour, 12, fills the topmost of the six counter digits as C, and
  // the zero minutes, seconds and hundredths leave the others at 0.
  ASSERT_EQ(path, Dir("tic") + "A5C00000.TIC");
  EXPECT_EQ(ReadFile(path), TicText({
                                "Area LINUX",
                                "Areadesc Linux programs",
                                "Release 1709700000",
                                "Origin 2:280/2",
                                "From 2:280/1",
                                "To 2:280/3",
                                "Destination 2:280/3, Downlink Sysop",
                                "Replaces OLD.ZIP",
                                "Magic LATEST",
                                "File F.ZIP",
                                "Size 1234",
                                "Cost 5.00",
                                "Desc A file",
                                "Ldesc First line",
                                "Ldesc  second line",
                                "Crc 1234ABCD",
                                Created(),
                                "Path 2:280/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000",
                                OwnPath(),
                                "Seenby 2:280/1",
                                "Seenby 2:280/2",
                                "Pw DOWNLINK",
                            }));
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(path, info), 0);
  EXPECT_EQ(info.mode & 0777, 0640u) << "the mailer's group may read it, nobody else";
}

TEST_F(TicWriter, GoldenTicForAnUnknownNode) {
  // Cost and Hatch are set to show that neither reaches the TIC of a node that is not in the list.
  CurTic->Cost.set(0.05);
  CurTic->Hatch = true;
  const std::string path = Write(77);
  ASSERT_FALSE(NodeFound);
  // There is no To line, the password is empty, and the two long description lines take the place
  // of "Desc A file".
  EXPECT_EQ(ReadFile(path), TicText({
                                "Area LINUX",
                                "Origin 2:280/2",
                                "From 2:280/1",
                                "File F.ZIP",
                                "Size 1234",
                                "Desc First line",
                                "Desc  second line",
                                "Crc 1234ABCD",
                                Created(),
                                "Path 2:280/2 1709640000 Tue Mar 05 12:00:00 2024 UTC+0000",
                                OwnPath(),
                                "Seenby 2:280/1",
                                "Seenby 2:280/2",
                                "Pw ",
                            }));
  // A Normal node known to the list: the long description as Desc lines, no
  // Advanced lines.
  FindNode(A(3));
  CurNode->TicMode = kTicNormal;
  UpdateNode();
  // Write loads the node again through FindNode, so it sees the Normal mode only because
  // UpdateNode stored it.
  const std::string normal = ReadFile(Write(3));
  EXPECT_NE(normal.find("Desc First line\r\nDesc  second line\r\n"), std::string::npos);
  EXPECT_EQ(normal.find("Cost"), std::string::npos);
  EXPECT_EQ(normal.find("Destination"), std::string::npos);
  EXPECT_NE(normal.find("\r\nPw DOWNLINK\r\n"), std::string::npos);
}

TEST_F(TicWriter, SeenByLinesFromTheTicOrFromTheForwardList) {
  CurFileEcho->Links.entries[2] = ExportEntry{A(4), 1};
  CurFileEcho->Links.entries[3] = ExportEntry{A(5), 1 | efPause};
  // This must run before the first Write, because it fills the forward list and the seen-bys that
  // both ways of writing read.
  ComputeOutgoingCost(ctx, false, false);  // 2:280/3 and /4 join the seen-bys
  const auto seenBys = [](const std::string& text) {
    std::vector<std::string> out;
    // The 7 is the length of "Seenby ", and each address ends at the carriage return of its line.
    for (std::size_t at = text.find("Seenby "); at != std::string::npos; at = text.find("Seenby ", at + 1))
      out.push_back(text.substr(at + 7, text.find('\r', at) - at - 7));
    return out;
  };
  EXPECT_EQ(seenBys(ReadFile(Write(3))),
            (std::vector<std::string>{"2:280/1", "2:280/2", "2:280/3", "2:280/4"}));
  // From the list: this system, the sender, then the active systems that
  // were new to the TIC (not the passive 2:280/5).
  EXPECT_EQ(seenBys(ReadFile(Write(3, true))),
            (std::vector<std::string>{"2:280/1", "2:280/2", "2:280/3", "2:280/4"}));
  // A hand-made list separates the two sources: 2:280/6 and 2:280/8 are not in the TIC's own
  // seen-bys. Slot 3 stays empty, yet slot 4 must still be written, so a gap does not end the
  // list. The entry with its last flag set, 2:280/7, is left out.
  ZeroRecord(*ctx.ForwardList);
  ctx.ForwardList->at(1) = ExportEntry_type2{A(6), 1, false, false};
  ctx.ForwardList->at(2) = ExportEntry_type2{A(7), 1, false, true};
  ctx.ForwardList->at(4) = ExportEntry_type2{A(8), 1, false, false};
  EXPECT_EQ(seenBys(ReadFile(Write(3, true))), (std::vector<std::string>{"2:280/1", "2:280/2", "2:280/6", "2:280/8"}));
}

// The mailer's group reads a TIC, nobody else, whatever a strict umask or a
// default ACL of the directory would have given it.
TEST_F(TicWriter, ATicHasItsModeUnderAnyUmaskOrDefaultAcl) {
  // The umask belongs to the whole process, so the old one is kept and put back at the end for the
  // tests that follow.
  const mode_t saved = ::umask(077);
  const auto mode = [](const std::string& path) {
    platform::FileInfo info;
    EXPECT_EQ(platform::StatPath(path, info), 0) << path;
    return info.mode & 0777;
  };
  EXPECT_EQ(mode(Write(3)), 0640u) << "umask 077";
  ::umask(022);
  EXPECT_EQ(mode(Write(3)), 0640u) << "umask 022";
  ASSERT_EQ(platform::MakeDir(Dir("acl")), 0);
  // Where the default ACL cannot be set, this part is skipped and the two umask checks stand
  // alone.
  if (testing::SetDefaultAcl(Dir("acl"), 6, 0, 0)) {
    veldra::Setup.TicOutPath = Dir("acl");
    EXPECT_EQ(mode(Write(3)), 0640u) << "a default ACL without the group";
  }
  ::umask(saved);
}

TEST_F(TicWriter, AFailedWriteLeavesNoTic) {
  // The hook makes the write fail with code 29, which must turn up unchanged in the log.
  SetTicWriteFaultForTests([] { return 29; });
  EXPECT_EQ(Write(3), "");
  std::vector<std::string> names;
  platform::ListDirectory(Dir("tic"), names);
  // The empty directory shows that a half-written TIC is removed and not left for the mailer to
  // pick up.
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(LogTexts().back(), "! Msg  Unable to create TIC file. IO error 29");
  // A missing directory is a failed create.
  SetTicWriteFaultForTests(nullptr);
  // The fault hook is gone by now, so error 3 comes from the create itself; the writer does not
  // make the missing directory.
  veldra::Setup.TicOutPath = Dir("missing");
  EXPECT_EQ(Write(3), "");
  EXPECT_EQ(LogTexts().back(), "! Msg  Unable to create TIC file. IO error 3");
}

}  // namespace
}  // namespace veldra
