#include "setup/setup_menu.h"

#include <string>

#include "datafiles/filearea_list.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "setup/exclude_list.h"
#include "setup/file_area_list.h"
#include "setup/fileecho_manager.h"
#include "setup/install_steps.h"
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

const SetupMenuItem kSetupMenu[] = {
    {"System", "Sysop name, addresses, inbound and outbound directories", EditSystemForm},
    {"BBS type and file areas", "The BBS package, its path, and the file areas KESTRIX compiled",
     EditBbsAndFileAreas},
    {"Node manager", "The systems this system exchanges files and mail with", [] { EditNode(0, ""); }},
    {"Fileecho manager", "The fileechos and the systems connected to each", EditFileEchos},
    {"Pack manager", "Netmail packed for and routed through other systems", EditPackManager},
    {"Exclude list", "File names that are never listed in new-file reports", EditExcludeList},
    {"Uplink requests", "Areas requested from uplinks that have not arrived yet", EditUplinkRequests},
    {"Templates", "Create, edit, delete and view the report templates (*.APL)", ManageTemplateFiles},
};
const std::size_t kSetupMenuCount = sizeof kSetupMenu / sizeof kSetupMenu[0];

namespace {

constexpr std::uint8_t kEnterKey = 13;

// Esc on the menu with unsaved changes: "Yes" saves (and stays in the menu
// when the save failed), "No" drops them, Esc goes back to the menu.
bool MayEnd() {
  if (!SetupChanged()) return true;
  const char answer = RunLinesBox({MsgSaveChanges}, {"Yes", "No"});
  if (answer == 'Y') return SaveSetup();
  return answer == 'N';
}

std::size_t SetAkaCount() {
  std::size_t n = 0;
  for (int i = 1; i < kAkaCount; ++i) n += AkaIsSet(i) ? 1 : 0;
  return n;
}

// A window of labelled rows whose values start in one column; Enter on a
// row runs its edit, Esc ends the form.
struct Form {
  WindowBox window;
  std::uint8_t valueX = 0;

  void Init(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2, std::string_view title,
            std::uint8_t valueColumn) {
    window.Init(x1, y1, x2, y2, title);
    window.ExitKeys.clear();
    valueX = valueColumn;
  }
  std::uint8_t Row(std::uint8_t item) { return window.Item(item).y; }
  void Value(std::uint8_t item, const std::string& text, std::uint8_t width) {
    WriteColoredAt(valueX, Row(item), FieldColour, text, width);
  }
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
  std::uint8_t current = 1;
  for (;;) {
    WindowBox menu;
    menu.Init(0, 0, 0, 0, "Setup");
    menu.ExitKeys.clear();
    for (std::size_t i = 0; i < kSetupMenuCount; ++i)
      menu.AddItem(2, static_cast<std::uint8_t>(i + 2), kSetupMenu[i].label, kSetupMenu[i].help, 0);
    menu.Centre();
    menu.Show();
    menu.Run(current);
    menu.Done();
    if (current == 0) {
      if (MayEnd()) return;
      current = 1;
      continue;
    }
    if (menu.LastKey == kEnterKey && current <= kSetupMenuCount) kSetupMenu[current - 1].run();
  }
}

void EditSystemForm() {
  Form form;
  form.Init(2, 8, 79, 14, "System", 17);
  form.window.AddItem(2, 1, "Sysop name", "Name of the system operator", 0);
  form.window.AddItem(2, 2, "Main address", "The main FidoNet address of the system", 0);
  form.window.AddItem(2, 3, "AKAs", "The further addresses of the system (Aka 1 to Aka 40)", 0);
  form.window.AddItem(2, 4, "Inbound", "Directory where the mailer puts received files", 0);
  form.window.AddItem(2, 5, "Outbound", "Directory of outgoing mail", 0);
  form.window.Show();

  StrOBJ sysop;
  sysop.Init(Setup.SysopName.view(), form.valueX, form.Row(1), 30, "");
  AOBJ mainAddress;
  mainAddress.Init(Setup.Akas[0], form.valueX, form.Row(2));
  POBJ inbound, outbound;
  inbound.Init(Setup.InboundPath.view(), form.valueX, form.Row(4));
  outbound.Init(Setup.OutboundPath.view(), form.valueX, form.Row(5));
  auto showAkas = [&] { form.Value(3, NumToStr(static_cast<std::int32_t>(SetAkaCount())) + " set", 22); };
  sysop.Show();
  mainAddress.Show();
  showAkas();
  inbound.Show();
  outbound.Show();

  form.Run([&](std::uint8_t item) {
    switch (item) {
      case 1:
        sysop.Edit();
        Setup.SysopName.assign(sysop.Value);
        break;
      case 2:
        mainAddress.Edit();
        Setup.Akas[0] = mainAddress.Val;
        DefaultAddress = Setup.Akas[0];
        break;
      case 3:
        EditAkaAddresses(0);
        mainAddress.Val = Setup.Akas[0];
        mainAddress.Show();
        showAkas();
        break;
      case 4:
        inbound.Edit();
        Setup.InboundPath.assign(inbound.Value);
        break;
      case 5:
        outbound.Edit();
        Setup.OutboundPath.assign(outbound.Value);
        break;
      default: break;
    }
  });
}

std::string CompiledBbsText() {
  if (FileAreaListOpen) CloseFileAreaFile();
  const FileErrorType r = OpenFileAreaFile(false);
  if (r == FileErrorType::NotFound) return "FILEAREA.VDR not found";
  if (r != FileErrorType::Ok) return "FILEAREA.VDR is corrupt or out of date";
  const std::uint8_t type = FileAreaHdr.BBSType;
  std::string text = type < kBbsTypeCount ? kBbsTypeNames[type] : "BBS type " + NumToStr(type);
  if (!FileAreaHdr.SystemDir.empty()) text += " in " + FileAreaHdr.SystemDir.str();
  text += ", " + NumToStr(FileAreaCount) + (FileAreaCount == 1 ? " area" : " areas");
  CloseFileAreaFile();
  return text;
}

namespace {

void BrowseFileAreas() {
  if (WriteFileAreaList(true, true)) {
    ViewMgrOBJ list;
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

}  // namespace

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
      showCompiled();
    } else {
      BrowseFileAreas();
    }
  });
}

}  // namespace veldra
