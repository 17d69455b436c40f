/*
 * Asks for the BBS type and its path, then runs the file-area compiler with both. ConfigureBbsStep
 * leads the way and leaves the choices in BbsType, BbsPath and ProgramDir, which
 * RunFileAreaCompiler reads, so these must be set before it is called. RunInstallCommand does the
 * actual start and brings back the exit code. The title rows are drawn separately by
 * DrawInstallHeader.
 */
#include "setup/install_steps.h"

#include "foundation/errors.h"
#include "foundation/exec_program.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "setup/setup_screen.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/pick_list.h"
#include "ui/screen.h"

namespace veldra {

// The position in this table is the type number handed to the compiler, so the order must not
// change: "Ezycom" is 4, "EzyCom 1.10" is 12 and the last entry is kOtherBbsType.
const char* const kBbsTypeNames[kBbsTypeCount] = {
    "RemoteAccess 1.11", "SuperBBS",       "QuickBBS",          "Maximus",
    "Ezycom",            "ProBoard",       "RemoteAccess 2.xx", "Renegade 4.16",
    "PCBoard 15.x",      "SpitFire",       "Telegard 2.7",      "TriBBS",
    "EzyCom 1.10",       "TAG",            "Renegade ?.??",     "RemoteAccess 2.5x",
    "SearchLight",       "TBBS",           "LoraBBS 2.40",      "Telegard 3.0",
    "TriBBS 10.x",       "SynchroNet BBS 2.x", "Maximus 3.0",   "Concord 0.01 gamma 3",
    "Other BBS type",
};

std::int8_t BbsType = kNoBbsType;
std::string BbsPath;
std::string ProgramDir;

namespace {
std::string AskBbsPath();
void ShowUnsupportedBbs();
}  // namespace

// Esc in the list, an empty path and the unsupported type all end in true; false can come only
// from RunFileAreaCompiler.
bool ConfigureBbsStep(const std::string& programDir) {
  ProgramDir = programDir;
  BbsType = PickBbsType();
  if (BbsType >= 0 && BbsType < kOtherBbsType) {
    BbsPath = AskBbsPath();
    if (!BbsPath.empty()) return RunFileAreaCompiler();
  } else if (BbsType == kOtherBbsType) {
    ShowUnsupportedBbs();
  }
  return true;
}

std::int8_t PickBbsType() {
  ViewMgrOBJ list;
  list.Init(nullptr, "", 22);
  list.MaxLines = 255;
  list.Header = " BBS type";
  list.NoNumbers = true;
  list.EscReturnsZero = true;
  for (const char* name : kBbsTypeNames) list.AddLine(name);
  std::uint16_t line = 1;
  list.Run(line);
  list.Clear();
  return line == 0 ? kNoBbsType : static_cast<std::int8_t>(line - 1);
}

namespace {

// The path typed, "" when nothing was.
std::string AskBbsPath() {
  WindowBox window;
  window.Init(4, 11, 76, 13, "BBS path");
  window.AddItem(2, 1, "BBS path", "Path to the BBS system files", 0);
  window.Show();
  const ItemRecord& item = window.Item(1);
  WriteColoredAt(item.x, item.y, window.HighlightCol, item.label);
  ShowStatusLine(item.HelpText, window.StatusCol, window.StatusHighlightCol);
  POBJ path;
  // The field starts nine columns after the label: eight for "BBS path" and one blank.
  path.Init("", static_cast<std::uint8_t>(item.x + 9), item.y);
  path.Edit();
  window.Done();
  return path.Value;
}

void ShowFileAreaCompileError();
}  // namespace

bool RunFileAreaCompiler() {
  // The status line tells what runs only while it runs: the screen saved
  // before it comes back afterwards.
  PushScreen();
  ShowStatusLine("Executing kestrix", StatusColour, StatusHighlightColour);
  // Refreshed before the call, since control does not come back here until the command has ended.
  platform::RefreshScreen(false);
  const std::uint8_t code = RunInstallCommand(ProgramDir + "kestrix", {std::to_string(BbsType), BbsPath});
  // The error box has to come before PopScreen, so that restoring the saved screen also clears
  // away what was drawn here.
  if (code != 0) ShowFileAreaCompileError();
  PopScreen();
  return code == 0;
}

std::uint8_t RunInstallCommand(const std::string& command, const std::vector<std::string>& parameters) {
  // The directory is noted before the run and made current again after it, so that relative paths
  // keep their meaning for the rest of the program.
  const std::string before = platform::CurrentDir();
  // Its output would write over the screen; it is drained and dropped.
  const std::int16_t code = ExecProgram(command, parameters, true, false);
  CheckResult(platform::ChangeDir(before), "ChDir " + before);
  return static_cast<std::uint8_t>(code);
}

namespace {

void ShowFileAreaCompileError() {
  ShowOkBox({"Error executing " + CurrentDirWithSlash() + "kestrix", "", "Unable to create/update FILEAREA.VDR file."});
}

void ShowUnsupportedBbs() {
  ShowOkBox({"Please consult section 12.3 in the user manual about",
             "how to use VELDRA with an unsupported BBS or without", "a BBS system"});
}

}  // namespace

std::string CurrentDirWithSlash() {
  return WithSlash(platform::DirPart(platform::ProgramPath()));
}

void DrawInstallHeader() {
  // Centring is switched off so that the rows and columns below count over the whole screen, and
  // is switched on again at the end for the windows that follow.
  SetScreenCentring(false, false);
  const int w = ScreenCols, h = ScreenRows;
  // Two columns are left for the corners or sides: on a screen of 80 columns the rule is 78 long.
  const std::string rule(static_cast<std::size_t>(w - 2), '\xCD');
  const std::string blank(static_cast<std::size_t>(w - 2), ' ');
  WriteColoredAt(1, 1, HeaderBoxColour, "\xD5" + rule + "\xB8");
  for (std::uint8_t row = 2; row <= 3; ++row) WriteColoredAt(1, row, HeaderBoxColour, "\xB3" + blank + "\xB3");
  WriteColoredAt(1, 4, HeaderBoxColour, "\xD4" + rule + "\xBE");
  WriteColoredAt(1, static_cast<std::uint8_t>(h - 1), HeaderRuleColour, std::string(static_cast<std::size_t>(w), '\xCD'));
  // An empty text with the full width paints the whole bottom row in the status colour.
  WriteColoredAt(1, static_cast<std::uint8_t>(h), StatusColour, "", static_cast<std::uint8_t>(w));
  WriteColoredAt(3, 2, HeaderTextColour, "VELDRA installation program", 70);
  WriteColoredAt(3, 3, HeaderTextColour, std::string(" ") + kSuiteNotice);
  SetScreenCentring(true, true);
}

// The three choices are globals and would otherwise carry over from one test to the next.
void ResetInstallStepsForTests() {
  BbsType = kNoBbsType;
  BbsPath.clear();
  ProgramDir.clear();
}

}  // namespace veldra
