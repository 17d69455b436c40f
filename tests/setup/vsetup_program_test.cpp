// The configuration program end to end: the built vsetup on a real 80 x 25
// terminal under tmux, and "vsetup INDEX" as a plain process. The setup file
// is read back at its documented offsets, written down here independently.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "datafiles/routing.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/byte_fields.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/tempdir.h"
#include "tests/support/tmux.h"

namespace veldra {
namespace {

using testing::ByteRecord;
using testing::ReadFile;
using testing::StrAt;
using testing::TempDir;
using testing::TmuxSession;
using testing::U16At;
using testing::U32At;
using testing::WriteFile;

const std::string kBin = VELDRA_BIN_DIR;

// Today at 00:00:00 as a packed DOS date-time.
std::uint32_t TodayDos() {
  const platform::LocalTime t = platform::NowLocal();
  return static_cast<std::uint32_t>(((t.year - 1980) << 25) | (t.month << 21) | (t.day << 16));
}

const unsigned char kDefaultColours[38] = {0x0B, 0x01, 0x1E, 0x71, 0x07, 0x03, 0x03, 0x07, 0x0E, 0x0E,
                                           0x02, 0x00, 0x00, 0x00, 0x70, 0x1E, 0x10, 0x70, 0x00, 0x21,
                                           0xB1, 0x07, 0x71, 0x70, 0x01, 0x3F, 0x3F, 0x30, 0x70, 0x0B,
                                           0x3F, 0x07, 0x0F, 0x0F, 0x0C, 0x0E, 0x03, 0x0B};

std::string Start(const TempDir& data, const std::string& args = "") {
  return "TZ=UTC VELDRA=" + data.path() + " " + kBin + "/vsetup" + args;
}

TEST(VsetupProgram, ANewSetupTakesTheSysopAndTheMainAddress) {
  TempDir data;
  const std::uint32_t dayBefore = TodayDos();
  {
    TmuxSession t(Start(data), data.path());
    std::string screen;
    ASSERT_TRUE(t.WaitFor("File not found, create a new one?", 10000, &screen)) << screen;
    EXPECT_NE(screen.find(data.dir() + "setup.vdr"), std::string::npos) << screen;
    t.SendKeys({"y"});
    ASSERT_TRUE(t.WaitFor("BBS type and file areas", 5000, &screen)) << screen;
    const std::string row2 = t.Row(2);
    EXPECT_NE(row2.find(" VELDRA "), std::string::npos) << screen;
    EXPECT_NE(row2.find(" for Linux setup program"), std::string::npos) << screen;
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Sysop name", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});
    t.SendKeys({"Anna Berg"}, true);
    t.SendKeys({"Enter", "Down", "Enter"});
    t.SendKeys({"2:201/329"}, true);
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Main address 2:201/329", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_TRUE(t.WaitFor("Sysop name, addresses", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_TRUE(t.WaitFor("Save changes?", 5000, &screen)) << screen;
    t.SendKeys({"y"});
    ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
  }
  const std::uint32_t dayAfter = TodayDos();

  const std::string bytes = ReadFile(data.file("setup.vdr"));
  ASSERT_EQ(bytes.size(), 17884u);
  EXPECT_EQ(bytes[0], 18);
  EXPECT_EQ(StrAt(bytes, 1099), "Anna Berg");
  const std::uint16_t address[] = {2, 201, 329, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(bytes, 17104 + 2 * i), address[i]) << i;
  for (std::size_t at = 14887; at <= 14889; ++at) EXPECT_EQ(bytes[at], 1) << at;
  EXPECT_EQ(StrAt(bytes, 15795), std::string(reinterpret_cast<const char*>(kDefaultColours), 38));
  const std::uint32_t created = U32At(bytes, 15456);
  EXPECT_TRUE(created == dayBefore || created == dayAfter) << std::hex << created;
  struct stat st;
  ASSERT_EQ(::stat(data.file("setup.vdr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second start shows both values and, with nothing changed, asks nothing.
  TmuxSession t(Start(data), data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("BBS type and file areas", 10000, &screen)) << screen;
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Sysop name   Anna Berg", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("Main address 2:201/329"), std::string::npos) << screen;
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Sysop name, addresses", 5000, &screen)) << screen;
  t.SendKeys({"Escape"});
  EXPECT_EQ(t.WaitExit(), 0) << t.Capture();
  EXPECT_EQ(ReadFile(data.file("setup.vdr")), bytes);
}

// The Node manager on the demo setup (the uplink 2:201/0 is its first node,
// FidoNet, Linux and Pictures its groups): a node added and saved, shown
// again after a restart, then both nodes made inactive by the global edit.
TEST(VsetupProgram, TheNodeManagerAddsANodeAndTheGlobalEditChangesTwo) {
  TempDir data;
  ASSERT_EQ(std::system((kBin + "/setupdemo " + data.path() + " >/dev/null").c_str()), 0);
  const std::string blocks6 = "\u25A0\u25A0\u25A0\u25A0\u25A0\u25A0";  // six masked characters
  {
    TmuxSession t(Start(data), data.path());
    std::string screen;
    ASSERT_TRUE(t.WaitFor("Node manager", 10000, &screen)) << screen;
    t.SendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(t.WaitFor("Uplink Sysop", 5000, &screen)) << screen;
    t.SendKeys({"Insert"});
    ASSERT_TRUE(t.WaitFor("Adding new entry 2/2", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});
    t.SendKeys({"2:280/1"}, true);
    t.SendKeys({"Enter", "Down", "Enter"});
    t.SendKeys({"Bert Node"}, true);
    t.SendKeys({"Enter", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(t.WaitFor("Select groups", 5000, &screen)) << screen;
    EXPECT_NE(screen.find("FidoNet"), std::string::npos) << screen;
    t.SendKeys({"Space", "Space"});  // FidoNet and Linux
    ASSERT_TRUE(t.WaitFor("\u221A 2       Linux", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_TRUE(t.WaitFor("Authorized groups     1,2", 5000, &screen)) << screen;
    t.SendKeys({"Down", "Enter"});
    t.SendKeys({"secret"}, true);
    t.SendKeys({"Enter", "Down", "Enter"});
    t.SendKeys({"mgrpass"}, true);
    t.SendKeys({"Enter", "Down", "Enter"});
    t.SendKeys({"pkt"}, true);
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("PKT password          \u25A0\u25A0\u25A0 ", 5000, &screen)) << screen;
    EXPECT_NE(screen.find("Fileecho password     " + blocks6 + " "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;
    t.SendKeys({"F10"});
    ASSERT_TRUE(t.WaitFor("2/2", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_TRUE(t.WaitFor("The systems this system exchanges", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
  }
  {
    TmuxSession t(Start(data), data.path());
    std::string screen;
    ASSERT_TRUE(t.WaitFor("Node manager", 10000, &screen)) << screen;
    t.SendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(t.WaitFor("Uplink Sysop", 5000, &screen)) << screen;
    t.SendKeys({"Right"});
    ASSERT_TRUE(t.WaitFor("Bert Node", 5000, &screen)) << screen;
    for (const std::string& shown : {std::string("System                2:280/1"),
                                     std::string("Authorized groups     1,2"),
                                     "Fileecho password     " + blocks6 + " "})
      EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
    t.SendKeys({"F2"});
    ASSERT_TRUE(t.WaitFor("Global edit", 5000, &screen)) << screen;
    t.SendKeys({"Down", "Down", "Down", "Down", "Enter"});  // Inactive
    ASSERT_TRUE(t.WaitFor("Toggle option to", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});  // Yes
    ASSERT_TRUE(t.WaitFor("SysOp name", 5000, &screen)) << screen;
    t.SendKeys({"Home", "Space", "Space", "Enter"});
    ASSERT_TRUE(t.WaitFor("Process changes ?", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Toggled the Inactive field for 2 records", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Global edit", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_TRUE(t.WaitFor("F2-global edit", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_TRUE(t.WaitFor("The systems this system exchanges", 5000, &screen)) << screen;
    t.SendKeys({"Escape"});
    ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
  }
  TNodeFile nodes;
  ASSERT_TRUE(nodes.Open(data.path()));
  ASSERT_EQ(nodes.Count(), 2);
  NodeMGRrec uplink, added;
  ASSERT_TRUE(nodes.Read(0, uplink));
  ASSERT_TRUE(nodes.Read(1, added));
  const std::string bytes(reinterpret_cast<const char*>(&added), sizeof added);
  const std::uint16_t address[] = {2, 280, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(bytes, 2 * i), address[i]) << i;
  EXPECT_EQ(StrAt(bytes, 8), "Bert Node");
  EXPECT_EQ(StrAt(bytes, 44), "SECRET");
  EXPECT_EQ(StrAt(bytes, 111), "MGRPASS");
  EXPECT_EQ(StrAt(bytes, 280), "pkt");
  EXPECT_EQ(bytes[65], 0x06) << "groups 1 and 2";
  EXPECT_EQ(bytes[97], 2) << "group format";
  EXPECT_EQ(bytes[98], 1) << "inactive";
  EXPECT_EQ(reinterpret_cast<const char*>(&uplink)[98], 1);
  struct stat st;
  ASSERT_EQ(::stat(data.file("NODEFILE.VDR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A setup from nothing: the system, a node, a fileecho linked to it and a
// routing through it, typed in one run; a second run shows them all, and the
// files hold them at their documented offsets. Twice, each time in an empty
// directory, so that nothing depends on what a run before left.
TEST(VsetupProgram, ASetupFromNothingLinksANodeAFileechoAndARouting) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    TempDir data;
    const std::string files = data.file("files");
    {
      TmuxSession t(Start(data), data.path());
      std::string screen;
      ASSERT_TRUE(t.WaitFor("File not found, create a new one?", 10000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("BBS type and file areas", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Sysop name", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"Anna Berg"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"2:280/100"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Main address 2:280/100", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Sysop name, addresses", 5000, &screen)) << screen;

      // Node manager: the first node.
      t.SendKeys({"Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Would you like to add one?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Adding new entry 1/1", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"2:280/1"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"Test Sysop"}, true);
      t.SendKeys({"Enter", "Down", "Down", "Down", "Down", "Down", "Enter"});
      t.SendKeys({"mgrpass"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("AreaMgr password      \u25A0\u25A0\u25A0\u25A0\u25A0\u25A0\u25A0", 5000, &screen))
          << screen;
      EXPECT_NE(screen.find("Sysop                 Test Sysop"), std::string::npos) << screen;
      t.SendKeys({"F10"});
      ASSERT_TRUE(t.WaitFor("F2-global edit", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The systems this system exchanges", 5000, &screen)) << screen;

      // Fileecho manager: TESTFILES, sent to and received from the node.
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Would you like to add one?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Adding new entry 1/1", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"testfiles"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"Test files"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({files}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Create directory?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Destination path   " + files + "/", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("#  Status   Node address        SysOp", 5000, &screen)) << screen;
      t.SendKeys({"Insert"});
      ASSERT_TRUE(t.WaitFor("Edit Address 1", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"2:280/1"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("SysOp         Test Sysop", 5000, &screen)) << screen;
      EXPECT_NE(screen.find("Send files    Yes"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Receive files Yes"), std::string::npos) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("1  SR-S--   2:280/1             Test Sysop", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Connected systems  1 system", 5000, &screen)) << screen;
      t.SendKeys({"F10"});
      ASSERT_TRUE(t.WaitFor("F5-browse", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The fileechos and the systems", 5000, &screen)) << screen;

      // Pack manager: mail for 2:281/* goes through the node.
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("#  Pack Via            Routed nodes", 5000, &screen)) << screen;
      t.SendKeys({"Insert"});
      ASSERT_TRUE(t.WaitFor("New entry 1", 5000, &screen)) << screen;
      t.SendKeys({"2:280/1"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("SysOp        Test Sysop", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("#  Routed nodes", 5000, &screen)) << screen;
      t.SendKeys({"Insert"});
      ASSERT_TRUE(t.WaitFor("New entry 1", 5000, &screen)) << screen;
      t.SendKeys({"2:281/*"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("1  2:281/*", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("1  2:280/1             2:281/*", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Netmail packed for", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Save changes?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
    }
    {
      TmuxSession t(Start(data), data.path());
      std::string screen;
      ASSERT_TRUE(t.WaitFor("BBS type and file areas", 10000, &screen)) << screen;
      t.SendKeys({"Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Sysop                 Test Sysop", 5000, &screen)) << screen;
      t.SendKeys({"F7"});
      ASSERT_TRUE(t.WaitFor("Connected fileechos", 5000, &screen)) << screen;
      EXPECT_NE(screen.find("\u221A TESTFILES           Test files"), std::string::npos) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("F2-global edit", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The systems this system exchanges", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Tag                TESTFILES", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Editing entry", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Down", "Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("1  SR-S--   2:280/1             Test Sysop", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Connected systems  1 system", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      // Nothing changed: the form closes without a question.
      ASSERT_TRUE(t.WaitFor("\u250C 1/1 \u2500", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The fileechos and the systems", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("1  2:280/1             2:281/*", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Netmail packed for", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
    }

    const std::string node = ReadFile(data.file("NODEFILE.VDR"));
    ASSERT_EQ(node.size(), 398u);
    const std::uint16_t nodeAddress[] = {2, 280, 1, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(node, 2 * i), nodeAddress[i]) << i;
    EXPECT_EQ(StrAt(node, 8), "Test Sysop");
    EXPECT_EQ(StrAt(node, 111), "MGRPASS");

    const std::string area = ReadFile(data.file("FAREAS.VDR"));
    ASSERT_EQ(area.size(), 2539u);
    EXPECT_EQ(StrAt(area, 0), "TESTFILES");
    EXPECT_EQ(StrAt(area, 54), "Test files");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(area, 244 + 2 * i), nodeAddress[i]) << i;
    EXPECT_EQ(area[252], 3) << "send and receive";
    EXPECT_EQ(U16At(area, 253), 0) << "one system only";
    EXPECT_EQ(ReadFile(data.file("FAREAS.IDX")).size(), 44u);

    const std::string pack = ReadFile(data.file("PACKFILE.VDR"));
    ASSERT_EQ(pack.size(), 11256u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(pack, 2 * i), nodeAddress[i]) << i;
    EXPECT_EQ(U16At(pack, 8), 0) << "one pack-via system";
    const std::uint16_t mask[] = {2, 281, 0xFFFF, 0xFFFF};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(pack, 2040 + 2 * i), mask[i]) << i;
    EXPECT_EQ(pack[2048], 1);
    EXPECT_EQ(U16At(pack, 2049), 0) << "one routed-node mask";
    auto table = std::make_unique<RouteTable>();
    ASSERT_TRUE(LoadRouteTable(data.file("PACKFILE.VDR"), *table));
    netaddress via{};
    ASSERT_TRUE(FindPackVia(*table, MakeNetAddress(2, 281, 7), via));
    EXPECT_TRUE(CompareNetAddress(via, MakeNetAddress(2, 280, 1)));
    EXPECT_FALSE(FindPackVia(*table, MakeNetAddress(2, 282, 7), via));

    const std::string setup = ReadFile(data.file("setup.vdr"));
    ASSERT_EQ(setup.size(), 17884u);
    EXPECT_EQ(StrAt(setup, 1099), "Anna Berg");
    const std::uint16_t mainAddress[] = {2, 280, 100, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(setup, 17104 + 2 * i), mainAddress[i]) << i;
    // Nothing of the screens' work files is left behind.
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListDirectory(data.path(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"FAREAS.IDX", "FAREAS.VDR", "NODEFILE.IDX", "NODEFILE.VDR",
                                               "PACKFILE.VDR", "files", "setup.vdr"}));
  }
}

TEST(VsetupProgram, InstallRunsTheProgramsOwnKestrix) {
  TempDir root;
  const std::string prog = root.file("prog"), data = root.file("data"), bbs = root.file("bbs") + "/";
  for (const std::string& d : {prog, data, bbs}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  ASSERT_EQ(std::system(("cp " + kBin + "/vsetup " + prog + "/vsetup").c_str()), 0);
  // KESTRIX records its arguments and writes the list where it runs.
  ByteRecord header(512);
  header.U8(0, 20).Str(1, bbs).U16(251, 1);
  ByteRecord area(230);
  area.Str(0, "/files/").Str(61, "Uploads").U16(213, 1);
  const std::string list = header.bytes() + area.bytes();
  WriteFile(root.file("list.vdr"), list);
  WriteFile(prog + "/kestrix", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + root.file("argv") +
                                   "'\ncp '" + root.file("list.vdr") + "' FILEAREA.VDR\n");
  ASSERT_EQ(::chmod((prog + "/kestrix").c_str(), 0700), 0);

  TmuxSession t("VELDRA=" + data + " " + prog + "/vsetup INSTALL", data);
  std::string screen;
  ASSERT_TRUE(t.WaitFor("RemoteAccess 1.11", 10000, &screen)) << screen;
  // The list of 25 stands over the middle of the title rows.
  EXPECT_NE(t.Row(2).find("VELDRA installation progr"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" BBS type"), std::string::npos) << screen;
  for (int i = 0; i < 20; ++i) t.SendKeys({"Down"});
  ASSERT_TRUE(t.WaitFor("Telegard 3.0", 5000, &screen)) << screen;
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Path to the BBS system files", 5000, &screen)) << screen;
  t.SendKeys({bbs}, true);
  t.SendKeys({"Enter"});
  ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
  EXPECT_EQ(ReadFile(root.file("argv")), "20\n" + bbs + "\n");
  EXPECT_TRUE(ReadFile(data + "/FILEAREA.VDR") == list);
}

TEST(VsetupProgram, IndexRebuildsAndReportsOnTheConsole) {
  TempDir data;
  WriteFile(data.file("FAREAS.VDR"), testing::Bytes(testing::Echo("B")) + testing::Bytes(testing::Echo("A")));
  FILE* p = ::popen(("VELDRA=" + data.path() + " " + kBin + "/vsetup index 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "FAREAS.VDR: index rebuilt, 2 entries\n");
  EXPECT_EQ(ReadFile(data.file("FAREAS.IDX")).size(), 2 * 44u);
}

}  // namespace
}  // namespace veldra
