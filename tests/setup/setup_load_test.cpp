// Loading and saving the setup record in the configuration program, its
// colours and its title rows. Files are built and read back at the
// documented offsets, independently of the record type.
#include "setup/setup_load.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "tests/support/byte_fields.h"
#include "tests/support/other_user.h"
#include "tests/support/setup/setup_fixture.h"
#include "tic/processor_setup.h"
#include "ui/help_viewer.h"

namespace veldra {
namespace {

using namespace testing::keys;
using testing::ByteRecord;
using testing::shots;
using testing::ReadFile;
using testing::U16At;
using testing::U32At;
using testing::WriteFile;

// The tests address setup.vdr by these byte offsets, so a field that moved in VELDRAcfg would be
// caught even though loading and saving still agreed with each other.
constexpr std::size_t kSize = 17884;
// The stamp at 9441 takes two bytes, which puts its companion byte at 9443.
constexpr std::size_t kStamp = 9441, kStampByte = 9443, kCreated = 15456, kColours = 15795, kMaxLinks = 15118;
// kNewNodeOptions is the first of three bytes in a row, 14887 to 14889, that a new setup sets to
// 1.
constexpr std::size_t kNewNodeOptions = 14887, kEditor = 4494, kSysop = 1099, kAkas = 17104;

// Built with an explicit length, so a zero byte in the colours would not cut the string short.
const std::string kDefaultColours(reinterpret_cast<const char*>(kDefaultColourString.data()),
                                  kDefaultColourString.size());

// A loadable record of a layout and a version stamp; every other byte 0
// unless set afterwards.
ByteRecord SetupBytes(std::uint8_t layout, std::uint16_t stamp, std::uint8_t stampByte) {
  // The creation date and the link limit are not left at 0, because the load replaces a 0 in
  // either of them and a test would then see changes it did not ask for.
  ByteRecord r(kSize);
  r.U8(0, layout).U16(kStamp, stamp).U8(kStampByte, stampByte).U32(kCreated, 0x12345678).U8(kMaxLinks, 50);
  return r;
}

// Most tests write setup.vdr, queue keys for the boxes they expect, call LoadSetup or SaveSetup
// and compare the file with the global Setup record. Keys must be queued before the call, and
// KeysLeft then tells whether a box appeared and took them.
class SetupLoad : public testing::SetupScreenTest {
 protected:
  std::string File() const { return dir.file("setup.vdr"); }
};

TEST_F(SetupLoad, LoadResultsStampsUpgradesAndBoxes) {
  // An older stamp or companion byte is brought up to 0x0106 and 7 without a word. An older layout
  // becomes 18, with a box only if reportUpgrade is set. A newer layout or a file of the wrong
  // size is refused and stays as it is.
  struct Case {
    const char* name;
    std::string bytes;
    bool reportUpgrade;
    bool loaded;
    const char* box;        // a line of the box shown, "" for none
    std::uint8_t layout;    // byte 0 in the file afterwards
    std::uint16_t stamp;    // 9441 afterwards
    std::uint8_t stampByte; // 9443 afterwards
  } cases[] = {
      {"current", SetupBytes(18, 0x0106, 7), true, true, "", 18, 0x0106, 7},
      {"older stamp", SetupBytes(18, 0x0105, 7), true, true, "", 18, 0x0106, 7},
      {"older companion byte", SetupBytes(18, 0x0106, 3), true, true, "", 18, 0x0106, 7},
      {"older layout, reported", SetupBytes(17, 0x0105, 7), true, true,
       "setup.vdr file updated to new version level", 18, 0x0106, 7},
      {"older layout, silent", SetupBytes(17, 0x0105, 7), false, true, "", 18, 0x0106, 7},
      {"too new", SetupBytes(19, 0x0106, 7), true, false,
       "These configuration files were made with a newer version of VELDRA", 19, 0x0106, 7},
      {"corrupt", std::string(100, '\x12'), true, false, "file corrupt or incorrect format.", 0x12, 0x0000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), c.bytes);
    shots.clear();
    // A box takes its shot and is closed; without a box the keys stay.
    Keys(kF1 + kEnter);
    EXPECT_EQ(LoadSetup(true, c.reportUpgrade), c.loaded);
    const bool boxShown = *c.box != '\0';
    // F1 and Enter come to 3 codes together; all of them are still there if no box asked for a
    // key.
    EXPECT_EQ(KeysLeft(), boxShown ? 0u : 3u);
    if (boxShown) {
      ASSERT_EQ(shots.size(), 1u);
      EXPECT_TRUE(LastShot().Shows(c.box)) << c.box;
    }
    const std::string now = ReadFile(File());
    EXPECT_EQ(static_cast<std::uint8_t>(now[0]), c.layout);
    // The corrupt file has only 100 bytes, so the stamp at 9441 can be read only when the size is
    // right.
    if (now.size() == kSize) {
      EXPECT_EQ(U16At(now, kStamp), c.stamp);
      EXPECT_EQ(static_cast<std::uint8_t>(now[kStampByte]), c.stampByte);
    }
    if (c.loaded) {
      // Holds after an upgrade as well: the new stamp is already in the file, so nothing is
      // waiting to be saved.
      EXPECT_FALSE(SetupChanged());
      EXPECT_EQ(veldra::Setup.Version, 18);
    } else {
      // Nothing of a file that was refused is used.
      VELDRAcfg zero;
      ZeroRecord(zero);
      // The global record must be all zero after a refusal, without even the version of the
      // refused file.
      EXPECT_EQ(std::memcmp(&veldra::Setup, &zero, sizeof zero), 0);
    }
  }
}

TEST_F(SetupLoad, CorruptBoxNamesTheFile) {
  WriteFile(File(), "short");
  Keys(kF1 + kEnter);
  // Five bytes are far too few for a record, so the file is refused by its size alone.
  EXPECT_FALSE(LoadSetup(true, true));
  ASSERT_EQ(shots.size(), 1u);
  for (const char* line : {"file corrupt or incorrect format.", "Please use the accompanying UPDATE utility",
                           "when upgrading to a newer version"})
    EXPECT_TRUE(LastShot().Shows(line)) << line;
  EXPECT_TRUE(LastShot().Shows(File())) << "the path is one line, not split at its slashes";
}

TEST_F(SetupLoad, MissingFileOffersANewSetupWithItsDefaults) {
  Keys(kF1 + "Y");
  // The answer Y is enough to create the file: the load itself writes it, with no call of
  // SaveSetup.
  ASSERT_TRUE(LoadSetup(true, false));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(LastShot().Shows(File()));
  EXPECT_TRUE(LastShot().Shows("File not found, create a new one?"));
  EXPECT_TRUE(LastShot().Shows("Yes"));
  const std::string bytes = ReadFile(File());
  ASSERT_EQ(bytes.size(), kSize);
  EXPECT_EQ(bytes[0], 18);
  EXPECT_EQ(testing::StrAt(bytes, kColours), kDefaultColours);
  // Checks the three option bytes at 14887, 14888 and 14889.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bytes[kNewNodeOptions + i], 1) << kNewNodeOptions + i;
  EXPECT_EQ(U32At(bytes, kCreated), testing::kFixedDosDate);
  EXPECT_EQ(U16At(bytes, kStamp), 0x0106);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[kStampByte]), 7);
  struct stat st;
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // Only the owner may read or write the new file. The mask leaves out the bits for the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(SetupChanged());
}

TEST_F(SetupLoad, ANewSetupIsMadeOnlyWhenAccepted) {
  struct Case {
    const char* name;
    bool offer;
    std::string keys;
    bool created;
    std::size_t keysLeft;
  } cases[] = {
      {"No", true, "N", false, 0},
      {"Esc", true, kEsc, false, 0},
      {"Enter on the first button, Yes", true, kEnter, true, 0},
      {"not offered", false, "N", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory of its own for each case, so that a setup created by one is not found by the
    // next.
    testing::TempDir other;
    SetupDir = other.dir();
    // One line makes one path rule. The rules are reset afterwards so that this file is read and
    // not the rules of an earlier case.
    WriteFile(other.file("ftrans.cfg"), "C:\\BBS\\ /home/bbs/\n");
    ResetPathRulesForTests();
    Keys(c.keys);
    EXPECT_EQ(LoadSetup(c.offer, false), c.created);
    // When no new setup is offered, nothing asks for a key and the N stays in the queue.
    EXPECT_EQ(KeysLeft(), c.keysLeft);
    EXPECT_EQ(testing::Exists(other.file("setup.vdr")), c.created);
    // The path rules and derived values are set all the same.
    EXPECT_EQ(PathRuleCount, 1);
    // Holds for the refused cases too: 0 links per area is turned into 255 even when no file was
    // loaded.
    EXPECT_EQ(veldra::Setup.MaxLinksPerArea, 255);
  }
}

TEST_F(SetupLoad, ValuesTheLoadFillsInAreNoChangeOfTheSysop) {
  ByteRecord r = SetupBytes(18, 0x0106, 7);
  // The two zero fields are the ones the load fills in; the editor command is there to be passed
  // on to ExternalEditorCommand.
  r.U32(kCreated, 0).U8(kMaxLinks, 0).Str(kEditor, "joe -nobackups");
  WriteFile(File(), r);
  ASSERT_TRUE(LoadSetup(true, true));
  EXPECT_EQ(veldra::Setup.MaxLinksPerArea, 255);
  EXPECT_EQ(static_cast<std::uint32_t>(veldra::Setup.CreatedDate.get()), testing::kFixedDosDate);
  EXPECT_EQ(ExternalEditorCommand, "joe -nobackups");
  // ArchiverTable points into the global record instead of at a copy, so it shows later changes of
  // Programs too.
  EXPECT_EQ(ArchiverTable, &veldra::Setup.Programs);
  // Not saved by themselves, and no reason to ask on exit.
  EXPECT_TRUE(ReadFile(File()) == r.bytes()) << "saved by the load";
  EXPECT_FALSE(SetupChanged());
  // They go to the file with the next save.
  veldra::Setup.SysopName.assign("Anna Berg");
  // From here the record differs by more than the filled-in values, and the change is noticed.
  EXPECT_TRUE(SetupChanged());
  ASSERT_TRUE(SaveSetup());
  const std::string saved = ReadFile(File());
  EXPECT_EQ(testing::StrAt(saved, kSysop), "Anna Berg");
  // The values from the load, the date and 255, were only in memory until now and are written
  // along with the name.
  EXPECT_EQ(U32At(saved, kCreated), testing::kFixedDosDate);
  EXPECT_EQ(static_cast<std::uint8_t>(saved[kMaxLinks]), 255);
  EXPECT_FALSE(SetupChanged());
}

TEST_F(SetupLoad, AFailedSaveIsShownAndLeavesTheChangesUnsaved) {
  // A directory in the file's place: no save can replace it.
  ASSERT_EQ(::mkdir(File().c_str(), 0700), 0);
  veldra::Setup.SysopName.assign("Anna Berg");
  // F1 records the error box and Enter closes it; without them SaveSetup would wait for a key.
  Keys(kF1 + kEnter);
  EXPECT_FALSE(SaveSetup());
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(LastShot().Shows("Unable to save " + File()));
  EXPECT_TRUE(LastShot().Shows("File access denied"));
  EXPECT_TRUE(LastShot().Shows("The changes have not been saved."));
  // After a failed save the record must still count as changed, or the program could end without
  // asking and lose the name.
  EXPECT_TRUE(SetupChanged());
}

// The save of a sysop whose setup directory he may not write. Tests run as
// root, for whom every directory is writable: the save runs as "nobody".
TEST_F(SetupLoad, SaveIntoAReadOnlyDirectoryKeepsTheOldFile) {
  const std::string old = SetupBytes(18, 0x0106, 7);
  WriteFile(File(), old);
  // Everybody may write the file itself, so only the directory can be the reason for the refusal.
  ASSERT_EQ(::chmod(File().c_str(), 0666), 0);
  // Read and search permission remain, so the file can still be loaded, but no new file can be
  // created beside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // The result comes back as a single string: first "saved" or "refused", then the 25 rows of the
  // last shot if there was one. The checks on it are made out here, where a failure is reported
  // with the whole text.
  const std::string report = testing::RunAsOtherUser([] {
    LoadSetup(false, false);
    veldra::Setup.SysopName.assign("Anna Berg");
    Keys(kF1 + kEnter);
    std::string report = SaveSetup() ? "saved" : "refused";
    if (!shots.empty())
      for (int y = 1; y <= 25; ++y) report += "\n" + shots.back().Row(y);
    return report;
  });
  ::chmod(dir.path().c_str(), 0700);
  // "refused" has seven letters, so this compares the first word only.
  EXPECT_EQ(report.substr(0, 7), "refused") << report;
  EXPECT_NE(report.find("Unable to save " + File()), std::string::npos) << report;
  EXPECT_NE(report.find("File access denied"), std::string::npos) << report;
  EXPECT_TRUE(ReadFile(File()) == old) << "the old setup.vdr was changed";
}

// A save killed at any moment leaves the whole old or the whole new record.
TEST_F(SetupLoad, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
  // Builds two records that differ in the sysop name, 30 times A or 30 times B. A file with parts
  // of both, or one cut short, equals neither.
  auto record = [](char c) {
    ByteRecord r = SetupBytes(18, 0x0106, 7);
    r.Str(kSysop, std::string(30, c));
    return r.bytes();
  };
  const std::string a = record('A'), b = record('B');
  WriteFile(File(), a);
  for (int kill = 0; kill < 20; ++kill) {
    // The file may hold either record after the last kill; this copy tells the child which one to
    // write first and the parent when that has happened.
    const std::string before = ReadFile(File());
    // The child never returns from its loop and ends only by the kill, so it does not run the rest
    // of the test.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      LoadSetup(false, false);
      // The other record first, then the two in turn until killed.
      for (char c = before == a ? 'B' : 'A';; c = c == 'A' ? 'B' : 'A') {
        // Replaces the whole global record, which must be as large as the 17884 bytes built here.
        std::memcpy(&veldra::Setup, record(c).data(), sizeof veldra::Setup);
        SaveSetup();
      }
    }
    // Killed once the first save is through: most kills meet a later save
    // midway.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadFile(File()) == before && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone. Before that it could still be writing while the file
    // is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string now = ReadFile(File());
    // The message gives the size, which tells a file cut short from one with mixed contents.
    ASSERT_TRUE(now == a || now == b) << "kill " << kill << ": " << now.size() << " bytes";
  }
}

// The processor saves its counters into setup.vdr while the screens run: a
// save first asks what to do with a file that changed since it was read.
TEST_F(SetupLoad, AFileChangedSinceTheLoadIsOverwrittenOrReloadedOnlyWhenTheSysopSaysSo) {
  ByteRecord mine = SetupBytes(18, 0x0106, 7), theirs = SetupBytes(18, 0x0106, 7);
  // Makes the two records differ in one field that the sysop does not edit here, so it is plain
  // afterwards whose record is in the file.
  theirs.U32(16833, 4711);  // the processor's invoice counter
  struct Case {
    const char* name;
    std::string answer;
    bool result;
    bool overwritten;
  } cases[] = {
      {"Overwrite", "O", true, true},
      {"Enter takes the first button", kEnter, true, true},
      {"Reload", "R", false, false},
      {"Esc saves nothing", kEsc, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the file and the record in memory are set up again for each case, as the case before
    // may have changed them.
    WriteFile(File(), mine.bytes());
    ASSERT_TRUE(LoadSetup(false, false));
    veldra::Setup.SysopName.assign("Anna Berg");
    // Written between the load and the save, which is what the save has to discover.
    WriteFile(File(), theirs.bytes());
    shots.clear();
    Keys(kF1 + c.answer);
    EXPECT_EQ(SaveSetup(), c.result);
    EXPECT_EQ(KeysLeft(), 0u);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(shots[0].Shows("has been changed by another program since it was loaded."));
    const std::string now = ReadFile(File());
    // Overwriting stores the sysop's name. Otherwise the name is empty, as in the record of the
    // other program.
    EXPECT_EQ(testing::StrAt(now, kSysop), c.overwritten ? "Anna Berg" : "");
    if (!c.overwritten) {
      EXPECT_TRUE(now == theirs.bytes()) << "the other program's file stays";
    }
    // A reload returns false because nothing was saved. The edited name is given up, and the
    // record now equals the file, so it no longer counts as changed.
    if (c.answer == "R") {
      EXPECT_EQ(veldra::Setup.SysopName.view(), "") << "the file's record is taken";
      EXPECT_EQ(veldra::Setup.InvoiceNumber.get(), 4711);
      EXPECT_FALSE(SetupChanged());
    }
  }
  // A file nobody else touched is saved without a question, as is the next
  // save after one.
  ASSERT_TRUE(LoadSetup(false, false));
  veldra::Setup.SysopName.assign("First");
  shots.clear();
  // F1 is queued as a trap: a question would use it up and leave a shot.
  Keys(kF1);
  EXPECT_TRUE(SaveSetup());
  veldra::Setup.SysopName.assign("Second");
  // The second save must not take the file written by the first one for a change by another
  // program, so saving has to note the new state of the file.
  EXPECT_TRUE(SaveSetup());
  EXPECT_TRUE(shots.empty());
  EXPECT_EQ(KeysLeft(), kF1.size());
  EXPECT_EQ(testing::StrAt(ReadFile(File()), kSysop), "Second");
}

TEST_F(SetupLoad, ColoursComeFromTheSetupStringOrTheDefault) {
  // Empty: the default string.
  ApplySetupColours();
  // These values come from the default string, one position for each setting.
  EXPECT_EQ(FrameColour, 0x0B);
  EXPECT_EQ(InactiveFrameColour, 0x01);
  EXPECT_EQ(StatusColour, 0x07);  // position 8
  EXPECT_EQ(MarkedColour, 0x0E);  // position 10
  EXPECT_EQ(BoxColour, 0x70);
  EXPECT_EQ(BoxTextColour, 0x70);
  EXPECT_EQ(EditColour, 0x21);
  EXPECT_EQ(AfterEditColour, 0x03);  // position 6
  EXPECT_EQ(BackgroundChar, 0xB1);
  EXPECT_EQ(HeaderRuleColour, 0x01);
  EXPECT_EQ(ViewerFrameColour, 0x3F);
  EXPECT_EQ(EditorBorderColour, 0x0B);
  EXPECT_EQ(PickerColour1, 0x0F);
  EXPECT_EQ(PickerColour5, 0x0B);
  // ApplySetupColours also paints the screen, here the background character at row 10, column 6.
  EXPECT_EQ(static_cast<std::uint8_t>(ScreenRowText(10)[5]), 0xB1);

  // Each position of the setup's own string goes to its setter.
  std::string own;
  // Position k holds the value 100 + k, from 101 to 140, so a wrong value tells which position it
  // was taken from.
  for (int k = 1; k <= 40; ++k) own += static_cast<char>(100 + k);
  veldra::Setup.Colours.assign(own);
  // Sets the colours from the string without the default values, as Colours is no longer empty.
  SetSetupColours();
  const std::uint8_t got[] = {FrameColour,       InactiveFrameColour, TitleColour,       HighlightColour,
                              LabelColour,       ValueColour,         StatusColour,      StatusHighlightColour,
                              MarkedColour,      BoxColour,           SelectedButtonColour, ButtonColour,
                              BoxTextColour,     EditColour,          AfterEditColour,   BackgroundChar,
                              BackgroundColour,  HeaderBoxColour,     HeaderTextColour,  HeaderRuleColour,
                              ViewerFrameColour, ViewerTitleColour,   ViewerTextColour,  ViewerFoundColour,
                              EditorBorderColour, EditorInfoColour,   EditorTextColour,  EditorCurrentColour,
                              PickerColour1,     PickerColour2,       PickerColour3,     PickerColour4,
                              PickerColour5};
  // Runs in step with the array above: StatusColour is the seventh entry in both and comes from
  // position 8, so it must be 108. Position 6 occurs twice, for ValueColour and AfterEditColour.
  // Positions 7, 11 to 14, 19, 39 and 40 are not checked. A new colour needs an entry at the same
  // place in both arrays.
  const int positions[] = {1,  2,  3,  4,  5,  6,  8,  9,  10, 15, 16, 17, 18, 20, 6,  21, 22,
                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};
  for (std::size_t i = 0; i < std::size(positions); ++i)
    EXPECT_EQ(got[i], 100 + positions[i]) << "setter " << i << ", position " << positions[i];
}

TEST_F(SetupLoad, MonochromeDisplayTakesTheFixedSet) {
  // The last argument asks for a display without colour. The screen and the interface are then set
  // up again, so that ColourDisplay follows it.
  platform::SetTestScreenForTests(80, 25, false);
  ResetScreenForTests();
  InitUserInterface();
  ASSERT_FALSE(ColourDisplay);
  const std::uint8_t backgroundBefore = BackgroundColour;
  // The value 0x42 is none of those expected below, so a colour taken from the string would show
  // up at once.
  veldra::Setup.Colours.assign(std::string(40, '\x42'));
  SetSetupColours();
  EXPECT_EQ(EditColour, 15);
  EXPECT_EQ(AfterEditColour, 15);
  const std::uint8_t window[] = {FrameColour, InactiveFrameColour, TitleColour, HighlightColour, LabelColour,
                                 ValueColour, StatusColour, StatusHighlightColour, MarkedColour};
  // The order is that of the array above. The fourth value, 112 or 0x70, is black on light grey
  // and marks highlighted text by reversing it.
  const std::uint8_t windowWanted[] = {15, 7, 15, 112, 7, 15, 7, 15, 15};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(window[i], windowWanted[i]) << i;
  EXPECT_EQ(BoxColour, 112);
  EXPECT_EQ(SelectedButtonColour, 15);
  EXPECT_EQ(ButtonColour, 7);
  EXPECT_EQ(BoxTextColour, 112);
  EXPECT_EQ(ViewerTextColour, 7);
  EXPECT_EQ(EditorTextColour, 7);
  EXPECT_EQ(PickerColour2, 12);
  EXPECT_EQ(PickerColour4, 3);
  // The fixed set does not touch the background colour, which keeps the value it had before the
  // call.
  EXPECT_EQ(BackgroundColour, backgroundBefore);
}

TEST_F(SetupLoad, HeaderRows) {
  ApplySetupColours();
  // The title box reaches from its top left corner in row 1 to its bottom right corner in row 4.
  // Index 79 is column 80.
  EXPECT_EQ(ScreenRowText(1)[0], '\xDA');
  EXPECT_EQ(ScreenRowText(4)[79], '\xD9');
  // Both columns are included, hence the - 1 for the title. The notice in row 3 has a blank in
  // front of it, and that extra column makes up for the missing - 1 there.
  EXPECT_EQ(ScreenRowText(2, 3, 3 + SetupTitleText().size() - 1), SetupTitleText());
  EXPECT_EQ(SetupTitleText(), " VELDRA " + VersionText() + " for Linux setup program");
  EXPECT_EQ(ScreenRowText(3, 3, 3 + std::strlen(kSuiteNotice)), std::string(" ") + kSuiteNotice);
  EXPECT_EQ(ScreenRowText(24), std::string(80, '\xCD'));
  EXPECT_EQ(ScreenRowText(25), std::string(80, ' '));
  // Row 25 contains only blanks, so its colour is the one sign that the status row has been drawn.
  EXPECT_EQ(AttrAt(1, 25), StatusColour);
  EXPECT_EQ(AttrAt(1, 1), HeaderBoxColour);
}

}  // namespace
}  // namespace veldra
