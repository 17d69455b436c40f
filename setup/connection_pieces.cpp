/*
 * Paints list rows from a screen's own entries, turns a flag byte into form rows and back, and
 * fills in a node picked from the open pick list. A list row goes from ShowLine through EntryText
 * to PaintListRow. The flag rows need a fixed order of calls: Add records which window item
 * carries which bit, Start loads the fields from those records, and Show, Choose and Flags then
 * work on the fields. ChooseListedNode changes the form's address only after PickListedNode has
 * read a whole record.
 */
#include "setup/connection_pieces.h"

#include "foundation/exports.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "setup/node_picker.h"
#include "ui/screen.h"

namespace veldra {

namespace {

constexpr const char* kBranch = "\xC0\xC4";  // the box-drawing branch of the Send line
constexpr const char* kStatusHelp = "Status of file attach message (Setup=status in Node manager)";

}  // namespace

// ---- the list base ----

void PaintListRow(ViewMgrOBJ& list, std::uint16_t row, bool current, std::string_view text) {
  const auto x = static_cast<std::uint8_t>(list.x1 + 1);
  const auto y = static_cast<std::uint8_t>(list.y1 + list.FirstRow + row);
  const auto width = static_cast<std::uint8_t>(list.WidestLabel + 2);
  const bool bar = current && !list.BrowseOnly;
  if (bar && TerminalOutputMode)
    WriteColoredViaTerminal(x, y, ListBarColour, text, width);
  else
    WriteColoredAt(x, y, bar ? ListBarColour : FieldColour, text, width);
}

void EntryList::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  // Row and top both count from 1: top 5 and row 3 give entry 7. The range test keeps EntryText
  // from being asked for an entry outside 1..Count.
  const int n = top + row - 1;
  if (Count > 0 && row >= 1 && n >= 1 && n <= Count) PaintListRow(*this, row, current, " " + EntryText(n));
  // Outside the test above, so that an empty list still waits for a key.
  if (current) key = platform::ReadKey();
}

int EntryList::InsertAtEnd(std::uint16_t& row, std::uint16_t& top, int limit, std::string_view warning) {
  // Tested before the cursor moves, so a refused insert leaves row and top as they were.
  if (Count >= limit) {
    ShowWarningBox(warning);
    return 0;
  }
  // Puts the cursor on the last entry: Count 12 and top 5 give row 8, since 5 + 8 - 1 = 12.
  if (Count > 0) row = static_cast<std::uint16_t>(Count - top + 1);
  InsertLine(row, top);
  return Count;
}

void EntryList::RemoveEntry(int n, std::uint16_t& row, std::uint16_t& top, std::uint16_t savedRow,
                            std::uint16_t savedTop) {
  // DeleteLine works at the cursor, so the cursor goes to entry n first: n 7 with top 5 is row 3.
  // DropEntry runs before DeleteLine so that any repaint through EntryText sees the entries
  // already moved up.
  row = static_cast<std::uint16_t>(n - top + 1);
  DropEntry(n);
  DeleteLine(row, top);
  row = savedRow;
  top = savedTop;
}

bool EntryList::HasLines() {
  LayoutCount = Count;
  return true;
}

// ---- the flag rows ----

namespace {

// The status choice (1 Setup, 2 None, 3 Hold, 4 Crash) of a flag byte and
// the status bits of a choice.
std::uint8_t StatusChoiceOf(std::uint8_t flags) {
  // The order decides when several status bits are set: Hold together with Crash gives 3. With
  // none of them set the choice is Setup.
  if (flags & efStatusNone) return 2;
  if (flags & efStatusHold) return 3;
  if (flags & efStatusCrash) return 4;
  return 1;
}

// Setup is stored as no bit at all, so choice 1 falls to the default.
std::uint8_t StatusBitsOf(std::uint8_t choice) {
  switch (choice) {
    case 2: return efStatusNone;
    case 3: return efStatusHold;
    case 4: return efStatusCrash;
    default: return 0;
  }
}

}  // namespace

void ConnectionFlagRows::Add(WindowBox& window, std::uint8_t firstRow, std::uint8_t firstItem, bool withFlags,
                             bool mail) {
  // Only the pointer is kept, so the window must live as long as Start may be called. Resetting
  // boolCount_ below lets Add be called again for another form.
  window_ = &window;
  withFlags_ = withFlags;
  mail_ = mail;
  firstItem_ = firstItem;
  boolCount_ = 0;
  std::uint8_t item = firstItem, row = firstRow;
  auto add = [&](const std::string& label, const std::string& help, const char* prefix) {
    window.AddItem(2, row, label, help, 0);
    if (prefix) window.Item(item).Prefix = prefix;
    // Indexed by the distance from firstItem: with firstItem 4, item 6 uses slot 2. The window's
    // next free item number must therefore equal firstItem, or the prefixes and rows go to the
    // wrong items.
    rowOfItem_[static_cast<std::size_t>(item - firstItem)] = row;
    ++row;
    return item++;
  };
  auto addBool = [&](const std::string& label, const std::string& help, const char* prefix, std::uint8_t bit) {
    boolItems_[boolCount_] = add(label, help, prefix);
    bits_[boolCount_] = bit;
    ++boolCount_;
  };
  const std::string what = mail ? "mail" : "files";
  if (withFlags) {
    addBool("Send " + what, "Send " + what + " to this system", nullptr, efSend);
    addBool("Pause", "Temporarily stop sending " + what + " to this system", kBranch, efPause);
    addBool("Receive " + what, "Receive " + what + " from this system", nullptr, efReceive);
    // Leaving this row out moves the later items up: with firstItem 1, Msg status is item 6 for
    // files and item 5 for mail.
    if (!mail) addBool("PreRelease", "Send pre-release copies to this system", nullptr, efPreRelease);
    addBool("Mandatory", "Do not allow this area to be disconnected by the node", nullptr, efMandatory);
    statusItem_ = add("Msg status", kStatusHelp, nullptr);
  } else {
    statusItem_ = add("Msg status", "Netmail message status for this system for this area", nullptr);
  }
}

void ConnectionFlagRows::Start(std::uint8_t flags, std::uint8_t valueX) {
  auto y = [&](std::uint8_t item) {
    return static_cast<std::uint8_t>(window_->y1 + rowOfItem_[static_cast<std::size_t>(item - firstItem_)]);
  };
  for (std::uint8_t i = 0; i < boolCount_; ++i) bools_[i].Init((flags & bits_[i]) != 0, valueX, y(boolItems_[i]));
  status_.Init(StatusChoiceOf(flags), valueX, y(statusItem_));
  // The order must match the numbers 1 to 4 that StatusChoiceOf and StatusBitsOf use.
  for (const char* c : {"Setup", "None", "Hold", "Crash"}) status_.AddChoice(c);
}

void ConnectionFlagRows::Show() {
  for (std::uint8_t i = 0; i < boolCount_; ++i) bools_[i].Show();
  status_.Show();
}

bool ConnectionFlagRows::Choose(std::uint8_t item) {
  // Editing changes only the field; the caller's byte stays as it was until it takes the result of
  // Flags.
  for (std::uint8_t i = 0; i < boolCount_; ++i) {
    if (boolItems_[i] != item) continue;
    bools_[i].Edit();
    return true;
  }
  if (item != statusItem_) return false;
  status_.Edit();
  return true;
}

std::uint8_t ConnectionFlagRows::Flags() const {
  // Built from the rows alone, not from the byte given to Start: a bit without a row, such as
  // efPreRelease on a mail form, is not in the result.
  std::uint8_t flags = StatusBitsOf(status_.Value());
  for (std::uint8_t i = 0; i < boolCount_; ++i)
    if (bools_[i].Value()) flags = static_cast<std::uint8_t>(flags | bits_[i]);
  return flags;
}

// ---- the node picker ----

namespace {

// The "Select" list over the open node pick list, on the line of address;
// a picked line gives the address (read against the main address) and the
// sysop. False after Esc or without a pick list.
bool PickListedNode(netaddress& address, std::string& sysop) {
  if (!NodePickListOpen || NodePickCount == 0) return false;
  ViewMgrOBJ list;
  list.Init(&NodePickWork, "Select", 60);
  list.Header = "     #  System                 SysOp";
  list.EscReturnsZero = true;
  std::uint16_t line = NodePickLineOf(address);
  list.Run(line);
  list.Clear();
  if (line == 0 || line > NodePickCount) return false;
  WorkLineRecord rec;
  ZeroRecord(rec);
  std::size_t got = 0;
  if (NodePickWork.file.ReadAt(std::uint64_t{line - 1u} * sizeof rec, &rec, sizeof rec, &got) != 0 ||
      got != sizeof rec)
    return false;
  std::string text = rec.text.str();
  TrimSpaces(text);
  const std::size_t blank = text.find(' ');
  // The address ends at the first blank and the rest is the sysop. Without a blank, find gives
  // npos, substr takes the whole text and the sysop becomes empty.
  address = ParseNodeAddress(text.substr(0, blank), Setup.Akas[0]);
  std::string rest = blank == std::string::npos ? std::string() : text.substr(blank);
  TrimSpaces(rest);
  sysop = rest;
  return true;
}

}  // namespace

bool ChooseListedNode(WindowBox& window, AOBJ& address, std::string& sysop, bool listAvailable,
                      std::string_view memoryError, const std::function<void()>& showSysop) {
  if (NodePickListOpen && NodePickCount > 0) {
    window.Draw(false);
    // A copy, so that Esc or a failed read leaves the form's address unchanged.
    netaddress picked = address.Val;
    const bool chosen = PickListedNode(picked, sysop);
    if (chosen) {
      address.Val = picked;
      address.Show();
      showSysop();
    }
    window.Draw(true);
    return chosen;
  }
  if (!listAvailable) ShowErrorBox(memoryError);
  return false;
}

}  // namespace veldra
