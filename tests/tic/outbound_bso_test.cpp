/*
 * Tests how files are queued for a mailer: flow files per node and flavour, D'Bridge queue files,
 * and the reading of flow files meant for this system's own addresses. An added line goes into the
 * flow file when the node's busy flag can be taken; while a mailer holds it, the line waits in an
 * attach list that the next add of the same flavour merges. The mailer type, paths and addresses
 * sit in the global Setup, which tests alter in place. Later tests fork competing and killed runs
 * on one outbound, and the last ones let a real binkd deliver the result.
 */
#include "tic/outbound_bso.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/flag_file.h"
#include "platform/fs.h"
#include "tests/support/crashmail_peer.h"
#include "tests/support/foundation/fresh_setup.h"
#include "tests/support/foundation/log_capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/tic/binkd_pair.h"
#include "tic/mailer_mode.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

netaddress Addr(std::uint16_t z, std::uint16_t n, std::uint16_t f, std::uint16_t p = 0) {
  return MakeNetAddress(z, n, f, p);
}

// A zone/domain entry of the setup.
void SetDomain(int index, std::uint16_t zone, const std::string& domain) {
  veldra::Setup.ZoneDomains[index].Zone = zone;
  veldra::Setup.ZoneDomains[index].Domain = domain;
}

// Splits at CR LF only. A rest without that end comes back marked, so "a\r\nb" gives "a" and
// "<cut>b", and a comparison with whole lines fails instead of hiding the missing end.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadFile(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("<cut>" + text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The main zone is 2, the outbound base <tmp>/out, the mailer binkd's.
class BsoTest : public testing::FreshSetupTest {
 protected:
  void SetUp() override {
    FreshSetupTest::SetUp();
    veldra::Setup.Akas[0] = Addr(2, 280, 2);
    veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::BinkleyMode);
    // Set with a slash at the end, while the expected names are built from out without one.
    veldra::Setup.MailerOutboundPath = out + "/";
    ASSERT_EQ(platform::MakeDir(out), 0);
    ASSERT_EQ(platform::MakeDir(files), 0);
  }

  // A data file of the fixture, with some text.
  std::string File(const std::string& name) {
    const std::string path = files + "/" + name;
    WriteFile(path, name + ": " + std::string(3000, 'x') + "\n");
    return path;
  }

  // Has to stay above out and files: members are initialized in the order of their declaration,
  // and both take their path from it.
  TempDir dir;
  const std::string out = dir.file("out");
  const std::string files = dir.file("Files");
  testing::LogCapture log;
};

// Names are hexadecimal: net 280 is 0118 and node 1 is 0001, while 5020/2748 gives 139c0abc. Zone
// 2 is the main zone and has no suffix; 4095 becomes .fff. A point gets a file of eight digits in
// the node's .pnt directory. A domain is cut at its dot and put in upper case. When several
// flavours are set, crash wins over hold and hold over normal; no flavour at all counts as normal.
TEST_F(BsoTest, FlowFileNamesByAddressKind) {
  SetDomain(0, 3, "othernet.org");
  struct Case {
    netaddress address;
    FlavourTypeSet flags;
    std::string flow;  // relative to the temporary directory
  } cases[] = {
      {Addr(2, 280, 1), MakeFlavours({FlavourType::Normal}), "out/01180001.flo"},
      {Addr(1, 280, 1), MakeFlavours({FlavourType::Normal}), "out.001/01180001.flo"},
      {Addr(2, 280, 1, 5), MakeFlavours({FlavourType::Normal}), "out/01180001.pnt/00000005.flo"},
      {Addr(2, 5020, 2748), MakeFlavours({FlavourType::Crash}), "out/139c0abc.clo"},
      {Addr(4095, 65535, 65535, 65535), MakeFlavours({FlavourType::Hold}), "out.fff/ffffffff.pnt/0000ffff.hlo"},
      {Addr(3, 5020, 1), MakeFlavours({FlavourType::Direct}), "OTHERNET.003/139c0001.dlo"},
      {Addr(2, 280, 1), MakeFlavours({FlavourType::Immediate}), "out/01180001.ilo"},
      {Addr(2, 280, 1), MakeFlavours({}), "out/01180001.flo"},
      {Addr(2, 280, 1), MakeFlavours({FlavourType::Hold, FlavourType::Crash}), "out/01180001.clo"},
      {Addr(2, 280, 1), MakeFlavours({FlavourType::Normal, FlavourType::Hold}), "out/01180001.hlo"},
  };
  for (const Case& c : cases) {
    // A.ZIP is not created anywhere in this test: a line can be added for a file that does not
    // exist.
    ASSERT_TRUE(AddToFlowFile(c.address, dir.file("Files/A.ZIP"), c.flags)) << c.flow;
    EXPECT_TRUE(Exists(dir.file(c.flow))) << c.flow;
    EXPECT_EQ(BsoNodeBase(c.address) + "." + FlowFlavourLetter(c.flags) + "lo", dir.file(c.flow));
    // The way back must give the same address, so that a name written by an add can be read again
    // by ReadFlowFiles.
    netaddress back;
    ASSERT_TRUE(FlowFileNameToAddress(platform::DirPart(dir.file(c.flow)), platform::NamePart(c.flow), back))
        << c.flow;
    EXPECT_TRUE(CompareNetAddress(back, c.address)) << c.flow << " gave " << NetAddressToStr(back);
    // The add has taken the busy flag and must have given it back, or the mailer would leave the
    // node alone.
    EXPECT_FALSE(Exists(BsoNodeBase(c.address) + ".bsy"));
  }
  // The domain form is for other zones only, and not for the mailers that
  // have no domains.
  SetDomain(1, 2, "fidonet.org");
  EXPECT_EQ(ZoneOutboundDir(2), out);
  for (MailerModeType mode : {MailerModeType::PortalOfPower, MailerModeType::McMailMode}) {
    veldra::Setup.MailerMode = static_cast<std::uint8_t>(mode);
    EXPECT_EQ(ZoneOutboundDir(3), out + ".003");
    // 41 is the answer for a zone without a usable entry; here the mailer type makes the entry of
    // zone 3 unusable.
    EXPECT_EQ(ZoneOutboundIndex(3), 41);
  }
}

TEST_F(BsoTest, ZoneOutboundIndexNeedsAnEntryWithADomain) {
  SetDomain(4, 3, "othernet");
  SetDomain(5, 6, "   ");
  // The result counts from 1 while the setup array counts from 0, so the entry at index 4 is
  // number 5.
  EXPECT_EQ(ZoneOutboundIndex(3), 5);
  EXPECT_EQ(ZoneOutboundIndex(6), 41) << "an entry without a domain";
  EXPECT_EQ(ZoneOutboundIndex(7), 41);
  EXPECT_EQ(ZoneOutboundIndex(0), 41);
  EXPECT_EQ(ZoneOutboundDir(6), out + ".006");
}

// A ^ comes from Zapp and a # from Truncate, and Truncate wins when both are set. The four adds
// use one node and the normal flavour, so their lines collect in one flow file in the order of the
// calls.
TEST_F(BsoTest, LinesCarryThePrefixAndTheWholePath) {
  // Upper case kept, longer than 72, relative paths made absolute.
  const std::string longName = dir.file("Files/" + std::string(90, 'N') + ".Zip");
  struct Case {
    FlavourTypeSet flags;
    std::string path, line;
  } cases[] = {
      {MakeFlavours({FlavourType::Normal, FlavourType::Standard}), dir.file("Files/A.ZIP"), dir.file("Files/A.ZIP")},
      {MakeFlavours({FlavourType::Normal, FlavourType::Zapp}), dir.file("out/AK000001.TIC"), "^" + dir.file("out/AK000001.TIC")},
      {MakeFlavours({FlavourType::Normal, FlavourType::Truncate}), longName, "#" + longName},
      {MakeFlavours({FlavourType::Normal, FlavourType::Truncate, FlavourType::Zapp}), longName, "#" + longName},
      {MakeFlavours({FlavourType::Normal}), "Files/rel.txt", dir.file("Files/rel.txt")},
  };
  // The relative path is resolved against the current directory, so the test has to stand in its
  // temporary one while it adds.
  testing::InDirectory here(dir.path());
  std::vector<std::string> want;
  for (const Case& c : cases) {
    ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), c.path, c.flags));
    want.push_back(c.line);
  }
  EXPECT_EQ(Lines(out + "/01180001.flo"), want);
}

// A line end inside a path would make two entries of it, and a blank or tab at its end cannot be
// told from padding. The refusal leaves neither a flow file nor a busy flag behind.
TEST_F(BsoTest, PathsTheMailerWouldReadAsAnotherFileAreRefused) {
  for (const std::string& bad : {dir.file("a\nb"), dir.file("a\rb"), dir.file("name "), dir.file("tab\t")}) {
    EXPECT_FALSE(AddToFlowFile(Addr(2, 280, 1), bad, MakeFlavours({FlavourType::Normal}))) << bad;
    EXPECT_FALSE(AddToQueueFile(Addr(2, 280, 1), bad, MakeFlavours({FlavourType::Normal}), false)) << bad;
  }
  EXPECT_FALSE(Exists(out + "/01180001.flo"));
  EXPECT_FALSE(Exists(out + "/01180001.bsy"));
}

TEST_F(BsoTest, TheFlowFileKeepsItsTime) {
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), File("one.txt"), MakeFlavours({FlavourType::Crash})));
  const std::string flow = out + "/01180001.clo";
  // A time long past, so that an add which let the write set the current time would show at once.
  ASSERT_EQ(platform::SetModTime(flow, 1000000000), 0);
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), File("two.txt"), MakeFlavours({FlavourType::Crash})));
  platform::FileInfo info;
  ASSERT_EQ(platform::StatPath(flow, info), 0);
  EXPECT_EQ(info.mtime, 1000000000);
  EXPECT_EQ(Lines(flow).size(), 2u);
}

// The busy flag counts for the whole node, but an attach list belongs to one flavour: .hvd goes
// with .hlo and .cvd with .clo. A merge puts the waiting lines behind those already in the flow
// file and the new line last, so the files keep the order in which they were added.
TEST_F(BsoTest, ABusyNodesLinesWaitInTheAttachListAndAreMergedInOrder) {
  const netaddress node = Addr(2, 280, 3);
  const std::string a = File("a.txt"), b = File("b.txt"), c = File("c.txt"), d = File("d.txt");
  ASSERT_TRUE(AddToFlowFile(node, a, MakeFlavours({FlavourType::Hold})));
  const std::string flow = out + "/01180003.hlo", attach = out + "/01180003.hvd", busy = out + "/01180003.bsy";
  // The content does not carry the VELDRA mark, so the flag counts as another program's and is
  // respected, not taken over.
  WriteFile(busy, "4711\n");  // the mailer's
  const std::string before = ReadFile(flow);
  ASSERT_TRUE(AddToFlowFile(node, b, MakeFlavours({FlavourType::Hold})));
  ASSERT_TRUE(AddToFlowFile(node, c, MakeFlavours({FlavourType::Hold, FlavourType::Zapp})));
  EXPECT_EQ(ReadFile(flow), before);
  EXPECT_EQ(Lines(attach), (std::vector<std::string>{b, "^" + c}));
  // An add that finds the node busy must not touch the flag, neither its content nor its
  // existence.
  EXPECT_EQ(ReadFile(busy), "4711\n");
  // Another flavour's attach list is its own.
  ASSERT_TRUE(AddToFlowFile(node, d, MakeFlavours({FlavourType::Crash})));
  EXPECT_EQ(Lines(out + "/01180003.cvd"), std::vector<std::string>{d});

  ASSERT_EQ(platform::RemoveFile(busy), 0);
  // This add is for hold and so merges the hold list alone; the crash list stays where it is.
  ASSERT_TRUE(AddToFlowFile(node, d, MakeFlavours({FlavourType::Hold})));
  EXPECT_EQ(Lines(flow), (std::vector<std::string>{a, b, "^" + c, d}));
  EXPECT_FALSE(Exists(attach));
  EXPECT_FALSE(Exists(busy));
  EXPECT_TRUE(Exists(out + "/01180003.cvd")) << "waits for the next crash add";
}

TEST_F(BsoTest, AMergeCutShortByAKillAddsNoLineTwice) {
  // Killed after the flow file got the lines, before the list was erased.
  const std::string flow = out + "/01180001.flo";
  WriteFile(flow, "/x/one\r\n/x/two\r\n");
  // /x/two stands in both files, as after a kill between the two steps, and must end up there
  // once. /x/three ends in a bare LF and is still taken as a line; in the flow file it gets the
  // full CR LF.
  WriteFile(out + "/01180001.fvd", "/x/two\r\n/x/three\n");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/x/four", MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(Lines(flow), (std::vector<std::string>{"/x/one", "/x/two", "/x/three", "/x/four"}));
  EXPECT_FALSE(Exists(out + "/01180001.fvd"));
}

TEST_F(BsoTest, ALineCutShortByAKilledWriteIsNotJoinedWithTheNext) {
  // A write killed between two of its pages leaves its line without the end.
  const std::string flow = out + "/01180001.flo", attach = out + "/01180001.fvd", busy = out + "/01180001.bsy";
  WriteFile(flow, "/x/one\r\n/x/tw");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/x/three", MakeFlavours({FlavourType::Normal})));
  // The missing line end is written before the new line. The fragment stays as an entry of its
  // own, and the new path is not glued to it.
  EXPECT_EQ(ReadFile(flow), "/x/one\r\n/x/tw\r\n/x/three\r\n");
  // Half of the line end is there already, so just the LF is to be added; a whole CR LF would
  // leave a stray CR in the file.
  WriteFile(flow, "/x/one\r");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/x/three", MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(ReadFile(flow), "/x/one\r\n/x/three\r\n");
  // The attach list, while the mailer holds the node, and its merge.
  WriteFile(busy, "4711\n");
  WriteFile(attach, "/x/fo");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/x/five", MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(ReadFile(attach), "/x/fo\r\n/x/five\r\n");
  ASSERT_EQ(platform::RemoveFile(busy), 0);
  // Both files are cut now. Each fragment has to be closed before the next line follows: /x/si
  // before the merged lines, /x/fo already when /x/five was added.
  WriteFile(flow, "/x/one\r\n/x/si");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/x/six", MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(Lines(flow), (std::vector<std::string>{"/x/one", "/x/si", "/x/fo", "/x/five", "/x/six"}));
  // The D'Bridge queue file.
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::DBridgeMode);
  const std::string queue = dir.file("dbridge");
  ASSERT_EQ(platform::MakeDir(queue), 0);
  veldra::Setup.MailerOutboundPath = queue;
  // The name holds zone and net in three base 36 digits each, 002 and 07S, and the node as
  // extension.
  WriteFile(queue + "/Q-00207S.001", "N T /fido/files/A.ZIP A.Z");
  ASSERT_TRUE(AddToQueueFile(Addr(2, 280, 1), "/fido/files/B.ZIP", MakeFlavours({FlavourType::Normal}), false));
  EXPECT_EQ(ReadFile(queue + "/Q-00207S.001"), "N T /fido/files/A.ZIP A.Z\r\nN T /fido/files/B.ZIP B.ZIP\r\n");
}

TEST_F(BsoTest, ABusyFlagOfAKilledRunIsRemovedByTheNextAdd) {
  const std::string busy = out + "/01180001.bsy";
  // A flag with the VELDRA mark belongs to a run of this program, and a living run holds a lock on
  // it. Without the lock the flag is taken over at once, so the line goes straight into the flow
  // file and not into an attach list.
  WriteFile(busy, "999999999 VELDRA\n");  // nobody holds its lock
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/x/one", MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(Lines(out + "/01180001.flo"), std::vector<std::string>{"/x/one"});
  EXPECT_FALSE(Exists(busy));
  EXPECT_FALSE(Exists(out + "/01180001.fvd"));
}

TEST_F(BsoTest, NoHoldingDirectoryNoLine) {
  // A plain file occupies the name out.001, so the directory for zone 1 cannot be made. The add
  // must fail and log the reason instead of reporting a line that was queued nowhere.
  WriteFile(out + ".001", "a file where the zone directory belongs");
  EXPECT_FALSE(AddToFlowFile(Addr(1, 280, 1), "/x/one", MakeFlavours({FlavourType::Normal})));
  ASSERT_GE(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Unable to create holding directory for 1:280/1");
  EXPECT_EQ(log.lines[0].mark, '#');
  EXPECT_EQ(log.lines[0].level, 0u);
  // 4097 is 1001 in hexadecimal, one digit too many for the suffix; 4095 is the largest zone that
  // fits.
  EXPECT_FALSE(AddToFlowFile(Addr(4097, 280, 1), "/x/one", MakeFlavours({FlavourType::Normal})))
      << "three hex digits cannot name the zone";
  EXPECT_EQ(log.lines.back().text, "Unable to create holding directory for 4097:280/1");
  veldra::Setup.MailerOutboundPath = "";
  EXPECT_FALSE(AddToFlowFile(Addr(2, 280, 1), "/x/one", MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(BsoNodeBase(Addr(2, 280, 1)), "");
}

// 280 is 7 * 36 + 28, and digit 28 is S, hence 07S. The largest value is 36 * 36 * 36 - 1 = 46655;
// above it the result is empty, so a caller can refuse the address instead of using a shortened,
// ambiguous name.
TEST(Base36Digits, ThreeDigitsOrNone) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "000"}, {2, "002"}, {35, "00Z"}, {36, "010"}, {280, "07S"}, {1296, "100"}, {46655, "ZZZ"}, {46656, ""},
      {65535, ""}};
  for (const auto& [v, text] : cases) EXPECT_EQ(Base36Digits(v), text) << v;
}

// A line starts with the flavour's letter, where direct has none of its own and is written as N,
// and ends in K when the last argument is true. The lines of all flavours share the node's one
// file. A point goes to a file named after its point number alone.
TEST_F(BsoTest, QueueFileLines) {
  veldra::Setup.MailerMode = static_cast<std::uint8_t>(MailerModeType::DBridgeMode);
  const std::string queue = dir.file("dbridge");
  ASSERT_EQ(platform::MakeDir(queue), 0);
  veldra::Setup.MailerOutboundPath = queue;
  ASSERT_TRUE(AddToQueueFile(Addr(2, 280, 1), "/fido/files/A.ZIP", MakeFlavours({FlavourType::Normal}), false));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 280, 1), "/fido/out/AK000001.TIC", MakeFlavours({FlavourType::Crash}), true));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 280, 1), "/fido/files/B.ZIP", MakeFlavours({FlavourType::Hold}), false));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 280, 1), "/fido/files/C.ZIP", MakeFlavours({FlavourType::Direct}), true));
  ASSERT_TRUE(AddToQueueFile(Addr(2, 280, 1, 5), "/fido/files/A.ZIP", MakeFlavours({FlavourType::Normal}), false));
  EXPECT_EQ(Lines(queue + "/Q-00207S.001"),
            (std::vector<std::string>{"N T /fido/files/A.ZIP A.ZIP", "C T /fido/out/AK000001.TIC AK000001.TIC K",
                                      "H T /fido/files/B.ZIP B.ZIP", "N T /fido/files/C.ZIP C.ZIP K"}));
  EXPECT_EQ(Lines(queue + "/Q-POINT.005"), std::vector<std::string>{"N T /fido/files/A.ZIP A.ZIP"});
  // D'Bridge splits its lines at blanks; three digits hold no net 46656.
  EXPECT_FALSE(AddToQueueFile(Addr(2, 280, 1), "/fido/files/A B.ZIP", MakeFlavours({FlavourType::Normal}), false));
  // 46656 is the first net that needs a fourth base 36 digit.
  EXPECT_FALSE(AddToQueueFile(Addr(2, 46656, 1), "/fido/files/A.ZIP", MakeFlavours({FlavourType::Normal}), false));
  veldra::Setup.MailerOutboundPath = "";
  EXPECT_FALSE(AddToQueueFile(Addr(2, 280, 1), "/fido/files/A.ZIP", MakeFlavours({FlavourType::Normal}), false));
}

// Each number must have its full width in hexadecimal digits: eight for the file name and for the
// .pnt directory, three for the zone suffix. Shorter names, other letters and zone 000 are
// refused. The extension may also be that of a busy flag. The directories are not below the
// fixture's outbound, so the leading path does not take part in the comparison.
TEST_F(BsoTest, FlowFileNamesReadBackInEitherCase) {
  SetDomain(0, 3, "othernet");
  struct Case {
    std::string dir, name;
    bool ok;
    netaddress address;
  } cases[] = {
      {"/fido/out", "01180001.FLO", true, Addr(2, 280, 1)},
      {"/fido/out/", "0118000A.flo", true, Addr(2, 280, 10)},
      {"/fido/OUT.001", "139CABCD.CLO", true, Addr(1, 5020, 0xabcd)},
      {"/fido/OTHERNET.003/", "139c0001.bsy", true, Addr(3, 5020, 1)},
      {"/fido/out/01180001.PNT", "0000000F.HLO", true, Addr(2, 280, 1, 15)},
      {"/fido/out.001/01180001.pnt/", "00000005.flo", true, Addr(1, 280, 1, 5)},
      {"/fido/out", "0118000g.flo", false, {}},
      {"/fido/out", "0118.flo", false, {}},
      {"/fido/out.01", "01180001.flo", false, {}},
      {"/fido/out.0g1", "01180001.flo", false, {}},
      {"/fido/out.000", "01180001.flo", false, {}},
      {"/fido/out/118001.pnt", "00000005.flo", false, {}},
      {"/fido/out/01180001.pnt", "0005.flo", false, {}},
  };
  for (const Case& c : cases) {
    netaddress got;
    EXPECT_EQ(FlowFileNameToAddress(c.dir, c.name, got), c.ok) << c.dir << " " << c.name;
    if (c.ok) {
      EXPECT_TRUE(CompareNetAddress(got, c.address)) << c.dir << " " << c.name << ": " << NetAddressToStr(got);
    }
  }
  // A directory without a suffix stands for the main zone, which comes from the first address;
  // with zone 0 there is nothing to fill in.
  veldra::Setup.Akas[0].zone = 0;
  netaddress got;
  EXPECT_FALSE(FlowFileNameToAddress("/fido/out", "01180001.flo", got)) << "the main zone is unknown";
}

// Two addresses are the system's own: 2:280/2 is 01180002 in the main directory, and 1:100/5 is
// 00640005 in out.001, as 100 is 64 in hexadecimal. Their flow files are read and then erased,
// while that of 2:280/3 must stay for the mailer.
TEST_F(BsoTest, ReadFlowFilesHandsTheOwnBundlesToTheScanner) {
  const std::string mail = dir.file("mailout");
  ASSERT_EQ(platform::MakeDir(mail), 0);
  veldra::Setup.OutboundPath = mail + "/";
  veldra::Setup.Akas[1] = Addr(1, 100, 5);
  const std::string own = out + "/01180002.flo";
  // The prefixes ^ and # are taken off, and a bare name is looked up in the outbound directory.
  // The line with ~ and the zip in another directory are not handed on.
  WriteFile(own, "^" + mail + "/0000abcd.su0\r\n" + mail + "/0000abcd.mo1\r\n/elsewhere/x.zip\r\n" +
                     "bare.we0\r\n~" + mail + "/sent.th0\r\n#" + out + "/01180002.tu3\r\n");
  WriteFile(out + "/01180002.HLO", "^" + mail + "/held.fr0\n");
  ASSERT_EQ(platform::MakeDir(out + ".001"), 0);
  WriteFile(out + ".001/00640005.clo", "^" + mail + "/zone1.sa0\r\n");
  WriteFile(out + "/01180003.flo", "^" + mail + "/notours.su0\r\n");
  std::vector<std::string> scanned;
  std::string console;
  SetConsoleSinkForTests(&console);
  ReadFlowFiles([&](const std::string& bundle) { scanned.push_back(bundle); });
  // The sink points to a local string, so it is taken away before that string goes out of scope.
  SetConsoleSinkForTests(nullptr);
  EXPECT_EQ(scanned, (std::vector<std::string>{mail + "/held.fr0", mail + "/0000abcd.su0", mail + "/0000abcd.mo1",
                                                out + "/bare.we0", out + "/01180002.tu3", mail + "/zone1.sa0"}));
  EXPECT_EQ(console, "Reading .?LO file: " + out + "/01180002.HLO\nReading .?LO file: " + own +
                         "\nReading .?LO file: " + out + ".001/00640005.clo\n");
  EXPECT_FALSE(Exists(own));
  EXPECT_FALSE(Exists(out + "/01180002.HLO"));
  EXPECT_FALSE(Exists(out + ".001/00640005.clo"));
  EXPECT_TRUE(Exists(out + "/01180003.flo"));
  EXPECT_FALSE(Exists(out + "/01180002.bsy"));
}

// The system is 2:280/2.7, so its flow file is 00000007.flo in the .PNT directory of its node,
// found here in upper case. The bare bundle name still refers to the outbound directory itself,
// not to the directory of the flow file.
TEST_F(BsoTest, ReadFlowFilesOfAPointSystem) {
  veldra::Setup.PointNet = 5;
  veldra::Setup.Akas[0] = Addr(2, 280, 2, 7);
  ASSERT_EQ(platform::MakeDir(out + "/01180002.PNT"), 0);
  WriteFile(out + "/01180002.PNT/00000007.flo", "bundle.su0\r\n");
  std::vector<std::string> scanned;
  ReadFlowFiles([&](const std::string& bundle) { scanned.push_back(bundle); });
  EXPECT_EQ(scanned, std::vector<std::string>{out + "/bundle.su0"});
  EXPECT_FALSE(Exists(out + "/01180002.PNT/00000007.flo"));
}

// While another program holds the node, the flow file may still be changing. It is neither read
// nor erased, and a later run finds it unchanged.
TEST_F(BsoTest, ReadFlowFilesLeavesABusyNode) {
  WriteFile(out + "/01180002.flo", "^/mail/x.su0\r\n");
  WriteFile(out + "/01180002.bsy", "4711\n");
  int calls = 0;
  ReadFlowFiles([&](const std::string&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(Exists(out + "/01180002.flo"));
}

// ---- Several runs at once, and runs that are killed ----

// A mailer that keeps taking and dropping the node's busy flag, as binkd
// does around its sessions, until it is killed.
pid_t StartBusyMailer(const std::string& busy) {
  // The child never leaves its loop, so it cannot run on into the rest of the test; Stop has to
  // end it. It removes a flag only after creating it itself, so it does not take one away from a
  // run that is adding. Its flag has no VELDRA mark, so the adds treat it as a foreign one.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      platform::File f;
      if (f.CreateNew(busy, 0644) == 0) {
        f.Write("4711\n", 5);
        f.Close();
        ::usleep(300);
        platform::RemoveFile(busy);
      }
      ::usleep(300);
    }
  }
  return pid;
}

// SIGKILL gives the process no chance to clean up, which is what these tests want. Waiting for it
// makes sure that it writes nothing more when the files are looked at.
void Stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The lines of the flow file and the attach list of 2:280/1.
std::vector<std::string> QueuedLines(const std::string& out) {
  // Two separate reads, not one snapshot: while a merge runs, or after one was killed, a line can
  // show up in both files or be missed in both. The count is good enough to wait for progress, not
  // to check for loss.
  std::vector<std::string> all = Lines(out + "/01180001.flo");
  for (const std::string& l : Lines(out + "/01180001.fvd")) all.push_back(l);
  return all;
}

// Two processes add 300 lines each to one node while a third keeps taking the busy flag, so lines
// go partly into the flow file and partly into the attach list. After one more add all must be in
// the flow file, each once.
TEST_F(BsoTest, TwoRunsAddingAtOnceLoseNoLine) {
  constexpr int kPerRun = 300;
  const pid_t mailer = StartBusyMailer(out + "/01180001.bsy");
  std::vector<pid_t> runs;
  for (int r = 0; r < 2; ++r) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code and leaves with _exit. A normal return would carry
    // it through the rest of the test and the destructors, which belong to the parent.
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kPerRun; ++i)
        failed += !AddToFlowFile(Addr(2, 280, 1), "/files/run" + std::to_string(r) + "-" + std::to_string(i),
                                 MakeFlavours({FlavourType::Normal}));
      ::_exit(failed == 0 ? 0 : 1);
    }
    runs.push_back(pid);
  }
  for (pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an add failed";
  }
  Stop(mailer);
  // The mailer may have been killed while it held its flag. Left in place, the flag would send the
  // last add to the attach list and nothing would be merged.
  platform::RemoveFile(out + "/01180001.bsy");
  // Whether a list is left depends on timing, so this is recorded as a property and not checked.
  const bool waited = Exists(out + "/01180001.fvd");
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/files/last", MakeFlavours({FlavourType::Normal})));
  const std::vector<std::string> lines = Lines(out + "/01180001.flo");
  std::set<std::string> want{"/files/last"};
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < kPerRun; ++i) want.insert("/files/run" + std::to_string(r) + "-" + std::to_string(i));
  // The size is 2 * 300 + 1 = 601. Comparing the sets shows that no line is lost or damaged, but
  // it would hide doubles; the count rules those out.
  EXPECT_EQ(lines.size(), want.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), want);
  EXPECT_FALSE(Exists(out + "/01180001.fvd"));
  ::testing::Test::RecordProperty("attach_list_used", waited ? 1 : 0);
}

// Kills a run in the middle of its adds, twelve times on the same files, so each round starts from
// what the last one left. Lines may be cut, but none may be joined with another or stand there
// twice in the end.
TEST_F(BsoTest, KilledWhileAddingLeavesWholeLinesAndNoBusyFlag) {
  constexpr int kAttempts = 12;
  // Every name has seven digits: the start of one that a kill between two
  // pages of a write leaves as a line of its own is told by its length.
  int serial = 1000000, ownFlagsLeft = 0;
  // "/files/f" has 8 characters and the number 7, so a whole line has 15, with nothing but digits
  // from position 8 on.
  const auto whole = [](const std::string& line) {
    return line.size() == 15 && line.rfind("/files/f", 0) == 0 &&
           line.find_first_not_of("0123456789", 8) == std::string::npos;
  };
  // Also accepts the beginning of such a line. Up to 8 characters it must be a start of
  // "/files/f"; a longer one is filled up with zeros and checked as a whole, so "/files/f10000" is
  // tested as "/files/f1000000". Two lines run together are longer than 15 and fail.
  const auto wholeOrCut = [&](const std::string& line) {
    return whole(line) || (line.size() < 15 && (line.size() <= 8 ? std::string("/files/f").rfind(line, 0) == 0
                                                                 : whole(line + std::string(15 - line.size(), '0'))));
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Odd rounds have a mailer competing for the flag, so the kill can also hit an add to the
    // attach list; in even rounds the run is alone.
    const pid_t mailer = attempt % 2 ? StartBusyMailer(out + "/01180001.bsy") : -1;
    const std::size_t before = QueuedLines(out).size();
    const int first = serial;
    // Each round gets its own range of numbers, so a name found twice points to a merge and not to
    // two rounds. The twelfth starts at 2100000, still with seven digits.
    serial += 100000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Has no end of its own; the kill below is the only way out, so the child never reaches the
      // code of the parent.
      for (int i = first;; ++i) AddToFlowFile(Addr(2, 280, 1), "/files/f" + std::to_string(i), MakeFlavours({FlavourType::Normal}));
    }
    // Killed once it has added a few lines, a little later each time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The first round waits for 5 new lines, the twelfth for 5 + 7 * 11 = 82, which moves the kill
    // to different places. The deadline keeps a child that makes no progress from hanging the
    // test.
    while (QueuedLines(out).size() < before + 5 + 7 * attempt && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    Stop(pid);
    if (mailer > 0) Stop(mailer);
    // The mailer's flag is the mailer's business (killed, it may not even
    // have its content yet); the flag of the killed run stays.
    const std::string flag = ReadFile(out + "/01180001.bsy");
    if (flag.find(" VELDRA\n") == std::string::npos) platform::RemoveFile(out + "/01180001.bsy");
    else ++ownFlagsLeft;
    for (const std::string& line : QueuedLines(out)) ASSERT_TRUE(wholeOrCut(line)) << line;
  }
  // The next add takes over the flag the killed run left, merges the list,
  // and leaves every line once.
  ASSERT_TRUE(AddToFlowFile(Addr(2, 280, 1), "/files/last", MakeFlavours({FlavourType::Normal})));
  EXPECT_FALSE(Exists(out + "/01180001.bsy"));
  EXPECT_FALSE(Exists(out + "/01180001.fvd"));
  std::vector<std::string> lines = Lines(out + "/01180001.flo");
  EXPECT_EQ(lines.back(), "/files/last");
  lines.pop_back();
  std::size_t cut = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(wholeOrCut(line)) << line;
    cut += whole(line) ? 0 : 1;
  }
  // A round kills one writer, which can leave one unfinished line at most, so there are no more
  // fragments than rounds.
  EXPECT_LE(cut, std::size_t{kAttempts});
  // Fragments go first: two kills may leave the same short beginning, which is no doubled line.
  std::erase_if(lines, [&](const std::string& line) { return !whole(line); });
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << "a line twice";
  ::testing::Test::RecordProperty("killed_holding_the_flag", ownFlagsLeft);
}

// ---- binkd as the mailer ----

// binkd-pair.sh on the outbound, its temporary folder under tmp; true when
// every check passed (a missing binkd fails).
bool BinkdDelivers(const std::string& outbound, const std::string& a, const std::string& b,
                   const std::vector<std::string>& expect, const std::string& tmp, std::string& output) {
  // Exit code and closing line must both be right, so a script that stops early without its
  // summary does not pass. The output is handed back in either case for the failure message.
  const testing::PeerRun run = testing::CarryOverBinkd(tmp, outbound, expect, {}, a, b);
  output = run.output;
  return run.exitCode == 0 && run.output.find("binkd-pair: 0 failed check(s)") != std::string::npos;
}

// What is left of the node's outbound files: no flow file, attach list or
// busy flag (binkd's ".try" notes may stay).
std::vector<std::string> LeftFor(const std::string& base) {
  std::vector<std::string> names, left;
  platform::ListDirectory(platform::DirPart(base), names);
  // The dot belongs to the prefix, so whatever extension the node's name carries counts as left
  // over, apart from the .try note.
  const std::string node = platform::NamePart(base) + ".";
  for (const std::string& n : names)
    if (n.rfind(node, 0) == 0 && n != node + "try") left.push_back(n);
  return left;
}

// Each round queues one file per flavour, crash, normal and hold, and lets binkd carry them from a
// to b. It shows that a real mailer finds the directories and names chosen here, for another zone
// and for a point too.
TEST_F(BsoTest, BinkdDeliversCrashNormalAndHoldOfEveryAddressKind) {
  struct Case {
    const char* a;
    const char* b;
    netaddress address;
    const char* flowDir;  // relative to the temporary directory
  } cases[] = {
      {"2:280/2", "2:280/1", Addr(2, 280, 1), "out"},
      {"2:5020/1", "1:280/1", Addr(1, 280, 1), "out.001"},
      {"2:280/2", "2:280/1.5", Addr(2, 280, 1, 5), "out/01180001.pnt"},
      {"2:280/2", "2:5020/2748", Addr(2, 5020, 2748), "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    // Keeps the file names of the rounds apart. The first and the last round share the directory
    // out and differ by the node, giving out-1 and out-2748.
    const std::string tag = platform::NamePart(c.flowDir) + "-" + std::to_string(c.address.node.get());
    const std::string crash = File(tag + "-crash.txt"), hold = File(tag + "-hold.txt");
    const std::string tic = File(tag + "-normal.tic");
    ASSERT_TRUE(AddToFlowFile(c.address, crash, MakeFlavours({FlavourType::Crash, FlavourType::Standard})));
    ASSERT_TRUE(AddToFlowFile(c.address, tic, MakeFlavours({FlavourType::Normal, FlavourType::Zapp})));
    ASSERT_TRUE(AddToFlowFile(c.address, hold, MakeFlavours({FlavourType::Hold, FlavourType::Standard})));
    const std::string base = BsoNodeBase(c.address);
    ASSERT_EQ(platform::DirPart(base), dir.file(c.flowDir) + "/");
    // One flow file for each of the three flavours and nothing else; a busy flag still there would
    // make it four.
    ASSERT_EQ(LeftFor(base).size(), 3u);

    std::string output;
    EXPECT_TRUE(BinkdDelivers(out, c.a, c.b,
                              {platform::NamePart(crash), platform::NamePart(tic), platform::NamePart(hold)},
                              dir.path(), output))
        << output;
    EXPECT_FALSE(Exists(tic)) << "a ^ line's file is erased once sent";
    EXPECT_TRUE(Exists(crash)) << "a plain line's file stays";
    EXPECT_TRUE(Exists(hold));
    EXPECT_EQ(LeftFor(base), std::vector<std::string>{});
  }
}

// Shows that a line which went through the attach list reaches the mailer like any other, with its
// ^ intact: second.tic is erased after sending.
TEST_F(BsoTest, BinkdDeliversWhatWaitedWhileTheNodeWasBusy) {
  const netaddress node = Addr(2, 280, 3);
  const std::string first = File("first.txt"), second = File("second.tic"), third = File("third.txt");
  ASSERT_TRUE(AddToFlowFile(node, first, MakeFlavours({FlavourType::Normal})));
  const std::string flow = out + "/01180003.flo";
  const std::string before = ReadFile(flow);
  WriteFile(out + "/01180003.bsy", "4711\n");
  ASSERT_TRUE(AddToFlowFile(node, second, MakeFlavours({FlavourType::Normal, FlavourType::Zapp})));
  EXPECT_EQ(ReadFile(flow), before);
  EXPECT_TRUE(Exists(out + "/01180003.fvd"));
  // Stands for the end of the mailer's session. The next add can then take the flag and merge the
  // list; until then binkd would not see second.tic, which is in no flow file.
  ASSERT_EQ(platform::RemoveFile(out + "/01180003.bsy"), 0);
  ASSERT_TRUE(AddToFlowFile(node, third, MakeFlavours({FlavourType::Normal})));
  EXPECT_EQ(Lines(flow), (std::vector<std::string>{first, "^" + second, third}));

  std::string output;
  EXPECT_TRUE(BinkdDelivers(out, "2:280/2", "2:280/3", {"first.txt", "second.tic", "third.txt"}, dir.path(), output))
      << output;
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(LeftFor(out + "/01180003"), std::vector<std::string>{});
}

}  // namespace
}  // namespace veldra
