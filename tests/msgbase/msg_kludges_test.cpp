/*
 * Checks the control lines that go into a message (ids, replies, addressing, flags, program name)
 * and the smaller helpers beside them: origin lines, attribute bits, date text, packet names and a
 * table of text checksums. Expected values are exact because the tests count on the clock standing
 * at kClock and on fresh module state at the start. Message ids share one running serial,
 * MsgIdSerial, which moves on by 1000 per id, so the order of calls within a test decides which
 * ids come out. Settings reach the code through the global Setup, which the tests fill before
 * calling.
 */
#include "msgbase/msg_kludges.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "msgbase/msgunit.h"
#include "platform/clock.h"
#include "tests/support/msgbase/msgbase_fixture.h"
#include "tests/support/tempdir.h"

namespace veldra {
namespace {

constexpr std::int64_t kClock = testing::kMsgBaseClock;  // 2024-03-05 14:07:09
// The high half holds the date, (2024-1980)<<9 | 3<<5 | 5 = 0x5865, and the low half the time in
// steps of two seconds, 14<<11 | 7<<5 | 9/2 = 0x70E4.
constexpr std::uint32_t kClockSerial = 0x586570E4;  // the same as a DOS date-time

// Kludge lines from their texts: byte 1 before, CR after each.
std::string Lines(const std::vector<std::string>& texts) {
  std::string s;
  for (const auto& t : texts) s += "\x01" + t + "\r";
  return s;
}

// Carries no product suffix, so a ProductSuffix set by one test must not survive into another that
// compares with this text.
std::string Pid() { return "PID: VELDRA " + VersionText(); }

using KludgesTest = testing::MsgBaseTest;

TEST_F(KludgesTest, NetmailExampleByteForByteAndItsEchomailForm) {
  const netaddress orig = MakeNetAddress(1, 2, 3), dest = MakeNetAddress(1, 2, 4, 5);
  const FlavourTypeSet flavours = MakeFlavours({FlavourType::Pvt, FlavourType::Lcl});
  // INTL names the destination before the origin and leaves out points; the destination's point 5
  // goes into TOPT instead. Pvt and Lcl produce no FLAGS line. The literal is split before CHRS
  // because C is a hexadecimal digit and would otherwise be read as part of the \x01 escape.
  EXPECT_EQ(BuildKludges(dest, orig, false, flavours, ""),
            "\x01MSGID: 1:2/3 586570e4\r\x01INTL 1:2/4 1:2/3\r\x01TOPT 5\r\x01"
            "CHRS: IBMPC 2\r\x01PID: VELDRA " +
                VersionText() + "\r");
  // The next message carries the serial 1000 (hexadecimal 3E8) higher.
  EXPECT_EQ(BuildKludges(dest, orig, true, flavours, ""),
            Lines({"MSGID: 1:2/3 586574cc", "CHRS: IBMPC 2", Pid()}));
}

TEST_F(KludgesTest, KludgeBlockTable) {
  // Zone 1 gets no entry, so the rows with zone 1 addresses expect a MSGID without an @domain
  // part.
  veldra::Setup.ZoneDomains[0].Zone = 2;
  veldra::Setup.ZoneDomains[0].Domain = "fidonet";
  veldra::Setup.ZoneDomains[1].Zone = 3;  // an entry without a domain
  veldra::Setup.ZoneDomains[2].Zone = 65535;
  veldra::Setup.ZoneDomains[2].Domain = std::string(25, 'd');
  const std::string longReply(50, 'r');
  struct Case {
    const char* what;
    netaddress dest, orig;
    bool echomail;
    FlavourTypeSet flavours;
    std::string reply;
    bool npd, pgm;
    std::vector<std::string> lines;  // "{id}" stands for the serial
  } cases[] = {
      {"echomail ignores flavours and points", MakeNetAddress(1, 2, 4, 5), MakeNetAddress(1, 2, 3, 7), true,
       MakeFlavours({FlavourType::Direct}), "", true, true,
       {"MSGID: 1:2/3.7 {id}", "CHRS: IBMPC 2", Pid()}},
      {"echomail reply", MakeNetAddress(1, 2, 4), MakeNetAddress(1, 2, 3), true, {}, "1:2/9 0badf00d", false,
       false, {"MSGID: 1:2/3 {id}", "REPLY: 1:2/9 0badf00d", "CHRS: IBMPC 2", Pid()}},
      {"between two points", MakeNetAddress(1, 2, 4, 5), MakeNetAddress(1, 2, 3, 7), false, {}, "", false, false,
       {"MSGID: 1:2/3.7 {id}", "INTL 1:2/4 1:2/3", "TOPT 5", "FMPT 7", "CHRS: IBMPC 2", Pid()}},
      {"from a point only", MakeNetAddress(1, 2, 4), MakeNetAddress(1, 2, 3, 7), false, {}, "", false, false,
       {"MSGID: 1:2/3.7 {id}", "INTL 1:2/4 1:2/3", "FMPT 7", "CHRS: IBMPC 2", Pid()}},
      {"domain of the zone", MakeNetAddress(2, 5, 6), MakeNetAddress(2, 5, 7), false, {}, "", false, false,
       {"MSGID: 2:5/7@fidonet {id}", "INTL 2:5/6 2:5/7", "CHRS: IBMPC 2", Pid()}},
      {"zone entry without a domain", MakeNetAddress(3, 5, 6), MakeNetAddress(3, 5, 7), true, {}, "", false, false,
       {"MSGID: 3:5/7 {id}", "CHRS: IBMPC 2", Pid()}},
      {"crash and private: no FLAGS line without a word", MakeNetAddress(1, 2, 4), MakeNetAddress(1, 2, 3), false,
       MakeFlavours({FlavourType::Crash, FlavourType::Pvt}), "", false, false,
       {"MSGID: 1:2/3 {id}", "INTL 1:2/4 1:2/3", "CHRS: IBMPC 2", Pid()}},
      {"every flag word", MakeNetAddress(1, 2, 4), MakeNetAddress(1, 2, 3), false,
       MakeFlavours({FlavourType::Direct, FlavourType::Truncate}), "", true, true,
       {"MSGID: 1:2/3 {id}", "INTL 1:2/4 1:2/3", "FLAGS DIR TFS NPD PGM", "CHRS: IBMPC 2", Pid()}},
      {"setup flags alone", MakeNetAddress(1, 2, 4), MakeNetAddress(1, 2, 3), false, {}, "", false, true,
       {"MSGID: 1:2/3 {id}", "INTL 1:2/4 1:2/3", "FLAGS PGM", "CHRS: IBMPC 2", Pid()}},
      // 257 characters in all: the PID line does not fit and goes whole.
      {"cut after the last whole line", MakeNetAddress(65535, 65535, 65535, 65535),
       MakeNetAddress(65535, 65535, 65535, 65535), false, MakeFlavours({FlavourType::Direct, FlavourType::Truncate}),
       longReply, true, true,
       {"MSGID: 65535:65535/65535.65535@" + std::string(25, 'd') + " {id}", "REPLY: " + longReply,
        "INTL 65535:65535/65535 65535:65535/65535", "TOPT 65535", "FMPT 65535", "FLAGS DIR TFS NPD PGM",
        "CHRS: IBMPC 2"}},
  };
  for (const Case& c : cases) {
    // Both switches are set again for each row, so a row never inherits them from the one before.
    veldra::Setup.FlagsKludgeNPD = c.npd;
    veldra::Setup.FlagsKludgePGM = c.pgm;
    const std::string block = BuildKludges(c.dest, c.orig, c.echomail, c.flavours, c.reply);
    std::string expected = Lines(c.lines);
    // The serial is only known after BuildKludges has drawn it, so the placeholder is filled in
    // after the call, in the lower-case form the MSGID line uses.
    longtext::ReplaceNoCase(expected, "{id}", LowerStr(HexLong(MsgIdSerial)), false);
    EXPECT_EQ(block, expected) << c.what;
    // In the last row the seven kept lines make 230 characters. The PID line adds 14 plus the
    // length of the version text, so with a version of 11 characters or fewer it would fit and
    // that row would have to list it.
    EXPECT_LE(block.size(), 255u) << c.what;
  }
}

TEST_F(KludgesTest, PacketKludgesTakeTheRecordsFields) {
  PacketRecord rec;
  // The origin comes before the destination here, the reverse of BuildKludges: 1:2/3 ends up in
  // MSGID and 1:2/4.5 in INTL and TOPT.
  InitPacketRecord(rec, MakeNetAddress(1, 2, 3), MakeNetAddress(1, 2, 4, 5), "s", "t", "f");
  rec.Flavours = MakeFlavours({FlavourType::Direct});
  rec.ReplyId = "1:2/4.5 00000001";
  EXPECT_EQ(PacketKludges(rec, false),
            Lines({"MSGID: 1:2/3 586570e4", "REPLY: 1:2/4.5 00000001", "INTL 1:2/4 1:2/3", "TOPT 5", "FLAGS DIR",
                   "CHRS: IBMPC 2", Pid()}));
}

TEST_F(KludgesTest, SerialsRunOnAcrossResetsAndRuns) {
  EXPECT_EQ(MakeMsgId(1, 2, 3, 0), "\x01MSGID: 1:2/3 586570e4\r");
  EXPECT_TRUE(MsgIdSerialStarted);
  EXPECT_EQ(MakeMsgId(1, 2, 3, 4), "\x01MSGID: 1:2/3.4 586574cc\r");
  // A reset within the same two seconds must not give the clock's serial again.
  ResetMsgUnit();
  // The reset clears only the started flag. The last serial is kept, which is why the next id is
  // the third in the row, clock serial + 2000, and not the clock's own.
  EXPECT_FALSE(MsgIdSerialStarted);
  MakeMsgId(1, 2, 3, 0);
  EXPECT_EQ(MsgIdSerial, kClockSerial + 2000);
  // A later clock wins over the last serial.
  platform::SetClockForTests(kClock + 86400);
  ResetMsgUnit();
  MakeMsgId(1, 2, 3, 0);
  // One day later raises the DOS date by one, and the date sits in the upper 16 bits.
  EXPECT_EQ(MsgIdSerial, kClockSerial + (1u << 16));

  // Two runs (processes) started in the same second on one system: every
  // serial of the second lies above every serial of the first, across the
  // blocks that each run reserves in the serial file.
  std::set<std::uint32_t> seen;
  std::uint32_t firstRunMax = 0;
  for (int run = 0; run < 2; ++run) {
    // Stands for a new process: what was held in memory is gone, and with the clock put back to
    // the same second only the serial file can keep the second run off the first run's numbers.
    ResetMsgKludgesForTests();
    platform::SetClockForTests(kClock);
    for (int i = 0; i < 150; ++i) {
      MakeMsgId(1, 2, 3, 0);
      // Insertion fails on a repeated serial, so this proves uniqueness; the comparison below
      // proves the stronger rule that run 1 lies wholly above run 0.
      EXPECT_TRUE(seen.insert(MsgIdSerial).second) << "run " << run << " message " << i;
      if (run == 0) firstRunMax = std::max(firstRunMax, MsgIdSerial);
      if (run == 1) {
        EXPECT_GT(MsgIdSerial, firstRunMax);
      }
    }
  }
  EXPECT_TRUE(testing::Exists(dir.file("MSGID.VDR")));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(KludgesTest, UnwritableSerialFileIsReportedOnceAndSerialsStillGrow) {
  // The serial file lives under SetupDir, so a directory that does not exist makes writing it
  // fail. Ids must still start from the clock and rise by 1000, with one log line for the two
  // calls.
  SetupDir = dir.dir() + "missing/";
  MakeMsgId(1, 2, 3, 0);
  const std::uint32_t first = MsgIdSerial;
  MakeMsgId(1, 2, 3, 0);
  EXPECT_EQ(MsgIdSerial, first + 1000);
  EXPECT_EQ(first, kClockSerial);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].mark, '?');
  EXPECT_EQ(log.lines[0].text, "Unable to update MSGID serial file " + dir.dir() + "missing/MSGID.VDR; IO error 3");
}

TEST_F(KludgesTest, ProgramIdentification) {
  EXPECT_EQ(ProgramId(), "VELDRA " + VersionText() + "\r");
  EXPECT_EQ(TidKludge(), "\x01TID: VELDRA " + VersionText() + "\r");
  ProductSuffix = "/LNX";
  EXPECT_EQ(PidKludge(), "\x01PID: VELDRA/LNX " + VersionText() + "\r");
}

TEST_F(KludgesTest, TearAndOriginLines) {
  veldra::Setup.OriginLines[2] = "Line three";
  const netaddress point = MakeNetAddress(1, 2, 3, 4), node = MakeNetAddress(1, 2, 3);
  // The number counts from 1, so 3 picks OriginLines[2]. With -1 there is no origin line, and 0
  // yields a filled entry, here the only one this test sets. Number 5, which the test leaves
  // unset, falls back to program name and version.
  EXPECT_EQ(OriginLine(false, -1, node), "");
  EXPECT_EQ(OriginLine(true, -1, node), "---\r");
  EXPECT_EQ(OriginLine(false, 3, node), " * Origin: Line three (1:2/3)\r");
  EXPECT_EQ(OriginLine(true, 0, point), "---\r * Origin: Line three (1:2/3.4)\r");
  EXPECT_EQ(OriginLine(true, 5, node), "---\r * Origin: VELDRA " + VersionText() + " (1:2/3)\r");
}

TEST_F(KludgesTest, FlavoursAndAttributeBits) {
  const FlavourTypeSet chA = MakeFlavours({FlavourType::Crash, FlavourType::Hold, FlavourType::Attach});
  // Crash 2 + Attach 16 + Hold 512 = 530.
  EXPECT_EQ(FlavoursToAttr(chA), 530);
  EXPECT_EQ(AttrToFlavours(530), chA);
  FlavourTypeSet all{};
  // Relies on the enumerators running without gaps from 0 to Rcvd; one added after Rcvd would go
  // untested. Flavours without an attribute bit, such as Direct, add nothing to the sum.
  for (int f = 0; f <= static_cast<int>(FlavourType::Rcvd); ++f) all.Add(static_cast<FlavourType>(f));
  EXPECT_EQ(FlavoursToAttr(all), 1 + 2 + 16 + 128 + 256 + 512);
  // Received, Sent, InTransit and the request bits have no flavour.
  EXPECT_EQ(AttrToFlavours(0xFFFF),
            MakeFlavours({FlavourType::Pvt, FlavourType::Crash, FlavourType::Attach, FlavourType::KillSent,
                          FlavourType::Lcl, FlavourType::Hold}));
  EXPECT_TRUE(AttrToFlavours(4 | 8 | 32 | 64 | 1024).Empty());
}

TEST_F(KludgesTest, FtsDateTextKeepsEnglishMonths) {
  // Overwrites the configurable month names to show that the date text does not use them.
  for (int m = 0; m < 12; ++m) veldra::Setup.LongMonthNames[m] = "Monat" + std::to_string(m + 1);
  EXPECT_EQ(FtsDateText(kClock), "05 Mar 24  14:07:09");
  EXPECT_EQ(FtsDateText(0), "01 Jan 70  00:00:00");
  // 5 March is day 65 of 2024; 300 days on is day 365, which in a leap year is 30 December.
  EXPECT_EQ(FtsDateText(kClock + 300 * 86400), "30 Dec 24  14:07:09");
}

TEST_F(KludgesTest, UniquePktNameSkipsTakenNamesWithoutWaiting) {
  // The name is the clock's Unix time in hexadecimal. Each name already taken moves the number up
  // by one, so with 0D and 0E present the result ends in 0F.
  EXPECT_EQ(UniquePktName(dir.dir()), dir.dir() + "65E7270D.pkt");
  testing::WriteFile(dir.file("65E7270D.pkt"), "");
  testing::WriteFile(dir.file("65E7270E.pkt"), "");
  EXPECT_EQ(UniquePktName(dir.dir()), dir.dir() + "65E7270F.pkt");
  EXPECT_EQ(platform::NowSeconds(), kClock);  // the clock was never waited for
}

TEST_F(KludgesTest, TextCrcTable) {
  AddTextCrc("alpha", 1);
  AddTextCrc("beta", 2);
  // A repeated text is stored as a further entry and does not replace the first, which lookups
  // keep finding.
  AddTextCrc("alpha", 3);
  EXPECT_EQ(FindTextCrc("alpha"), 1);
  SetTextCrc("alpha", 9);
  EXPECT_EQ(FindTextCrc("alpha"), 9);
  SetTextCrc("gamma", 4);  // not there: nothing
  EXPECT_EQ(FindTextCrc("gamma"), 65535);
  // The three entries above, the duplicate included, plus 4 to 512 fill the table with exactly
  // 512. The next one is dropped silently, and 65535 is the answer for a text that is not found.
  for (int i = 4; i <= 512; ++i) AddTextCrc("t" + std::to_string(i), static_cast<std::uint16_t>(i));
  EXPECT_EQ(FindTextCrc("t512"), 512);
  AddTextCrc("t513", 513);  // the 513th entry
  EXPECT_EQ(FindTextCrc("t513"), 65535);
  ResetMsgUnit();
  EXPECT_EQ(FindTextCrc("alpha"), 65535);
  AddTextCrc("t513", 513);
  EXPECT_EQ(FindTextCrc("t513"), 513);
}

}  // namespace
}  // namespace veldra
