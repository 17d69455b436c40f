// The configuration program end to end: the built vsetup on a real 80 x 25
// terminal under tmux, and "vsetup INDEX" as a plain process. The setup file
// is read back at its documented offsets, written down here independently.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "datafiles/keyed_files.h"
#include "datafiles/routing.h"
#include "foundation/crc32.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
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

// Runs the built programs as a user would and judges them by their screens, exit codes and files.
// The terminal tests start vsetup in a TmuxSession, send keys and wait for a known text before
// going on, because keys sent ahead of a redraw could land in another form. The console tests run
// it through a pipe and read its output to the end. Each test works in a temporary directory of
// its own, handed to the program in VELDRA. Stored files are mostly read as raw bytes at fixed
// offsets, so a layout change in the program cannot hide behind its own record types.
const std::string kBin = VELDRA_BIN_DIR;

// Today at 00:00:00 as a packed DOS date-time.
std::uint32_t TodayDos() {
  const platform::LocalTime t = platform::NowLocal();
  // Years since 1980 go to bit 25 and up, the month to bits 21 to 24 and the day to bits 16 to 20;
  // the low 16 bits, the time, stay zero. 5 March 2024 gives 44 << 25 | 3 << 21 | 5 << 16 =
  // 0x58650000.
  return static_cast<std::uint32_t>(((t.year - 1980) << 25) | (t.month << 21) | (t.day << 16));
}

const unsigned char kDefaultColours[38] = {0x0B, 0x01, 0x1E, 0x71, 0x07, 0x03, 0x03, 0x07, 0x0E, 0x0E,
                                           0x02, 0x00, 0x00, 0x00, 0x70, 0x1E, 0x10, 0x70, 0x00, 0x21,
                                           0xB1, 0x07, 0x71, 0x70, 0x01, 0x3F, 0x3F, 0x30, 0x70, 0x0B,
                                           0x3F, 0x07, 0x0F, 0x0F, 0x0C, 0x0E, 0x03, 0x0B};

// The assignments stand before the command, so they hold for this one process. The arguments are
// joined straight to the program name, so a caller's text has to begin with a space, as in "
// INDEX".
std::string Start(const TempDir& data, const std::string& args = "") {
  return "TZ=UTC VELDRA=" + data.path() + " " + kBin + "/vsetup" + args;
}

// Types a name and an address into a directory without a setup, checks the file that results, then
// starts again to see that both values are read back and that a visit without changes leaves the
// file alone.
TEST(VsetupProgram, ANewSetupTakesTheSysopAndTheMainAddress) {
  TempDir data;
  // The date is taken before and after the session, because midnight may pass while it runs; the
  // creation date in the file may match either one.
  const std::uint32_t dayBefore = TodayDos();
  {
    // The session has a block of its own, so it is destroyed before the file is read and before
    // another session opens the same directory.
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
    // Passing true marks text to be typed as it stands; the calls without it carry key names such
    // as Enter or Down.
    t.SendKeys({"Anna Berg"}, true);
    // The first Enter closes the name field, Down moves to the main address and the second Enter
    // opens that field for typing.
    t.SendKeys({"Enter", "Down", "Enter"});
    t.SendKeys({"2:201/329"}, true);
    t.SendKeys({"Enter"});
    ASSERT_TRUE(t.WaitFor("Main address     2:201/329", 5000, &screen)) << screen;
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
  // An address is four 16-bit words: zone, net, node and point. 2:201/329 has no point, so the
  // last word is 0, and the words lie at 17104, 17106, 17108 and 17110.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(bytes, 17104 + 2 * i), address[i]) << i;
  for (std::size_t at = 14887; at <= 14889; ++at) EXPECT_EQ(bytes[at], 1) << at;
  // The table contains zero bytes, so the expected string needs its length of 38 spelled out;
  // built as a C string it would end after eleven bytes.
  EXPECT_EQ(StrAt(bytes, 15795), std::string(reinterpret_cast<const char*>(kDefaultColours), 38));
  const std::uint32_t created = U32At(bytes, 15456);
  EXPECT_TRUE(created == dayBefore || created == dayAfter) << std::hex << created;
  struct stat st;
  ASSERT_EQ(::stat(data.file("setup.vdr").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second start shows both values and, with nothing changed, asks nothing.
  TmuxSession t(Start(data), data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("BBS type and file areas", 10000, &screen)) << screen;
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Sysop name       Anna Berg", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("Main address     2:201/329"), std::string::npos) << screen;
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Sysop name, addresses", 5000, &screen)) << screen;
  t.SendKeys({"Escape"});
  EXPECT_EQ(t.WaitExit(), 0) << t.Capture();
  // The whole file is compared, so even a refreshed date or counter from a visit without changes
  // would fail here.
  EXPECT_EQ(ReadFile(data.file("setup.vdr")), bytes);
}

// The Node manager on the demo setup (the uplink 2:201/0 is its first node,
// FidoNet, Linux and Pictures its groups): a node added and saved, shown
// again after a restart, then both nodes made inactive by the global edit.
TEST(VsetupProgram, TheNodeManagerAddsANodeAndTheGlobalEditChangesTwo) {
  TempDir data;
  // setupdemo has to fill the directory before vsetup starts, otherwise vsetup would ask about
  // creating a setup. system returns 0 only when the command ran and itself ended with 0.
  ASSERT_EQ(std::system((kBin + "/setupdemo " + data.path() + " >/dev/null").c_str()), 0);
  const std::string blocks6 = "\u25A0\u25A0\u25A0\u25A0\u25A0\u25A0";  // six masked characters
  {
    TmuxSession t(Start(data), data.path());
    std::string screen;
    ASSERT_TRUE(t.WaitFor("Node manager", 10000, &screen)) << screen;
    t.SendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(t.WaitFor("Uplink Sysop", 5000, &screen)) << screen;
    t.SendKeys({"Insert"});
    // The demo setup holds one node, so the new entry is number 2 of 2.
    ASSERT_TRUE(t.WaitFor("Adding new entry 2/2", 5000, &screen)) << screen;
    t.SendKeys({"Enter"});
    t.SendKeys({"2:280/1"}, true);
    t.SendKeys({"Enter", "Down", "Enter"});
    t.SendKeys({"Bert Node"}, true);
    t.SendKeys({"Enter", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(t.WaitFor("Select groups", 5000, &screen)) << screen;
    EXPECT_NE(screen.find("FidoNet"), std::string::npos) << screen;
    // Space ticks the current line and moves one down, so two presses without an arrow key mark
    // groups 1 and 2. The tick on the second line shows that both keys were handled before Escape
    // is sent.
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
    // The mask has one block for each character typed, three for "pkt". The space after it is part
    // of the check: a fourth block would stand there if the length were wrong.
    ASSERT_TRUE(t.WaitFor("PKT password          \u25A0\u25A0\u25A0 ", 5000, &screen)) << screen;
    EXPECT_NE(screen.find("Fileecho password     " + blocks6 + " "), std::string::npos) << screen;
    // The password may not show in clear anywhere on the screen, not just in its own field.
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
    // The browser opens on the first node, the demo uplink; Right goes on to the one added in the
    // session before.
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
    // Home makes sure the marking starts at the first node. Each Space marks a line and moves
    // down, so two of them take both nodes, and Enter accepts the selection.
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
  // Entry 0 is the demo uplink and entry 1 the added node, the same order in which the browser
  // showed them.
  ASSERT_TRUE(nodes.Read(0, uplink));
  ASSERT_TRUE(nodes.Read(1, added));
  // The record is copied out as plain bytes, so that the checks below go by offsets and not by the
  // field names of NodeMGRrec.
  const std::string bytes(reinterpret_cast<const char*>(&added), sizeof added);
  const std::uint16_t address[] = {2, 280, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(U16At(bytes, 2 * i), address[i]) << i;
  EXPECT_EQ(StrAt(bytes, 8), "Bert Node");
  // The fileecho and manager passwords were typed in small letters and are stored in capitals,
  // while the packet password keeps the case it was typed in.
  EXPECT_EQ(StrAt(bytes, 44), "SECRET");
  EXPECT_EQ(StrAt(bytes, 111), "MGRPASS");
  EXPECT_EQ(StrAt(bytes, 280), "pkt");
  // Bit n stands for group n: groups 1 and 2 give 1 << 1 | 1 << 2 = 0x06. A node in group 1 alone
  // has 0x02.
  EXPECT_EQ(bytes[65], 0x06) << "groups 1 and 2";
  EXPECT_EQ(bytes[97], 2) << "group format";
  EXPECT_EQ(bytes[98], 1) << "inactive";
  // The global edit was given two nodes, so the flag must also be set in the record that no form
  // was opened for.
  EXPECT_EQ(reinterpret_cast<const char*>(&uplink)[98], 1);
  struct stat st;
  ASSERT_EQ(::stat(data.file("NODEFILE.VDR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The bytes are UTF-8 throughout: every lead byte has its continuation bytes.
bool IsUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length of the sequence. The block U+25A0 is E2 96
    // A0: E2 & F0 is E0, so n is 3. A byte that cannot lead, such as a stray 0xA0, gives 0 and is
    // refused.
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // This has to come before the loop: it refuses a sequence cut off by the end of the string,
    // which keeps s[i + k] within bounds.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  // An empty string gets here as well and counts as valid, so a caller that needs output has to
  // check for it separately.
  return true;
}

// The directories of the System form by their setup offsets, as typed there.
struct SystemDir {
  const char* label;
  // Name of the directory below the test's data directory. It must not exist yet, because the test
  // waits for the question whether to create it.
  const char* name;
  // Where the stored path starts in setup.vdr, as StrAt reads it.
  std::size_t offset;
};
// The entries stand in the order of the fields on the form, not of their offsets. The test goes
// one field down for each entry, so a swapped pair would type each path into the other's field.
const SystemDir kSystemDirs[] = {
    {"Netmail", "netmail", 62},        {"Netmail out", "netout", 977},     {"Inbound", "in", 184},
    {"Outbound", "out", 367},          {"Queue", "queue", 428},            {"TIC outbound", "ticout", 489},
    {"Received files", "rcvd", 672},   {"Bad TICs", "bad", 794},           {"Duplicate TICs", "dupes", 16157},
    {"Templates", "apl", 15728},       {"Mailer directory", "mailer", 916},
};

// Adds a node with its sysop, group 1 and fileecho password in the Node
// manager's form, then saves it with F10.
void AddNodeInForm(TmuxSession& t, const std::string& address, const std::string& sysop,
                   const std::string& password) {
  // The form must be open on a new entry with the address field selected, and a group 1 named
  // Files must exist. A failing ASSERT returns from this helper only; the calling test goes on.
  std::string screen;
  t.SendKeys({"Enter"});
  t.SendKeys({address}, true);
  t.SendKeys({"Enter", "Down", "Enter"});
  t.SendKeys({sysop}, true);
  t.SendKeys({"Enter", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(t.WaitFor("Select groups", 5000, &screen)) << screen;
  t.SendKeys({"Space"});
  ASSERT_TRUE(t.WaitFor("\u221A 1       Files", 5000, &screen)) << screen;
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Authorized groups     1", 5000, &screen)) << screen;
  t.SendKeys({"Down", "Enter"});
  t.SendKeys({password}, true);
  t.SendKeys({"Enter"});
  // A block takes three bytes in UTF-8, so the mask is put together character by character; a fill
  // constructor could repeat only a single byte.
  std::string masked;
  for (std::size_t i = 0; i < password.size(); ++i) masked += "\u25A0";
  ASSERT_TRUE(t.WaitFor("Fileecho password     " + masked + " ", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("F7-fileechos  F10-save"), std::string::npos) << "the form's keys on its border\n" << screen;
  t.SendKeys({"F10"});
  ASSERT_TRUE(t.WaitFor("F2-global edit", 5000, &screen)) << screen;
}

// A setup from nothing that runs: every directory the processor needs, a
// group, two nodes with passwords, a fileecho linked to both and a routing,
// typed in one run; a second run shows them, the files hold them at their
// documented offsets, and the processor takes one TIC from one node: the
// file is imported and the TIC goes on to the other node with its password.
// Twice, each time in an empty directory, so that nothing depends on what a
// run before left.
TEST(VsetupProgram, ASetupFromNothingRunsAFileFromOneNodeToTheOther) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    TempDir data;
    // Destination of the fileecho. It is not created here, since the Fileecho manager is expected
    // to offer that when the path is typed.
    const std::string files = data.file("files");
    {
      TmuxSession t(Start(data), data.path());
      std::string screen;
      ASSERT_TRUE(t.WaitFor("File not found, create a new one?", 10000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("BBS type and file areas", 5000, &screen)) << screen;

      // System: the sysop, the main address, every directory, the log and the mailer.
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Sysop name", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"Anna Berg"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"2:280/100"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Main address     2:280/100", 5000, &screen)) << screen;
      // Skips one field: together with the Down that starts the first pass of the loop this leads
      // from the main address past the field below it to Netmail.
      t.SendKeys({"Down"});
      for (const SystemDir& d : kSystemDirs) {
        SCOPED_TRACE(d.label);
        t.SendKeys({"Down", "Enter"});
        t.SendKeys({data.file(d.name)}, true);
        t.SendKeys({"Enter"});
        // The question also keeps the steps apart: the next path is typed only after this
        // directory has been dealt with.
        ASSERT_TRUE(t.WaitFor("Create directory?", 5000, &screen)) << screen;
        t.SendKeys({"y"});
        // Labels are padded to the 17 columns in front of the values, so "Netmail" gets 10 spaces
        // and "Mailer directory" gets 1. A label longer than 17 would wrap the unsigned
        // subtraction around and make the string constructor throw.
        const std::string label = std::string(d.label) + std::string(17 - std::strlen(d.label), ' ');
        // The path is typed without a slash at its end and shown with one, which is also how the
        // setup file is expected to hold it.
        ASSERT_TRUE(t.WaitFor(label + data.file(d.name) + "/", 5000, &screen)) << screen;
      }
      t.SendKeys({"Down", "Enter"});
      t.SendKeys({"veldra.log"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Log file         veldra.log", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Enter"});
      // The list of mailers has opened. One Down from its first line chooses Binkley, which is
      // stored as 1 at offset 15115.
      ASSERT_TRUE(t.WaitFor("Portal of Power", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Mailer mode      Binkley", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Sysop name, addresses", 5000, &screen)) << screen;

      // Groups: group 1 takes every fileecho.
      t.SendKeys({"Down", "Down", "Down", "Down", "Enter"});
      // The managers are filled in the order of their dependencies: the node form offers the
      // groups for ticking, the fileecho form looks up the sysops of its systems among the nodes,
      // and the routing does the same for its uplink. An empty manager asks first whether to add
      // an entry.
      ASSERT_TRUE(t.WaitFor("Would you like to add one?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Adding new entry 1/1", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"1"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"Files"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"*"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Tag masks          *", 5000, &screen)) << screen;
      t.SendKeys({"F10"});
      ASSERT_TRUE(t.WaitFor("1/1", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The groups of fileechos", 5000, &screen)) << screen;

      // Node manager: the uplink and the downlink, both in group 1.
      t.SendKeys({"Up", "Up", "Enter"});
      ASSERT_TRUE(t.WaitFor("Would you like to add one?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Adding new entry 1/1", 5000, &screen)) << screen;
      // This first node becomes the sender of the TIC below, so its password has to be the one in
      // the TIC's Pw line.
      AddNodeInForm(t, "2:280/1", "Up Link", "UPPW");
      t.SendKeys({"Insert"});
      ASSERT_TRUE(t.WaitFor("Adding new entry 2/2", 5000, &screen)) << screen;
      AddNodeInForm(t, "2:280/2", "Down Link", "DOWNPW");
      EXPECT_NE(screen.find("F7-fileechos"), std::string::npos) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The systems this system exchanges", 5000, &screen)) << screen;

      // Fileecho manager: TESTFILES in group 1, sent to and received from both.
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Would you like to add one?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Adding new entry 1/1", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      t.SendKeys({"testfiles"}, true);
      // The tag was typed in small letters; the later checks expect TESTFILES, both on the screen
      // and in the file.
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({"Test files"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      t.SendKeys({files}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Create directory?", 5000, &screen)) << screen;
      t.SendKeys({"y"});
      ASSERT_TRUE(t.WaitFor("Destination path   " + files + "/", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Enter"});
      t.SendKeys({"1"}, true);
      t.SendKeys({"Enter", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("#  Status   Node address        SysOp", 5000, &screen)) << screen;
      // The number is the position in the list of connected systems and also appears in the title
      // of the address form. The sysop is never typed: the form has to find the name in the node
      // added before.
      for (const auto& [n, address, sysop] :
           {std::tuple{1, "2:280/1", "Up Link"}, std::tuple{2, "2:280/2", "Down Link"}}) {
        t.SendKeys({"Insert"});
        ASSERT_TRUE(t.WaitFor("Edit Address " + std::to_string(n), 5000, &screen)) << screen;
        t.SendKeys({"Enter"});
        t.SendKeys({address}, true);
        t.SendKeys({"Enter"});
        ASSERT_TRUE(t.WaitFor(std::string("SysOp         ") + sysop, 5000, &screen)) << screen;
        // Sending and receiving are already set for a new system, so only the address is typed.
        // These defaults end up as the value 3 in the stored flags.
        EXPECT_NE(screen.find("Send files    Yes"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Receive files Yes"), std::string::npos) << screen;
        t.SendKeys({"Escape"});
        ASSERT_TRUE(t.WaitFor(std::to_string(n) + "  SR-S--   " + address, 5000, &screen)) << screen;
      }
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Connected systems  2 systems", 5000, &screen)) << screen;
      t.SendKeys({"F10"});
      ASSERT_TRUE(t.WaitFor("F5-browse", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The fileechos and the systems", 5000, &screen)) << screen;

      // Pack manager: mail for 2:281/* goes through the uplink.
      t.SendKeys({"Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("#  Pack Via            Routed nodes", 5000, &screen)) << screen;
      // Routes have two levels. This Insert asks for the system that mail goes through; its entry
      // then opens a second list, where another Insert adds the nodes routed that way. Both
      // prompts read "New entry 1", so the heading of the inner list is awaited between them.
      t.SendKeys({"Insert"});
      ASSERT_TRUE(t.WaitFor("New entry 1", 5000, &screen)) << screen;
      t.SendKeys({"2:280/1"}, true);
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("SysOp        Up Link", 5000, &screen)) << screen;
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
      ASSERT_TRUE(t.WaitFor("Sysop                 Up Link", 5000, &screen)) << screen;
      t.SendKeys({"F7"});
      ASSERT_TRUE(t.WaitFor("Connected fileechos", 5000, &screen)) << screen;
      // The link was made in the Fileecho manager; here it has to appear from the node's side as a
      // tick in front of the fileecho.
      EXPECT_NE(screen.find("\u221A TESTFILES           Test files"), std::string::npos) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("F2-global edit", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The systems this system exchanges", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("Tag                TESTFILES", 5000, &screen)) << screen;
      t.SendKeys({"Enter"});
      ASSERT_TRUE(t.WaitFor("Editing entry", 5000, &screen)) << screen;
      EXPECT_NE(screen.find(" F10-save "), std::string::npos) << screen;
      t.SendKeys({"Down", "Down", "Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("2  SR-S--   2:280/2             Down Link", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Connected systems  2 systems", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      // Nothing changed: the form closes without a question.
      ASSERT_TRUE(t.WaitFor("\u250C 1/1 \u2500", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("The fileechos and the systems", 5000, &screen)) << screen;
      t.SendKeys({"Down", "Down", "Enter"});
      ASSERT_TRUE(t.WaitFor("1  2:280/1             2:281/*", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      ASSERT_TRUE(t.WaitFor("Netmail packed for", 5000, &screen)) << screen;
      t.SendKeys({"Escape"});
      // The program ends right after the last Escape. Had anything counted as changed, it would be
      // waiting at the question about saving.
      ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
    }

    const std::uint16_t upAddress[] = {2, 280, 1, 0}, downAddress[] = {2, 280, 2, 0};
    const std::string node = ReadFile(data.file("NODEFILE.VDR"));
    // Two records of 398 bytes and nothing else, so the fields of the downlink lie at 398 plus
    // their offset in the record.
    ASSERT_EQ(node.size(), 2 * 398u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(U16At(node, 2 * i), upAddress[i]) << i;
      EXPECT_EQ(U16At(node, 398 + 2 * i), downAddress[i]) << i;
    }
    EXPECT_EQ(StrAt(node, 8), "Up Link");
    EXPECT_EQ(StrAt(node, 44), "UPPW");
    EXPECT_EQ(StrAt(node, 398 + 44), "DOWNPW");
    EXPECT_EQ(node[65], 0x02) << "group 1";

    const std::string group = ReadFile(data.file("GRPFILE.VDR"));
    ASSERT_EQ(group.size(), 2565u);
    EXPECT_EQ(StrAt(group, 0), "*");
    EXPECT_EQ(group[110], 1);
    EXPECT_EQ(StrAt(group, 2539), "Files");
    EXPECT_EQ(ReadFile(data.file("GRPFILE.IDX")).size(), 71u);

    const std::string area = ReadFile(data.file("FAREAS.VDR"));
    ASSERT_EQ(area.size(), 2539u);
    EXPECT_EQ(StrAt(area, 0), "TESTFILES");
    EXPECT_EQ(StrAt(area, 54), "Test files");
    EXPECT_EQ(area[110], 1) << "group 1";
    // The connected systems are stored 9 bytes apart: eight bytes of address and one of flags. The
    // first address starts at 244 with its flags at 252, the second starts at 253 with its flags
    // at 261.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(U16At(area, 244 + 2 * i), upAddress[i]) << i;
      EXPECT_EQ(U16At(area, 253 + 2 * i), downAddress[i]) << i;
    }
    EXPECT_EQ(area[252], 3) << "send and receive";
    EXPECT_EQ(area[261], 3) << "send and receive";
    EXPECT_EQ(ReadFile(data.file("FAREAS.IDX")).size(), 44u);

    const std::string pack = ReadFile(data.file("PACKFILE.VDR"));
    ASSERT_EQ(pack.size(), 11256u);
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
    for (const SystemDir& d : kSystemDirs) EXPECT_EQ(StrAt(setup, d.offset), data.file(d.name) + "/") << d.label;
    EXPECT_EQ(StrAt(setup, 245), "veldra.log");
    EXPECT_EQ(setup[15115], 1) << "Binkley";
    // Nothing of the screens' work files is left behind.
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListDirectory(data.path(), names), 0);
    // The comparison is exact, so one extra or absent name fails it. The lock file stays behind
    // after a normal end, which means that its presence alone does not stop the next start.
    EXPECT_EQ(names, (std::vector<std::string>{"FAREAS.IDX", "FAREAS.VDR", "GRPFILE.IDX", "GRPFILE.VDR",
                                               "NODEFILE.IDX", "NODEFILE.VDR", "PACKFILE.VDR", "apl", "bad", "dupes",
                                               "files", "in", "mailer", "netmail", "netout", "out", "queue", "rcvd",
                                               "setup.vdr", "ticout", "vsetup.lck"}));

    // The processor on this setup: one TIC from the uplink, read through a
    // pipe as a mailer's batch file would, on a terminal type that has
    // colours and with a UTF-8 locale.
    const std::string content = "A file for the downlink.\n";
    WriteFile(data.file("in/TEST.TXT"), content);
    // The CRC is worked out from the content written above and the password is the one stored for
    // 2:280/1. Seenby names the uplink alone, so the downlink is still due a copy.
    WriteFile(data.file("in/AB000001.TIC"),
              "Area TESTFILES\r\nOrigin 2:280/1\r\nFrom 2:280/1\r\nFile TEST.TXT\r\nDesc A test file\r\nCrc " +
                  HexLong(StrCrc32(content)) + "\r\nPath 2:280/1 1709640000\r\nSeenby 2:280/1\r\nPw UPPW\r\n");
    platform::ProcessOptions options;
    options.captureOutput = true;
    options.workDir = data.path();
    platform::ProcessResult result;
    // The return value only tells whether the process could be run; how the processor itself ended
    // is in result.exitCode.
    ASSERT_EQ(platform::RunProcess({"env", "VELDRA=" + data.dir(), "TERM=xterm-256color", "LC_ALL=", "LC_CTYPE=",
                                    "LANG=C.UTF-8", kBin + "/veldra", "FILE"},
                                   options, result),
              0);
    EXPECT_TRUE(result.exitCode == 8 || result.exitCode == 11) << result.exitCode << "\n" << result.output;
    EXPECT_NE(result.output.find("VELDRA for Linux"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "no escape sequence into a pipe";
    EXPECT_TRUE(IsUtf8(result.output)) << result.output;
    EXPECT_EQ(ReadFile(data.file("files/TEST.TXT")), content) << "imported";
    std::vector<std::string> tics;
    ASSERT_EQ(platform::ListDirectory(data.file("ticout"), tics), 0);
    // Both nodes are linked to the fileecho, but the one that sent the file gets nothing back, so
    // a single TIC is left to go out.
    ASSERT_EQ(tics.size(), 1u) << "forwarded to the downlink only";
    const std::string forwarded = ReadFile(data.file("ticout/" + tics[0]));
    EXPECT_NE(forwarded.find("Area TESTFILES"), std::string::npos) << forwarded;
    EXPECT_NE(forwarded.find("File TEST.TXT"), std::string::npos) << forwarded;
    EXPECT_NE(forwarded.find("Pw DOWNPW"), std::string::npos) << forwarded;
    // The sender's password must not travel on. The search is conclusive because UPPW does not
    // occur inside DOWNPW.
    EXPECT_EQ(forwarded.find("UPPW"), std::string::npos) << forwarded;
  }
}

// A second vsetup on the same setup says who holds it and ends with 1; the
// lock goes with the holder, however it ends.
TEST(VsetupProgram, ASecondVsetupOnOneSetupIsRefusedUntilTheFirstHasGone) {
  TempDir data;
  // This session stays open through the whole test, since it is the one that holds the lock until
  // it is killed below.
  TmuxSession first(Start(data), data.path());
  std::string screen;
  ASSERT_TRUE(first.WaitFor("File not found, create a new one?", 10000, &screen)) << screen;
  first.SendKeys({"y"});
  ASSERT_TRUE(first.WaitFor("BBS type and file areas", 5000, &screen)) << screen;
  // Taken while the first program is running: the file is already there once the menu shows,
  // before anything is saved on leaving.
  const std::string setupBefore = ReadFile(data.file("setup.vdr"));

  TmuxSession second(Start(data), data.path());
  ASSERT_TRUE(second.WaitFor("is in use (by process ", 10000, &screen)) << screen;
  EXPECT_EQ(second.WaitExit(), 1) << second.Capture();
  const std::string prefix = "The setup in " + data.dir() + " is in use (by process ";
  const std::size_t at = screen.find(prefix);
  ASSERT_NE(at, std::string::npos) << screen;
  // stol reads the digits and stops at the closing bracket, so the rest of the screen text does no
  // harm. The number is used below to recognise and to end the holder.
  const long pid = std::stol(screen.substr(at + prefix.size()));
  EXPECT_TRUE(ReadFile(data.file("setup.vdr")) == setupBefore) << "the second one wrote nothing";

  // INDEX works on the data files too: it waits its turn as well.
  FILE* p = ::popen(("VELDRA=" + data.path() + " " + kBin + "/vsetup INDEX 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  std::string out;
  // The pipe is read until it is empty and closed. Calling pclose with output still unread could
  // cut the program off while it is writing.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("is in use (by process " + std::to_string(pid) + ")"), std::string::npos) << out;

  // SIGKILL cannot be caught, so no clean-up code runs in the program. The start that follows
  // succeeds only if the lock is released without its help.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // A process ended by a signal is reported in the manner of the shell, as 128 plus the signal
  // number: 128 + 9 = 137.
  EXPECT_EQ(first.WaitExit(), 128 + SIGKILL);
  TmuxSession third(Start(data), data.path());
  // The menu comes up at once, without the question about a new file, because the killed program
  // had already created the setup.
  ASSERT_TRUE(third.WaitFor("BBS type and file areas", 10000, &screen)) << screen;
  third.SendKeys({"Escape"});
  EXPECT_EQ(third.WaitExit(), 0) << third.Capture();
}

// A terminal made smaller than 80 x 25 shows only the size message, and
// what is typed meanwhile is dropped; grown back, the screen is drawn again.
TEST(VsetupProgram, AResizedTerminalIsRedrawnAndBelowItsLeastShowsTheSize) {
  TempDir data;
  TmuxSession t(Start(data), data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("File not found, create a new one?", 10000, &screen)) << screen;
  t.SendKeys({"y"});
  ASSERT_TRUE(t.WaitFor("BBS type and file areas", 5000, &screen)) << screen;
  t.Resize(70, 20);
  ASSERT_TRUE(t.WaitFor("The terminal is too small (70 x 20).", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("This program needs at least 80 x 25."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("BBS type and file areas"), std::string::npos) << screen;
  // Were this key kept, it would open the first menu entry as soon as the menu is back; the
  // description on row 25 shows that the menu is still waiting.
  t.SendKeys({"Enter"});
  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor("BBS type and file areas", 5000, &screen)) << screen;
  EXPECT_EQ(screen.find("too small"), std::string::npos) << screen;
  EXPECT_NE(t.Row(2).find(" for Linux setup program"), std::string::npos) << screen;
  EXPECT_NE(t.Row(25).find("Sysop name, addresses"), std::string::npos) << "the Enter typed blind was dropped\n"
                                                                         << screen;
  t.SendKeys({"Escape"});
  EXPECT_EQ(t.WaitExit(), 0) << t.Capture();
}

// The usage line instead of the screens.
TEST(VsetupProgram, HelpAndUnknownArgumentsPrintTheUsageLine) {
  TempDir data;
  // Help that was asked for ends with 0 and arguments that are not understood with 1, both with
  // the same line. "INSTALL extra" covers a known word followed by one argument too many.
  struct Case {
    const char* args;
    int code;
  } cases[] = {{"--help", 0}, {"-h", 0}, {"--frobnicate", 1}, {"INSTALL extra", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Errors are merged into the output, so the line is found on whichever stream it is printed.
    // With /dev/null as input, a program that wrongly waited for keys would meet the end of its
    // input.
    FILE* p = ::popen(("VELDRA=" + data.path() + " " + kBin + "/vsetup " + c.args + " 2>&1 </dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    std::string out;
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    // The exit code is meaningful only for a process that ended by itself, so this has to be
    // settled before it is taken from the status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_EQ(out, "Usage: vsetup [INSTALL | INDEX]\n");
  }
  EXPECT_FALSE(testing::Exists(data.file("vsetup.lck"))) << "no setup was touched";
}

// Puts a copy of vsetup beside a shell script named kestrix and checks that INSTALL runs that
// script, passes it the choices made on the screen and leaves the list in the data directory. A
// second run has the script fail.
TEST(VsetupProgram, InstallRunsTheProgramsOwnKestrix) {
  TempDir root;
  const std::string prog = root.file("prog"), data = root.file("data"), bbs = root.file("bbs") + "/";
  for (const std::string& d : {prog, data, bbs}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  // The copy gives the program a directory of its own, so the kestrix beside it is the script and
  // not the one in the build directory.
  ASSERT_EQ(std::system(("cp " + kBin + "/vsetup " + prog + "/vsetup").c_str()), 0);
  // KESTRIX records its arguments and writes the list where it runs.
  ByteRecord header(512);
  // The 20 and the path repeat what is chosen on the screen below. With the 230 bytes of one area
  // the list comes to 742 bytes.
  header.U8(0, 20).Str(1, bbs).U16(251, 1);
  ByteRecord area(230);
  area.Str(0, "/files/").Str(61, "Uploads").U16(213, 1);
  const std::string list = header.bytes() + area.bytes();
  WriteFile(root.file("list.vdr"), list);
  // The script writes one argument to a line, then copies the list to a name without a directory.
  // The list therefore lands wherever the script was started, and finding it in the data directory
  // shows which directory that was.
  WriteFile(prog + "/kestrix", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + root.file("argv") +
                                   "'\ncp '" + root.file("list.vdr") + "' FILEAREA.VDR\n");
  // The script needs its execute permission before it can be run as a program.
  ASSERT_EQ(::chmod((prog + "/kestrix").c_str(), 0700), 0);

  TmuxSession t("VELDRA=" + data + " " + prog + "/vsetup INSTALL", data);
  std::string screen;
  ASSERT_TRUE(t.WaitFor("RemoteAccess 1.11", 10000, &screen)) << screen;
  // The list of 25 stands over the middle of the title rows.
  EXPECT_NE(t.Row(2).find("VELDRA installation progr"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" BBS type"), std::string::npos) << screen;
  // The first entry, RemoteAccess 1.11, counts as 0, so 20 steps down reach number 20, Telegard
  // 3.0. The same 20 must arrive as the script's first argument.
  for (int i = 0; i < 20; ++i) t.SendKeys({"Down"});
  ASSERT_TRUE(t.WaitFor("Telegard 3.0", 5000, &screen)) << screen;
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor("Path to the BBS system files", 5000, &screen)) << screen;
  t.SendKeys({bbs}, true);
  t.SendKeys({"Enter"});
  ASSERT_EQ(t.WaitExit(), 0) << t.Capture();
  EXPECT_EQ(ReadFile(root.file("argv")), "20\n" + bbs + "\n");
  EXPECT_TRUE(ReadFile(data + "/FILEAREA.VDR") == list);

  // A compiler that fails: its box, and the program ends with 1.
  WriteFile(prog + "/kestrix", "#!/bin/sh\nexit 1\n");
  TmuxSession failing("VELDRA=" + data + " " + prog + "/vsetup INSTALL", data);
  ASSERT_TRUE(failing.WaitFor("RemoteAccess 1.11", 10000, &screen)) << screen;
  // Enter without moving takes the first BBS type; which one it is does not matter here, since the
  // script fails whatever it is given.
  failing.SendKeys({"Enter"});
  ASSERT_TRUE(failing.WaitFor("Path to the BBS system files", 5000, &screen)) << screen;
  failing.SendKeys({bbs}, true);
  failing.SendKeys({"Enter"});
  ASSERT_TRUE(failing.WaitFor("Unable to create/update FILEAREA.VDR file.", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("\u2502    Error executing " + prog + "/kestrix"), std::string::npos) << screen;
  failing.SendKeys({"Enter"});
  EXPECT_EQ(failing.WaitExit(), 1) << failing.Capture();
  // The list of the successful run must survive the failed one byte for byte.
  EXPECT_TRUE(ReadFile(data + "/FILEAREA.VDR") == list) << "the list stays as it was";
}

TEST(VsetupProgram, IndexRebuildsAndReportsOnTheConsole) {
  TempDir data;
  WriteFile(data.file("FAREAS.VDR"), testing::Bytes(testing::Echo("B")) + testing::Bytes(testing::Echo("A")));
  // The word is given in small letters here, so it must be accepted in either case. The records
  // were written as B then A with no index file beside them.
  FILE* p = ::popen(("VELDRA=" + data.path() + " " + kBin + "/vsetup index 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "FAREAS.VDR: index rebuilt, 2 entries\n");
  // An index entry takes 44 bytes, the size the index had with its single fileecho in the full
  // setup, so two records make 88.
  EXPECT_EQ(ReadFile(data.file("FAREAS.IDX")).size(), 2 * 44u);
}

}  // namespace
}  // namespace veldra
