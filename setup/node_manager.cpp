/*
 * Runs the editor for linked systems. EditNode creates NodeEditor, gives it the form, the hooks
 * and the template for new nodes, and then stays in Browse until the user leaves. The custom
 * fields of the form get the raw record bytes, view them through AsNode, change them in place and
 * repaint themselves. NodeSearchText has to be set before BuildDefaultNodeRecord runs, because
 * that call uses it up while filling NodeDefaultRecord. The extensions of the record files are
 * shared state of the kit, so they are switched before Init and put back on the way out.
 */
#include "setup/node_manager.h"

#include <cstring>

#include "datafiles/data_access.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/keys.h"
#include "setup/node_fileechos.h"
#include "setup/node_options.h"
#include "setup/node_picker.h"
#include "setup/pick_lists.h"
#include "setup/setup_pickers.h"
#include "setup/setup_screen.h"
#include "ui/boxes.h"
#include "ui/messages.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"

namespace veldra {

// "Route via" only with Advanced TIC files; the form is repainted.
void RouteViaAvailability(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour);

// RouteViaAvailability is handed only a record and coordinates, so it reaches the form through
// this pointer, which is null before and after EditNode.
std::unique_ptr<ManagerOBJ> NodeEditor;
std::string NodeSearchText;
// SetDefaultRecord is given the address of this object, so it has to outlive the editor. Both
// EditNode and the F3 form rebuild it.
NodeMGRrec NodeDefaultRecord{};

namespace {

// Columns count from the left edge of the window. Code that writes to the screen itself, as in the
// F3 form, has to add w.x1.
constexpr std::uint8_t kFieldColumn = 24;
constexpr std::uint8_t kLabelColumn = 2;
constexpr char kBranchEnd[] = "\xC0\xC4";  // the corner of a branch line, as "Compress ArcMail" hangs off its row

// ---- custom fields of the form ----

template <std::size_t N>
void ShowPassword(const PStr<N>& password, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  // The width is the capacity N and not the length of the password, so a shorter password also
  // covers what a longer one left behind.
  WriteColoredAt(x, y, colour, MaskedText(password.view()), static_cast<std::uint8_t>(N));
}

// Edited masked in place; the picture upper-cases fileecho and AreaMgr
// passwords, the PKT password takes any character.
template <std::size_t N>
void EditPassword(PStr<N>& password, bool upperCase, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  // The edit works on a copy, so Esc can drop it and the record keeps its old password.
  std::string text = password.str();
  char last = 0;
  // N is passed as both the longest text and the width. The picture is one U for each position
  // when the text must be upper case, and empty otherwise.
  EditPictureField(text, static_cast<std::uint8_t>(N), static_cast<std::uint8_t>(N), x, y, MakeCharSet("\r"), last,
                   upperCase ? std::string(N, 'U') : std::string(), true);
  if (last != key::Esc) password.assign(text);
  ShowPassword(password, x, y, colour);
}

void ShowGroups(std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  WriteColoredAt(x, y, colour, NodeGroupsText(AsNode(r).AuthGroups, 35), 35);
}
// PickGroupSet changes the groups inside the record itself, so only the repaint is left to do
// here.
void EditGroups(std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  PickGroupSet(AsNode(r).AuthGroups, kNodeHelpTopic);
  ShowGroups(r, x, y, colour);
}

void ShowUseAka(std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  WriteColoredAt(x, y, colour, UseAkaText(AsNode(r).UseAka), 20);
}
void EditUseAka(std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  AsNode(r).UseAka = PickAka(AsNode(r).UseAka, 2, kNodeHelpTopic);
  ShowUseAka(r, x, y, colour);
}

// The three columns are blanked first, so nothing of the previous name stays beside the one
// written next.
void ShowCompression(std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  WriteColoredAt(x, y, colour, "", 3);
  ShowArchiverName(x, y, colour, static_cast<std::uint8_t>(NodeArchiverNumber(AsNode(r).Compression)));
}
void EditCompression(std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  // Archiver 0 stands for archiver 5; it is only rewritten when another is
  // picked.
  const auto start = static_cast<std::uint8_t>(NodeArchiverNumber(AsNode(r).Compression));
  // A stored 0 starts the picker on 5. Picking 5 again leaves the 0 in the record, while picking 3
  // stores 3.
  const std::uint8_t picked = PickArchiver(start, 0, kNodeHelpTopic);
  if (picked != start) AsNode(r).Compression = picked;
  ShowCompression(r, x, y, colour);
}

// A one-byte choice field of the form.
template <std::size_t N>
void AddChoiceField(ManagerOBJ& ed, std::uint8_t row, std::size_t offset, const std::array<const char*, N>& choices,
                    std::uint8_t width, bool routeViaRule) {
  // The table of choices is captured by reference and used for as long as the editor lives, so
  // callers must pass tables that outlive it. A local array would dangle.
  auto show = [offset, &choices, width](std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
    WriteColoredAt(x, y, colour, ChoiceText(choices, r[offset]), width);
  };
  ed.AddCustomField(
      kFieldColumn, row,
      [offset, &choices, show, routeViaRule](std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
        // The field is addressed by its byte offset and edited in place, which is why it must be
        // exactly one byte wide.
        EditChoice(r[offset], choices, x, y);
        show(r, x, y, colour);
        // Runs after the byte has its new value, since the rule reads the TIC mode back from the
        // record.
        if (routeViaRule) RouteViaAvailability(r, x, y, colour);
      },
      show, false);
}

// The pointer to member carries N along, so the width of the edit and of the mask follows the
// declaration in NodeMGRrec.
template <std::size_t N>
void AddPasswordField(ManagerOBJ& ed, std::uint8_t row, PStr<N> NodeMGRrec::*field, bool upperCase) {
  ed.AddCustomField(
      kFieldColumn, row,
      [field, upperCase](std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
        EditPassword(AsNode(r).*field, upperCase, x, y, colour);
      },
      [field](std::uint8_t* r, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
        ShowPassword(AsNode(r).*field, x, y, colour);
      },
      false);
}

// Shared by the node form and the F3 form. Items are numbered by their place in the list, not by
// row.
struct FormItem {
  std::uint8_t row;
  const char* label;
  const char* help;
  std::uint8_t topic;
};

// Entry n is item n, and NodeFormField names these numbers, so moving an entry means changing the
// enum and the order of the fields in BuildNodeForm too. Row and number differ: "Route via" is
// item 4 on row 5, and "Internet options" is item 16 on row 18, because row 17 stays empty.
constexpr FormItem kNodeFormItems[kNodeFormFields] = {
    {2, "System", "System address", 0},
    {3, "Sysop", "System Operator", 0},
    {4, "Holding directory", "Directory to place files for this system (will not make file attach msgs!)", 0},
    {5, "Route via", "System to which all files for this node should be routed", 0},
    {6, "Authorized groups", "Groups of fileechos available to this node", 0},
    {7, "Fileecho password", "Password used for fileecho security", 0},
    {8, "AreaMgr password", "Password used for AreaMgr security", 0},
    {9, "PKT password", "Password used in .PKT files", 0},
    {10, "Use aka", "Aka to use for this system", 0},
    {11, "File attach status", "Status of file attach messages for this node", 0},
    {12, "Other mail status", "Status of all other messages for this node", 0},
    {13, "TIC file mode", "What type of TIC files to send", 0},
    {14, "Packing mode", "How to pack the files", 0},
    {15, "Compression type", "Compression type, for TIC pack options", 0},
    {16, "Compress ArcMail", "Should ArcMail be compressed or sent as .PKT files", 0},
    {18, "Internet options", "Internet options for this system", 48},
    {19, "Advanced options", "Edit Advanced options", 49},
    {20, "Cost sharing options", "Edit cost sharing options", 50},
};

// Fields are added in the order of kNodeFormItems, so field n belongs to item n. CheckNodeFields
// and RouteViaAvailability rely on that.
void BuildNodeForm(ManagerOBJ& ed) {
  for (const FormItem& item : kNodeFormItems) ed.AddItem(kLabelColumn, item.row, item.label, item.help, item.topic);
  ed.Item(kNodeCompressArcMailField).Prefix = kBranchEnd;
  ed.AddField(SortType::Aka, kFieldColumn, 2, offsetof(NodeMGRrec, Address), 0, "");
  ed.AddField(SortType::Str, kFieldColumn, 3, offsetof(NodeMGRrec, SysopName), 35, "");
  ed.AddField(SortType::Path, kFieldColumn, 4, offsetof(NodeMGRrec, HoldDir), 60, "");
  // The path may have 60 characters, but the field takes up only 35 columns of the form.
  ed.FormField(kNodeHoldDirField).DisplayWidth = 35;
  ed.AddField(SortType::Aka, kFieldColumn, 5, offsetof(NodeMGRrec, RouteVia), 0, "");
  ed.AddCustomField(kFieldColumn, 6, EditGroups, ShowGroups, true);
  AddPasswordField(ed, 7, &NodeMGRrec::EchoPassword, true);
  AddPasswordField(ed, 8, &NodeMGRrec::MgrPassword, true);
  AddPasswordField(ed, 9, &NodeMGRrec::PktPassword, false);
  ed.AddCustomField(kFieldColumn, 10, EditUseAka, ShowUseAka, true);
  AddChoiceField(ed, 11, offsetof(NodeMGRrec, FileStatus), kMailStatusChoices, 12, false);
  AddChoiceField(ed, 12, offsetof(NodeMGRrec, MailStatus), kMailStatusChoices, 12, false);
  // TIC mode is the field that decides whether "Route via" can be used, so it alone passes true.
  AddChoiceField(ed, 13, offsetof(NodeMGRrec, TicMode), kTicModeChoices, 17, true);
  AddChoiceField(ed, 14, offsetof(NodeMGRrec, PackMode), kPackModeChoices, 17, false);
  ed.AddCustomField(kFieldColumn, 15, EditCompression, ShowCompression, true);
  // Compress ArcMail lives at 344, in the unused tail of the Internet address.
  ed.AddField(SortType::Bol, kFieldColumn, 16, 344, 1, "");
  ed.AddCustomField(kFieldColumn, 18, EditInternetOptions, ShowInternetOptions, true);
  // The Advanced and Cost sharing rows only open a window and have no text of their own to show,
  // hence the null show procedure.
  ed.AddCustomField(kFieldColumn, 19, EditAdvancedOptions, nullptr, true);
  ed.AddCustomField(kFieldColumn, 20, EditCostSharingOptions, nullptr, true);
}

// ---- the defaults form ----

void ShowDefaultsGroups(const NodeDefaults& d, std::uint8_t x, std::uint8_t y) {
  WriteColoredAt(x, y, FieldColour, NodeGroupsText(d.Groups, 17), 17);
}

}  // namespace

// Can be called again while the editor runs: the search text is gone after the first call, so the
// rebuild after F3 gives a template with the empty address.
void BuildDefaultNodeRecord(NodeMGRrec& rec) {
  InitNodeRecord(rec, netaddress{});
  const NodeDefaults& d = Setup.NewNodeDefaults;
  rec.ForwardRequests = d.ForwardRequests;
  rec.AllowAutoAdd = d.AllowAutoAdd;
  rec.SpareByte = 2;  // the group field holds a group set
  if (rec.Compression == 0) rec.Compression = 5;
  // A moved-from string may still hold something, so the clear is what makes sure the text is used
  // only once.
  std::string text = std::move(NodeSearchText);
  NodeSearchText.clear();
  // Each round cuts one key and one value off the front. With "aka;X" the first round gives key
  // "aka" and value "X" and leaves nothing. Other keys are skipped, and a later AKA replaces an
  // earlier one.
  while (!text.empty()) {
    std::string key, value;
    longtext::SplitAtChar(key, text, ';');
    longtext::SplitAtChar(value, text, ';');
    TrimSpaces(key);
    TrimSpaces(value);
    // An empty address would be read as the main address itself.
    if (UpperStr(key) == "AKA" && !value.empty()) rec.Address = ParseNodeAddress(value, Setup.Akas[0]);
  }
}

// Has the signature of a display procedure so that AddDisplayProc can take it. It paints nothing
// itself but asks for a redraw, and it does nothing until the form has its fourth field.
void RouteViaAvailability(std::uint8_t* record, std::uint8_t, std::uint8_t, std::uint8_t) {
  if (!NodeEditor || NodeEditor->FormFieldCount < kNodeRouteViaField) return;
  NodeEditor->FormField(kNodeRouteViaField).Disabled = AsNode(record).TicMode != kTicAdvanced;
  NodeEditor->RedrawForm = true;
}

// The check gives only a message, so the field is worked out again here, in the order address,
// sysop, cost sharing. A failure that is neither of the first two lands on cost sharing, so a new
// check in CheckNodeForm needs its own branch here.
void CheckNodeFields(std::uint8_t* record, std::uint8_t& field) {
  const NodeFormCheck check = CheckNodeForm(AsNode(record));
  field = 0;
  if (check.ok) return;
  ShowInfoBox(check.line2.empty() ? check.line1 : check.line1 + "/" + check.line2);
  const NodeMGRrec& n = AsNode(record);
  if (n.Address.zone.get() == 0)
    field = kNodeSystemField;
  else if (n.SysopName.empty())
    field = kNodeSysopField;
  else
    field = kNodeCostSharingField;
}

namespace {

// F3: the defaults for new nodes in the setup (in memory); the template of
// the editor follows them. Existing nodes are not changed.
void EditNodeDefaults(std::uint8_t* templateRecord) {
  // Edits go to this copy, and Setup gets the whole set at once when the window closes.
  NodeDefaults d = Setup.NewNodeDefaults;
  WindowBox w;
  w.Init(19, 5, 61, 19, "Edit defaults");
  w.ExitKeys.clear();
  w.SetHelpTopic(kNodeHelpTopic);
  const FormItem items[] = {
      {2, "Authorized groups", "Groups this system is authorized to receive", 0},
      {3, "File attach status", "Status of file attach messages for this node", 0},
      {4, "Other mail status", "Status of all other messages for this node", 0},
      {5, "TIC file mode", "What type of TIC files to send", 0},
      {6, "Packing mode", "How pack to the files", 0},
      {7, "Include template file", "Include template file when forwarding files to this system", 0},
      {8, "Send notify list", "If this node should receive a notify list (VELDRA Notify)", 0},
      {9, "Forward requests", "If requests for new areas from this system should be forwarded an uplink", 0},
      {10, "Allow Auto-add", "Auto-add new areas received from this system", 0},
      {11, "Remote maintenance", "If this node is allowed to do remote maintenance for other nodes (%FROM)", 0},
      {12, "Compression type", "Type of compression to use for packing TIC files and arcmail", 0},
  };
  for (const FormItem& item : items) w.AddItem(kLabelColumn, item.row, item.label, item.help, item.topic);
  const auto x = static_cast<std::uint8_t>(w.x1 + kFieldColumn);
  auto y = [&](std::uint8_t item) { return w.Item(item).y; };
  // Must stay in the order of items 6 to 10, because an item finds its flag by its number minus 6:
  // item 8, "Forward requests", is flags[2].
  PBool* const flags[] = {&d.IncludeTemplate, &d.SendNotifyList, &d.ForwardRequests, &d.AllowAutoAdd,
                          &d.RemoteMaintenance};
  // Repaints every row after any edit, so no case in the loop below has to repaint its own.
  auto showAll = [&] {
    ShowDefaultsGroups(d, x, y(1));
    WriteColoredAt(x, y(2), FieldColour, ChoiceText(kMailStatusChoices, d.FileAttachStatus), 12);
    WriteColoredAt(x, y(3), FieldColour, ChoiceText(kMailStatusChoices, d.OtherMailStatus), 12);
    WriteColoredAt(x, y(4), FieldColour, ChoiceText(kTicModeChoices, d.TicFileMode), 17);
    WriteColoredAt(x, y(5), FieldColour, ChoiceText(kPackModeChoices, d.PackingMode), 17);
    for (int i = 0; i < 5; ++i)
      WriteColoredAt(x, y(static_cast<std::uint8_t>(6 + i)), FieldColour, *flags[i] ? MsgYes : MsgNo, 3);
    WriteColoredAt(x, y(11), FieldColour, "", 3);
    ShowArchiverName(x, y(11), FieldColour, static_cast<std::uint8_t>(NodeArchiverNumber(d.CompressionType)));
  };
  w.Show();
  showAll();
  std::uint8_t item = 1;
  for (;;) {
    // item carries the row to start on in and the chosen row out, so the cursor stays where it
    // was. 0 means the window was left.
    w.Run(item);
    if (item == 0) break;
    switch (item) {
      case 1:
        w.Draw(false);
        PickGroupSet(d.Groups, kNodeHelpTopic);
        w.Draw(true);
        break;
      case 2: EditChoice(d.FileAttachStatus, kMailStatusChoices, x, y(2)); break;
      case 3: EditChoice(d.OtherMailStatus, kMailStatusChoices, x, y(3)); break;
      case 4: EditChoice(d.TicFileMode, kTicModeChoices, x, y(4)); break;
      case 5: EditChoice(d.PackingMode, kPackModeChoices, x, y(5)); break;
      case 11: {
        const auto start = static_cast<std::uint8_t>(NodeArchiverNumber(d.CompressionType));
        const std::uint8_t picked = PickArchiver(start, 0, kNodeHelpTopic);
        if (picked != start) d.CompressionType = picked;
        break;
      }
      default:
        if (item >= 6 && item <= 10) *flags[item - 6] = !*flags[item - 6];
        break;
    }
    showAll();
  }
  w.Done();
  // No cancel: what the form shows is what new nodes get from now on.
  Setup.NewNodeDefaults = d;
  // Reads Setup.NewNodeDefaults, so it has to follow the assignment above. The bytes then go to
  // the template the editor passed in.
  BuildDefaultNodeRecord(NodeDefaultRecord);
  std::memcpy(templateRecord, &NodeDefaultRecord, sizeof NodeDefaultRecord);
}

}  // namespace

void EditNode(std::uint8_t mode, std::string_view searchText) {
  NodeSearchText = std::string(searchText);
  WorkFile work;
  // Without a work file the editor still runs, only the global edit is not offered.
  const bool haveWork = CreateWorkFile(work);
  // The kit's record files are NAME.DAT and NAME.IDX; the node file is
  // NODEFILE.VDR with NODEFILE.IDX.
  const std::string dataExtension = DataFileExtension, indexExtension = IndexFileExtension;
  // Has to come before Init, which is given the bare name NODEFILE. The old extensions were copied
  // just above because this call replaces them.
  SetRecordFileExtensions("VDR", "IDX");

  NodeEditor = std::make_unique<ManagerOBJ>();
  ManagerOBJ& ed = *NodeEditor;
  ed.Init(SetupDir, "NODEFILE", sizeof(NodeMGRrec), 10, 2, 70, 24, "Node manager");
  ed.AddKeyField(SortType::Aka, offsetof(NodeMGRrec, Address), 8, "address");
  ed.EntryLimit = kNodeEntryLimit;
  ed.StartMode = mode;
  ed.SetHelpTopic(kNodeHelpTopic);
  ed.SetBrowseHelpTopic(kNodeHelpTopic);
  BuildNodeForm(ed);
  // The global edit works on the entry list in the work file.
  ed.SetKeyLegend(haveWork ? "~F2~-global edit ~F3~-defaults" : "~F3~-defaults");
  ed.SetDefaultEditProc(EditNodeDefaults);
  ed.SetCheckFieldsProc(CheckNodeFields);
  ed.SetGlobalEditProcs(GlobalEditApply, GlobalEditChoose, GlobalEditReport);
  // These hooks work as a pair over one edit: the first keeps the address before the user can
  // change it, and AfterSave compares the saved address with it.
  ed.BeforeEdit = RememberNodeAddress;
  ed.BeforeDelete = DeleteOrReplaceNode;
  ed.AfterSave = ReplaceNodeAfterSave;
  // Covers the moment a record is shown. Without it "Route via" would only be updated after an
  // edit of the TIC mode.
  ed.AddDisplayProc(kFieldColumn, 5, RouteViaAvailability);
  // F7 lists the fileechos of the node, while browsing and while editing;
  // the status line has no room left for it.
  ed.FrameLegend = "F7-fileechos";
  for (std::uint8_t hotKeyMode : {0, 1})
    ed.AddKey(0, static_cast<char>(scan::F7), 24, 4, 0,
              [](void* record, std::uint8_t, std::uint8_t, std::uint8_t) {
                // Without a record under the cursor there is no node to list fileechos for, and
                // the key does nothing.
                if (record) EditNodeFileEchos(AsNode(static_cast<std::uint8_t*>(record)).Address, kNodeHelpTopic);
              },
              hotKeyMode);
  // The address in the search text reaches the editor only through this template.
  BuildDefaultNodeRecord(NodeDefaultRecord);
  ed.SetDefaultRecord(&NodeDefaultRecord);
  ed.AddColumn(SortType::Aka, offsetof(NodeMGRrec, Address), 8, 20, "System");
  ed.AddColumn(SortType::Str, offsetof(NodeMGRrec, SysopName), 36, 35, "SysOp name");

  // The destructor runs however Browse ends, by an exception too. The editor goes first, while its
  // work file is still open and its extensions are still set.
  struct Cleanup {
    WorkFile& work;
    std::string data, index;
    ~Cleanup() {
      NodeEditor.reset();
      FreeNodePickList();
      CloseWorkFile(work);
      SetRecordFileExtensions(data, index);
    }
  } cleanup{work, dataExtension, indexExtension};
  ed.Browse(work);
}

void ResetNodeManagerForTests() {
  NodeEditor.reset();
  NodeSearchText.clear();
  ZeroRecord(NodeDefaultRecord);
}

}  // namespace veldra
