/*
 * Offers the setup screens from a table and runs the chosen one, again and again until the sysop
 * leaves with Esc. The System form works on the global Setup directly, so an edit counts as soon
 * as its field is left, and MayEnd later asks whether to keep the changes. Both forms here follow
 * one pattern: add the items, show the window, draw the values beside them, then hand Form::Run a
 * callback that edits the row of a given item number and draws it again. Setup must be loaded
 * before the menu starts.
 */
#include "setup/setup_menu.h"

#include <iterator>
#include <string>

#include "datafiles/filearea_list.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "setup/exclude_list.h"
#include "setup/file_area_list.h"
#include "setup/fileecho_manager.h"
#include "setup/group_manager.h"
#include "setup/install_steps.h"
#include "setup/msgbase_form.h"
#include "setup/node_manager.h"
#include "setup/pack_manager.h"
#include "setup/setup_load.h"
#include "setup/setup_pickers.h"
#include "setup/setup_screen.h"
#include "setup/template_files.h"
#include "setup/uplink_requests.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/messages.h"
#include "ui/pick_list.h"
#include "ui/screen.h"

namespace veldra {

namespace {
// Declared ahead because the table below takes their addresses, while their bodies need the
// helpers that follow it.
void EditBbsAndFileAreas();
void EditSystemForm();
}  // namespace

// The position of a row is its link to the menu: item n runs row n - 1, so rows can be added or
// moved here without touching the loop. A screen that takes arguments needs a lambda without
// captures, as the node manager has, because run is a plain function pointer.
const SetupMenuItem kSetupMenu[] = {
    {"System", "Sysop name, addresses, directories, mailer and log file", EditSystemForm},
    {"BBS type and file areas", "The BBS package, its path, and the file areas KESTRIX compiled",
     EditBbsAndFileAreas},
    {"Node manager", "The systems this system exchanges files and mail with", [] { EditNode(0, ""); }},
    {"Fileecho manager", "The fileechos and the systems connected to each", EditFileEchos},
    {"Groups", "The groups of fileechos and the templates of the fileechos added to them", EditGroups},
    {"Pack manager", "Netmail packed for and routed through other systems", EditPackManager},
    {"Exclude list", "File names that are never listed in new-file reports", EditExcludeList},
    {"Uplink requests", "Areas requested from uplinks that have not arrived yet", EditUplinkRequests},
    {"Templates", "Create, edit, delete and view the report templates (*.APL)", ManageTemplateFiles},
};
// Computed here because the header declares the array without a size; other sources can learn the
// number of rows only from this constant.
const std::size_t kSetupMenuCount = sizeof kSetupMenu / sizeof kSetupMenu[0];

namespace {

constexpr std::uint8_t kEnterKey = 13;

// Esc on the menu with unsaved changes: "Yes" saves (and stays in the menu
// when the save failed), "No" drops them, Esc goes back to the menu.
bool MayEnd() {
  // Without a difference Esc leaves at once, with no question.
  if (!SetupChanged()) return true;
  const char answer = RunLinesBox({MsgSaveChanges}, {"Yes", "No"});
  // SaveSetup also answers false when the sysop chose to reload a file changed by another program.
  // Setup then equals the file, so the next Esc ends the menu without asking.
  if (answer == 'Y') return SaveSetup();
  return answer == 'N';
}

// Starts at 1 because index 0 is the main address, which has a row of its own; the result lies
// between 0 and 40.
std::size_t SetAkaCount() {
  std::size_t n = 0;
  for (int i = 1; i < kAkaCount; ++i) n += AkaIsSet(i) ? 1 : 0;
  return n;
}

// A window of labelled rows whose values start in one column; Enter on a
// row runs its edit, Esc ends the form.
struct Form {
  WindowBox window;
  // Screen column of the values. The edit fields are opened at the same column, so a field lies
  // over the text it edits.
  std::uint8_t valueX = 0;

  void Init(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::string_view title,
            std::uint8_t valueColumn) {
    window.Init(x1, y1, x2, y2, title);
    window.ExitKeys.clear();
    valueX = valueColumn;
  }
  // Looks the line up by item number, which is the order of the AddItem calls; the numbers used by
  // a form must therefore follow that order.
  std::uint8_t Row(std::uint8_t item) { return window.Item(item).y; }
  void Value(std::uint8_t item, const std::string& text, std::uint8_t width) {
    WriteColoredAt(valueX, Row(item), FieldColour, text, width);
  }
  // The window's Run takes the start item in current and leaves the chosen one there, or 0 for
  // Esc. Since current is kept between rounds, the cursor returns to the row just edited. The
  // window stays open during the edit and is closed once, after the loop.
  template <class Edit>
  void Run(Edit edit) {
    std::uint8_t current = 1;
    for (;;) {
      window.Run(current);
      if (current == 0) break;
      edit(current);
    }
    window.Done();
  }
};

}  // namespace

void RunSetupMenu() {
  // Kept outside the loop so that the menu, which is built anew for each round, opens on the item
  // used last.
  std::uint8_t current = 1;
  for (;;) {
    WindowBox menu;
    menu.Init(0, 0, 0, 0, "Setup");
    menu.ExitKeys.clear();
    for (std::size_t i = 0; i < kSetupMenuCount; ++i)
      menu.AddItem(2, static_cast<std::uint8_t>(i + 2), kSetupMenu[i].label, kSetupMenu[i].help, 0);
    // Init was given no position, so the window is placed here, once its items are known and
    // before it is shown.
    menu.Centre();
    menu.Show();
    menu.Run(current);
    // The menu is closed before the question or the screen opens, so neither has the menu window
    // beneath it.
    menu.Done();
    if (current == 0) {
      if (MayEnd()) return;
      // Item 0 stands for Esc and is no row to start on, so a cancelled exit begins again at the
      // first item.
      current = 1;
      continue;
    }
    if (menu.LastKey == kEnterKey && current <= kSetupMenuCount) kSetupMenu[current - 1].run();
  }
}

namespace {

// The form's directories and files, in the order of their rows after the
// AKAs; the processor checks the directories marked required at its start.
struct SystemPathRow {
  const char* label;
  const char* help;
  // A pointer to the member, not to a text: it is applied to Setup when the row is used, so one
  // loop and one edit branch serve the whole table.
  PStr<60> VELDRAcfg::*field;
  // Chooses the editor: a path field (POBJ) when true, a plain text field when false.
  bool directory;
};

// Row i becomes item kFirstPathItem + i, so the order here is the order on the screen.
constexpr SystemPathRow kSystemPaths[] = {
    {"Netmail", "Directory of the netmail messages (*.MSG)", &VELDRAcfg::NetmailPath, true},
    {"Netmail out", "Directory for the netmail this system writes (empty: the netmail directory)",
     &VELDRAcfg::NetmailOutPath, true},
    {"Inbound", "Directory where the mailer puts received files", &VELDRAcfg::InboundPath, true},
    {"Outbound", "Directory of outgoing mail", &VELDRAcfg::OutboundPath, true},
    {"Queue", "Directory of pass-through files and of files held for release", &VELDRAcfg::QueuePath, true},
    {"TIC outbound", "Directory of the TIC files written for other systems", &VELDRAcfg::TicOutPath, true},
    {"Received files", "Directory to which unknown files of the inbound are moved", &VELDRAcfg::RcvdPath, true},
    {"Bad TICs", "Directory of rejected TIC files", &VELDRAcfg::BadTicPath, true},
    {"Duplicate TICs", "Directory of the TIC files of duplicate files (empty: the bad TIC directory)",
     &VELDRAcfg::DupeTicPath, true},
    {"Templates", "Directory of the report templates, *.APL (empty: the setup directory)", &VELDRAcfg::TemplatePath,
     true},
    {"Mailer directory", "The mailer's outbound: its flow files, queue files, fileboxes or file queue",
     &VELDRAcfg::MailerOutboundPath, true},
    {"Log file", "File name of the main log (without a directory: in the setup directory)",
     &VELDRAcfg::LogFileName, false},
};
constexpr std::size_t kSystemPathCount = std::size(kSystemPaths);

// The eight mailer modes by their stored value.
constexpr const char* kMailerModes[] = {"FrontDoor", "Binkley",  "D'Bridge", "Portal of Power",
                                        "McMail",    "T-Mail",   "MainDoor", "FrontDoor STQ"};
constexpr std::size_t kMailerModeCount = std::size(kMailerModes);

std::string MailerModeText(std::uint8_t mode) {
  // The mode is a byte from the file and may lie beyond the table; 9, for example, is shown as
  // "Mode 9" instead of reading past the last name.
  return mode < kMailerModeCount ? kMailerModes[mode] : "Mode " + NumToStr(mode);
}

// The items of the form: the sysop and the addresses, the paths, the mailer
// mode behind the mailer directory's row, and the two mail areas.
enum SystemItem : std::uint8_t {
  kSysopItem = 1,
  kMainAddressItem,
  kAkasItem,
  kFirstPathItem,
  kMailerModeItem = kFirstPathItem + kSystemPathCount,
  kSentMailItem,
  kReceivedMailItem,
};

constexpr std::uint8_t kSystemValueColumn = 20;
// From column 20 a path reaches column 79, just short of the frame at 80. It is also the capacity
// of the path fields in the record.
constexpr std::uint8_t kPathWidth = 60;

// A text goes into the record only when it changed, so that a field merely
// looked at changes nothing in the file.
template <std::size_t N>
void SetIfChanged(PStr<N>& field, std::string_view value) {
  if (field.view() != value) field.assign(value);
}

// The record holds its own string and number types, so the editor works on plain copies that are
// put back afterwards. The type and the board are stored without a comparison, since writing an
// equal number changes nothing.
void EditMailArea(MsgAreaRec& area) {
  std::uint8_t type = area.BaseType;
  std::string tag = area.Name.str(), path = area.Path.str();
  std::uint16_t board = area.Board.get();
  EditMessageBase(type, tag, path, board, false, true, false, 0);
  area.BaseType = type;
  SetIfChanged(area.Name, tag);
  SetIfChanged(area.Path, path);
  area.Board.set(board);
}

// The first two screens.
void EditSystemForm() {
  Form form;
  form.Init(1, 4, 80, 23, "System", kSystemValueColumn);
  form.window.AddItem(2, kSysopItem, "Sysop name", "Name of the system operator", 0);
  form.window.AddItem(2, kMainAddressItem, "Main address", "The main FidoNet address of the system", 0);
  form.window.AddItem(2, kAkasItem, "AKAs", "The further addresses of the system (Aka 1 to Aka 40)", 0);
  for (std::size_t i = 0; i < kSystemPathCount; ++i)
    form.window.AddItem(2, static_cast<std::uint8_t>(kFirstPathItem + i), kSystemPaths[i].label,
                        kSystemPaths[i].help, 0);
  form.window.AddItem(2, kMailerModeItem, "Mailer mode", "The mailer whose outbound this system serves", 0);
  form.window.AddItem(2, kSentMailItem, "Sent mail", "Message area for a copy of the netmail this system sends", 0);
  form.window.AddItem(2, kReceivedMailItem, "Received mail", "Message area for the netmail received for this system",
                      0);
  form.window.Show();

  // These two fields live as long as the form and keep their own copy of the value. The other rows
  // create their editor from Setup each time they are entered.
  StrOBJ sysop;
  sysop.Init(Setup.SysopName.view(), form.valueX, form.Row(kSysopItem), 30, "");
  AOBJ mainAddress;
  mainAddress.Init(Setup.Akas[0], form.valueX, form.Row(kMainAddressItem));
  // Returns a reference into Setup, so an assignment through pathOf changes the record itself.
  auto pathOf = [](std::size_t i) -> PStr<60>& { return Setup.*kSystemPaths[i].field; };
  auto rowOfPath = [&](std::size_t i) { return form.Row(static_cast<std::uint8_t>(kFirstPathItem + i)); };
  auto showAkas = [&] {
    form.Value(kAkasItem, NumToStr(static_cast<std::int32_t>(SetAkaCount())) + " set", 22);
  };
  auto showPath = [&](std::size_t i) { form.Value(static_cast<std::uint8_t>(kFirstPathItem + i), pathOf(i).str(), kPathWidth); };
  auto showMailerMode = [&] { form.Value(kMailerModeItem, MailerModeText(Setup.MailerMode), 20); };
  auto showArea = [&](std::uint8_t item, const MsgAreaRec& area) {
    // The row is first written empty over its full width, then the description is drawn into it;
    // the order matters, as the blank would otherwise cover the text.
    form.Value(item, "", kPathWidth);
    MessageBaseText(area.BaseType, area.Name.view(), area.Path.view(), area.Board.get(), form.valueX,
                    form.Row(item), FieldColour, kPathWidth);
  };
  sysop.Show();
  mainAddress.Show();
  showAkas();
  for (std::size_t i = 0; i < kSystemPathCount; ++i) showPath(i);
  showMailerMode();
  showArea(kSentMailItem, Setup.SentMailArea);
  showArea(kReceivedMailItem, Setup.RcvdMailArea);

  form.Run([&](std::uint8_t item) {
    if (item == kSysopItem) {
      sysop.Edit();
      SetIfChanged(Setup.SysopName, sysop.Value);
    } else if (item == kMainAddressItem) {
      mainAddress.Edit();
      Setup.Akas[0] = mainAddress.Val;
      DefaultAddress = Setup.Akas[0];
    } else if (item == kAkasItem) {
      EditAkaAddresses(0);
      // The AKA window can change address 0 too. Without this copy the row would go on showing the
      // old address, and the next edit of it would write that old address back into Setup.
      mainAddress.Val = Setup.Akas[0];
      mainAddress.Show();
      showAkas();
    } else if (item >= kFirstPathItem && item < kMailerModeItem) {
      const std::size_t i = item - kFirstPathItem;
      if (kSystemPaths[i].directory) {
        POBJ path;
        path.Init(pathOf(i).view(), form.valueX, rowOfPath(i));
        path.Edit();
        SetIfChanged(pathOf(i), path.Value);
      } else {
        StrOBJ name;
        name.Init(pathOf(i).view(), form.valueX, rowOfPath(i), kPathWidth, std::string(kPathWidth, 'P'));
        name.DisplayWidth = kPathWidth;
        name.Edit();
        SetIfChanged(pathOf(i), name.Value);
      }
      // Drawn again from the record, so the row shows what was stored and not what the field left
      // on the screen.
      showPath(i);
    } else if (item == kMailerModeItem) {
      IcOBJ mode;
      // Choices count from 1 and stored modes from 0: Binkley is stored as 1 and opens as choice
      // 2, and the subtraction below turns it back.
      mode.Init(static_cast<std::uint8_t>(Setup.MailerMode + 1), form.valueX, form.Row(kMailerModeItem));
      for (const char* m : kMailerModes) mode.AddChoice(m);
      mode.Edit();
      Setup.MailerMode = static_cast<std::uint8_t>(mode.Value() - 1);
      mode.Done();
      showMailerMode();
    } else if (item == kSentMailItem || item == kReceivedMailItem) {
      MsgAreaRec& area = item == kSentMailItem ? Setup.SentMailArea : Setup.RcvdMailArea;
      EditMailArea(area);
      showArea(item, area);
    }
  });
}

}  // namespace

std::string CompiledBbsText() {
  // The header and the count are globals of the open list, so a list left open is closed first and
  // the text describes the file as it is now.
  if (FileAreaListOpen) CloseFileAreaFile();
  const FileErrorType r = OpenFileAreaFile(false);
  if (r == FileErrorType::NotFound) return "FILEAREA.VDR not found";
  if (r != FileErrorType::Ok) return "FILEAREA.VDR is corrupt or out of date";
  const std::uint8_t type = FileAreaHdr.BBSType;
  // As with the mailer mode, a type beyond the known names is shown by its number.
  std::string text = type < kBbsTypeCount ? kBbsTypeNames[type] : "BBS type " + NumToStr(type);
  if (!FileAreaHdr.SystemDir.empty()) text += " in " + FileAreaHdr.SystemDir.str();
  text += ", " + NumToStr(FileAreaCount) + (FileAreaCount == 1 ? " area" : " areas");
  // Closed only after the header and the count have gone into the text.
  CloseFileAreaFile();
  return text;
}

namespace {

void BrowseFileAreas() {
  if (WriteFileAreaList(true, true)) {
    ViewMgrOBJ list;
    // The viewer gets a pointer to the work list and not a copy, so CloseFileAreaList comes after
    // Clear. It also runs when the list could not be written.
    list.Init(&FileAreaListWork, "File areas", 60);
    list.Header = " Area  Name";
    list.NoNumbers = true;
    list.BrowseOnly = true;
    std::uint16_t line = 1;
    list.Run(line);
    list.Clear();
  }
  CloseFileAreaList();
}

void EditBbsAndFileAreas() {
  Form form;
  form.Init(2, 9, 79, 13, "BBS type and file areas", 15);
  form.window.AddItem(2, 1, "BBS type", "Choose the BBS package and compile its file areas with KESTRIX", 0);
  form.window.AddItem(2, 2, "File areas", "The file areas of FILEAREA.VDR", 0);
  form.window.Show();
  auto showCompiled = [&] { form.Value(1, CompiledBbsText(), 63); };
  showCompiled();
  form.Run([&](std::uint8_t item) {
    if (item == 1) {
      ConfigureBbsStep(CurrentDirWithSlash());
      // The step may have compiled the areas for another package, so the line is read from the
      // file again.
      showCompiled();
    } else {
      BrowseFileAreas();
    }
  });
}

}  // namespace

}  // namespace veldra
