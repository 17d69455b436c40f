// The template file manager: in process on a headless screen with scripted
// keys (a shell script stands in for the sysop's external editor), and the
// built vsetup end to end under tmux at 80 x 25.
#include "setup/template_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "datafiles/keyed_files.h"
#include "foundation/setup_file.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tests/support/crash_child.h"
#include "tests/support/datafiles/records.h"
#include "tests/support/setup/setup_fixture.h"
#include "tests/support/tmux.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::Exists;
using testing::ReadFile;
using testing::shots;
using testing::WriteFile;

const std::string kAltE = Ext(18);

// A list line as the sysop sees it: the name, then the size ending in
// column 20.
std::string Line(const std::string& name, std::size_t size) {
  const std::string n = std::to_string(size);
  return " " + name + std::string(20 - name.size() - n.size(), ' ') + n + " ";
}

class TemplateFiles : public testing::SetupScreenTest {
 protected:
  void SetUp() override {
    SetupScreenTest::SetUp();
    tpl = dir.file("tpl") + "/";
    std::filesystem::create_directories(tpl);
    veldra::Setup.TemplatePath.assign(tpl);
    // The fake editor notes its arguments and, unless told not to save,
    // appends a line to the file it was given.
    WriteFile(dir.file("ed.sh"),
              "printf '%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/args\"\n"
              "[ -f \"$(dirname \"$0\")/nosave\" ] || printf 'Hello @SYSOPNAME\\n' >> \"$1\"\n");
    // Every run of it takes ten seconds of the fixed clock: one that comes
    // back at once would be taken for an editor that never started.
    SetAfterExternalEditorHookForTests([] { platform::SetClockForTests(platform::NowSeconds() + 10); });
  }
  void TearDown() override {
    SetAfterExternalEditorHookForTests(nullptr);
    SetupScreenTest::TearDown();
  }
  void UseExternalEditor() { ExternalEditorCommand = "/bin/sh \"" + dir.file("ed.sh") + "\""; }
  void Put(const std::string& name, std::size_t size) { WriteFile(tpl + name, std::string(size, 'x')); }
  std::string Args() const { return Exists(dir.file("args")) ? ReadFile(dir.file("args")) : std::string(); }

  // Runs the list with the keys and gives the chosen name; every key must
  // have been used.
  std::string Run(const std::string& keys, bool pickMode, const std::string& current = "") {
    Keys(keys);
    std::string chosen = "unset";
    EditTemplateFiles(chosen, current, pickMode, 7);
    EXPECT_EQ(KeysLeft(), 0u);
    return chosen;
  }
  // The screen row that holds text, 0 when none does.
  static int RowOf(const testing::Shot& s, const std::string& text) {
    for (int y = 1; y <= 25; ++y)
      if (s.Row(y).find(text) != std::string::npos) return y;
    return 0;
  }

  std::string tpl;
};

TEST_F(TemplateFiles, ListsTheTemplatesSortedWithTheirSizes) {
  Put("NEWS.APL", 1200);
  Put("BILL.APL", 800);
  Put("ABCDEFGH.APL", 1);     // 12 characters: listed
  Put("ABCDEFGHI.APL", 2);    // 13: not
  Put("notes.txt", 3);
  Run(kF1 + kEsc, false);
  ASSERT_EQ(shots.size(), 1u);
  const testing::Shot& s = shots[0];
  EXPECT_EQ(s.topic, 7);
  EXPECT_NE(RowOf(s, " Select "), 0);
  const int header = RowOf(s, " Template        Size");
  const int abc = RowOf(s, Line("ABCDEFGH", 1)), bill = RowOf(s, Line("BILL", 800)),
            news = RowOf(s, Line("NEWS", 1200));
  ASSERT_GT(header, 0);
  EXPECT_EQ(abc, header + 2);
  EXPECT_EQ(bill, abc + 1);
  EXPECT_EQ(news, bill + 1);
  EXPECT_EQ(RowOf(s, "ABCDEFGHI"), 0);
  EXPECT_EQ(RowOf(s, "notes"), 0);
  // The size ends where the header's "Size" ends.
  EXPECT_EQ(s.Row(news).find("1200") + 4, s.Row(header).find("Size") + 4);
  EXPECT_EQ(s.Row(25).substr(0, 40), "Enter-Edit E-Edit View Insert Delete \x18\x19 ");

  // Pick mode, with an external editor: "(None)" first, the legend without
  // Enter and with Alt-E.
  UseExternalEditor();
  shots.clear();
  Run(kF1 + kEsc, true);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(RowOf(shots[0], " (None)"), RowOf(shots[0], " Template        Size") + 2);
  EXPECT_EQ(shots[0].Row(25).substr(0, 55), "E-Edit View Insert Delete Alt-E-Internal editor \x18\x19     ");
}

TEST_F(TemplateFiles, PickModeAnswersTheNamePickedOrNoneOrTheCurrentOne) {
  Put("NEWS.APL", 10);
  Put("NEW.APL", 10);
  Put("BILL.APL", 10);
  UseExternalEditor();
  struct Case {
    const char* current;
    std::string keys;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"NEWS", kEsc, "NEWS"},             // Esc: the current name
      {"", kEnter, ""},                   // "(None)": no template
      {"NEWS", kEnter, "NEWS"},           // the start line is the current name, the last line here
      {"news", kEnter, "NEWS"},           // whatever its case
      {"NEW", kEnter, "NEW"},             // the whole name
      {"NE", kEnter, ""},                 // a part of a name is none: line 1
      {"BILL", kDown + kEnter, "NEW"},
      // V, E and Alt-E on "(None)" do nothing.
      {"", "V" + std::string("e") + kAltE + kEnter, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + std::string(" ") + std::to_string(c.keys.size()));
    EXPECT_EQ(Run(c.keys, true, c.current), c.chosen);
  }
  EXPECT_EQ(Args(), "") << "the editor ran";
  // Manage mode ends with Esc and gives the current name back.
  EXPECT_EQ(Run(kEsc, false, "BILL"), "BILL");
}

TEST_F(TemplateFiles, InsertCreatesNameDotAplWhenTheEditorSavesIt) {
  UseExternalEditor();
  Put("BILL.APL", 800);
  // "news" comes out upper-cased; the editor gets the file as one argument.
  Run(kIns + "news" + kEnter + kF1 + kEsc, false);
  EXPECT_EQ(Args(), "1\n" + tpl + "NEWS.APL\n");
  EXPECT_EQ(ReadFile(tpl + "NEWS.APL"), "Hello @SYSOPNAME\n");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NE(RowOf(shots[0], Line("NEWS", 17)), 0);

  // A name the shell would read as two commands is one file name here.
  Run(kIns + "N;S" + kEnter + kEsc, false);
  EXPECT_TRUE(Exists(tpl + "N;S.APL"));

  // A new file the editor does not save leaves neither file nor line.
  WriteFile(dir.file("nosave"), "");
  shots.clear();
  Run(kIns + "DRAFT" + kEnter + kF1 + kEsc, false);
  EXPECT_FALSE(Exists(tpl + "DRAFT.APL"));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(RowOf(shots[0], "DRAFT"), 0);
  EXPECT_NE(RowOf(shots[0], Line("BILL", 800)), 0);

  // Esc in the "New file" window creates nothing either.
  std::filesystem::remove(dir.file("args"));
  Run(kIns + "OTHER" + kEsc + kEsc + kEsc, false);
  EXPECT_EQ(Args(), "");
}

TEST_F(TemplateFiles, OnlyAnExactExistingNameIsRedundant) {
  UseExternalEditor();
  Put("BILL.APL", 1);
  Put("news.apl", 2);
  struct Case {
    const char* name;
    bool redundant;
  };
  for (const Case& c : {Case{"NEWS", true}, Case{"BILL", true}, Case{"NEW", false}, Case{"NEWSX", false}}) {
    SCOPED_TRACE(c.name);
    shots.clear();
    std::filesystem::remove(dir.file("args"));
    // F1 shows the box when there is one, else the list after the edit.
    Run(kIns + c.name + kEnter + kF1 + (c.redundant ? kEnter + kEsc : kEsc), false);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].Shows("Redundant entry"), c.redundant);
    EXPECT_EQ(Args().empty(), c.redundant);
  }
  EXPECT_EQ(ReadFile(tpl + "news.apl"), "xx");
  EXPECT_FALSE(Exists(tpl + "NEWS.APL"));
}

TEST_F(TemplateFiles, EditingKeepsTheFileAsFoundAndTakesItsNewSize) {
  UseExternalEditor();
  Put("news.apl", 2);
  shots.clear();
  // Enter and E use the external editor; Alt-E the internal one, which F10
  // saves after the "Y" typed at the start.
  Run(kEnter + "e" + kAltE + "Y" + kF10 + kF1 + kEsc, false);
  EXPECT_EQ(Args(), "1\n" + tpl + "news.apl\n1\n" + tpl + "news.apl\n");
  const std::string text = ReadFile(tpl + "news.apl");
  EXPECT_EQ(text.substr(0, 3), "Yxx");
  EXPECT_EQ(std::count(text.begin(), text.end(), '@'), 2);
  EXPECT_FALSE(Exists(tpl + "NEWS.APL"));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NE(RowOf(shots[0], Line("news", text.size())), 0);
}

TEST_F(TemplateFiles, DeleteAsksFirstAndRemovesFileAndLine) {
  Put("BILL.APL", 1);
  Put("NEWS.APL", 2);
  Run(kDown + kDel + kF1 + "n" + kDel + "y" + kF1 + kEsc, false);
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].Shows("Delete this file ?"));
  EXPECT_FALSE(Exists(tpl + "NEWS.APL"));
  EXPECT_TRUE(Exists(tpl + "BILL.APL"));
  EXPECT_EQ(RowOf(shots[1], "NEWS"), 0);
  EXPECT_NE(RowOf(shots[1], " BILL"), 0);
  // "(None)" is never deleted.
  Run(kDel + kEnter, true);
  EXPECT_TRUE(Exists(tpl + "BILL.APL"));
}

TEST_F(TemplateFiles, AFileThatCannotBeErasedKeepsItsLine) {
  Put("NEWS.APL", 2);
  ASSERT_EQ(::chmod(tpl.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string report = testing::AsOtherUser([] {
    Keys(kDel + "y" + kF1 + kEnter + kF1 + kEsc);
    std::string chosen;
    EditTemplateFiles(chosen, "", false, 0);
    std::string r;
    for (const testing::Shot& s : shots)
      for (int y = 1; y <= 25; ++y) r += s.Row(y) + "\n";
    return r;
  });
  ::chmod(tpl.c_str(), 0755);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_TRUE(Exists(tpl + "NEWS.APL"));
  EXPECT_NE(report.find("WARNING!"), std::string::npos) << report;
  EXPECT_NE(report.find("Unable to delete"), std::string::npos) << report;
  EXPECT_NE(report.find(tpl + "NEWS.APL"), std::string::npos) << report;
  EXPECT_NE(report.find("access denied"), std::string::npos) << report;
  // The second shot, the list afterwards, still holds the line.
  EXPECT_NE(report.find(Line("NEWS", 2), report.find("Unable to delete")), std::string::npos) << report;
}

TEST_F(TemplateFiles, AtMost256FilesAndNoInsertIntoAFullList) {
  for (int i = 0; i < 300; ++i) Put("T" + std::to_string(1000 + i) + ".APL", 1);
  UseExternalEditor();
  Run(kCtrlPgDn + kIns + kF1 + kEsc, false);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NE(RowOf(shots[0], " T1255 "), 0);
  EXPECT_EQ(RowOf(shots[0], " T1256 "), 0);
  EXPECT_FALSE(shots[0].Shows("New file"));
  EXPECT_EQ(Args(), "");
}

// ---- vsetup end to end ----

void StoreDemoData(const std::string& data, const std::string& tplDir, const std::string& editor) {
  TSetupFile setup;
  setup.SetDefaults();
  VELDRAcfg& s = setup.Record();
  s.SysopName.assign("Anna Berg");
  s.Akas[0] = MakeNetAddress(2, 280, 1);
  s.TemplatePath.assign(tplDir);
  s.Programs.EditorProgram.assign(editor);
  ASSERT_TRUE(setup.SaveToFile(data + "setup.vdr"));
  TFAreasFile echoes;
  ASSERT_TRUE(echoes.CreateNew(data));
  ASSERT_TRUE(echoes.Add(testing::Echo("LINUX", 1)));
  ASSERT_TRUE(echoes.Add(testing::Echo("NODEDIFF", 1)));
  TNodeFile nodes;
  ASSERT_TRUE(nodes.CreateNew(data));
  ASSERT_TRUE(nodes.Add(testing::Node(2, 280, 2, "Uplink Sysop")));
}

TEST(TemplateFilesProgram, InsertViewAndDeleteInVsetup) {
  testing::TempDir data;
  const std::string tplDir = data.file("tpl") + "/";
  std::filesystem::create_directories(tplDir);
  const std::string written = "Notify for @MSGTO\n@AREABEGIN\nArea @FILEECHO\n@END\nFrom @MSGFROM\n";
  // The sysop's editor writes the template and takes a moment over it: one
  // that comes back within a second is taken for one that never started.
  testing::WriteScript(data.file("ed.sh"), "sleep 1.2\nprintf '" + std::string("Notify for @MSGTO\\n@AREABEGIN\\n"
                                           "Area @FILEECHO\\n@END\\nFrom @MSGFROM\\n") + "' > \"$1\"\n");
  StoreDemoData(data.dir(), tplDir, data.file("ed.sh"));

  testing::TmuxSession t("TZ=UTC VELDRA=" + data.path() + " " + std::string(VELDRA_BIN_DIR) + "/vsetup", data.path());
  std::string screen;
  ASSERT_TRUE(t.WaitFor("Templates", 10000, &screen)) << screen;
  // Down the menu to the item, whose help the status line then shows.
  const std::string help = "Create, edit, delete and view the report templates (*.APL)";
  for (int i = 0; i < 20 && !t.WaitFor(help, 1000, &screen); ++i) t.SendKeys({"Down"});
  ASSERT_NE(screen.find(help), std::string::npos) << screen;
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor(" Template        Size", 5000, &screen)) << screen;
  EXPECT_NE(screen.find("Alt-E-Internal editor"), std::string::npos) << screen;

  t.SendKeys({"IC"});
  ASSERT_TRUE(t.WaitFor("Filename", 5000, &screen)) << screen;
  t.SendKeys({"news"}, true);
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor(Line("NEWS", written.size()), 10000, &screen)) << screen;
  EXPECT_EQ(ReadFile(tplDir + "NEWS.APL"), written);

  t.SendKeys({"v"});
  ASSERT_TRUE(t.WaitFor("Notify/AreaMgr", 5000, &screen)) << screen;
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitFor("View template", 5000, &screen)) << screen;
  for (const char* line : {"Notify for Some sysop", "Area LINUX", "Area NODEDIFF", "From Anna Berg"})
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor(Line("NEWS", written.size()), 5000, &screen)) << screen;

  t.SendKeys({"DC"});
  ASSERT_TRUE(t.WaitFor("Delete this file ?", 5000, &screen)) << screen;
  t.SendKeys({"y"});
  ASSERT_TRUE(t.WaitFor(" Template        Size", 5000, &screen)) << screen;
  ASSERT_TRUE(t.WaitFor("Insert Delete", 5000, &screen)) << screen;
  EXPECT_EQ(screen.find("NEWS"), std::string::npos) << screen;
  EXPECT_FALSE(Exists(tplDir + "NEWS.APL"));
  t.SendKeys({"Escape"});
  ASSERT_TRUE(t.WaitFor(help, 5000, &screen)) << screen;
  t.SendKeys({"Escape"});
  EXPECT_EQ(t.WaitExit(), 0) << t.Capture();
  // Nothing of the preview is left behind.
  std::vector<std::string> names;
  platform::ListDirectory(data.path(), names);
  for (const std::string& n : names) EXPECT_FALSE(n.ends_with(".OUT") || n.ends_with(".TMP")) << n;
}

}  // namespace
}  // namespace veldra
