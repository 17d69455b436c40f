/*
 * Does the work behind the node form that goes beyond single fields: one change applied to many
 * nodes, the links of a node in five other data files, and the three option windows. For the
 * global edit, GlobalEditChoose puts a selector and a value in NodeGlobalEdit, GlobalEditApply
 * uses them on a record and counts, and GlobalEditReport shows the count. A change of address is
 * spread in two steps, RememberNodeAddress before the edit and ReplaceNodeAfterSave after it,
 * joined by RememberedNodeAddress. The option windows edit field objects and copy them into the
 * record when they close, whichever key closed them.
 */
#include "setup/node_options.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "foundation/byteset.h"
#include "foundation/exports.h"
#include "foundation/fileutil.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "setup/node_fields.h"
#include "setup/pick_lists.h"
#include "setup/setup_pickers.h"
#include "setup/setup_screen.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/messages.h"
#include "ui/screen.h"

namespace veldra {

NodeGlobalEditState NodeGlobalEdit;
// A zone of 0 means there is no old address, and so nothing to replace.
netaddress RememberedNodeAddress{};
// Chooses the branch in DeleteOrReplaceNode. It is false only while ReplaceNodeAfterSave makes its
// call.
bool NodeDeleteMode = true;

namespace {

// Called after each record that was written. It is tested first, because calling an empty
// std::function throws.
std::function<void(const std::string&, std::uint64_t)> areaTableWriteHook;

// Item numbers that Run gives for the closing keys. They lie outside the numbers of real rows,
// which start at 1.
constexpr std::uint8_t kEsc = 0, kF9 = 254, kF10 = 255;
bool Closed(std::uint8_t item) { return item == kEsc || item == kF9 || item == kF10; }

constexpr char kBranch[] = "\xC3\xC4";     // a branch line with more below it
constexpr char kBranchEnd[] = "\xC0\xC4";  // the last branch

// A window of labelled rows for one of the option forms.
struct OptionRow {
  const char* label;
  const char* help;
  const char* prefix = "";
};

// Runs an option form until Esc, F9 or F10; Enter on item n runs edits[n - 1].
void RunOptionWindow(WindowBox& w, const std::vector<std::function<void()>>& edits) {
  // item is kept between rounds, so the cursor returns to the row just edited. Esc, F9 and F10 end
  // the loop alike, and the caller can't tell them apart.
  std::uint8_t item = 1;
  for (;;) {
    w.Run(item);
    if (Closed(item)) break;
    // The edits must be listed in the order of the rows. A row without an edit is passed over
    // instead of reading past the end of the vector.
    if (item >= 1 && item <= edits.size()) edits[item - 1u]();
  }
  w.Done();
}

void InitOptionWindow(WindowBox& w, std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2,
                      std::string_view title, std::uint8_t topic, const std::vector<OptionRow>& rows) {
  w.Init(x1, y1, x2, y2, title);
  w.ExitKeys.clear();
  // Without this the window would not answer with the F9 and F10 numbers that Closed looks for.
  w.AllowF9F10 = true;
  w.SetHelpTopic(topic);
  std::uint8_t row = 2;
  for (const OptionRow& r : rows) {
    w.AddItem(2, row, r.label, r.help, 0);
    // Items count from 1 and rows from 2, so the item just added on row 2 is number 1.
    w.Item(row - 1).Prefix = r.prefix;
    ++row;
  }
}

// ---- global edit ----

enum class FieldKind : std::uint8_t { Value, YesNo, Archiver };

struct GlobalField {
  // One byte is enough for the fields listed here. An offset above 255 would not compile, because
  // a brace initializer does not allow the narrowing.
  std::uint8_t offset;
  FieldKind kind;
  const char* report;
};

// By selector.
constexpr GlobalField kGlobalFields[14] = {
    {offsetof(NodeMGRrec, FileStatus), FieldKind::Value, "Changed the File attach status field for"},
    {offsetof(NodeMGRrec, MailStatus), FieldKind::Value, "Changed the Other mail status field for"},
    {offsetof(NodeMGRrec, TicMode), FieldKind::Value, "Changed the TIC file mode field for"},
    {offsetof(NodeMGRrec, IncludeTemplate), FieldKind::YesNo, "Toggled the Include template file field for"},
    {offsetof(NodeMGRrec, SendNotify), FieldKind::YesNo, "Toggled the Send notify list field for"},
    {offsetof(NodeMGRrec, Compression), FieldKind::Archiver, "Changed the Compression type field for"},
    {offsetof(NodeMGRrec, ForwardRequests), FieldKind::YesNo, "Toggled the Forward requests field for"},
    {offsetof(NodeMGRrec, AllowAutoAdd), FieldKind::YesNo, "Toggled the AutoAdd requests field for"},
    {offsetof(NodeMGRrec, PackMode), FieldKind::Value, "Changed the Pack mode field for"},
    {offsetof(NodeMGRrec, RemoteMaint), FieldKind::YesNo, "Toggled the Remote maintenance field for"},
    {offsetof(NodeMGRrec, Inactive), FieldKind::YesNo, "Toggled the Inactive field for"},
    {offsetof(NodeMGRrec, CopyOtherFiles), FieldKind::YesNo, "Toggled the Copy other files field for"},
    {offsetof(NodeMGRrec, NotifyNewEchos), FieldKind::YesNo, "Toggled the Notify new fileechos field for"},
    {offsetof(NodeMGRrec, TicWithFreq), FieldKind::YesNo, "Toggled the Send .TIC with Freq field for"},
};

// The rows stand in display order and the selector ties each to its entry in kGlobalFields:
// "Packing mode" is the fourth row but has selector 8.
struct GlobalRow {
  const char* label;
  const char* help;
  std::uint8_t selector;
};

// The first three rows must keep their places, since ChooseGlobalField takes their help texts by
// position.
constexpr GlobalRow kGlobalRows[] = {
    {"File attach status", "Status of file attach messages for this node", 0},
    {"Other mail status", "Status of all other messages for this node", 1},
    {"TIC file mode", "What type of TIC files to send", 2},
    {"Packing mode", "How pack to the files", 8},
    {"Inactive", "If this system is temporarily inactive", 10},
    {"Copy other files", "Copy other files on hold for this system to holding directory", 11},
    {"Include template file", "Include template file when forwarding files to this system", 3},
    {"Send notify list", "Process this system when sending notify lists", 4},
    {"Notify new fileechos", "Notify node of new fileechos", 12},
    {"Forward requests", "If requests for new areas from this system should be forwarded to an uplink", 6},
    {"Allow Auto-add", "Auto-add new areas received from this system", 7},
    {"Remote maintenance", "If this node is allowed to do remote maintenance for other nodes (%FROM)", 9},
    {"Send .TIC with FREQ", "If a .TIC file should be sent with all file requested files", 13},
    {"Compression type", "Type of compression to use for packing TIC files and arcmail", 5},
};

// The small window of one value field: a row with the label and a choice
// that starts on the first value; the choice standing at Esc is taken.
template <std::size_t N>
std::uint8_t ChooseGlobalValue(std::uint8_t x1, std::uint8_t x2, std::string_view title, std::string_view help,
                               const std::array<const char*, N>& choices) {
  WindowBox w;
  w.Init(x1, 9, x2, 13, title);
  w.ExitKeys.clear();
  w.SetHelpTopic(kNodeHelpTopic);
  w.AddItem(2, 2, title, help, 0);
  w.Show();
  // The value stands two columns after the label, so for "Packing mode" with its 12 characters it
  // starts 14 columns to the right of the item.
  const auto x = static_cast<std::uint8_t>(w.Item(1).x + title.size() + 2);
  const std::uint8_t y = w.Item(1).y;
  // Esc without an edit returns this 0, which is a real value, namely the first choice. Callers
  // therefore can't read 0 as "nothing chosen" here, as they do with ChooseYesNo.
  std::uint8_t value = 0;
  WriteColoredAt(x, y, FieldColour, choices[0]);
  std::uint8_t item = 1;
  for (;;) {
    w.Run(item);
    if (item == kEsc) break;
    EditChoice(value, choices, x, y);
  }
  w.Done();
  return value;
}

// "Toggle option to": 1 Yes, 2 No, 0 after Esc.
std::uint8_t ChooseYesNo() {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bYN"));
  box.AddLine("Toggle option to");
  box.AddButton(MsgYes);
  box.AddButton("No");
  const char answer = box.Run();
  box.Done();
  // No gets its own number, 2, so that it stays different from the 0 of a cancelled box.
  return answer == 'Y' ? 1 : answer == 'N' ? 2 : 0;
}

// The value of the selector's field; false when none was chosen.
bool ChooseGlobalField(std::uint8_t selector) {
  std::uint8_t value = 0;
  // Selectors 0, 1, 2 and 8 accept any value, 0 included. The archiver and the Yes/No fields use 0
  // for "none chosen" and stop. A new field that is not Yes/No needs its own case, or it falls
  // into the default and gets the Yes/No box.
  switch (selector) {
    case 0: value = ChooseGlobalValue(22, 57, "File attach status", kGlobalRows[0].help, kMailStatusChoices); break;
    case 1: value = ChooseGlobalValue(22, 57, "Other mail status", kGlobalRows[1].help, kMailStatusChoices); break;
    case 2: value = ChooseGlobalValue(23, 57, "TIC file mode", kGlobalRows[2].help, kTicModeChoices); break;
    case 8: value = ChooseGlobalValue(25, 55, "Packing mode", "How to pack the files", kPackModeChoices); break;
    case 5:
      // Mode 0 from 0 starts on archiver 1; Esc gives the 0 back.
      value = PickArchiver(0, 0, kNodeHelpTopic);
      if (value == 0) return false;
      break;
    default:
      value = ChooseYesNo();
      if (value == 0) return false;
      break;
  }
  // Set only after a real choice, so a cancelled one leaves the state as GlobalEditChoose reset
  // it.
  NodeGlobalEdit.selector = selector;
  NodeGlobalEdit.value = value;
  return true;
}

// ---- the five files ----

struct AreaTableFile {
  const char* name;
  std::size_t recordSize;
  // Where the links table starts, in bytes from the start of the record.
  std::size_t tableAt;
  bool everyRecord;  // else only records whose first byte (tag length or type) is set
};

// A group file record holds a whole fileecho record as its template, so the place of its table is
// the sum of two offsets.
constexpr AreaTableFile kAreaTableFiles[] = {
    {"FAREAS.VDR", sizeof(FileMGRrec), offsetof(FileMGRrec, Links), false},
    {"MGICFILE.VDR", sizeof(MagicFileMgrRec), offsetof(MagicFileMgrRec, Links), false},
    {"REPORTS.VDR", sizeof(GroupMgrRec), offsetof(GroupMgrRec, Links), true},
    {"grpfile.vdr", sizeof(GrpFileMgrRec), offsetof(GrpFileMgrRec, Template) + offsetof(FileMGRrec, Links), true},
    {"MAREAS.VDR", sizeof(EchoMGRrec), offsetof(EchoMGRrec, Links), false},
};
// The record size is also the step through the file: fileecho records start at 0, 2539, 5078 and
// so on. With another struct size every record after the first would be read and written at the
// wrong place.
static_assert(sizeof(FileMGRrec) == 2539 && sizeof(EchoMGRrec) == 2767);

// Whole records are read, changed and written back, so nobody else may write to the file in
// between.
constexpr platform::OpenMode kExclusive{platform::Access::ReadWrite, platform::Share::DenyAll};

using TableChange = std::function<bool(ExportArray&)>;

// One file, record by record, under its lock.
void ChangeAreaTableFile(const AreaTableFile& def, const TableChange& change, AreaTableChange& result) {
  platform::File f;
  const int opened = f.OpenRegular(ResolveFileName(SetupDir + def.name), kExclusive, true);
  // A missing file holds no links, so it is passed over without a message.
  if (opened == platform::kDosFileNotFound || opened == platform::kDosPathNotFound) return;
  if (opened != 0) {
    (opened == platform::kDosAccessDenied ? result.inUse : result.failed).push_back(def.name);
    return;
  }
  // One buffer serves all records. It holds the full record, so the bytes around the table go back
  // as they were read.
  std::vector<std::uint8_t> rec(def.recordSize);
  bool ok = true, wrote = false;
  for (std::uint64_t at = 0;; at += def.recordSize) {
    std::size_t got = 0;
    if (f.ReadAt(at, rec.data(), rec.size(), &got) != 0) {
      ok = false;
      break;
    }
    if (got < rec.size()) break;  // the end (a partial record is left alone)
    if (!def.everyRecord && rec[0] == 0) continue;
    ExportArray table;
    // The table is copied out and back because its place in the byte buffer need not be aligned
    // for an ExportArray.
    std::memcpy(&table, rec.data() + def.tableAt, sizeof table);
    // The change answers whether it altered the table. Records it left alone are neither written
    // nor counted.
    if (!change(table)) continue;
    std::memcpy(rec.data() + def.tableAt, &table, sizeof table);
    // A failed write ends this file, but the records written before it stay changed and counted.
    // This is why the message says "completely".
    if (f.WriteAt(at, rec.data(), rec.size()) != 0) {
      ok = false;
      break;
    }
    wrote = true;
    ++result.places;
    // The hook gets the record number from 0: position 5078 in FAREAS.VDR is record 2.
    if (areaTableWriteHook) areaTableWriteHook(def.name, at / def.recordSize);
  }
  // Flushed only when something was written. An error here or at the close puts the file on the
  // failed list, though its records are already in the count.
  if (wrote && f.Sync() != 0) ok = false;
  if (f.Close() != 0) ok = false;
  if (!ok) result.failed.push_back(def.name);
}

// The files are handled one after the other, and one that is in use or fails does not stop the
// rest. There is no way back to the earlier state across files.
AreaTableChange ChangeAreaTables(const TableChange& change) {
  AreaTableChange result;
  for (const AreaTableFile& def : kAreaTableFiles) ChangeAreaTableFile(def, change, result);
  return result;
}

// Files with trouble are named first, each in its own box. The total comes in any case, also when
// it is 0.
void ShowAreaTableResult(const char* done, const AreaTableChange& change) {
  for (const std::string& name : change.inUse) ShowOkBox({name + " is in use, not changed"});
  for (const std::string& name : change.failed) ShowOkBox({name + " could not be changed completely"});
  ShowOkBox({done + NumToStr(static_cast<std::int32_t>(change.places)) + " place(s)"});
}

// ---- option forms ----

constexpr std::array<const char*, 5> kInetSendChoices = {"Nothing", "Mail", "Files", "Mail and files",
                                                          "Everything on hold"};
constexpr std::array<const char*, 4> kGatewayChoices = {"No", "Local mail only", "Re-routed mail only",
                                                         "Local and re-routed mail"};
constexpr std::array<const char*, 3> kBillingChoices = {"No", "Yes", "Membership"};
// The position in a choice table, from 0, is the byte stored in the record: "Yearly" is 3. Moving
// an entry would change the meaning of existing records.
constexpr std::array<const char*, 4> kBillPeriodChoices = {"Monthly", "Weekly", "Direct", "Yearly"};

// A choice field of an option form. A stored value outside the choices
// shows nothing and is kept unless the field is edited.
template <std::size_t N>
struct ChoiceField {
  // Only the address of the table is kept, so the table must outlive the field.
  const std::array<const char*, N>* choices = nullptr;
  IcOBJ field;
  std::uint8_t value = 0;

  void Init(std::uint8_t v, const std::array<const char*, N>& c, std::uint8_t x, std::uint8_t y) {
    choices = &c;
    value = v;
    // The record counts choices from 0 and IcOBJ from 1. Stored 1 becomes choice 2 here, and Edit
    // takes the 1 off again.
    field.Init(static_cast<std::uint8_t>(v + 1), x, y);
    for (const char* text : c) field.AddChoice(text);
  }
  // Writes the text from value and not from the IcOBJ, which has no choice for a stored number
  // outside the table.
  void Show() {
    if (field.Disabled)
      field.Show();
    else
      WriteColoredAt(field.x, field.y, FieldColour, ChoiceText(*choices, value),
                     static_cast<std::uint8_t>(field.Widest + 1));
  }
  void Edit() {
    if (field.Disabled) return;
    field.Edit();
    value = static_cast<std::uint8_t>(field.Value() - 1);
  }
};

// The limit on either side of zero for every number in the cost sharing window, the percentage
// included.
constexpr double kAmountLimit = 9999999;

}  // namespace

// ---- global edit ----

bool GlobalEditChoose() {
  // Starts the count at 0 again. Otherwise the report would add the records of an earlier global
  // edit.
  NodeGlobalEdit = NodeGlobalEditState{};
  WindowBox w;
  w.Init(29, 4, 52, 21, "Global edit");
  w.ExitKeys.clear();
  w.SetHelpTopic(kNodeHelpTopic);
  std::uint8_t row = 2;
  for (const GlobalRow& r : kGlobalRows) w.AddItem(2, row++, r.label, r.help, 0);
  w.Show();
  std::uint8_t item = 1;
  bool chosen = false;
  for (;;) {
    w.Run(item);
    if (item == kEsc || item > static_cast<std::uint8_t>(std::size(kGlobalRows))) break;
    // When the value was cancelled the list of fields is drawn again, and the user can pick
    // another one.
    if (ChooseGlobalField(kGlobalRows[item - 1].selector)) {
      chosen = true;
      break;
    }
    w.Draw(true);
  }
  w.Done();
  return chosen;
}

// Answers true only when this record really changed. The value may come from any of the three
// kinds of field, so the table says how to compare it.
bool GlobalEditApply(std::uint8_t* record) {
  // The remainder keeps the index inside the 14 entries whatever the selector holds.
  const GlobalField& f = kGlobalFields[NodeGlobalEdit.selector % std::size(kGlobalFields)];
  std::uint8_t& field = record[f.offset];
  const std::uint16_t before = NodeGlobalEdit.changed;
  if (f.kind == FieldKind::YesNo) {
    const bool want = NodeGlobalEdit.value == 1;
    // Compared as yes or no, so any stored byte other than 0 already counts as Yes and is not
    // rewritten.
    if ((field != 0) != want) {
      field = want ? 1 : 0;
      ++NodeGlobalEdit.changed;
    }
  } else if (field != NodeGlobalEdit.value) {
    // Here the raw bytes are compared. A node with archiver 0 is changed and counted when 5 is
    // picked, although both stand for the same archiver.
    field = NodeGlobalEdit.value;
    ++NodeGlobalEdit.changed;
  }
  return NodeGlobalEdit.changed != before;
}

std::string GlobalEditReportText() {
  // For selector 8 and 12 changes this gives "Changed the Pack mode field for 12 records".
  return std::string(kGlobalFields[NodeGlobalEdit.selector % std::size(kGlobalFields)].report) + " " +
         NumToStr(NodeGlobalEdit.changed) + " records";
}

void GlobalEditReport() {
  ShowStatusLine("", StatusColour, StatusHighlightColour);
  ShowOkBox({GlobalEditReportText()});
}

// ---- re-addressing ----

std::uint8_t MergedExportFlags(std::uint8_t first, std::uint8_t second) {
  // The status bits exclude each other, so they can't simply be joined like the other flags. The
  // second entry's status wins if it has one: hold in the first and crash in the second gives
  // crash alone, while hold and no status gives hold.
  constexpr std::uint8_t kStatus = efStatusNone | efStatusHold | efStatusCrash;
  const std::uint8_t status = (second & kStatus) != 0 ? (second & kStatus) : (first & kStatus);
  return static_cast<std::uint8_t>(((first | second) & ~kStatus) | status);
}

AreaTableChange RemoveNodeFromAreaTables(const netaddress& node) {
  // What RemoveExportEntry answers decides whether the record is written.
  return ChangeAreaTables([&](ExportArray& t) { return RemoveExportEntry(t, node); });
}

// The two addresses must differ. With equal ones the entry would be found twice and removed before
// its flags are set; DeleteOrReplaceNode tests for this before it calls.
AreaTableChange ReaddressNodeInAreaTables(const netaddress& from, const netaddress& to) {
  return ChangeAreaTables([&](ExportArray& t) {
    std::uint8_t oldFlags = 0, newFlags = 0;
    // Both flag sets are read before anything is changed, since the old entry and its flags are
    // gone once it is removed.
    if (!FindExportEntry(t, from, oldFlags)) return false;
    if (!FindExportEntry(t, to, newFlags)) return ReaddressExportEntry(t, from, to);
    // The system is listed under both addresses: one entry with both rights.
    RemoveExportEntry(t, from);
    SetExportFlags(t, to, MergedExportFlags(oldFlags, newFlags));
    return true;
  });
}

void RememberNodeAddress(std::uint8_t* record, bool addNew, bool copy) {
  // A new or copied node gets the empty address. The links in the area files belong to the
  // original, and saving the copy must not move them.
  RememberedNodeAddress = addNew || copy ? netaddress{} : AsNode(record).Address;
}

// The answer is true on every path, so neither a No to the question nor a file in use holds back
// the delete or the save.
bool DeleteOrReplaceNode(std::uint8_t* record) {
  const netaddress address = AsNode(record).Address;
  if (NodeDeleteMode) {
    if (AskYesNo("Delete node in rest of setup?"))
      ShowAreaTableResult("Removed node in ", RemoveNodeFromAreaTables(address));
    return true;
  }
  const netaddress from = RememberedNodeAddress;
  // Nothing to replace when no old address was kept or when the edit left the address as it was.
  if (from.zone.get() == 0 || CompareNetAddress(from, address)) return true;
  if (AskYesNo("Replace node in rest of setup?"))
    ShowAreaTableResult("Replaced node in ", ReaddressNodeInAreaTables(from, address));
  return true;
}

void ReplaceNodeAfterSave(std::uint8_t* record) {
  // The mode must be set back right after the call. If it stayed false, the next delete would take
  // the replace branch and leave the links of the node in place.
  NodeDeleteMode = false;
  DeleteOrReplaceNode(record);
  NodeDeleteMode = true;
  // A second save of the same edit has nothing left to replace.
  RememberedNodeAddress = AsNode(record).Address;
}

// ---- Internet options ----

std::string InternetOptionsText(const NodeMGRrec& node) {
  // A send choice without an address has no effect to report, so the row on the node form stays
  // empty.
  if (node.InetAddress.empty() || node.InetSend == kInetNothing) return {};
  return ChoiceText(kInetSendChoices, node.InetSend);
}

void ShowInternetOptions(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  WriteColoredAt(x, y, colour, InternetOptionsText(AsNode(record)), 35);
}

void EditInternetOptions(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour) {
  // The fields below work on copies of the values, and the record is changed only after the window
  // has closed.
  NodeMGRrec& n = AsNode(record);
  WindowBox w;
  InitOptionWindow(w, 5, 8, 76, 17, "Internet options", 46,
                   {{"Internet address", "Internet address for this system"},
                    {"Send", "What to send files via internet"},
                    {"Crash mail", "Re-route crash mail", kBranch},
                    {"Hold mail", "Re-route hold mail", kBranchEnd},
                    {"Act as Gateway", "Act as a gateway for local or re-routed mail sent via internet"},
                    {"Encode FREQs", "Encode file requested files"}});
  const auto fx = static_cast<std::uint8_t>(w.x1 + 20);
  auto fy = [&](std::uint8_t item) { return w.Item(item).y; };
  StrOBJ address;
  address.Init(n.InetAddress.view().substr(0, 50), fx, fy(1), 50, "");
  address.DisplayWidth = 50;
  ChoiceField<5> send;
  ChoiceField<4> gateway;
  send.Init(n.InetSend, kInetSendChoices, fx, fy(2));
  gateway.Init(n.InetGateway, kGatewayChoices, fx, fy(5));
  BolOBJ crash, hold, encode;
  crash.Init((n.InetReroute & kRerouteCrash) != 0, fx, fy(3));
  hold.Init((n.InetReroute & kRerouteHold) != 0, fx, fy(4));
  encode.Init(n.InetEncodeFreq, fx, fy(6));
  // Re-routing is only for mail that waits on hold for the Internet.
  auto availability = [&] {
    // The two fields follow the choice standing in the window, not the one in the record, so a
    // change of "Send" takes effect at once.
    crash.Disabled = hold.Disabled = send.value != kInetEverythingOnHold;
    crash.Show();
    hold.Show();
  };
  w.Show();
  address.Show();
  send.Show();
  gateway.Show();
  encode.Show();
  // Also draws the crash and hold fields, which are left out of the list above.
  availability();
  RunOptionWindow(w, {[&] { address.Edit(); },
                      [&] {
                        send.Edit();
                        availability();
                      },
                      [&] { crash.Edit(); }, [&] { hold.Edit(); }, [&] { gateway.Edit(); },
                      [&] { encode.Edit(); }});
  // The cut at 50 characters keeps the text out of the tail of this field, where the node form
  // stores "Compress ArcMail".
  n.SetInetAddress(std::string_view(address.Value).substr(0, 50));
  n.InetSend = send.value;
  n.InetGateway = gateway.value;
  n.InetEncodeFreq = encode.Value();
  // Only the two re-route bits are replaced, and other bits in the byte stay. Disabled is not
  // looked at, so the write happens whatever "Send" says.
  n.InetReroute = static_cast<std::uint8_t>((n.InetReroute & ~(kRerouteCrash | kRerouteHold)) |
                                            (crash.Value() ? kRerouteCrash : 0) | (hold.Value() ? kRerouteHold : 0));
  ShowInternetOptions(record, x, y, colour);
}

// ---- Advanced options ----

void EditAdvancedOptions(std::uint8_t* record, std::uint8_t, std::uint8_t, std::uint8_t) {
  NodeMGRrec& n = AsNode(record);
  WindowBox w;
  InitOptionWindow(
      w, 25, 6, 54, 18, "Advanced options", 49,
      {{"Inactive", "If this system is temporarily inactive"},
       {"Copy other files", "Copy other files on hold for this system to holding directory"},
       {"Include template file", "Include template file when forwarding files to this system"},
       {"Send notify list", "Include this system when sending notify lists"},
       {"Notify new fileechos", "Notify node of new fileechos"},
       {"Forward requests", "If requests for new areas from this system should be forwarded to an uplink"},
       {"Allow Auto-add", "Auto-add new areas received from this system"},
       {"Remote maintenance", "If this node is allowed to do remote maintenance for other nodes (%FROM)"},
       {"Send .TIC with FREQ", "If a .TIC file should be sent with all file requested files"}});
  // Must follow the order of the rows above, since entry i, field i and item i + 1 belong
  // together.
  PBool* const values[] = {&n.Inactive,        &n.CopyOtherFiles,  &n.IncludeTemplate,
                           &n.SendNotify,      &n.NotifyNewEchos,  &n.ForwardRequests,
                           &n.AllowAutoAdd,    &n.RemoteMaint,     &n.TicWithFreq};
  BolOBJ fields[9];
  for (std::uint8_t i = 0; i < 9; ++i)
    fields[i].Init(*values[i], static_cast<std::uint8_t>(w.x1 + 24), w.Item(static_cast<std::uint8_t>(i + 1)).y);
  // Files can only be copied to a holding directory the node has.
  fields[1].Disabled = n.HoldDir.empty();
  w.Show();
  for (BolOBJ& f : fields) f.Show();
  std::vector<std::function<void()>> edits;
  // The reference leads to the element of fields and not to the loop variable, so it stays valid
  // until the function ends.
  for (BolOBJ& f : fields) edits.push_back([&f] { f.Edit(); });
  RunOptionWindow(w, edits);
  // All nine are written back, also "Copy other files" when it is disabled.
  for (std::size_t i = 0; i < 9; ++i) *values[i] = fields[i].Value();
}

// ---- Cost sharing options ----

void EditCostSharingOptions(std::uint8_t* record, std::uint8_t, std::uint8_t, std::uint8_t) {
  NodeMGRrec& n = AsNode(record);
  WindowBox w;
  InitOptionWindow(w, 13, 6, 67, 18, "Cost sharing options", 50,
                   {{"Billing", "Should this system participate in cost sharing ?"},
                    {"Bill groups", "Groups that should be billed"},
                    {"Credit", "Credit in 100 cent units (ie. HFL/DM/USD etc.)"},
                    {"Warn level", "Credit low warning level in 100 cent units (ie. Guilders/Mark/USD etc.)"},
                    {"Stop level", "Level to stop sending files in 100 cent units (ie. Guilders/Mark/USD etc.)"},
                    {"Send on", "Day of week/month or month of year to send bill, (1 = Sun/1st of month/Jan)"},
                    {"Send bill", "When to send bill"},
                    {"Add %", "Percentage to add to total bill (example: 17.5 % VAT)"},
                    {"Membership fee", "Fee for membership style billing"}});
  const auto fx = static_cast<std::uint8_t>(w.x1 + 17);
  auto fy = [&](std::uint8_t item) { return w.Item(item).y; };
  ChoiceField<3> billing;
  ChoiceField<4> period;
  billing.Init(n.Billing, kBillingChoices, fx, fy(1));
  period.Init(n.BillPeriod, kBillPeriodChoices, fx, fy(7));
  // The picker changes the set it is given, so it gets a copy that is stored with the other values
  // at the end.
  GroupArray groups = n.BillGroups;
  RelOBJ credit, warn, stop, percent, fee;
  credit.Init(n.Credit.get(), fx, fy(3), -kAmountLimit, kAmountLimit);
  warn.Init(n.WarnLevel.get(), fx, fy(4), -kAmountLimit, kAmountLimit);
  stop.Init(n.StopLevel.get(), fx, fy(5), -kAmountLimit, kAmountLimit);
  percent.Init(n.AddPercent.get(), fx, fy(8), -kAmountLimit, kAmountLimit);
  fee.Init(n.MemberFee.get(), fx, fy(9), -kAmountLimit, kAmountLimit);
  ItOBJ day;
  // The upper limit 28 is a day that every month has.
  day.Init(n.BillDay, fx, fy(6), 0, 28);
  // The group set is no field object and has no Disabled of its own. This flag takes that part,
  // for the display and for the edit.
  bool groupsOff = false;
  auto showGroups = [&] {
    WriteColoredAt(fx, fy(2), FieldColour, groupsOff ? std::string("n/a") : NodeGroupsText(groups, 36), 36);
  };
  // Everything follows Billing: nothing for No, all but the fee for Yes.
  auto availability = [&] {
    // Reads the choice in the window and redraws every row that depends on it, so one call after
    // an edit of "Billing" is enough.
    const std::uint8_t b = billing.value;
    groupsOff = b == kBillingNo;
    credit.Disabled = warn.Disabled = stop.Disabled = day.Disabled = period.field.Disabled = percent.Disabled =
        groupsOff;
    fee.Disabled = b != kBillingMembership;
    showGroups();
    credit.Show();
    warn.Show();
    stop.Show();
    day.Show();
    period.Show();
    percent.Show();
    fee.Show();
  };
  w.Show();
  billing.Show();
  availability();
  RunOptionWindow(w, {[&] {
                        billing.Edit();
                        availability();
                      },
                      [&] {
                        if (groupsOff) return;
                        w.Draw(false);
                        PickGroupSet(groups, 50);
                        w.Draw(true);
                        showGroups();
                      },
                      [&] { credit.Edit(); }, [&] { warn.Edit(); }, [&] { stop.Edit(); }, [&] { day.Edit(); },
                      [&] { period.Edit(); }, [&] { percent.Edit(); }, [&] { fee.Edit(); }});
  // Every value is stored, whatever "Billing" is set to.
  n.Billing = billing.value;
  n.BillGroups = groups;
  n.Credit.set(credit.Value());
  n.WarnLevel.set(warn.Value());
  n.StopLevel.set(stop.Value());
  n.BillDay = static_cast<std::uint8_t>(day.Value());
  n.BillPeriod = period.value;
  n.AddPercent.set(percent.Value());
  n.MemberFee.set(fee.Value());
}

void SetAreaTableWriteHookForTests(std::function<void(const std::string& file, std::uint64_t record)> hook) {
  areaTableWriteHook = std::move(hook);
}

// The hook is cleared as well, so a test can't be called back by one that ran before it.
void ResetNodeOptionsForTests() {
  NodeGlobalEdit = NodeGlobalEditState{};
  RememberedNodeAddress = netaddress{};
  NodeDeleteMode = true;
  areaTableWriteHook = nullptr;
}

}  // namespace veldra
