/*
 * Checks what the macros expand to by rendering short templates against one prepared node,
 * fileecho and file item. Most cases go through Line, which fills the global records and then
 * applies a case's own changes before the text is expanded. Longer scenarios cover text continued
 * over several lines, billing and file counts across repeated blocks, and the break flags. Macros
 * that can't be carried out come back as written, so many expected strings equal their templates.
 * Global state outlives a rendering, which lets a test look at flags, variables and credit
 * afterwards.
 */
#include "reports/template_macros.h"

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/dates.h"
#include "foundation/logging.h"
#include "foundation/msg_breaks.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/reports/template_fixture.h"

namespace veldra {
namespace {

using testing::ShownLines;
using testing::TemplateFile;
using testing::TemplateItems;

// The first line has 29 characters, so it fits the 40-wide columns below, and the carriage returns
// force the breaks.
constexpr const char* kThreeLines = "First line of the description\rSecond line\rThird line";

class TemplateMacros : public testing::TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    auto& s = veldra::Setup;
    s.SystemName.assign("Veldra Test BBS");
    s.SysopName.assign("Joe Sysop");
    s.PhoneLine1.assign("+31-1");
    s.Location.assign("Utrecht");
    s.NodelistFlags.assign("CM,IBN");
    s.Baud.assign("33600");
    // Only the names for the fixed clock's date are filled in: Tuesday, counted from Sunday as 0,
    // and March, counted from January as 0.
    s.LongDayNames[2].assign("Tuesday");
    s.LongMonthNames[2].assign("March");
    s.InvoiceNumber = 1234;
    s.Programs.Archivers[7].Extension.assign("RAR");
    s.DateFormat = static_cast<std::uint8_t>(DateType::European);
  }

  // The node, fileecho and file that the value table shows.
  void Fixtures() {
    // Has to come first, because the lines below write through CurNode and CurFileEcho.
    KnowNodeAndEcho();
    NodeMGRrec& n = *CurNode;
    n = testing::Node(2, 280, 5, "Jane");
    n.EchoPassword.assign("TICPW");
    n.MgrPassword.assign("MGRPW");
    n.PktPassword.assign("PKTPW");
    // Runs of neighbouring groups are shortened when shown: these come out as 1,3,5..9.
    for (int g : {1, 3, 5, 6, 7, 8, 9}) n.AuthGroups.add(static_cast<std::uint8_t>(g));
    n.BillGroups.add(2);
    n.FileStatus = kStatusHoldDirect;
    n.MailStatus = kStatusCrash;
    n.TicMode = kTicAdvanced;
    n.PackMode = kPackTic;
    n.IncludeTemplate = true;
    n.ForwardRequests = true;
    n.RemoteMaint = true;
    n.Compression = 8;
    n.Billing = kBillingMembership;
    n.Credit = 100.0;
    n.WarnLevel = 10.0;
    n.StopLevel = 0.5;
    n.AddPercent = 10.0;
    n.MemberFee = 25.0;
    n.Inactive = true;
    FileMGRrec& e = *CurFileEcho;
    e = testing::Echo("VELDRA.TEST");
    e.DestDir.assign("/files/test/");
    e.RaidLevel = 7;
    // The three different values show as !, * and &, so the expected text also proves the order of
    // the flags.
    e.RaidFlag1 = 0;
    e.RaidFlag2 = 1;
    e.RaidFlag3 = 2;
    // Links count from 1. In the 20-wide column used further down, two of these addresses and a
    // blank take 15 characters and a third would need 23, so the list wraps in pairs.
    for (std::uint16_t i = 1; i <= 10; ++i) e.Links.at(i).address = MakeNetAddress(2, 280, i);
    ToBeRepRec& it = TemplateState.Item;
    it = TemplateFile("FILE.ZIP", 1234567, "VELDRA.TEST", kThreeLines);
    // Exactly three days back, which gives the file age of 3 and leaves the time of day equal to
    // the clock's.
    it.FileDate = static_cast<std::int32_t>(testing::kTemplateNow - 3 * 86400);
    it.From = MakeNetAddress(2, 280, 2);
    it.Origin = MakeNetAddress(1, 2, 3, 4);
    it.Group = 12;
    it.AreaDesc.assign("Test files");
    it.ReplacesName.assign("OLD.ZIP");
    it.MagicName.assign("NEWEST");
    it.Crc = 0xABCD;
    it.Cost = 1.5;
    it.UnitCost = 0.25;
    it.UnitSize = 1;
    it.PassThru = true;
    it.DownTime = 3.0;
    TemplateState.EchoStat.Status = '+';
    TemplateState.EchoStat.AvgKB.assign("120");
    TemplateState.EchoStat.AvgFiles.assign("4");
  }

  // A preparation step that gives the item another description.
  static std::function<void()> desc(const char* text) {
    // Clears the whole array first so that nothing of the longer description from Fixtures()
    // remains behind the new text. The step holds the pointer, not a copy, so the text must
    // outlive it, and it must fit the array with its terminating zero.
    return [text] {
      std::memset(TemplateState.Item.Description, 0, sizeof TemplateState.Item.Description);
      std::strcpy(TemplateState.Item.Description, text);
    };
  }

  std::string Line(const std::string& text, const std::function<void()>& more = {}) {
    return Render(text + "\n", {}, [&] {
      // The general values go in first, so that a case's own step can override them.
      Fixtures();
      if (more) more();
    });
  }
};

struct Case {
  std::string tmpl;
  std::string expected;
};

TEST_F(TemplateMacros, FunctionMacros) {
  // A closing bar makes trailing fill visible. Calls with an unknown alignment, a width that is no
  // number or exceeds 255, or a missing argument stay as written. Comparisons are made on text and
  // ignore case: 10 is less than 9 because 1 sorts before 9, and ab is less than abc.
  const std::vector<Case> cases = {
      {"@JUST(@FILENAME,L,12)|", "FILE.ZIP    |\n"},
      {"@JUST(@FILENAME,r,12)", "    FILE.ZIP\n"},
      {"@JUST(7,R,3,0)", "007\n"},
      {"@JUST(@COPY(@FILENAME,1,4),L,6,.)|", "FILE..|\n"},
      {"@JUST(abc,X,3)", "@JUST(abc,X,3)\n"},
      {"@JUST(abc,L,x)", "@JUST(abc,L,x)\n"},
      {"@JUST(abc,L,256)", "@JUST(abc,L,256)\n"},
      {"@JUST(abc,L,3,-,Q)", "@JUST(abc,L,3,-,Q)\n"},
      {"@JUST(abc,L)", "@JUST(abc,L)\n"},
      {"@CENTER(abc,6,*)", "*abc**\n"},
      {"@CENTER(abc,7)|", "  abc  |\n"},
      {"@COPY(abcdef,2,3)", "bcd\n"},
      {"@COPY(abc,5,2)|", "|\n"},
      {"@COPY(\"a,b c\",2,3)|", ",b |\n"},
      {"@COPY(abcdef,3)", "cdef\n"},
      {"@POS(abcdef,CD) @POS(abc,x) @LEN(hello) @LEN(\"a b\")", "2 NIL 5 3"},
      {"@POS(,x)", "@POS(,x)\n"},
      {"@TEST(abc,=,ABC)yes@END.", "yes.\n"},
      {"@TEST(10,<,9)yes@END.", "yes.\n"},
      {"@TEST(b,<,a)no@END.", ".\n"},
      {"@TEST(ab,<,abc)yes@TEST(abc,>,ab)yes@END@END.", "yesyes.\n"},
      {"@TEST(\"a b\",<>,\"A B\")no@ELSE yes@END.", " yes.\n"},
      {"@TEST(@FILENAME,=,file.zip)yes@END.", "yes.\n"},
      {"@TEST(@NOSUCH,=,x)shown@END.", "@TEST(@NOSUCH,=,x)shown.\n"},
      {"@TEST(a,b)shown@END.", "@TEST(a,b)shown.\n"},
      {"@UPPERCASE(mIxEd) @LOWERCASE(mIxEd) @CAPITALIZE(mIxEd) @UPPERCASE(\"@x\")", "MIXED mixed Mixed @X\n"},
      {"@FOO(1) @FOO", "@FOO(1) @FOO\n"},
      {"@SETOFLIMIT(x)", "@SETOFLIMIT(x)\n"},
      {"@INCLUDE(a,b)", "@INCLUDE(a,b)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Line(c.tmpl), c.expected);
  }
}

TEST_F(TemplateMacros, Variables) {
  std::string twenty;
  // Twenty assignments use up all the variables. After that a new name is refused, and so is a
  // second assignment to A1, which therefore still shows 1.
  for (int i = 1; i <= 20; ++i) twenty += "@ASSIGN(A" + std::to_string(i) + "," + std::to_string(i) + ")\n";
  // Two decimals are added, 2.25 and 1.5 to 3.75, and so are two whole numbers, with thousands
  // commas ignored. A whole 2 and 1.5 don't match, so they are joined as text to 21.5. Subtracting
  // from text leaves it unchanged.
  const std::vector<Case> cases = {
      {"@ASSIGN(X,2.25)@ADD(X,1.5)@X", "3.75\n"},
      {"@ASSIGN(X,2)@ADD(X,1.5)@X", "21.5\n"},
      {"@ASSIGN(X,abc)@SUB(X,1)@X", "abc\n"},
      {"@ASSIGN(X,\"1,000\")@ADD(X,5)@X", "1005\n"},
      {"@ASSIGN(X,10)@SUB(x,\"3\")@x", "7\n"},
      {"@ASSIGN(X,1.50)@SUB(X,0.25)@X", "1.25\n"},
      {"@ADD(NOPE,1)", "@ADD(NOPE,1)\n"},
      {"@ASSIGN(Y,'quoted')@ASSIGN(Z,@FILENAME)@Y @Z", "quoted FILE.ZIP\n"},
      {"@ASSIGN(Z,@NOSUCH)", "@ASSIGN(Z,@NOSUCH)\n"},
      {twenty + "@ASSIGN(A21,21)@ASSIGN(A1,x)@A1 @A20", "@ASSIGN(A21,21)@ASSIGN(A1,x)1 20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Line(c.tmpl), c.expected);
  }
  // Caller variables come first; values of variables keep byte 255, those of macros do not.
  auto vars = [] {
    SetTemplateVar("NOSUCH", "defined");
    SetTemplateVar("RAW", "a\xFF" "b");
    TemplateState.Item.FileName.assign("a\xFF" "b");
  };
  EXPECT_EQ(Line("@ASSIGN(NOSUCH,assigned)@NOSUCH @RAW @FILENAME", vars), "defined a\xFF" "b a b\n");
  // Positions count from 1, which leaves 0 for a name that isn't there; a leading @ is accepted.
  EXPECT_EQ(FindTemplateVar("@NOSUCH"), 1);
  EXPECT_EQ(FindTemplateVar("OTHER"), 0);
}

TEST_F(TemplateMacros, ValuesOfSimpleMacros) {
  // Some macros keep a fixed shape and others don't: "No " is padded to the length of "Yes", the
  // CRC to eight digits, and @FILETIME has two-digit parts, while @MIN and @FILEMIN show a bare 7.
  // Block and bill figures are empty, not zero, when no block has run.
  const std::vector<Case> cases = {
      {"@AKATOUSE @MSGTOAKA @MSGTO|@MSGFROM|@MSGSUBJECT", "1 2:280/1 Joe Sysop|VELDRA|Report\n"},
      {"@SYSTEMNAME|@SYSOPNAME|@PHONELINE1|@PHONELINE2|@LOCATION|@FLAGS|@BAUD",
       "Veldra Test BBS|Joe Sysop|+31-1||Utrecht|CM,IBN|33600\n"},
      {"@DAY @DAYNR @MONTH @MONTHNR @YEAR @HOUR:@MIN @DAYOFYEAR", "Tuesday 5 March 3 2024 14:7 65\n"},
      {"@PRGNAME @INVOICENR", "VELDRA 1234\n"},
      {"@FILENAME @FILESIZE @FILESIZEKB @FILECRC @FILEORIGIN @FILEFROM",
       "FILE.ZIP 1,234,567 1,207 0000ABCD 1:2/3.4 2:280/2\n"},
      {"@FILEDATE @FILETIME @FILEYEAR-@FILEMONTH-@FILEDAY @FILEHOUR:@FILEMIN @FILEAGE",
       "02-03-24 14:07:09 2024-3-2 14:7 3\n"},
      {"@FILEREPLACE @FILEMAGIC @FILEECHO @CONFERENCE @GROUP @ECHODESC|@CONFDESC|@GROUPNAME|",
       "OLD.ZIP NEWEST VELDRA.TEST VELDRA.TEST 12 Test files|Test files||\n"},
      {"@ECHOSTAT @AVGKB @AVGFILES", "+ 120 4\n"},
      {"@FILECOST @UNITCOST @UNITSIZE @PASSTHRU @DOWNTIME @REQUESTNAME", "1.50 0.25 1024kb Yes 3.00 FILE.ZIP\n"},
      {"@REQUESTERR", "First line of the description\nSecond line\nThird line\n"},
      {"@ECHOPASSWORD @MGRPASSWORD @PKTPASSWORD", "TICPW MGRPW PKTPW\n"},
      {"@AVAILGROUPS|@BILLGROUPS", "1,3,5..9|2\n"},
      {"@FILESTAT|@MAILSTAT|@TICMODE|@PACKMODE", "Hold Direct|Crash|Advanced TIC file|Pack TIC files\n"},
      {"@TEMPLATE|@NOTIFY|@FORWARD|@AUTOADD|@REMOTE", "Yes|No |Yes|No |Yes\n"},
      {"@COMPRESSION @BILLING @SYSTEMSTATUS", "RAR Membership Inactive\n"},
      {"@CREDIT @WARNLEVEL @STOPLEVEL @ADDPERCENT @MEMBERSHIP", "100.00 10.00 0.50 10.00 25.00\n"},
      {"@DESTDIR @RAIDLEVEL @RAIDFLAGS", "/files/test/ 7 !*&\n"},
      {"@BLOCKFILES|@BLOCKKB|@BILLSUBTOTAL|@BILLTOTAL|@BILLADDPERC|", "|||||\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Line(c.tmpl), c.expected);
  }
  // Unknown node and fileecho: their rows are empty, but still end their lines.
  auto unknown = [] { TemplateState.NodeKnown = TemplateState.AreaKnown = false; };
  EXPECT_EQ(Line("@ECHOPASSWORD|@CREDIT|@DESTDIR|@SYSTEMS|@MGRPASSWORD", unknown), "||||\n");
  EXPECT_EQ(Line("@ECHOSTAT|", [] { TemplateState.EchoStat.Status = 0; }), "|\n");
  // After @FILETIME, @YEAR is still the current year.
  auto old = [] { TemplateState.Item.FileDate = 915148800; };  // 1999-01-01
  EXPECT_EQ(Line("@FILETIME @FILEYEAR @YEAR", old), "00:00:00 1999 2024\n");
  // Archivers 0 to 10 have names; above that there is none.
  for (const auto& [code, name] : std::vector<std::pair<int, std::string>>{{0, "ZIP"}, {6, "SQZ"}, {11, ""}}) {
    // The capture makes a copy under a new name because a C++17 lambda can't capture a structured
    // binding directly.
    EXPECT_EQ(Line("@COMPRESSION|", [c = code] { CurNode->Compression = static_cast<std::uint8_t>(c); }),
              name + "|\n");
  }
}

TEST_F(TemplateMacros, FileSizeInKilobytes) {
  // The result is the size divided by 1023, rounded down, plus 1: 1022 gives 1, 1023 gives 2 and
  // 2046 gives 3. An empty file thus counts as 1, unlike in the block and total figures, which use
  // whole units of 1024.
  for (const auto& [size, kb] : std::vector<std::pair<int, std::string>>{{0, "1"}, {1022, "1"}, {1023, "2"},
                                                                        {1024, "2"}, {2045, "2"}, {2046, "3"}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Line("@FILESIZEKB", [s = size] { TemplateState.Item.Size = s; }), kb + "\n");
  }
}

TEST_F(TemplateMacros, FilteredDescriptions) {
  EXPECT_EQ(Line("@FILTERCR@FILEDESC", desc("one\rtwo\rthree")), "one two three\n");
  EXPECT_EQ(Line("@FILTERANSI@FILEDESC", desc("\x1B[1;33mbright\x1B[0m text")), "bright text\n");
  EXPECT_EQ(Line("@FILTERDESC@FILEDESC", desc("a\x01" "b\x80" "c")), "a b c\n");
  // A filter inside a false TEST isn't switched on, so the carriage return still ends the first
  // line, and without an @OVERFLOW line the rest isn't shown.
  EXPECT_EQ(Line("@TEST(a,=,b)@FILTERCR@END@FILEDESC", desc("one\rtwo")), "one\n");
}

// ---- Continuation lines ----

TEST_F(TemplateMacros, OverflowLines) {
  const std::string pad40 = std::string(40, ' ');
  // Builds the expected 40-wide column. The text may have at most 40 characters, since a start
  // position beyond the end makes substr throw.
  auto p40 = [&](const std::string& s) { return s + pad40.substr(s.size()) + "|\n"; };
  struct OverflowCase {
    const char* what;
    std::string tmpl;
    const char* description;
    std::string expected;
  };
  // A macro that can't show all its text leaves the rest for the @OVERFLOW line, which repeats in
  // the same layout until nothing is left or the limit is reached. At width 10 "aaaa bbbb cccc
  // dddd" breaks after the second blank; with no blank within the width, as in "abcdefghij" at 6,
  // it is cut there.
  const std::vector<OverflowCase> cases = {
      {"JUST and its continuation lines", "@JUST(@FILEDESC,L,40)|\n@OVERFLOW|\nend\n", kThreeLines,
       p40("First line of the description") + p40("Second line") + p40("Third line") + "end\n"},
      {"a line limit of one", "@SETOFLIMIT(1)\n@JUST(@FILEDESC,L,40)|\n@OVERFLOW|\nend\n", kThreeLines,
       p40("First line of the description") + p40("Second line") + "end\n"},
      {"the @OVERFLOW line last in the template", "@JUST(@FILEDESC,R,12)|\n@OVERFLOW|\n", "one\rtwo\rthree",
       "         one|\n         two|\n       three|\n"},
      {"a long line goes on after its last blank", "@JUST(@FILEDESC,L,10)|\n@OVERFLOW|\nend\n",
       "aaaa bbbb cccc dddd", "aaaa bbbb |\ncccc dddd |\nend\n"},
      {"a hard cut at the width", "@JUST(@FILEDESC,L,6,.,R)|\n@OVERFLOW|\n", "abcdefghij", "abcdef|\nghij..|\n"},
      {"CENTER lays out its continuation lines", "@CENTER(@FILEDESC,9,-)|\n@OVERFLOW|\n", "one\rtwo\rthree",
       "---one---|\n---two---|\n--three--|\n"},
      {"COPY shows its length and goes on after it", "@COPY(@FILEDESC,1,5)|\n@OVERFLOW|\n", "abcdefghij klmno",
       "abcde|\nfghi|\nj|\nklmno|\n"},
      {"COPY from a start position", "@COPY(@FILEDESC,3,4)|\n@OVERFLOW|\n", "abcdefghij", "cdef|\nghij|\n"},
      {"a bare @FILEDESC goes on after its first line", "@FILEDESC\n@OVERFLOW\nend\n", kThreeLines,
       "First line of the description\nSecond line\nThird line\nend\n"},
      {"CLEAROVERFLOW drops the rest", "@JUST(@FILEDESC,L,5)|\n@CLEAROVERFLOW\n@OVERFLOW|\nend\n", kThreeLines,
       "First|\n\nend\n"},
      {"a line refilling what it shows stops repeating", "@JUST(@FILEDESC,L,1)\n@FILEDESC @OVERFLOW\nend\n",
       "a\rb\rc",
       [] {
         // The line holding @OVERFLOW also evaluates @FILEDESC, which refills the rest on each
         // repetition, so it wouldn't run out by itself. Repetition stops after 256 lines.
         std::string s = "a\n";
         for (int i = 0; i < 256; ++i) s += "a b\n";
         return s + "end\n";
       }()},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Render(c.tmpl, {}, [&] {
                Fixtures();
                desc(c.description)();
              }),
              c.expected);
  }
  // The connected systems of the fileecho wrap in the same way.
  EXPECT_EQ(Line("@JUST(@SYSTEMS,L,20)|\n@OVERFLOW|"),
            "2:280/1 2:280/2     |\n2:280/3 2:280/4     |\n2:280/5 2:280/6     |\n2:280/7 2:280/8     |\n"
            "2:280/9 2:280/10    |\n");
}

TEST_F(TemplateMacros, SystemsList) {
  // This test doesn't go through Fixtures(), so the record behind CurFileEcho must be allocated
  // before its links are filled.
  AllocRecordBuffers();
  for (std::uint16_t i = 1; i <= 255; ++i) CurFileEcho->Links.at(i).address = MakeNetAddress(2, 280, i, 1000 + i);
  veldra::Setup.MaxLinksPerArea = 0;  // all 255
  char list[kTemplateOverflowSize];
  SystemsListText(list);
  const std::string text(list);
  EXPECT_LE(text.size(), 2000u);
  EXPECT_EQ(text.substr(0, 28), "2:280/1.1001 2:280/2.1002 2:");
  // With their points the first 140 addresses take 108 + 1170 + 574 characters, and the 139 blanks
  // between them make 1991. Another address and its blank would need 15 more and pass 2000, so the
  // list stops at a whole address.
  EXPECT_EQ(text.substr(text.size() - 15), " 2:280/140.1140");  // the next would not fit
  veldra::Setup.MaxLinksPerArea = 2;
  SystemsListText(list);
  EXPECT_STREQ(list, "2:280/1.1001 2:280/2.1002");
  // Positions count from 1: up to the fifth character the last blank is the third. Without a blank
  // the given position comes back unchanged, even past the end of the text, and that becomes the
  // place of a hard cut.
  EXPECT_EQ(LastBlankAtOrBefore("ab cd ef", 5), 3);
  EXPECT_EQ(LastBlankAtOrBefore("abcdef", 4), 4);
  EXPECT_EQ(LastBlankAtOrBefore("ab", 9), 9);
  EXPECT_EQ(GroupSetText(CurNode->AuthGroups), "");
  // Function macros are numbered from 1; a simple macro such as FILENAME isn't among them and
  // gives 0.
  EXPECT_EQ(FindFunctionMacro("JUST"), 1);
  EXPECT_EQ(FindFunctionMacro("CAPITALIZE"), 15);
  EXPECT_EQ(FindFunctionMacro("FILENAME"), 0);
  // Pins the order of the name table: an entry inserted before this one would shift it.
  EXPECT_EQ(TemplateMacroNames[111], "PKTPASSWORD");
  // The marker tells an unknown macro from a known one whose value happens to be empty.
  EXPECT_EQ(ExpandMacro("@NOSUCH"), std::string(1, kTemplateUnknownMarker));
}

// ---- Counting and billing ----

TEST_F(TemplateMacros, BillTotalTakesTheSurchargeOnce) {
  // Costs of 12.50 and 7.50 make 20.00, though each file's cost is shown twice. The node's 10
  // percent adds 2.00, and that amount leaves its credit once, 100.00 to 98.00, however often the
  // total is shown or compared.
  ToBeRepRec a = TemplateFile("A.ZIP", 1), b = TemplateFile("B.ZIP", 1);
  a.Cost = 12.5;
  b.Cost = 7.5;
  const std::string out = Render(
      "@BILLBEGIN\n@FILENAME @FILECOST @FILECOST\n@END\n"
      "Sub @BILLSUBTOTAL add @BILLADDPERC total @BILLTOTAL @BILLTOTAL\n"
      "@TEST(a,=,b)@BILLTOTAL@END\n"
      "@TEST(@BILLTOTAL,=,22.00)ok@END.\n"
      "Credit @CREDIT\n",
      TemplateItems{{a, b}, {}}, [&] {
        Fixtures();
        TemplateState.BlocksEnabled = true;
      });
  EXPECT_EQ(out,
            "A.ZIP 12.50 12.50\nB.ZIP 7.50 7.50\nSub 20.00 add 2.00 total 22.00 22.00\nok.\nCredit 98.00\n");
  EXPECT_DOUBLE_EQ(CurNode->Credit.get(), 98.0);
  // A new output deducts afresh.
  ASSERT_TRUE(RestartTemplate(0, {}, "", "", ""));
  // Set directly and not through Fixtures(), which would put the credit back to 100 and hide the
  // second deduction.
  TemplateState.NodeKnown = TemplateState.BlocksEnabled = true;
  testing::TemplateCaller again;
  again.Run(TemplateItems{{a, b}, {}});
  EXPECT_DOUBLE_EQ(CurNode->Credit.get(), 96.0);
}

TEST_F(TemplateMacros, FilesCountOncePerRepetition) {
  const TemplateItems items{{TemplateFile("A", 2048), TemplateFile("B", 1024)}, {}};
  const std::string out = Render(
      "@FILEBEGIN\n@FILENAME @FILENAME @TEST(@FILENAME,=,x)@END.\n@END\n"
      "@TEST(a,=,b)@FILENAME@END\n@BLOCKFILES @BLOCKBYTES @BLOCKKB @TOTALFILES @TOTALBYTES @TOTALKB\n",
      items, [] { TemplateState.BlocksEnabled = true; });
  // Three uses of @FILENAME in one repetition count as one file, and the one in the false TEST
  // after the block adds none. The block's figures can still be read once it has ended.
  EXPECT_EQ(out, "A A .\nB B .\n2 3,072 3 2 3,072 3\n");
}

TEST_F(TemplateMacros, BreakFlags) {
  WriteTemplate("T.apl", "@ALLOWBREAK\nx @SYSOPNAME\n@FORCEBREAK\n@TEST(a,=,b)@FORCEBREAK@ALLOWBREAK@END\n");
  ASSERT_EQ(Load("T"), 0);
  std::string piece;
  ASSERT_TRUE(NextTemplateLine(piece));
  EXPECT_TRUE(AllowBreak);
  ASSERT_TRUE(NextTemplateLine(piece));  // "x "
  ASSERT_TRUE(NextTemplateLine(piece));  // the sysop's name: a macro clears the flag
  EXPECT_FALSE(AllowBreak);
  EXPECT_FALSE(ForceBreak);
  ASSERT_TRUE(NextTemplateLine(piece));
  EXPECT_TRUE(ForceBreak);
  // Cleared by hand so that the checks after the loop would notice if the macros in the false TEST
  // on the last line set a flag.
  ForceBreak = false;
  while (NextTemplateLine(piece)) {
  }
  EXPECT_FALSE(ForceBreak);
  EXPECT_FALSE(AllowBreak);
}

// ---- Files named by macros ----

TEST_F(TemplateMacros, IncludedFilesNamedByMacros) {
  WriteTemplate("inc.txt", "included\n");
  // Makes a step that gives the item this file name, so the include gets its name from a macro,
  // not from the template's own text.
  auto named = [](const char* name) { return [name] { TemplateState.Item.FileName.assign(name); }; };
  EXPECT_EQ(Line("@INCLUDE(@FILENAME)", named("INC.TXT")), "included\n");
  // A name supplied by a macro may not lead out of the directory, and the refused include stays as
  // written. The full path further down is accepted because it stands in the template itself.
  EXPECT_EQ(Line("@INCLUDE(@FILENAME)", named("../inc.txt")), "@INCLUDE(@FILENAME)\n");
  EXPECT_EQ(Line("@INCLUDE(@FILENAME)", named("/etc/passwd")), "@INCLUDE(@FILENAME)\n");
  EXPECT_EQ(Line("@INCLUDE(" + dir.file("inc.txt") + ")"), "included\n");
  // A file that isn't there gives no text, but the macro still counts as carried out and the rest
  // of the line remains.
  EXPECT_EQ(Line("@INCLUDE(missing.txt)|"), "|\n");
  EXPECT_EQ(Line("@NOMSGOUTPUT"), "\n");
  EXPECT_TRUE(TemplateState.NoMsgOutput);
}

}  // namespace
}  // namespace veldra
