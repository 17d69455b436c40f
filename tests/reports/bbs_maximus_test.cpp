/*
 * Checks the adder that inserts a text block for the new area into FILEAREA.CTL. The tests build
 * the file as a vector of lines, write it, call AddNew, and compare the whole result with the
 * lines before, the expected NewBlock and the lines after. That way a lost, changed or doubled
 * line anywhere in the file is noticed as well. A template number of 0 means none; otherwise the
 * block of that number supplies the upload directory and the access line.
 */
#include "reports/bbs_maximus.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/reports/bbs_adder_fixture.h"

namespace veldra {
namespace {

using testing::ReadFile;
using testing::WriteFile;

std::string Join(const std::vector<std::string>& lines, std::size_t from, std::size_t to, const std::string& br = "\n") {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += lines[i] + br;
  return text;
}

// An area block as sysops write them.
std::vector<std::string> Block(const std::string& tag, const std::string& download, const std::string& upload = "",
                               const std::string& acs = "Disgrace") {
  std::vector<std::string> b{"FileArea " + tag, "   Desc Files of " + tag, "   Download " + download};
  // With an empty upload the line is left out altogether, which gives the tests a template that
  // has no Upload line.
  if (!upload.empty()) b.push_back("   Upload " + upload);
  b.push_back("   ACS " + acs);
  b.push_back("End FileArea");
  return b;
}

void Put(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// Comment lines up to (not including) line number `next`.
void FillTo(std::vector<std::string>& lines, std::size_t next) {
  while (lines.size() + 1 < next) lines.push_back("% line " + std::to_string(lines.size() + 1));
}

// The block as the adder must write it: not indented, and followed by an empty line. The 8 passed
// to Join has to match the number of strings. With no template the upload directory is the new one
// and ACS is followed by nothing but its blank.
std::string NewBlock(const std::string& upload, const std::string& acs, const std::string& br = "\n") {
  return Join({"FileArea NEWAREA", "Desc New files", "Download /files/new/", "Upload " + upload,
               "FileList /files/new/FILES.BBS", "ACS " + acs, "End FileArea", ""},
              0, 8, br);
}

class MaximusAdderTest : public testing::BbsAdderTest {
 protected:
  void SetUp() override {
    BbsAdderTest::SetUp();
    // Three areas are in the list beforehand, so the one added becomes record 4.
    MakeList(22, 3);
  }
  void AddNew(std::uint16_t templ = 0) { Add(NewEcho("NEWAREA", "New files", "/files/new/", templ)); }
  std::string Ctl() const { return ReadFile(Bbs("FILEAREA.CTL")); }
};

TEST_F(MaximusAdderTest, TheNewBlockGoesBeforeTheDivisionLineThatFollowsTheTemplate) {
  std::vector<std::string> lines{"FileDivisionBegin first 0 Files of the first division"};
  Put(lines, Block("ONE", "/files/one/"));
  FillTo(lines, 34);
  Put(lines, Block("TWO", "/files/two/", "/files/up/", "Normal"));  // lines 34 to 39
  lines.push_back("FileDivisionEnd");                                 // line 40
  lines.push_back("FileDivisionBegin second 0 Files of the second division");
  Put(lines, Block("THREE", "/files/three/"));
  lines.push_back("FileDivisionEnd");
  WriteFile(Bbs("FILEAREA.CTL"), Join(lines, 0, lines.size()));
  ASSERT_EQ(lines[39], "FileDivisionEnd");

  AddNew(2);
  // The block lands inside the template's own division, although a second division with an area of
  // its own follows.
  EXPECT_EQ(Ctl(), Join(lines, 0, 39) + NewBlock("/files/up/", "Normal") + Join(lines, 39, lines.size()));
  EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  New area added to BBS"});
  EXPECT_EQ(ListRecord(4).ListName.view(), "/files/new/FILES.BBS");
  EXPECT_EQ(ListRecord(4).AreaNumber.get(), 4);
}

TEST_F(MaximusAdderTest, WithoutATemplateTheBlockGoesBeforeTheLastDivisionEndOrAtTheEnd) {
  struct Case {
    std::vector<std::size_t> divisionEnds;
    std::size_t lines;
    std::size_t after;
    bool lastLineEnded;
  };
  const Case cases[] = {
      {{20, 50}, 60, 49, true},
      {{}, 30, 30, true},
      {{}, 30, 30, false},  // the last line gets its line end first
      {{1}, 5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    std::vector<std::string> lines;
    for (std::size_t n = 1; n <= c.lines; ++n) {
      bool end = false;
      for (std::size_t d : c.divisionEnds) end |= d == n;
      // The division end is indented here, and the adder must recognise it all the same.
      lines.push_back(end ? "  FileDivisionEnd" : "% line " + std::to_string(n));
    }
    std::string text = Join(lines, 0, lines.size());
    // Removes the final line end. The expected text still has it, because the new block must not
    // run on from the last line.
    if (!c.lastLineEnded) text.pop_back();
    WriteFile(Bbs("FILEAREA.CTL"), text);
    AddNew();
    EXPECT_EQ(Ctl(), Join(lines, 0, c.after) + NewBlock("/files/new/", "") + Join(lines, c.after, lines.size()));
  }
}

TEST_F(MaximusAdderTest, LongLinesAndForeignLineEndsAreCopiedWhole) {
  // Lines of 300 and 301 characters must come through uncut, and the new block takes over the
  // file's own CR LF line ends.
  const std::string longLine = "% " + std::string(298, 'x');
  const std::vector<std::string> lines{longLine, "FileDivisionBegin d 0 D", "FileDivisionEnd", longLine + "y"};
  WriteFile(Bbs("FILEAREA.CTL"), Join(lines, 0, 4, "\r\n"));
  AddNew();
  EXPECT_EQ(Ctl(), Join(lines, 0, 2, "\r\n") + NewBlock("/files/new/", "", "\r\n") + Join(lines, 2, 4, "\r\n"));
}

TEST_F(MaximusAdderTest, ADownloadLineOfTheSameDirectoryInAnyCaseStopsTheAdd) {
  struct Case {
    std::string download;
    std::uint16_t templ;
  };
  // Letter case and a final slash make no difference. The template number varies to show that the
  // search covers the whole file, before, in and after the template's block.
  const Case cases[] = {
      {"/files/new/", 0}, {"/FILES/NEW", 0}, {"/Files/New/", 1}, {"/files/new", 2}, {"/FILES/new/", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download);
    std::vector<std::string> lines;
    Put(lines, Block("ONE", c.templ == 1 ? c.download : "/files/one/"));
    Put(lines, Block("TWO", c.templ == 2 ? c.download : "/files/two/"));
    // Tab-indented, outside any block; with template 3 (none such) it is the only one.
    lines.push_back("\tdownload\t" + c.download);
    if (c.templ == 0) Put(lines, Block("THREE", c.download));
    const std::string text = Join(lines, 0, lines.size());
    WriteFile(Bbs("FILEAREA.CTL"), text);
    log_.lines.clear();
    AddNew(c.templ);
    EXPECT_EQ(Ctl(), text);
    EXPECT_EQ(Logged(),
              std::vector<std::string>{"Msg  Not adding new area to BBS, area with same path already exists"});
  }
}

TEST_F(MaximusAdderTest, TheUploadLineFollowsTheNewDirectoryWhereTheTemplatesFollowedItsOwn) {
  struct Case {
    std::string download, upload, expected;
  };
  // An upload directory equal to the template's download directory, or none at all, becomes the
  // new directory. A separate one such as /files/inbound/ is shared by areas and kept as it is.
  const Case cases[] = {
      {"/files/one/", "/files/one/", "/files/new/"},  {"/files/one/", "/FILES/ONE", "/files/new/"},
      {"/files/one/", "", "/files/new/"},             {"/files/one/", "/files/inbound/", "/files/inbound/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    std::vector<std::string> lines = Block("ONE", c.download, c.upload, "Sysop");
    WriteFile(Bbs("FILEAREA.CTL"), Join(lines, 0, lines.size()));
    AddNew(1);
    // There is no division end in this file, so the block goes to the end even with a template.
    EXPECT_EQ(Ctl(), Join(lines, 0, lines.size()) + NewBlock(c.expected, "Sysop"));
  }
}

TEST_F(MaximusAdderTest, AMissingFileIsNamed) {
  AddNew();
  EXPECT_EQ(Logged(), std::vector<std::string>{"Msg  Unable to open " + BbsDir() + "FILEAREA.CTL"});
}

TEST_F(MaximusAdderTest, AProcessKilledDuringTheRewriteLeavesTheOldOrTheNewFileWhole) {
  std::vector<std::string> lines;
  // 40000 blocks of five lines make a file of 200000 lines, which gives the rewrite enough length
  // to be stopped midway.
  for (int i = 0; i < 40000; ++i) Put(lines, Block("AREA" + std::to_string(i), "/files/a" + std::to_string(i) + "/"));
  const std::string old = Join(lines, 0, lines.size());
  const std::string renewed = old + NewBlock("/files/new/", "");
  int killed = 0;
  for (int linger : {0, 0, 5, 20, 100}) {
    // The old file is put back before each attempt, as an earlier one may have finished its
    // rewrite.
    WriteFile(Bbs("FILEAREA.CTL"), old);
    killed += testing::KillDuringRewrite(BbsDir(), "FILEAREA.CTL.", [&] { AddNew(); }, linger);
    const std::string now = Ctl();
    // Either file is right, depending on when the process was stopped. A mixture or a shortened
    // file is not.
    EXPECT_TRUE(now == old || now == renewed) << "linger " << linger << ", " << now.size() << " bytes";
  }
  // If no attempt was stopped in time, the loop has proved nothing, so at least one must have
  // been.
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace veldra
