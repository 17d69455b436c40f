/*
 * Edits the systems connected to an area in a list window, on a working copy of the caller's
 * table. NodeList copies the table in, runs the list, then writes it back and sorts it; KeyAction
 * handles the keys meanwhile and opens the form for one entry. Entries and Sysops run side by
 * side, counted from 1, and a zone of 0 marks the end of the entries. The node pick list must
 * exist before names are looked up, so NodeList sees to that first.
 */
#include "setup/connected_systems.h"

#include "foundation/strings.h"
#include "platform/keys.h"
#include "setup/node_manager.h"
#include "setup/node_picker.h"
#include "ui/screen.h"

namespace veldra {

// The form of entry n; the cursor is where it was before the form when the
// entry was removed.
void EditConnectedSystems(ConnectedSystemsList& list, int n, std::uint16_t& row, std::uint16_t& top,
                          std::uint16_t savedRow, std::uint16_t savedTop);

namespace {

constexpr char kHandled = static_cast<char>(255);

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The first flag that matches wins: with both hold and crash set the letter is H, and S stands for
// none of the three.
char StatusLetter(std::uint8_t flags) {
  if (flags & efStatusNone) return 'N';
  if (flags & efStatusHold) return 'H';
  if (flags & efStatusCrash) return 'C';
  return 'S';
}

}  // namespace

// ---- the list ----

std::string ConnectedSystemLine(int n, const ExportEntry& entry, std::string_view sysop, bool withFlags) {
  const std::uint8_t f = entry.flags;
  std::string status;
  if (withFlags) {
    status += (f & efSend) ? 'S' : '-';
    status += (f & efReceive) ? 'R' : '-';
    status += (f & efPause) ? 'P' : '-';
    status += StatusLetter(f);
    status += (f & efPreRelease) ? 'P' : '-';
    status += (f & efMandatory) ? 'M' : '-';
  } else {
    // Same six places as with flags, so the columns stay aligned: a new entry shows "SR-S--" with
    // flags and "---S--" without.
    status = std::string("---") + StatusLetter(f) + "--";
  }
  std::string line = PadLeftSpaces(std::to_string(n), 3) + "  " + status + "   " +
                     Padded(NetAddressToStr(entry.address), 20) + std::string(sysop);
  return line.substr(0, 80);
}

std::string ConnectedSystemsList::EntryText(int n) {
  if (n < 1 || n > kMaxExports) return {};
  return ConnectedSystemLine(n, Entries.at(n), Sysops[static_cast<std::size_t>(n)], WithFlags);
}

// Closes the gap, since a zone of 0 amid the entries would end the list early. Dropping 1 from A,
// B, C gives B, C and an empty slot 3; dropping the last entry moves nothing and clears it. The
// shift stops at kMaxExports, so a full table is not read past its end.
void ConnectedSystemsList::DropEntry(int n) {
  if (n < 1 || n > kMaxExports) return;
  int last = n;
  for (int p = n; p < kMaxExports && Entries.at(p + 1).address.zone.get() != 0; ++p) {
    Entries.at(p) = Entries.at(p + 1);
    Sysops[static_cast<std::size_t>(p)] = std::move(Sysops[static_cast<std::size_t>(p + 1)]);
    last = p + 1;
  }
  ZeroRecord(Entries.at(last));
  Sysops[static_cast<std::size_t>(last)].clear();
}

void ConnectedSystemsList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  // The entry under the cursor: top 5 and row 3 give entry 7.
  const int n = top + row - 1;
  const bool ins = ExtendedKey && static_cast<std::uint8_t>(key) == scan::Ins;
  const bool del = ExtendedKey && static_cast<std::uint8_t>(key) == scan::Del;
  const bool enter = !ExtendedKey && key == key::Enter;
  if (!ins && !del && !enter) {
    key = kHandled;
    return;
  }
  Draw(false);
  if (ins || (enter && Count == 0)) {
    // Taken before InsertAtEnd gets the cursor, so that a new entry given up in the form can put
    // it back.
    const std::uint16_t savedRow = row, savedTop = top;
    const int added =
        InsertAtEnd(row, top, Maximum, "It is not possible to enter more than " + std::to_string(Maximum) + " systems");
    if (added > 0) {
      ZeroRecord(Entries.at(added));
      Entries.at(added).flags = efSend | efReceive;
      Sysops[static_cast<std::size_t>(added)].clear();
      EditConnectedSystems(*this, added, row, top, savedRow, savedTop);
    }
  } else if (enter && n >= 1 && n <= Count) {
    EditConnectedSystems(*this, n, row, top, row, top);
  } else if (del && n >= 1 && n <= Count) {
    RemoveEntry(n, row, top, row, top);
  }
  Draw(true);
  key = ' ';
}

void EditConnectedSystems(ConnectedSystemsList& list, int n, std::uint16_t& row, std::uint16_t& top,
                          std::uint16_t savedRow, std::uint16_t savedTop) {
  // Both refer to slot n, not to this system: after a removal another entry may have moved in, so
  // each removal below returns at once.
  ExportEntry& entry = list.Entries.at(n);
  std::string& sysop = list.Sysops[static_cast<std::size_t>(n)];
  const bool fileEcho = list.WithFlags && !list.Mail;
  const std::uint8_t lastRow = !list.WithFlags ? 15 : (fileEcho ? 18 : 17);
  const std::uint8_t firstRow = list.WithFlags ? 7 : 9;

  WindowBox window;
  window.Init(15, firstRow, 67, lastRow, "Edit Address " + std::to_string(n));
  window.ExitKeys.clear();
  window.AllowF9F10 = true;
  window.SetHelpTopic(list.HelpTopicNo);
  window.AddItem(2, 2, "Node Address", "The Address of for this system", 0);
  window.AddItem(2, 3, "SysOp", "Select the node for the list of configured nodes", 0);
  ConnectionFlagRows rows;
  rows.Add(window, 4, 3, list.WithFlags, list.Mail);
  window.Show();

  const auto valueX = static_cast<std::uint8_t>(window.x1 + 16);
  AOBJ address;
  address.Init(entry.address, valueX, static_cast<std::uint8_t>(window.y1 + 2));
  rows.Start(entry.flags, valueX);
  auto showSysop = [&] {
    WriteColoredAt(valueX, static_cast<std::uint8_t>(window.y1 + 3), FieldColour, sysop.substr(0, 35), 35);
  };
  address.Show();
  showSysop();
  rows.Show();

  std::uint8_t current = 1;
  for (;;) {
    window.Run(current);
    if (current == 0 || current == 254 || current == 255) break;
    if (current == 1) {
      address.Edit();
      // Without a zone there is no node to look up, and the old name stays.
      if (address.Val.zone.get() != 0) {
        sysop = NodePickSysop(address.Val);
        showSysop();
      }
    } else if (current == 2) {
      ChooseListedNode(window, address, sysop, list.NodeListAvailable, "There is not enough memory for this operation",
                       showSysop);
    } else {
      rows.Choose(current);
    }
  }
  window.Done();

  // There is no cancel: what the form shows is kept.
  entry.address = address.Val;
  entry.flags = rows.Flags();

  auto removeEdited = [&] { list.RemoveEntry(n, row, top, savedRow, savedTop); };
  // An entry without a zone would read as the end of the table, so it goes; a new entry left blank
  // disappears this way.
  if (entry.address.zone.get() == 0) {
    removeEdited();
    return;
  }
  for (int other = 1; other <= list.Count; ++other) {
    // The entry just edited gives way and the other stays, also when an existing entry was changed
    // to another's address.
    if (other == n || !CompareNetAddress(list.Entries.at(other).address, entry.address)) continue;
    ShowInfoBox("Redundant entry");
    removeEdited();
    return;
  }
  if (NodeIsListed(entry.address)) return;
  const bool add =
      (entry.flags & efReceive)
          ? AskYesNo("VELDRA will not accept anything from systems not//listed in the node manager.//"
                     "Add this system to the Node manager now?")
          : AskYesNo("Add new node to Node manager?");
  if (!add) return;
  const netaddress added = entry.address;
  EditNode(1, "AKA;" + NetAddressToStr(added));
  // The pick list predates the new node, so it is built again; NodeIsListed then tells whether the
  // node was really added.
  FreeNodePickList();
  BuildNodePickList(list.NodeListAvailable);
  if (NodeIsListed(added)) sysop = NodePickSysop(added);
}

void NodeList(ExportArray& table, std::string_view title, std::uint8_t maximum, bool withFlags,
              std::uint8_t helpTopic, bool mail) {
  ConnectedSystemsList list;
  if (!NodePickListOpen) BuildNodePickList(list.NodeListAvailable);
  list.Init(nullptr, title, 60);
  list.MaxLines = kMaxExports;
  list.NoNumbers = true;
  list.Header = "   #  Status   Node address        SysOp";
  list.Legend = "~Ins~ert ~Del~ete";
  list.ActionKeys = MakeCharSet("\rDE");
  list.SetHelpTopic(helpTopic);
  list.HelpTopicNo = helpTopic;
  list.WithFlags = withFlags;
  list.Mail = mail;
  list.Maximum = maximum;
  list.Entries = table;
  int n = 1;
  for (; n <= kMaxExports && n <= maximum && list.Entries.at(n).address.zone.get() != 0; ++n) {
    // A placeholder that gives the entry its line; the text comes from EntryText.
    list.AddLine("");
    list.Sysops[static_cast<std::size_t>(n)] = NodePickSysop(list.Entries.at(n).address);
  }
  // Clears what lies behind the end mark. With A, empty, C, filling slot 2 would otherwise bring C
  // back into the list.
  for (; n <= maximum && n <= kMaxExports; ++n) ZeroRecord(list.Entries.at(n));
  // The stored lines are empty: the width is the list's.
  list.WidestLabel = 60;
  std::uint16_t line = 1;
  list.Run(line);
  // Written back however the list was left; sorting covers just the Count entries in use, so empty
  // slots stay behind them.
  table = list.Entries;
  if (list.Count > 0) SortExportArray(table, 1, static_cast<std::uint8_t>(list.Count));
  list.Clear();
}

}  // namespace veldra
