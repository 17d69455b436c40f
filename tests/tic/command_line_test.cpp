/*
 * Checks how the words of the command line become option flags and values, how the accepted line
 * is echoed to the log, and how the usage text is paged on a terminal. ParseArguments sets globals
 * and returns whether the line is valid; EchoCommandLine then builds its text from what was
 * parsed. The tests read those globals through ChangedFlags and a log capture. A captured console
 * with a set number of rows and prepared keys stands in for the screen, and FatalExit marks the
 * end of the usage text. The fixture resets all this before and after a test, as it is shared by
 * the whole process.
 */
#include "tic/command_line.h"

#include <sstream>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "msgbase/netmail_options.h"
#include "platform/console.h"
#include "tests/support/foundation/log_capture.h"

namespace veldra {
namespace {

using veldra::testing::LogCapture;

// Splits at white space, so it can't produce an empty argument or one with a blank in it; tests
// that need an empty one pass a braced list.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Every flag that differs from its value before parsing, in a fixed order.
std::string ChangedFlags() {
  std::string s;
  // Puts a blank before each name but the first, so an unchanged set gives an empty string.
  auto add = [&](bool on, const char* name) {
    if (on) s += std::string(s.empty() ? "" : " ") + name;
  };
  add(OptScan, "Scan");
  add(OptEcho, "Echo");
  add(OptFileFind, "FileFind");
  add(OptFile, "File");
  add(OptMgr, "Mgr");
  add(OptAnnounce, "Announce");
  add(OptReRequest, "ReRequest");
  add(OptReLink, "ReLink");
  add(OptRp, "Rp");
  add(OptNotify, "Notify");
  add(OptBill, "Bill");
  add(OptCredit, "Credit");
  add(OptFakeMgr, "FakeMgr");
  add(OptFakeFix, "FakeFix");
  add(OptMail, "Mail");
  // The checks that are on by default are listed when they are off, hence the negation here and in
  // the next lines.
  add(!OptCheckCrc, "-NoCrc");
  add(!OptCheckSize, "-NoSize");
  add(!OptNewFiles, "-NoNew");
  add(!OptCheckDupes, "-NoDupe");
  add(OptNoKill, "-NoKill");
  add(OptNoSpaceCheck, "-NoSpaceChk");
  add(OptNoMagic, "-NoMagic");
  add(OptTossBad, "-TossBad");
  add(NetmailFlavours.Has(FlavourType::Crash), "-Crash");
  add(NetmailFlavours.Has(FlavourType::Hold), "-Hold");
  // The text is built even when the filter is full; the temporary behind c_str() lives until add
  // has returned, and add copies it.
  add(!ByteSetIsFull(GroupFilter), ("-Groups " + ByteSetToStr(GroupFilter)).c_str());
  add(!NotifyTemplateName.empty(), ("-File " + NotifyTemplateName).c_str());
  return s;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandLineForTests();
    ResetSetupForTests();
    // Set after the reset, which would clear it. A short address is completed from it: "n 5" in
    // the table below becomes 2:280/5.
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    SetConsoleSinkForTests(&console);
    // No terminal, 25 rows and no keys waiting; the paging tests install their own console.
    platform::SetConsoleForTests(platform::TestConsole{false, 25, ""});
  }
  void TearDown() override {
    ResetCommandLineForTests();
    ResetSetupForTests();
    ResetLoggingForTests();
    // The sink points at a member of the fixture, so it is taken away before that string is
    // destroyed.
    SetConsoleSinkForTests(nullptr);
    platform::SetConsoleForTests(std::nullopt);
  }
  std::string console;
};

// Some rules the table fixes: FILE also turns on Mgr and BILL also turns on Notify, though the
// echo names only the command given. Order counts for BILL: "NOTIFY BILL" sets both flags, while
// "BILL NOTIFY" leaves Notify alone. RP takes the rest of the line as its own, so "RP -NOKILL"
// does not set NoKill. FAKEMGR is refused after another command. A template name is put in
// capitals and cut to eight characters, from specialtemplate to SPECIALT.
TEST_F(CommandLine, EveryArgumentListGivesItsFlagsAndEchoOrTheUsage) {
  struct Case {
    std::string args;
    bool valid;
    // In the order of ChangedFlags, not of the command line: "NOTIFY FILE" gives "File Mgr
    // Notify".
    std::string flags;  // the flags that changed
    // The echo has a fixed order of its own, so "file mail" comes out as "Mail File".
    std::string echo;   // after "Command : "
  } cases[] = {
      {"", false, "", ""},
      {"FILE", true, "File Mgr", "File"},
      {"F -CRASH -HOLD", true, "File Mgr -Crash -Hold", "File -Crash -Hold"},
      {"FILE -NOKILL", true, "File Mgr -NoKill", "File -NoKill"},
      {"file -nokill", true, "File Mgr -NoKill", "File -NoKill"},
      {"FILE -NOCRC -NOSIZE -NOKILL -NONEW -NODUPE -TOSSBAD -NOSPACECHK -NOMAGIC", true,
       "File Mgr -NoCrc -NoSize -NoNew -NoDupe -NoKill -NoSpaceChk -NoMagic -TossBad",
       "File -NoCrc -NoSize -NoKill -NoNew -NoDupe -TossBad -NoSpaceChk -NoMagic"},
      {"-NOKILL", false, "", ""},
      {"NOTIFY -NOKILL", false, "", ""},
      {"SCAN -NONEW", false, "", ""},
      {"SCAN -NOCRC", true, "Scan -NoCrc", "Scan"},
      {"MGR -NOMAGIC -TOSSBAD", true, "Mgr -NoMagic -TossBad", "Mgr"},
      {"ECHO -NOKILL -NOSPACECHK", true, "Echo -NoKill -NoSpaceChk", "Echo"},
      {"ANNOUNCE SCAN ECHO FILEFIND REREQUEST RELINK", true, "Scan Echo FileFind Announce ReRequest ReLink",
       "Scan Echo FileFind ReRequest ReLink Announce"},
      {"a s e ff m", true, "Scan Echo FileFind Mgr Announce", "Scan Echo FileFind Mgr Announce"},
      {"FILE BOGUS", false, "", ""},
      {"MAIL", true, "Mail", "Mail"},
      {"file mail", true, "File Mgr Mail", "Mail File"},
      {"MAIL -NOKILL", false, "", ""},
      {"MA", false, "", ""},
      {"NOTIFY", true, "Notify", "Notify"},
      {"NOTIFY 2:280/* -GROUPS 1,3..5 -FILE SPECIAL", true, "Notify -Groups 1,3..5 -File SPECIAL",
       "Notify -Groups 1,3..5 2:280/*"},
      {"n 5 -file specialtemplate", true, "Notify -File SPECIALT", "Notify 2:280/5"},
      {"NOTIFY FOO", false, "", ""},
      {"NOTIFY FILE", true, "File Mgr Notify", "File Notify"},
      {"NOTIFY 2:28X/1", false, "", ""},
      {"NOTIFY -FILE", false, "", ""},
      {"BILL", true, "Notify Bill", "Bill"},
      {"NOTIFY BILL", true, "Notify Bill", "Bill"},
      {"BILL NOTIFY", true, "Notify", "Notify"},
      {"CREDIT 2:280/5 -10.5", true, "Credit", "Credit 2:280/5 -10.5"},
      {"c 2:280/* +.5", true, "Credit", "Credit 2:280/* +.5"},
      {"CREDIT 2:280/5", false, "", ""},
      {"CREDIT 2:280/5 TEN", false, "", ""},
      {"CREDIT 2:28X/5 10", false, "", ""},
      {"CREDIT 2:280/5 nan", false, "", ""},
      {"CREDIT 2:280/5 -inf", false, "", ""},
      {"CREDIT 2:280/5 1e999", false, "", ""},
      {"FILE -FILE SPECIAL", false, "", ""},
      {"MGR -GROUPS 3", true, "Mgr -Groups 3", "Mgr"},
      {"MGR -GROUPS", false, "", ""},
      {"RP", false, "", ""},
      {"RP -srif /tmp/req.srf", true, "Rp", "Rp -srif /tmp/req.srf "},
      {"RP -NOKILL", true, "Rp", "Rp -NOKILL "},
      {"SCAN RP x", true, "Scan Rp", "Scan Rp x "},
      {"FAKEMGR 2:280/5", false, "", ""},
      {"FAKEMGR 2:280/5 +fileecho", true, "FakeMgr", "FakeMgr 2:280/5 +FILEECHO"},
      {"fakefix 2:280/5 +linux -nodes %list", true, "FakeFix", "FakeFix 2:280/5 +LINUX -NODES %LIST"},
      {"FAKEMGR 2:280/5 +x -CRASH", true, "FakeMgr", "FakeMgr 2:280/5 +X -CRASH"},
      {"SCAN FAKEMGR 2:280/5 +x", false, "", ""},
      {"FAKEMGR 0:0/0 +x", false, "", ""},
      {"FILE -CRASH NOTIFY 2:280/3 CREDIT 2:280/3 2 ANNOUNCE", true, "File Mgr Announce Notify Credit -Crash",
       "File Notify 2:280/3 Credit 2:280/3 2 Announce -Crash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // No reset between the cases: the parser itself has to clear what the line before it set, or
    // old flags would turn up in ChangedFlags.
    const bool valid = ParseArguments(Words(c.args));
    EXPECT_EQ(valid, c.valid);
    // After a refused line the flags and the echo are not looked at; a wrong verdict has already
    // been reported above.
    if (!valid || !c.valid) continue;
    EXPECT_EQ(ChangedFlags(), c.flags);
    // Made anew for each case and after the parse, so it holds the echo line alone.
    LogCapture log;
    EchoCommandLine();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, "Command : " + c.echo);
    EXPECT_EQ(log.lines[0].mark, '#');
    EXPECT_EQ(log.lines[0].level, 0u);
    EXPECT_EQ(log.lines[0].which, LogSet::Main);
  }
}

TEST_F(CommandLine, ValuesOfTheCommandsAreKept) {
  ASSERT_TRUE(ParseArguments(Words("NOTIFY 2:280/* -GROUPS 1,3..5 -FILE SPECIAL")));
  EXPECT_EQ(NotifyAddress.zone, 2);
  EXPECT_EQ(NotifyAddress.net, 280);
  // A * is kept as -1, and the point that was not given is a wildcard too.
  EXPECT_EQ(NotifyAddress.node, -1);
  EXPECT_EQ(NotifyAddress.point, -1);
  EXPECT_EQ(NotifyTemplateName, "SPECIAL");
  // A plain NOTIFY has to widen the address and the groups again after the narrower line before
  // it.
  ASSERT_TRUE(ParseArguments(Words("NOTIFY")));
  EXPECT_EQ(NotifyAddress.zone, -1);
  EXPECT_EQ(NotifyAddress.point, -1);
  EXPECT_TRUE(ByteSetIsFull(GroupFilter));

  ASSERT_TRUE(ParseArguments(Words("CREDIT 2:280/5 -10.5")));
  EXPECT_EQ(CreditAmount, -10.5);
  EXPECT_EQ(NetAddressSpecToStr(CreditMask, MakeNetAddress(0, 0, 0)), "2:280/5");

  ASSERT_TRUE(ParseArguments(Words("RP -srif /tmp/req.srf")));
  EXPECT_EQ(RpArguments, "-srif /tmp/req.srf ");

  // An empty -GROUPS value outside NOTIFY leaves no group at all.
  EXPECT_FALSE(ParseArguments({"MGR", "-GROUPS", ""}));
  // Under NOTIFY the same empty value is accepted and empties the filter, while the MGR line above
  // is refused.
  ASSERT_TRUE(ParseArguments({"NOTIFY", "-GROUPS", ""}));
  EXPECT_TRUE(ByteSetIsEmpty(GroupFilter));

  ASSERT_TRUE(ParseArguments(Words("FAKEMGR 2:280/5 +fileecho")));
  // ProgramArgs keeps the words as typed; only the echo shows +FILEECHO in capitals.
  EXPECT_EQ(ProgramArgs, Words("FAKEMGR 2:280/5 +fileecho"));
}

TEST_F(CommandLine, RpArgumentsAreNeverCut) {
  // Each argument is followed by one blank: 51 arguments of four characters
  // take 255 characters, one more would pass them.
  std::vector<std::string> args{"RP"};
  for (int i = 0; i < 51; ++i) args.push_back("abcd");
  ASSERT_TRUE(ParseArguments(args));
  EXPECT_EQ(RpArguments.size(), 255u);
  // One letter more makes 256 characters, and the whole line is refused instead of losing its end.
  args.back() = "abcde";
  EXPECT_FALSE(ParseArguments(args));
}

TEST_F(CommandLine, ManyArgumentsAreCountedInFull) {
  // 256 switch words and a command: a count kept in a byte would wrap.
  std::vector<std::string> args{"FILE"};
  for (int i = 0; i < 256; ++i) args.push_back("-NOKILL");
  EXPECT_TRUE(ParseArguments(args));
  args.push_back("BOGUS");
  // Now there are 1 + 256 + 1 + 255 = 513 arguments, which a byte would again count as 1. Only
  // FILE would then be looked at, and BOGUS behind it would pass unnoticed.
  for (int i = 0; i < 255; ++i) args.push_back("-NOKILL");
  EXPECT_FALSE(ParseArguments(args));
}

TEST_F(CommandLine, EchoReachesTheLogFileOnly) {
  ASSERT_TRUE(ParseArguments(Words("FILE")));
  std::vector<LoggedLine> sink;
  SetLogSinkForTests(&sink);
  // LogEcho is on before and after the call, yet the console stays empty: the line is kept off the
  // screen without a lasting change to the setting.
  EXPECT_TRUE(LogEcho);
  EchoCommandLine();
  // The sink is a local vector, so it is detached before the function can end.
  SetLogSinkForTests(nullptr);
  EXPECT_EQ(console, "");
  EXPECT_TRUE(LogEcho);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink[0].text, "Command : File");
}

// The range is half open, so the parts 0 to 20 and 20 to the end join without a line lost or
// doubled.
std::string UsageTextLines(std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += std::string(UsageText[i]) + "\n";
  return s;
}

TEST_F(CommandLine, UsageWithoutATerminalRunsThroughAndEndsWithZero) {
  ProgramArgs.clear();
  try {
    ParseCommandLine();
    // Reached only if the usage text returns to its caller; it is expected to leave by FatalExit
    // with code 0.
    FAIL() << "the usage text returned";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(console, UsageTextLines(0, kUsageLineCount));
  EXPECT_EQ(UsageText.front(), "Usage: VELDRA <commands> [switches]");
  EXPECT_EQ(UsageText.back(), "                 option passed on the commandline is an SRIF file");
  EXPECT_EQ(platform::ConsoleKeyWaitsForTests(), 0);
}

const std::string kPrompt = "Press any key to continue, [ESC] to abort";
// Back to the start of the row, blanks over the whole prompt, and back again, so the next usage
// line begins in a clean row. It is built from kPrompt, which must stay defined above it.
const std::string kWipe = "\r" + std::string(kPrompt.size(), ' ') + "\r";

TEST_F(CommandLine, UsagePausesOnAFullPageAndEscEndsIt) {
  platform::SetConsoleForTests(platform::TestConsole{true, 25, " \x1b"});
  EXPECT_THROW(ShowUsage(), FatalExit);
  // Four lines are on the screen before the text; the page holds 24.
  EXPECT_EQ(console, UsageTextLines(0, 20) + kPrompt + kWipe + UsageTextLines(20, kUsageLineCount));
  // The blank answers the one pause; the ESC behind it is never read, because the rest of the text
  // fits on the second page.
  EXPECT_EQ(platform::ConsoleKeyWaitsForTests(), 1);

  console.clear();
  platform::SetConsoleForTests(platform::TestConsole{true, 25, "\x1b"});
  try {
    ShowUsage();
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  // ESC ends the text at the prompt: no wipe, just a line end, and none of the lines after the
  // 20th.
  EXPECT_EQ(console, UsageTextLines(0, 20) + kPrompt + "\n");
}

TEST_F(CommandLine, PagesAfterTheFirstHoldTwentyThreeLines) {
  // No key within the minute goes on as a key does.
  platform::SetConsoleForTests(platform::TestConsole{true, 25, ""});
  EXPECT_THROW(ShowUsage(), FatalExit);
  std::vector<int> pausedAfter;
  console.clear();
  for (int line = 1; line <= 70; ++line) {
    // The number of waits grows during a call exactly when that line filled the page.
    const int waits = platform::ConsoleKeyWaitsForTests();
    WriteUsageLine("x");
    if (platform::ConsoleKeyWaitsForTests() != waits) pausedAfter.push_back(line);
  }
  // The usage text above left 18 of the 24 rows of its second page used.
  EXPECT_EQ(pausedAfter, (std::vector<int>{6, 29, 52}));

  platform::SetConsoleForTests(platform::TestConsole{true, 50, ""});
  console.clear();
  EXPECT_THROW(ShowUsage(), FatalExit);
  EXPECT_EQ(platform::ConsoleKeyWaitsForTests(), 0);  // 49 rows hold the whole text
}

}  // namespace
}  // namespace veldra
