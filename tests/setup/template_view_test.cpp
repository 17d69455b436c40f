// The template preview on a headless screen: templates written here from the
// template language, fileechos and nodes stored through their keyed files,
// FILEAREA.VDR with plain FILES.BBS lists whose files partly exist. The text
// a preview writes is read from its work file while the viewer shows it.
#include "setup/template_view.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "datafiles/data_access.h"
#include "datafiles/keyed_files.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "reports/template_engine.h"
#include "tests/support/datafiles/bbs_fixtures.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/planted_link.h"
#include "tests/support/setup/setup_fixture.h"
#include "ui/help_viewer.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::ReadFile;
using testing::shots;
using testing::WriteFile;

// What the viewer had while it waited for a key: the work files of the
// directory and the screen.
struct ViewerShot {
  std::map<std::string, std::string> files;  // name -> content
  std::vector<std::string> rows;
};

class TemplateView : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    ResetDataAccessForTests();
    ResetTemplateStateForTests();
    veldra::Setup.TemplatePath.assign(dir.dir());
    veldra::Setup.SysopName.assign("Anna Berg");
    veldra::Setup.Akas[0] = MakeNetAddress(2, 280, 1);
    SetViewerKeyProbeForTests([this] {
      ViewerShot s;
      s.files = WorkFiles();
      for (int y = 1; y <= 25; ++y) s.rows.push_back(ScreenRowText(y));
      viewed.push_back(std::move(s));
      if (onView) onView();
    });
    SetSampleDrawForTests([](std::uint32_t n) { return n - 1; });
  }
  void TearDown() override {
    SetViewerKeyProbeForTests(nullptr);
    SetSampleDrawForTests(nullptr);
    ResetTemplateStateForTests();
    ResetDataAccessForTests();
    SetupScreenTest::TearDown();
  }

  std::map<std::string, std::string> WorkFiles() const {
    std::map<std::string, std::string> files;
    std::vector<std::string> names;
    platform::ListDirectory(dir.path(), names);
    for (const std::string& n : names)
      if (n.size() > 7 && n.starts_with("TMP") && n.ends_with(".OUT") && std::isdigit(static_cast<unsigned char>(n[3])))
        files[n] = ReadFile(dir.file(n));
    return files;
  }

  static void StoreEchoes(const std::vector<FileMGRrec>& echoes) {
    TFAreasFile f;
    ASSERT_TRUE(f.CreateNew(SetupDir));
    for (const FileMGRrec& e : echoes) ASSERT_TRUE(f.Add(e));
  }
  static void StoreNodes() {
    TNodeFile f;
    ASSERT_TRUE(f.CreateNew(SetupDir));
    ASSERT_TRUE(f.Add(testing::Node(2, 280, 5, "Bert Node")));
  }
  void Lists() {
    StoreEchoes({testing::Echo("ALPHA", 1), testing::Echo("MIKE", 2), testing::Echo("BRAVO", 1)});
    StoreNodes();
  }
  // Lines given with "\n", as the sysop's editor leaves them.
  void Template(const std::string& name, const std::string& text) { WriteFile(dir.file(name), text); }

  // The preview's text as the viewer had it ("" when no viewer came up), with
  // the keys given (Esc leaves the viewer).
  std::string Preview(const std::string& name, std::uint8_t kind, const std::string& keys = kEsc) {
    viewed.clear();
    Keys(keys);
    ViewTemplate(name, kind);
    EXPECT_EQ(KeysLeft(), 0u);
    EXPECT_TRUE(WorkFiles().empty()) << "a work file was left";
    if (viewed.empty()) return {};
    EXPECT_EQ(viewed[0].files.size(), 1u);
    return viewed[0].files.empty() ? std::string() : viewed[0].files.begin()->second;
  }
  // The rows of the last box (F1 in it took a shot).
  std::string BoxText() const {
    std::string text;
    for (int y = 1; y <= 25; ++y) text += LastShot().Row(y) + "\n";
    return text;
  }

  std::vector<ViewerShot> viewed;
  std::function<void()> onView;
};

TEST_F(TemplateView, MissingDataAndBrokenTemplatesShowTheirBoxesAndWriteNothing) {
  struct Case {
    const char* what;
    bool echoes, nodes;
    const char* templateText;  // nullptr: no template file
    bool echoesHeld;           // another program holds FAREAS.VDR
    std::vector<std::string> box;
  };
  const std::vector<Case> cases = {
      {"no fileechos", false, true, "x\n", false,
       {"Before the template viewing option can", "be used, you must define at least one fileecho",
        "in the Fileecho manager"}},
      {"no nodes", true, false, "x\n", false,
       {"be used, you must define at least one node", "in the Node manager"}},
      {"no template", true, true, nullptr, false, {"ERROR!", "Unable to open template file"}},
      {"wrong @end count", true, true, "@AREABEGIN\n@FILEECHO\n@END\n@END\n", false,
       {"Template contains a syntax error", "The number of @end macros is incorrect"}},
      // The program goes on.
      {"fileechos held", true, true, "x\n", true,
       {"Unable to read the fileechos and nodes", "Please run VSETUP INDEX to rebuild the index files."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir d;
    SetupDir = d.dir();
    veldra::Setup.TemplatePath.assign(d.dir());
    if (c.echoes) StoreEchoes({testing::Echo("ALPHA", 1)});
    if (c.nodes) StoreNodes();
    if (c.templateText) WriteFile(d.file("T.apl"), c.templateText);
    platform::File held;
    if (c.echoesHeld) {
      ASSERT_EQ(held.Open(d.file("FAREAS.VDR"), {platform::Access::ReadWrite, platform::Share::DenyAll}, true), 0);
    }
    shots.clear();
    EXPECT_EQ(Preview("T", tkNotify, kF1 + kEnter), "");
    ASSERT_EQ(shots.size(), 1u);
    for (const std::string& line : c.box) EXPECT_NE(BoxText().find(line), std::string::npos) << line << "\n" << BoxText();
    ResetDataAccessForTests();
  }
}

TEST_F(TemplateView, NotifyBlocksListTheFileechosPerGroupAndInOrder) {
  Lists();
  Template("GROUPS.apl",
           "Hello @MSGTO from @MSGFROM\n@GROUPBEGIN\nGroup @GROUP\n@FILEBEGIN\n @FILEECHO @ECHOSTAT\n@END\n@END\n"
           "Bye\n");
  EXPECT_EQ(Preview("GROUPS", tkNotify),
            "Hello Some sysop from Anna Berg\r\nGroup 1\r\n ALPHA  \r\n BRAVO  \r\nGroup 2\r\n MIKE -\r\nBye\r\n");
  ASSERT_EQ(viewed.size(), 1u);
  auto shows = [&](const std::string& text) {
    for (const std::string& row : viewed[0].rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(shows(" View template "));
  EXPECT_TRUE(shows("Hello Some sysop from Anna Berg"));
  EXPECT_TRUE(shows(" MIKE -"));

  // An AREA block of a notice has no inner block: each fileecho once, with
  // its sample averages.
  Template("AREAS.apl", "@AREABEGIN\n@FILEECHO @AVGKB @AVGFILES\n@END\n");
  EXPECT_EQ(Preview("areas", tkNotify), "ALPHA 9,998 99\r\nBRAVO 9,998 99\r\nMIKE 9,998 99\r\n");
}

TEST_F(TemplateView, AnnouncementsShowOneSampleFileWithBlocksWrittenOnce) {
  Lists();
  Template("ANN.apl", "@FILENAME @FILESIZE @FILEECHO @FILEMAGIC @FILEREPLACE\n@FILEBEGIN\nInside @FILECRC\n@END\n"
                      "Joined @FILTERCR\nto this\n");
  WriteFile(dir.file("vsetup"), std::string(2048, 'x'));
  struct Case {
    std::string program;
    const char* first;
  };
  for (const Case& c : {Case{dir.file("vsetup"), "vsetup 2,048"}, Case{dir.file("gone"), "TEST.ZIP 12,345"}}) {
    SCOPED_TRACE(c.program);
    platform::SetProgramPath(c.program);
    for (std::uint8_t kind : {tkAnnounce, tkBanner})
      EXPECT_EQ(Preview("ANN", kind),
                std::string(c.first) + " TESTECHO AWESOME AST*.ZIP\r\nInside 12345678\r\nJoined to this\r\n");
  }
}

class ReportPreviewTest : public TemplateView {
 protected:
  void SetUp() override {
    TemplateView::SetUp();
    Lists();
    // Area 1 has an empty list; area 2 lists 40 files, of which the first
    // and every fifth are not there.
    a1 = dir.file("a1") + "/";
    a2 = dir.file("a2") + "/";
    std::filesystem::create_directories(a1);
    std::filesystem::create_directories(a2);
    testing::WriteTextList(a1 + "FILES.BBS", {});
    std::vector<std::string> lines;
    for (int i = 1; i <= 40; ++i) {
      const std::string name = "F" + std::to_string(100 + i) + ".ZIP";
      lines.push_back(name + "  File " + std::to_string(i));
      if (i != 1 && i % 5 != 0) WriteFile(a2 + name, std::string(static_cast<std::size_t>(i), 'z'));
    }
    testing::WriteTextList(a2 + "FILES.BBS", lines);
    testing::InstallFileAreaList(dir.dir(), {}, {{a1, "", 1}, {a2, "", 2}});
    // The preview opens the list itself.
    CloseFileAreaFile();
  }
  // The existing files of area 2 in list order, at most 25.
  static std::vector<int> Present() {
    std::vector<int> n;
    for (int i = 2; i <= 40 && n.size() < 25; ++i)
      if (i % 5 != 0) n.push_back(i);
    return n;
  }
  std::string a1, a2;
};

TEST_F(ReportPreviewTest, AreaAndFileBlocksListAtMost25FilesThatAreThere) {
  Template("REP.apl", "Report\n@AREABEGIN\nArea @FILEECHO\n@FILEBEGIN\n@FILENAME @FILESIZE\n@END\n@END\nEnd\n");
  std::string expected = "Report\r\nArea TESTECHO\r\n";
  for (int i : Present()) expected += "F" + std::to_string(100 + i) + ".ZIP " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Preview("REP", tkReport), expected + "End\r\n");

  // A report that posts no message is shown all the same.
  Template("FILES.apl", "@NOMSGOUTPUT\n@FILEBEGIN\n@FILENAME\n@END\nEnd\n");
  expected = "\r\n";
  for (int i : Present()) expected += "F" + std::to_string(100 + i) + ".ZIP\r\n";
  EXPECT_EQ(Preview("FILES", tkReport), expected + "End\r\n");
  // The list was opened for the preview and closed again.
  EXPECT_FALSE(FileAreaListOpen);
}

TEST_F(ReportPreviewTest, SampleDescriptionsCountTheFiles) {
  Template("DESC.apl", "@FILEBEGIN\n@COPY(@FILEDESC,1,43)\n@END\n");
  const std::string text = Preview("DESC", tkReport);
  EXPECT_EQ(text.substr(0, 45), "This is the description for file number 1. \r\n");
  EXPECT_NE(text.find("This is the description for file number 25.\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("number 26"), std::string::npos) << text;
}

TEST_F(ReportPreviewTest, RequestBlocksShowTheFourRejectedFiles) {
  Template("RP.apl", "Your request:\n@REQUESTBEGIN\n@REQUESTNAME: @REQUESTERR\n@END\n");
  EXPECT_EQ(Preview("RP", tkReport),
            "Your request:\r\nFILE1: File exceeds size limit\r\nFILE2: Password error\r\n"
            "FILE3: File exceeds number of files limit\r\nFILE4: File not found\r\n");
}

TEST_F(ReportPreviewTest, AnAreaBlockWithoutAFileBlockIsRefused) {
  Template("BAD.apl", "@AREABEGIN\nArea @FILEECHO\n@END\n");
  shots.clear();
  EXPECT_EQ(Preview("BAD", tkReport, kF1 + kEnter), "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NE(BoxText().find("Template contains a syntax error"), std::string::npos) << BoxText();
}

TEST_F(ReportPreviewTest, WithoutFileAreasTheReportCannotBeViewed) {
  Template("REP.apl", "@FILEBEGIN\n@FILENAME\n@END\n");
  platform::RemoveFile(dir.file("FILEAREA.VDR"));
  shots.clear();
  // The list's own box first, then the preview's.
  EXPECT_EQ(Preview("REP", tkReport, kF1 + kEnter + kF1 + kEnter), "");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("FILEAREA.VDR file not found"));
  EXPECT_TRUE(shots[1].Shows("There are no file areas defined"));
  EXPECT_TRUE(shots[1].Shows("In order to view this template, you must"));
  EXPECT_TRUE(shots[1].Shows("run KESTRIX to compile your BBS file areas"));
}

TEST_F(TemplateView, EachPreviewHasAWorkFileOfItsOwnAndFollowsNoLink) {
  Lists();
  Template("T.apl", "Text of @MSGSUBJECT\n");
  Template("U.apl", "Other\n");
  // A link at the fixed name earlier versions wrote.
  testing::PlantedLink fixed(dir.file("TMP.OUT"));
  // A second preview runs while the first one is shown.
  onView = [&] {
    onView = nullptr;
    ViewTemplate("U", tkNotify);
  };
  viewed.clear();
  Keys(kEsc + kEsc);
  ViewTemplate("T", tkNotify);
  EXPECT_EQ(KeysLeft(), 0u);
  ASSERT_EQ(viewed.size(), 2u);
  ASSERT_EQ(viewed[1].files.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& [name, text] : viewed[1].files) texts.push_back(text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Other\r\n", "Text of Template view\r\n"}));
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_TRUE(fixed.NameIsLink());
  EXPECT_TRUE(fixed.OutsideUntouched());

  // No directory for work files: the box, and the program goes on.
  TempDirectory = dir.file("nowhere");
  shots.clear();
  EXPECT_EQ(Preview("T", tkNotify, kF1 + kEnter), "");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].Shows("Unable to create a work file in"));
}

}  // namespace
}  // namespace veldra
