/*
 * Drives the template reader through whole templates and compares what comes out, either joined
 * into text or piece by piece. A case writes its files into the fixture's directory, loads or
 * renders a template, and lets a caller object repeat the blocks for a list of items. Loading,
 * restarting and expanding all work on the global TemplateState, so variables, switches and
 * counters have to be set after the load or restart that resets them. Pieces end their lines with
 * a carriage return, which ShownLines turns into the newline used in the expected strings. Further
 * groups cover quotation files, copies of the output to disk, and read or write failures.
 */
#include "reports/template_engine.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/reports/template_fixture.h"

namespace veldra {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::ShownLines;
using testing::TemplateFile;
using testing::TemplateItems;
using testing::WriteFile;

class TemplateEngine : public testing::TemplateFixture {};

// ---- Lines, pieces and control macros ----

struct LineCase {
  const char* what;
  std::string tmpl;
  std::vector<std::pair<std::string, std::string>> files;  // further files of the directory
  std::string expected;
};

// The loop removes nothing between cases, so the included files have distinct names. One of them
// is stored as HEADER.APL and included as header.apl, which shows that the lookup ignores case.
TEST_F(TemplateEngine, LineRules) {
  // In the row on control-only lines the single empty line comes from the last @ELSE, which has no
  // open TEST; the lines before it vanish completely, the @ASSIGN line included.
  const std::vector<LineCase> cases = {
      {"plain and empty lines", "Hello world\n\nBye\n", {}, "Hello world\n\nBye\n"},
      {"a doubled @ is one @", "a@@b @@FILENAME@@\n", {}, "a@b @FILENAME@\n"},
      {"an @ before a blank", "x @ y\n", {}, "x @ y\n"},
      {"an @ ending its line still ends it", "mail me @\nnext\n", {}, "mail me @\nnext\n"},
      {"byte 255 is a blank", "a\xFF" "b\n", {}, "a b\n"},
      {"comments are never output or counted", ";@AREABEGIN\nA\n; @TEST(x)\n", {}, "A\n"},
      {"unknown macros stay as written", "@FOO and @FOO(1) and @JUST(@FOO,L,5)\n", {},
       "@FOO and @FOO(1) and @JUST(@FOO,L,5)\n"},
      {"trailing text goes with the last macro", "@TOTALFILES files\n", {}, "0 files\n"},
      {"control-only lines leave nothing; ELSE without TEST an empty line",
       "A\n@TEST(a,=,a)\n@ASSIGN(X,1)\n@ELSE\n@END\n@FILEBEGIN\n@END\n@ELSE\nB\n", {}, "A\n\nB\n"},
      {"a false TEST hides the rest of its line up to its END", "@TEST(a,=,b)hidden\nhidden too\n@END shown\n",
       {}, " shown\n"},
      {"ELSE inside a false TEST stays suppressed",
       "@TEST(a,=,b)\n@TEST(x,=,x)\nno\n@ELSE\nno either\n@END\n@ELSE\nyes\n@END\n", {}, "yes\n"},
      {"include lines are not scanned", "@INCLUDE(inc.txt) after\n",
       {{"inc.txt", "@FILENAME x\n@@y\n"}}, "@FILENAME x\n@y\n after\n"},
      {"a quoted include loses the rest of its line", "before\n@INCLUDEAPL(\"header.apl\") lost\nafter\n",
       {{"HEADER.APL", "Head line\n"}}, "before\nHead line\nafter\n"},
      {"includes nest", "@INCLUDEAPL(a.apl)\n", {{"a.apl", "A1\n@includeapl('b.apl')\nA2\n"}, {"b.apl", "B\n"}},
       "A1\nB\nA2\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : c.files) WriteTemplate(name, text);
    EXPECT_EQ(Render(c.tmpl), c.expected);
  }
}

TEST_F(TemplateEngine, TextBeforeAMacroIsAPieceOfItsOwn) {
  WriteTemplate("T.apl", "Files: @TOTALFILES files\n@SYSOPNAME\n");
  // The namespace is needed: the base class of googletest declares a private member called Setup
  // to catch a misspelt SetUp, and an unqualified name would find that one first.
  veldra::Setup.SysopName.assign("Joe");
  ASSERT_EQ(Load("T"), 0);
  // The count and the line's trailing text travel together.
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"Files: ", "0 files\r", "Joe\r"}));
  // Filled beforehand so that the check below proves that the end of the template empties the
  // caller's string as well as returning false.
  std::string piece = "x";
  EXPECT_FALSE(NextTemplateLine(piece));
  EXPECT_EQ(piece, "");
}

TEST_F(TemplateEngine, LongTrailingTextIsAPieceOfItsOwn) {
  WriteTemplate("T.apl", "@V tail\n");
  ASSERT_EQ(Load("T"), 0);
  // Set after Load, which empties the caller variables. The value's 252 characters and the five of
  // " tail" make 257, more than the 255 a piece holds, so the trailing text can't travel with the
  // macro here.
  SetTemplateVar("V", std::string(252, 'v'));
  EXPECT_EQ(Pieces(), (std::vector<std::string>{std::string(252, 'v'), " tail\r"}));
}

// ---- Loading ----

TEST_F(TemplateEngine, LoadResults) {
  WriteTemplate("NOTIFY.apl", "notify\n");
  WriteTemplate("NOTIFY.APL.apl", "double\n");
  WriteTemplate("OPEN.apl", "@TEST(a,=,a)\nno end\n");
  WriteTemplate("EMPTY.apl", "");
  WriteTemplate("SUBSTR.apl", "@TESTING and @ENDING\n");
  // Directory parts are dropped in both DOS and Unix style, so each of those names ends at the
  // same template. A lower-case .apl counts as the extension, while NOTIFY.APL is a bare name that
  // gets another .apl and therefore finds the second file.
  const std::vector<std::pair<std::string, std::string>> loads = {
      {"NOTIFY.apl", "notify\n"},
      {"C:\\TEMPLATES\\NOTIFY", "notify\n"},
      {"../NOTIFY", "notify\n"},
      {"/etc/NOTIFY", "notify\n"},
      {"notify", "notify\n"},
      {"NOTIFY.APL", "double\n"},
      {"SUBSTR", "@TESTING and @ENDING\n"},  // counted as an opener and an END
  };
  for (const auto& [name, text] : loads) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Load(name), 0);
    std::string out;
    for (const std::string& p : Pieces()) out += p;
    EXPECT_EQ(ShownLines(out), text);
  }
  // One opener without an END. The check counts macros over the whole text, which is also why
  // SUBSTR above passes: its @TESTING is balanced by @ENDING.
  EXPECT_EQ(Load("OPEN"), 2);
  EXPECT_FALSE(RestartTemplate(0, {}, "", "", ""));  // released
  // Result 1 covers more than a missing file: an empty template gives it too, and so does a name
  // with nothing left after its directory part.
  EXPECT_EQ(Load("EMPTY"), 1);
  EXPECT_EQ(Load("MISSING"), 1);
  EXPECT_EQ(Load(""), 1);
  EXPECT_EQ(Load("dir/"), 1);
  EXPECT_EQ(TemplateErrorText(1), "Unable to open template");
  EXPECT_EQ(TemplateErrorText(2), "Syntax error: invalid number of @end macros in template");
  // Codes other than 1 and 2 have no text, success among them.
  EXPECT_EQ(TemplateErrorText(0), "");
  EXPECT_EQ(TemplateErrorText(3), "");
}

TEST_F(TemplateEngine, IncludesThatComeBackAreRefused) {
  WriteTemplate("SELF.apl", "self\n@INCLUDEAPL(SELF.apl)\nend\n");
  WriteTemplate("A.apl", "a\n@INCLUDEAPL(\"B.apl\")\n");
  WriteTemplate("B.apl", "b\n@INCLUDEAPL(A.apl)\n");
  // A refused include is no load error. Its line leaves nothing, reading goes on with the line
  // after it, and the refusal shows up in the log alone.
  EXPECT_EQ(Load("SELF"), 0);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"self\r", "end\r"}));
  EXPECT_EQ(Load("A"), 0);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"a\r", "b\r"}));
  // One entry from each of the two loads. In the second, A includes B and B asks for A again, so a
  // file anywhere up the chain is refused, not just the one including itself directly.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].mark, '!');
  EXPECT_EQ(logged[0].text, "Template include refused: SELF.APL");
  EXPECT_EQ(logged[1].text, "Template include refused: A.APL");

  // A chain deeper than eight files stops at the ninth.
  for (int i = 1; i <= 9; ++i)
    WriteTemplate("L" + std::to_string(i) + ".apl",
                  std::to_string(i) + "\n" + (i < 9 ? "@INCLUDEAPL(L" + std::to_string(i + 1) + ".apl)\n" : ""));
  // Empties the entries of the loads above so that the count below belongs to this chain alone.
  logged.clear();
  EXPECT_EQ(Load("L1"), 0);
  // L1 to L8 give one piece each. The include in L8 would open a ninth file, so its line leaves
  // nothing.
  EXPECT_EQ(Pieces().size(), 8u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "Template include refused: L9.APL");
}

// ---- Caller variables and restarts ----

TEST_F(TemplateEngine, CallerVariables) {
  WriteTemplate("T.apl", "@V1 @V98 @V99 @NAMEOFFIFTEENCHARS\n");
  ASSERT_EQ(Load("T"), 0);
  // The name is cut to 15 characters both when it is set and when the template asks for it, so the
  // longer spelling in the template still finds the value. The 300 characters of the value are cut
  // to 255.
  SetTemplateVar("NAMEOFFIFTEENCHARS", std::string(300, 'x'));  // kept as NAMEOFFIFTEENCH
  for (int i = 1; i <= 98; ++i) SetTemplateVar("V" + std::to_string(i), "v" + std::to_string(i));
  // The long name and V1 to V98 fill all 99 places, so this new name is dropped silently. Setting
  // V98 again still works because it replaces a value and needs no place.
  SetTemplateVar("V99", "no room");
  SetTemplateVar("V98", "changed");
  EXPECT_EQ(TemplateState.CallerVars.size(), 99u);
  EXPECT_EQ(GetTemplateVar("V99"), "");
  EXPECT_EQ(GetTemplateVar("V98"), "changed");
  EXPECT_EQ(GetTemplateVar("NAMEOFFIFTEENCH"), std::string(255, 'x'));
  // V99 has no value and stays as written. The last piece is 256 bytes long: the carriage return
  // comes on top of the 255 characters of text.
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"v1", " ", "changed", " ", "@V99", " ", std::string(255, 'x') + "\r"}));

  ASSERT_TRUE(RestartTemplate(0, {}, "", "", ""));  // keeps them
  EXPECT_EQ(GetTemplateVar("V1"), "v1");
  ASSERT_EQ(Load("T"), 0);  // empties them
  EXPECT_TRUE(TemplateState.CallerVars.empty());
}

TEST_F(TemplateEngine, RestartCountsFromZero) {
  // The first list holds the items for outermost blocks, the second the item lists for blocks
  // nested in them, which this template doesn't have. The sizes 1, 2 and 3 give the 6 bytes
  // expected below.
  const TemplateItems items{{TemplateFile("A", 1), TemplateFile("B", 2), TemplateFile("C", 3)}, {}};
  const std::string text = "@FILEBEGIN\n@FILENAME\n@END\n@TOTALFILES @TOTALBYTES\n";
  auto enable = [] { TemplateState.BlocksEnabled = true; };
  EXPECT_EQ(Render(text, items, enable), "A\nB\nC\n3 6\n");
  ASSERT_TRUE(RestartTemplate(0, {}, "", "", ""));
  EXPECT_FALSE(TemplateState.BlocksEnabled);
  // A restart switches the blocks off along with clearing the counters, so they must be enabled
  // again before the second run; the template itself needs no new load.
  enable();
  testing::TemplateCaller again;
  again.Run(items);
  EXPECT_EQ(ShownLines(again.output), "A\nB\nC\n3 6\n");
}

// ---- Repeat blocks ----

TEST_F(TemplateEngine, AreaBlocksWithFileBlocks) {
  const std::string text =
      "Report for @MSGTO\n"
      "@AREABEGIN\n"
      "Area @FILEECHO: @ECHODESC\n"
      "@FILEBEGIN\n"
      "  @JUST(@FILENAME,L,12) @JUST(@FILESIZE,R,10)\n"
      "@END\n"
      "  @BLOCKFILES files, @BLOCKKB KB\n"
      "@END\n"
      "Total: @TOTALFILES files, @TOTALKB KB\n";
  // An item for an AREA block: the tag and description matter, while the file name is empty and
  // the size zero.
  auto area = [](const char* tag, const char* desc) {
    ToBeRepRec r = TemplateFile("", 0, tag);
    r.AreaDesc.assign(desc);
    return r;
  };
  TemplateItems items;
  items.outer = {area("FOO", "Foo files"), area("BAR", "Bar files"), area("BAZ", "Baz files")};
  // The lists run parallel to the areas above. BAR's is empty, so its FILE block is passed over
  // and its summary line shows zeros.
  items.inner = {
      {TemplateFile("ONE.ZIP", 1500000, "FOO"), TemplateFile("TWO.ZIP", 2048, "FOO"),
       TemplateFile("THREE.ZIP", 1000000, "FOO")},
      {},
      {TemplateFile("A.ZIP", 3000000, "BAZ"), TemplateFile("B.ZIP", 10240, "BAZ"),
       TemplateFile("C.ZIP", 600000, "BAZ")},
  };
  const std::string out = Render(text, items, [] { TemplateState.BlocksEnabled = true; });
  // Kilobytes are whole units of 1024 per file, added afterwards: for FOO 1464 + 2 + 976 = 2442,
  // where dividing the sum of the sizes would give 2443. The block figures start afresh with each
  // area, while the totals run on: 2442 + 3524 = 5966.
  EXPECT_EQ(out,
            "Report for Joe Sysop\n"
            "Area FOO: Foo files\n"
            "  ONE.ZIP       1,500,000\n"
            "  TWO.ZIP           2,048\n"
            "  THREE.ZIP     1,000,000\n"
            "  3 files, 2,442 KB\n"
            "Area BAR: Bar files\n"
            "  0 files, 0 KB\n"
            "Area BAZ: Baz files\n"
            "  A.ZIP         3,000,000\n"
            "  B.ZIP            10,240\n"
            "  C.ZIP           600,000\n"
            "  3 files, 3,524 KB\n"
            "Total: 6 files, 5,966 KB\n");
  EXPECT_EQ(TemplateState.FileCount, 6u);
  EXPECT_EQ(TemplateState.BlockDepth, 0);
}

TEST_F(TemplateEngine, BlocksPassedOverOpenNothingAndCountNothing) {
  const std::string text =
      "@AREABEGIN\nArea @FILEECHO\n@FILEBEGIN\n@TEST(a,=,a)@FILENAME@END\n@END\n@END\nTotal @TOTALFILES\n";
  auto enable = [] { TemplateState.BlocksEnabled = true; };
  // No areas: the FILE block inside the passed-over AREA block must not repeat.
  EXPECT_EQ(Render(text, {}, enable), "Total 0\n");
  // An area without files: a TEST inside its FILE block leaves counting off.
  const TemplateItems oneArea{{TemplateFile("NOTME", 5, "X")}, {{}}};
  // The area's item has a file name and a size of its own, so a @FILENAME evaluated in the
  // passed-over block would show up as NOTME or as a total of 1.
  EXPECT_EQ(Render(text, oneArea, enable), "Area X\nTotal 0\n");
}

TEST_F(TemplateEngine, TestsAroundBlocks) {
  const TemplateItems two{{TemplateFile("F1", 1), TemplateFile("F2", 1)}, {}};
  struct Case {
    const char* what;
    std::string tmpl;
    // The value for BlocksEnabled. When it is false, a begin macro starts no repetition and its
    // contents come out once, whatever items there are.
    bool blocks;
    std::string expected;
  };
  // In the disabled case the first @END closes the inner TEST, the second the FILE block, and the
  // @ELSE belongs to the outer TEST. If the block's @END were taken for the outer TEST's, the
  // @ELSE would stand alone and "no" would appear.
  const std::vector<Case> cases = {
      {"a block inside a true TEST with ELSE",
       "@TEST(a,=,a)\n@FILEBEGIN\n@FILENAME\n@END\n@ELSE\nnone\n@END\nafter\n", true, "F1\nF2\nafter\n"},
      {"a block inside a false TEST shows nothing and counts nothing",
       "@TEST(a,=,b)\n@FILEBEGIN\n@FILENAME\n@END\n@ELSE\nnone @TOTALFILES\n@END\nafter\n", true,
       "none 0\nafter\n"},
      {"a disabled block keeps its END apart from a TEST's",
       "@TEST(a,=,a)\n@FILEBEGIN\n@TEST(x,=,y)hidden\n@END\nshown\n@END\n@ELSE\nno\n@END\n", false, "shown\n"},
      {"a false TEST inside a true one", "@TEST(a,=,a)\n@TEST(b,=,c)\nno\n@END\nyes\n@END\n", false, "yes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Render(c.tmpl, two, [&] { TemplateState.BlocksEnabled = c.blocks; }), c.expected);
  }
}

TEST_F(TemplateEngine, BlockBeginUnderTenTestsKeepsItsOwnEnd) {
  std::string text;
  for (int i = 0; i < 9; ++i) text += "@TEST(a,=,a)\n";
  // The block begins in text hidden by the tenth TEST. Its @END must be matched to it even there;
  // otherwise it would close that TEST and "still hidden" would be shown.
  text += "@TEST(a,=,b)\n@FILEBEGIN\nhidden\n@END\nstill hidden\n@END\nshown\n";
  for (int i = 0; i < 9; ++i) text += "@END\n";
  EXPECT_EQ(Render(text, {}, [] { TemplateState.BlocksEnabled = true; }), "shown\n");
}

TEST_F(TemplateEngine, LockedBlocksOnlyCountNesting) {
  WriteTemplate("T.apl", "@FILEBEGIN\n@FILENAME\n@GROUPBEGIN\ninner @FILENAME\n@END\n@END\nafter\n");
  ASSERT_EQ(Load("T"), 0);
  TemplateState.BlocksEnabled = true;
  testing::TemplateCaller caller;
  caller.Run(TemplateItems{{TemplateFile("X", 1), TemplateFile("Y", 1)}, {}});
  // While the FILE block is being repeated, the GROUP block in it only raises a nesting count, so
  // its contents appear once per item and its @END doesn't finish the repetition early.
  EXPECT_EQ(ShownLines(caller.output), "X\ninner X\nY\ninner Y\nafter\n");
  EXPECT_EQ(TemplateState.LockedNesting, 0);
  EXPECT_EQ(TemplateState.FileCount, 2u);
}

// ---- Quotations ----

std::string CookieFile(const std::vector<std::string>& quotes) {
  // The layout is a count, one offset per quotation, then the texts, each ended by byte 255. For
  // three quotations the head takes 4 + 12 = 16 bytes, so "one" with its CR starts at 16 and the
  // next one at 21.
  std::string data(4 + 4 * quotes.size(), '\0');
  auto put = [&](std::size_t at, std::uint32_t v) {
    // Lowest byte first, whatever the byte order of the machine running the test.
    for (int k = 0; k < 4; ++k) data[at + k] = static_cast<char>(v >> (8 * k));
  };
  put(0, static_cast<std::uint32_t>(quotes.size()));
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    // The offset has to be stored before the text is appended, while the size of the data is still
    // the position where the text will start.
    put(4 + 4 * i, static_cast<std::uint32_t>(data.size()));
    data += quotes[i] + '\xFF';
  }
  return data;
}

TEST_F(TemplateEngine, CookieQuotationsAreDrawnEvenly) {
  WriteFile(dir.file("COOKIE.DAT"), CookieFile({"one\r", "two\r", "three\r"}));
  WriteTemplate("T.apl", "@COOKIE\n");
  ASSERT_EQ(Load("T"), 0);
  std::map<std::string, int> seen;
  for (int s = 0; s < 3000; ++s) {
    // Each run gets a clock one second later than the last, so that the draws differ.
    platform::SetClockForTests(testing::kTemplateNow + s);
    ASSERT_TRUE(RestartTemplate(0, {}, "", "", ""));
    const std::vector<std::string> pieces = Pieces();
    ASSERT_EQ(pieces.size(), 3u);
    ++seen[pieces[1]];
  }
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [quote, n] : seen) {
    // Three quotations over 3000 runs make about 1000 each; the bounds allow a tenth either way.
    EXPECT_GE(n, 900) << quote;
    EXPECT_LE(n, 1100) << quote;
  }
}

TEST_F(TemplateEngine, CookieFiles) {
  struct Case {
    const char* what;
    std::string cookie;
    std::string expected;
  };
  std::string badOffset = CookieFile({"x\r"});
  // Changes the low byte of the only offset from 8 to 127, while the whole file is just 11 bytes
  // long.
  badOffset[4] = '\x7F';
  // When no quotation can be read, the macro gives nothing, but the text after it still comes out
  // and ends its line. With a quotation, that text follows on a line of its own.
  const std::vector<Case> cases = {
      {"lines, @@ and the end byte", CookieFile({"Line @@1\rLine 2\r\xFFgarbage"}),
       "before\nLine @1\nLine 2\n rest\nafter\n"},
      {"a quotation without its CR", CookieFile({"only"}), "before\nonly\n rest\nafter\n"},
      {"N of 0", std::string(4, '\0'), "before\n rest\nafter\n"},
      {"negative N", "\xFF\xFF\xFF\xFF", "before\n rest\nafter\n"},
      {"a short file", "\x01", "before\n rest\nafter\n"},
      {"an offset outside the file", badOffset, "before\n rest\nafter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir.file("COOKIE.DAT"), c.cookie);
    EXPECT_EQ(Render("before\n@COOKIE rest\nafter\n"), c.expected);
  }
  std::filesystem::remove(dir.file("COOKIE.DAT"));
  EXPECT_EQ(Render("before\n@COOKIE rest\nafter\n"), "before\n rest\nafter\n");
}

TEST_F(TemplateEngine, LongQuotationLinesComeInPieces) {
  // The lower-case file name is found just as COOKIE.DAT is. The 300 characters split into 255 and
  // 45, and only the second part carries the line's end.
  WriteFile(dir.file("cookie.dat"), CookieFile({std::string(300, 'q') + "\r"}));
  WriteTemplate("T.apl", "@COOKIE\n");
  ASSERT_EQ(Load("T"), 0);
  const std::vector<std::string> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 4u);  // the macro's own empty piece, two of the line, the end
  EXPECT_EQ(pieces[1], std::string(255, 'q'));
  EXPECT_EQ(pieces[2], std::string(45, 'q') + "\r");
}

// ---- Output files ----

TEST_F(TemplateEngine, OutputFiles) {
  // Leaves the directory and names a neighbour whose name starts with the directory's own, which a
  // plain comparison of path beginnings would mistake for something inside it.
  const std::string escape = "../" + platform::NamePart(dir.path()) + ".x";
  struct Case {
    std::string fileName;
    std::string expected;
    std::string created;  // "" when nothing may be created
  };
  // Here a macro supplies the name, and names leading out of the directory are refused. The error
  // text has no line end of its own, so "shown" follows it directly.
  const std::vector<Case> cases = {
      {"out.txt", "shown\n", dir.file("out.txt")},
      {escape, "Error opening " + escape + " for outputshown\n", ""},
      {"/etc/veldra-template-test", "Error opening /etc/veldra-template-test for outputshown\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    const TemplateItems items{{TemplateFile(c.fileName, 1)}, {}};
    EXPECT_EQ(Render("@FILEBEGIN\n@OPENOUTPUT(@FILENAME,REWRITE)\n@END\nshown\n", items,
                     [] { TemplateState.BlocksEnabled = true; }),
              c.expected);
    if (!c.created.empty()) {
      // The copy ends its lines with CR and LF, where a piece has just the CR.
      EXPECT_EQ(ReadFile(c.created), "shown\r\n");
    }
  }
  EXPECT_FALSE(Exists(dir.path() + ".x"));
  EXPECT_FALSE(Exists("/etc/veldra-template-test"));

  // A sysop's own path is taken as written; APPEND adds, CLOSEOUTPUT ends the copy.
  EXPECT_EQ(Render("@OPENOUTPUT(" + dir.file("log.txt") + ",append)\none @SYSOPNAME\n@CLOSEOUTPUT\ntwo\n"),
            "one \n\ntwo\n");
  // With one output open, a second @OPENOUTPUT stays as written and is copied to the log like
  // other text.
  EXPECT_EQ(Render("@OPENOUTPUT(" + dir.file("log.txt") + ",APPEND)\nthree\n@OPENOUTPUT(x,REWRITE)\n"),
            "three\n@OPENOUTPUT(x,REWRITE)\n");
  EXPECT_EQ(ReadFile(dir.file("log.txt")), "one \r\nthree\r\n@OPENOUTPUT(x,REWRITE)\r\n");
  EXPECT_FALSE(Exists(dir.file("x")));
}

TEST_F(TemplateEngine, ReadAndWriteErrorsEndTheRun) {
  // /proc/self/mem opens, but reading its first page fails.
  std::filesystem::create_symlink("/proc/self/mem", dir.file("COOKIE.DAT"));
  // A quotation file that opens but can't be read ends the run, unlike a missing or malformed one,
  // which merely gives no quotation.
  EXPECT_THROW(Render("@COOKIE\n"), RunTimeError);
  EXPECT_THROW(Render("@INCLUDE(/proc/self/mem)\n"), RunTimeError);
  // Opening /dev/full succeeds and writing to it fails for lack of space. Buffered data may reach
  // the device only on closing, so the run is tried with and without an explicit close.
  EXPECT_THROW(Render("@OPENOUTPUT(/dev/full,APPEND)\nline\n"), RunTimeError);
  EXPECT_THROW(Render("@OPENOUTPUT(/dev/full,APPEND)\nline\n@CLOSEOUTPUT\n"), RunTimeError);
}

}  // namespace
}  // namespace veldra
