/*
 * Runs the update program from start-up to exit code. UpdateMain starts the terminal and calls
 * RunUpdateUtility, which reads the arguments, sets DataDir and the colours and hands over to
 * AskAndConvert; that runs the conversions in a fixed sequence or from a menu. Each conversion
 * reports through BoxConversionUi, which shows the boxes and status line, and its outcome is kept
 * in g_refused, from which the exit code is made. DataDir has to be set before a conversion runs
 * or a box names a file.
 */
#include "update/update_app.h"

#include <algorithm>
#include <array>

#include "foundation/dos_calls.h"
#include "foundation/errors.h"
#include "foundation/exit_handler.h"
#include "foundation/pathrules.h"
#include "foundation/strings.h"
#include "foundation/uucode.h"
#include "foundation/vdtypes.h"
#include "platform/env.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/screen.h"
#include "update/conversions.h"

namespace veldra {

// RunUpdateUtility sets this from the first argument. It leaves out the title screen and the menu
// and takes DataDir from the second argument, but the yes/no question is still asked.
bool ForceMode = false;

namespace {

// A message box of the utility: lines centred unless left-aligned, buttons,
// the keys that close it; the answer.
char RunBox(const std::vector<std::string>& lines, const std::vector<std::string>& buttons,
            std::string_view extraKeys = {}, bool leftAligned = false) {
  // Enter and Esc are accepted by every box; extraKeys only adds to them, so "NY" makes four keys
  // in all.
  std::string keys{key::Enter, key::Esc};
  keys += extraKeys;
  MSGboxOBJ box;
  box.Init(MakeCharSet(keys));
  if (leftAligned) box.Justify = TextJustifyType::LeftJustify;
  for (const auto& l : lines) box.AddLine(l);
  for (const auto& b : buttons) box.AddButton(b);
  char answer = box.Run();
  box.Done();
  return answer;
}

// Reports the conversions' outcomes in the utility's boxes.
class BoxConversionUi : public ConversionUi {
 public:
  void NotFound(const std::string& s) override { ShowNotFoundBox(s); }
  void AlreadyUpdated(const std::string& s) override { ShowAlreadyUpdatedBox(s); }
  void Corrupt(const std::string& s) override { ShowCorruptBox(s); }
  void ShareViolation(const std::string& s) override { ShowShareViolationBox(s); }
  void TooManyBackups(const std::string& s) override { ShowTooManyBackupsBox(s); }
  void BackupFailed(const std::string& s, const std::string& error) override {
    RunBox({"WARNING!", "", "Unable to make a backup of", DataDir + s, error}, {"Abort"});
  }
  void Status(const std::string& text) override { ShowStatusLine(text, StatusColour, StatusHighlightColour); }
  void Completed() override { ShowCompletedBox("", true); }
};

// The files that their latest conversion left unconverted although they are
// there; any of them makes the run end with exit code 1. A later successful
// try of the same file from the menu clears it.
std::array<bool, 5> g_refused{};

// The enum value is the index, so g_refused needs one element for each ConversionKind. The
// assignment also overwrites an earlier refusal of the same file.
void Convert(ConversionKind kind) {
  BoxConversionUi ui;
  g_refused[static_cast<std::size_t>(kind)] = IsRefusal(ConvertDataFile(kind, ui));
}

void ConvertMagicFile() { Convert(ConversionKind::Magic); }
void ConvertHatchFile() { Convert(ConversionKind::Hatch); }
void ConvertFileEchoFile() { Convert(ConversionKind::FileEcho); }
void ConvertGroupFile() { Convert(ConversionKind::Group); }
void ConvertNodeFile() { Convert(ConversionKind::Node); }

// A count of zero or less gives an empty string. Without the test a negative count, such as w - 2
// on a one-column screen, would turn into a huge size.
std::string Repeat(char c, int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), c) : std::string(); }

// Declared ahead because AskAndConvert calls it before its definition; both unnamed namespaces are
// the same one within this source file.
void RunConvertMenu();

}  // namespace

// DataDir and the name are joined without a separator, so DataDir has to end in one.
void ShowCorruptBox(const std::string& name) { RunBox({DataDir + name, "is corrupt"}, {"Abort"}); }

void ShowTooManyBackupsBox(const std::string& name) {
  RunBox({"Too many backup files for", DataDir + name}, {"Abort"});
}

void ShowAlreadyUpdatedBox(const std::string& name) {
  RunBox({DataDir + name, "", "has already been updated or does not need to be updated."}, {"Continue"}, "C");
}

void ShowNotFoundBox(const std::string& name) { RunBox({DataDir + name, "not found"}, {"Continue"}); }

void ShowShareViolationBox(const std::string& name) { RunBox({DataDir + name, "share violation"}, {"Abort"}); }

// Each optional part brings its own blank line. The conversions pass "" and true, which gives four
// lines: the heading, a blank and the two about the index.
void ShowCompletedBox(const std::string& extraLine, bool askForIndex) {
  std::vector<std::string> lines{"Update procedure completed"};
  if (!extraLine.empty()) {
    lines.push_back("");
    lines.push_back(extraLine);
  }
  if (askForIndex) {
    lines.push_back("");
    lines.push_back("Please run VSETUP Index to complete");
    lines.push_back("update procedure");
  }
  RunBox(lines, {"Ok"});
}

void ShowFinishSteps() {
  RunBox({"Please finish the updating procedure with the following steps", "", "  Run KESTRIX", "  Run VSETUP Index"},
         {"Ok"}, {}, true);
}

namespace {

std::string GetDataDirFromEnv() {
  // Used as given: on this platform an upper-cased path names another
  // directory.
  return SetupDirFromEnvironment();
}

// Both centring flags are off while the fixed positions are written, and are true afterwards
// whatever they were before.
void DrawTitleScreen() {
  VerticalCentring = false;
  HorizontalCentring = false;
  const int w = ScreenCols, h = ScreenRows;
  const std::uint8_t frame = ColourDisplay ? 113 : 112;
  // One edge character, w - 2 fill characters and another edge character span the row: 1 + 78 + 1
  // on an 80-column screen.
  WriteColoredAt(1, 1, frame, std::string(1, '\xD5') + Repeat('\xCD', w - 2) + '\xB8');
  for (std::uint8_t row = 2; row <= 3; ++row)
    WriteColoredAt(1, row, frame, std::string(1, '\xB3') + Repeat(' ', w - 2) + '\xB3');
  WriteColoredAt(1, 4, frame, std::string(1, '\xD4') + Repeat('\xCD', w - 2) + '\xBE');
  const std::uint8_t bottom = ColourDisplay ? 1 : 7;
  WriteColoredAt(1, static_cast<std::uint8_t>(h - 1), bottom, Repeat('\xCD', w));
  WriteColoredAt(1, static_cast<std::uint8_t>(h), bottom, "", static_cast<std::uint8_t>(w));
  // The two text lines come after the frame, whose rows 2 and 3 are filled with spaces and would
  // wipe them out.
  WriteColoredAt(3, 2, 112, std::string(" UPDATE VELDRA version 4.33 to version ") + TargetVersion);
  WriteColoredAt(3, 3, 112, " Every old data file is kept as a backup beside its converted copy");
  VerticalCentring = true;
  HorizontalCentring = true;
}

}  // namespace

void AskAndConvert() {
  std::vector<std::string> lines;
  if (!ForceMode) {
    lines.push_back("Welcome to the VELDRA update utility");
    lines.push_back("");
  }
  lines.push_back("Do you want to update the VELDRA version 4.33/5.x/6.x");
  lines.push_back(std::string("configuration files to version ") + TargetVersion + " format ?");
  char answer = RunBox(lines, {"Yes", "No"}, "NY");
  if (answer != 'Y' && answer != 'y') return;
  // The forced sequence goes on to the next file whatever the previous one reported; only an
  // exception, such as a copying error, ends it early.
  if (ForceMode) {
    ConvertHatchFile();
    ConvertMagicFile();
    ConvertFileEchoFile();
    ConvertGroupFile();
    ConvertNodeFile();
  } else {
    RunConvertMenu();
  }
  // Reached once, after the whole sequence or after the menu is left, so several converted files
  // lead to a single reminder.
  if (ConversionDone) ShowFinishSteps();
}

namespace {

// Runs the chosen conversion and returns to the menu until Run leaves 0 in current. The case
// numbers follow the order of the AddItem calls, so an item inserted there needs its case moved
// too.
void RunConvertMenu() {
  const std::string v = TargetVersion;
  WindowBox menu;
  menu.Init(31, 11, 53, 19, "Convert -> " + v);
  menu.AddItem(2, 2, "Convert Magicfile names", "Convert the Magic filename configuration to " + v + " format", 0);
  menu.AddItem(2, 3, "Convert Hatch entries", "Convert the Hatch configuration to " + v + " format", 0);
  menu.AddItem(2, 4, "Convert File Manager entries", "Convert the File Manager configuration to " + v + " format", 0);
  menu.AddItem(2, 5, "Convert Group entries", "Convert the Groups configuration to " + v + " format", 0);
  menu.AddItem(2, 6, "Convert Node entries", "Convert the Node Manager configuration to " + v + " format", 0);
  menu.Centre();
  menu.Show();
  std::uint8_t current = 1;
  menu.Run(current);
  while (current != 0) {
    menu.Deactivate();
    switch (current) {
      case 1: ConvertMagicFile(); break;
      case 2: ConvertHatchFile(); break;
      case 3: ConvertFileEchoFile(); break;
      case 4: ConvertGroupFile(); break;
      case 5: ConvertNodeFile(); break;
      default: break;
    }
    menu.Activate();
    menu.Run(current);
  }
  menu.Done();
}

}  // namespace

int RunUpdateUtility(const std::vector<std::string>& args) {
  // Clears what an earlier call in the same process left, which would otherwise affect this exit
  // code.
  g_refused = {};
  InitUserInterface();
  FindSetupDirectory();
  const std::string first = args.empty() ? std::string() : args[0];
  // Both switches are looked for in the first argument only, so they exclude each other. "/FORCE"
  // has to match in case, while "-sfi" works as well.
  ForceMode = first == "/FORCE";
  if (UpperStr(first) == "-SFI") TerminalOutputMode = true;
  if (!ForceMode) {
    HideCursor();
    platform::SetTextAttribute(7);
    platform::ClearTerminalScreen();
    FillScreen(177, 7);
    DrawTitleScreen();
  }
  // The colours are set in forced mode too, since the question and the result boxes still appear
  // there.
  if (ColourDisplay) {
    SetEditColours(33, 3);
    SetWindowColours(11, 1, 30, 113, 7, 3, 7, 14, 14);
    SetMessageBoxColours(112, 30, 16, 112);
  } else {
    SetWindowColours(15, 7, 15, 112, 7, 15, 7, 15, 15);
    SetMessageBoxColours(112, 15, 7, 112);
  }
  // With "/FORCE data/" the prefix is "data/"; without a second argument it is empty and the file
  // names are used bare.
  DataDir = ForceMode ? (args.size() > 1 ? args[1] : std::string()) : GetDataDirFromEnv();
  AskAndConvert();
  if (!ForceMode) {
    // Below the title box, a plain text window for what comes after.
    ShowCursor();
    platform::SetTextAttribute(7);
    // The title box takes rows 1 to 4. Blanking from row 5 to the last row also removes the line
    // and bar drawn at the bottom.
    for (int row = 5; row <= ScreenRows; ++row) {
      platform::GotoXY(1, row);
      platform::WriteAtCursor(std::string(ScreenCols, ' '));
    }
    platform::GotoXY(1, 5);
  }
  platform::RefreshScreen(false);
  // One refused file is enough for 1; a missing or already converted file leaves the code at 0.
  return std::find(g_refused.begin(), g_refused.end(), true) != g_refused.end() ? 1 : 0;
}

int UpdateMain(int argc, char** argv) {
  // Module initialisation of the suite, in its order; the exit handler is
  // RunProgramEntry below.
  SeedTempCounter();
  BuildUUDecodeTable();
  PathRules.clear();
  PathRuleCount = 0;
  InitFrameChars();
  // The program name is dropped, so args[0] is the first real argument.
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunProgramEntry([&]() -> int {
    std::string message;
    // When the terminal does not start, the message goes to the console and nothing is converted;
    // EndTerminal is not called on this path.
    if (!platform::StartTerminal(message)) {
      platform::ReportToConsole(message);
      return 1;
    }
    int code = 0;
    try {
      code = RunUpdateUtility(args);
    } catch (...) {
      // The terminal is closed before the exception travels on, so it is already down when
      // RunProgramEntry gets the error.
      platform::EndTerminal();
      throw;
    }
    platform::EndTerminal();
    return code;
  });
}

}  // namespace veldra
