/*
 * Edits the routing table of PACKFILE.VDR: the systems that mail is packed via, and for each the
 * masks of the nodes routed through it. EditPackManager loads the table into memory and runs
 * PackViaList on it; editing an entry there leads on to EditRoutedNodes, which works on a copy of
 * that entry's masks and merges it back with ReplaceRoutedNodes. Both lists share their key
 * handling in HandleEditKeys. A zone of 0 ends the entries in either part of the table. The file
 * is written once, after the list closes, and just when the table's bytes have changed.
 */
#include "setup/pack_manager.h"

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "setup/node_picker.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"

namespace veldra {

// Edits the masks of pack-via entry n in the table.
void EditRoutedNodes(RouteTable& table, std::uint8_t n);

namespace {

constexpr char kHandled = static_cast<char>(255);
constexpr const char* kTooMany = "It is not possible to enter more than 255 routings";
constexpr std::uint8_t kMaskTextLength = 23;

// When empty, EditPackManager saves with SaveRouteTable.
std::function<bool(const std::string&, const RouteTable&)> saver;

// Counts up to the first entry without a zone, so the entries must stand without gaps. The bound
// is tested first, as a full table has no such end mark.
int UsedVias(const RouteTable& table) {
  int n = 0;
  while (n < kMaxPackVia && table.ViaList[n].zone.get() != 0) ++n;
  return n;
}

// Compares the stored bytes, not what the masks cover: an overlapping but different mask is no
// duplicate.
bool SameMask(const netaddressspec& a, const netaddressspec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The keys of both lists: Ins (and Enter on an empty list) adds an entry at
// the end, Enter edits the entry at the cursor, Del removes it at once.
template <class List>
void HandleEditKeys(List& list, std::uint16_t& row, std::uint16_t& top, char& key) {
  // Scan codes and characters share the same values, so ExtendedKey must decide which of the two
  // key holds.
  const bool ins = list.ExtendedKey && static_cast<std::uint8_t>(key) == scan::Ins;
  const bool del = list.ExtendedKey && static_cast<std::uint8_t>(key) == scan::Del;
  const bool enter = !list.ExtendedKey && key == key::Enter;
  // The entry number from the first line shown and the cursor row, both from 1: top 11 and row 3
  // give entry 13.
  const int n = top + row - 1;
  if (!ins && !del && !enter) {
    key = kHandled;
    return;
  }
  list.Draw(false);
  if (ins || (enter && list.Count == 0)) {
    // Taken before InsertAtEnd, which gets row and top by reference, so that Edit can pass the old
    // position on if the new entry is dropped again.
    const std::uint16_t savedRow = row, savedTop = top;
    const int added = list.InsertAtEnd(row, top, kMaxPackVia, kTooMany);
    // No form opens unless InsertAtEnd gives back a number above 0 for the new entry.
    if (added > 0) list.Edit(added, true, row, top, savedRow, savedTop);
  } else if (enter && n >= 1 && n <= list.Count) {
    list.Edit(n, false, row, top, row, top);
  } else if (del && n >= 1 && n <= list.Count) {
    list.RemoveEntry(n, row, top, row, top);
  }
  list.Draw(true);
  key = ' ';
}

void SetUpList(EntryList& list, std::string_view title, std::uint8_t width, std::string_view header,
               std::uint8_t helpTopic) {
  list.Init(nullptr, title, width);
  list.MaxLines = kMaxPackVia;
  list.NoNumbers = true;
  list.Header = std::string(header);
  list.Legend = "~Ins~ert ~Del~ete";
  list.ActionKeys = MakeCharSet("\rDE");
  list.SetHelpTopic(helpTopic);
}

enum class FileState : std::uint8_t { Missing, Whole, Damaged };

// Missing and Damaged are kept apart because the caller lets a missing file start as an empty
// table, but shows a damaged one read-only. The size must match RouteTable exactly before the
// content is loaded.
FileState LoadTable(const std::string& name, RouteTable& table) {
  platform::FileInfo info;
  if (platform::StatPath(name, info) != 0 || !info.exists) return FileState::Missing;
  if (!info.isRegular || info.size != sizeof(RouteTable)) return FileState::Damaged;
  return LoadRouteTable(name, table) ? FileState::Whole : FileState::Damaged;
}

}  // namespace

void SetRouteTableSaverForTests(std::function<bool(const std::string&, const RouteTable&)> s) { saver = std::move(s); }

// Gives the masks of pack-via n in table order, which the callers rely on when they compare and
// write them back.
std::vector<netaddressspec> RoutedNodesOf(const RouteTable& table, int n) {
  std::vector<netaddressspec> masks;
  for (const RouteToEntry& e : table.RouteList) {
    if (e.Mask.zone.get() == 0) break;
    if (e.ViaIndex == n) masks.push_back(e.Mask);
  }
  return masks;
}

// Rebuilds the whole route list with the new masks at the place of the first old entry of n;
// further old ones are dropped and the other systems keep their order. With A-1, B-2, C-1, D-3 and
// the masks X, Y for system 1 the result is X-1, Y-1, B-2, D-3.
void ReplaceRoutedNodes(RouteTable& table, std::span<const netaddressspec> masks, int n) {
  if (n < 1 || n > kMaxPackVia) return;
  auto list = std::make_unique<RouteToEntry[]>(kMaxRoutedNodes);
  // The unused rest must be zero, since a zone of 0 marks the end of the list.
  std::memset(static_cast<void*>(list.get()), 0, sizeof(RouteToArray));
  int count = 0;
  bool placed = false;
  auto put = [&](const RouteToEntry& e) {
    // Past kMaxRoutedNodes entries are left out, so a list that grows too long loses its tail.
    if (count < kMaxRoutedNodes) list[count++] = e;
  };
  auto putMasks = [&] {
    // Set even when masks is empty: then the old entries of n vanish and nothing takes their
    // place.
    placed = true;
    for (const netaddressspec& m : masks) {
      if (m.zone.get() == 0) break;
      RouteToEntry e;
      e.Mask = m;
      e.ViaIndex = static_cast<std::uint8_t>(n);
      put(e);
    }
  };
  for (const RouteToEntry& e : table.RouteList) {
    if (e.Mask.zone.get() == 0) break;
    if (e.ViaIndex != n) {
      put(e);
    } else if (!placed) {
      putMasks();
    }
  }
  // A system that had no masks yet gets them at the end, behind all existing routes.
  if (!placed) putMasks();
  // Copied back last, because the loop above still reads the old list.
  std::memcpy(static_cast<void*>(table.RouteList), list.get(), sizeof(RouteToArray));
}

// ---- the pack manager ----

namespace {

// The pack manager line of entry n.
std::string PackViaLine(const RouteTable& table, int n) {
  std::string line = PadLeftSpaces(std::to_string(n), 3) + "  " + Padded(NetAddressToStr(table.ViaList[n - 1]), 20);
  const std::vector<netaddressspec> masks = RoutedNodesOf(table, n);
  // Stops once 80 columns are filled; the rest of a long mask list is not shown. The first mask is
  // written relative to the main address, each later one in short form relative to its
  // predecessor.
  for (std::size_t i = 0; i < masks.size() && line.size() < 80; ++i) {
    line += i == 0 ? NetAddressSpecToStr(masks[i], Setup.Akas[0]) : NetAddressSpecToShortStr(masks[i], masks[i - 1]);
    line += ' ';
  }
  return line.substr(0, 80);
}

}  // namespace

std::string PackViaList::EntryText(int n) {
  if (!Table || n < 1 || n > kMaxPackVia) return {};
  return PackViaLine(*Table, n);
}

void PackViaList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  // A damaged table can be looked through, but no key reaches the code that changes it.
  if (ReadOnly) {
    key = kHandled;
    return;
  }
  HandleEditKeys(*this, row, top, key);
}

void PackViaList::DropEntry(int n) { DeletePackVia(*Table, n); }

void PackViaList::Edit(int n, bool added, std::uint16_t& row, std::uint16_t& top, std::uint16_t savedRow,
                       std::uint16_t savedTop) {
  // Refers to the table itself, so the assignment after the window closes changes the entry in
  // place.
  netaddress& via = Table->ViaList[n - 1];
  if (added) ZeroRecord(via);
  WindowBox window;
  window.Init(13, 8, 66, 13, (added ? "New entry " : "Edit entry ") + std::to_string(n));
  window.ExitKeys.clear();
  window.SetHelpTopic(HelpTopicNo);
  window.AddItem(2, 2, "Node Address", "The Address of for this system", 0);
  window.AddItem(2, 3, "SysOp", "Select the node for the list of configured nodes", 0);
  window.Show();
  const auto valueX = static_cast<std::uint8_t>(window.x1 + 15);
  AOBJ address;
  address.Init(via, valueX, static_cast<std::uint8_t>(window.y1 + 2));
  std::string sysop;
  auto showSysop = [&] {
    // Without a zone the lookup is skipped and the sysop text stays as it was.
    if (address.Val.zone.get() != 0) sysop = NodePickSysop(address.Val);
    WriteColoredAt(valueX, static_cast<std::uint8_t>(window.y1 + 3), FieldColour, sysop.substr(0, 35), 35);
  };
  address.Show();
  showSysop();
  // Tells how the last address edit ended, not how the window was left: Esc followed by a second,
  // completed edit counts as completed.
  bool addressEsc = false;
  auto editAddress = [&] {
    address.Edit();
    addressEsc = address.LastKey == key::Esc;
    showSysop();
  };
  if (added) editAddress();
  std::uint8_t current = 1;
  for (;;) {
    window.Run(current);
    if (current == 0) break;
    if (current == 1) {
      editAddress();
    } else {
      // A node picked from the list counts as an address typed and taken.
      if (ChooseListedNode(window, address, sysop, NodeListAvailable,
                           "There is not enough memory to complete this operation", showSysop))
        addressEsc = false;
    }
  }
  window.Done();

  via = address.Val;
  // The masks are tied to the entry by its number n, so they are edited before a removal below can
  // change the numbering.
  if (via.zone.get() != 0 && !addressEsc) EditRoutedNodes(*Table, static_cast<std::uint8_t>(n));
  auto remove = [&] { RemoveEntry(n, row, top, savedRow, savedTop); };
  // Esc drops a new entry, while an existing one stays as long as it has a zone.
  if (via.zone.get() == 0 || (added && addressEsc)) {
    remove();
    return;
  }
  // A system may stand in the table once. The entry just edited is the one removed, and the
  // earlier holder of the address stays.
  for (int other = 1; other <= UsedVias(*Table); ++other) {
    if (other == n || !CompareNetAddress(Table->ViaList[other - 1], via)) continue;
    ShowInfoBox("Redundant entry");
    remove();
    return;
  }
}

// ---- the routed nodes ----

std::string RoutedNodesList::EntryText(int n) {
  if (n < 1 || n > kMaxPackVia) return {};
  return PadLeftSpaces(std::to_string(n), 3) + "  " +
         Padded(NetAddressSpecToStr(Masks[static_cast<std::size_t>(n)], Setup.Akas[0]), 20);
}

// Moves the later masks down by one and clears the last. Removing 2 of 4 puts 3 into 2 and 4 into
// 3, then zeroes 4, so the masks stay without gaps. Masks counts from 1.
void RoutedNodesList::DropEntry(int n) {
  int last = n;
  for (int p = n; p < kMaxPackVia && Masks[static_cast<std::size_t>(p + 1)].zone.get() != 0; ++p) {
    Masks[static_cast<std::size_t>(p)] = Masks[static_cast<std::size_t>(p + 1)];
    last = p + 1;
  }
  ZeroRecord(Masks[static_cast<std::size_t>(last)]);
}

void RoutedNodesList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) { HandleEditKeys(*this, row, top, key); }

void RoutedNodesList::Edit(int n, bool added, std::uint16_t& row, std::uint16_t& top, std::uint16_t savedRow,
                           std::uint16_t savedTop) {
  netaddressspec& mask = Masks[static_cast<std::size_t>(n)];
  if (added) ZeroRecord(mask);
  WindowBox window;
  window.Init(27, 8, 53, 12, (added ? "New entry " : "Edit entry ") + std::to_string(n));
  window.SetHelpTopic(HelpTopicNo);
  window.Show();
  std::string text = mask.zone.get() == 0 ? std::string() : NetAddressSpecToStr(mask, Setup.Akas[0]);
  char last = 0;
  EditPictureField(text, kMaskTextLength, kMaskTextLength, static_cast<std::uint8_t>(window.x1 + 2),
                   static_cast<std::uint8_t>(window.y1 + 2), MakeCharSet("\r"), last,
                   std::string(kMaskTextLength, 'S'));
  window.Done();
  const bool esc = last == key::Esc;
  ParseNetAddress(text, mask);
  // Parts parsed as -2, and a zone of -1, are filled in from the main address. With 2:280/5 as
  // main address, zone -2, net -2 and node 7 become 2:280/7. A -1 in net, node or point is stored
  // as it is.
  if (!esc) {
    const netaddress& main = Setup.Akas[0];
    if (mask.zone.get() == -1 || mask.zone.get() == -2) mask.zone = static_cast<std::int16_t>(main.zone.get());
    if (mask.net.get() == -2) mask.net = static_cast<std::int16_t>(main.net.get());
    if (mask.node.get() == -2) mask.node = static_cast<std::int16_t>(main.node.get());
    if (mask.point.get() == -2) mask.point = static_cast<std::int16_t>(main.point.get());
  }
  auto remove = [&] { RemoveEntry(n, row, top, savedRow, savedTop); };
  if (mask.zone.get() == 0 || (added && esc)) {
    remove();
    return;
  }
  // Follows the filling in, so a mask typed in short is recognised as equal to the same one typed
  // in full.
  for (int other = 1; other <= Count; ++other) {
    if (other == n || !SameMask(Masks[static_cast<std::size_t>(other)], mask)) continue;
    ShowInfoBox("Redundant entry");
    remove();
    return;
  }
}

void EditRoutedNodes(RouteTable& table, std::uint8_t n) {
  RoutedNodesList list;
  SetUpList(list, "Routed nodes", 25, "   #  Routed nodes", 0);
  const std::vector<netaddressspec> before = RoutedNodesOf(table, n);
  // Vector positions count from 0, Masks and the list lines from 1. The added lines are empty
  // because EntryText supplies their text.
  for (std::size_t i = 0; i < before.size() && i < static_cast<std::size_t>(kMaxPackVia); ++i) {
    list.Masks[i + 1] = before[i];
    list.AddLine("");
  }
  std::uint16_t line = 1;
  list.Run(line);
  std::vector<netaddressspec> after;
  // Collected while the list still stands, before Clear.
  for (int i = 1; i <= list.Count; ++i) after.push_back(list.Masks[static_cast<std::size_t>(i)]);
  list.Clear();
  // Unchanged masks leave the table as it was: the order of the masks decides
  // which pack-via system the router takes.
  const bool same = after.size() == before.size() &&
                    std::equal(after.begin(), after.end(), before.begin(), SameMask);
  if (!same) ReplaceRoutedNodes(table, after, n);
}

void EditPackManager() {
  PackViaList list;
  // A node list that another screen left open is used again; this function does not free it.
  if (!NodePickListOpen) BuildNodePickList(list.NodeListAvailable);
  SetUpList(list, "Pack manager", 67, "   #  Pack Via            Routed nodes", 0);
  auto table = std::make_unique<RouteTable>();
  // A missing file leaves the table in this state: no systems and no routes.
  ZeroRecord(*table);
  const std::string name = ResolveFileName(SetupDir + "PACKFILE.VDR");
  const FileState state = LoadTable(name, *table);
  if (state == FileState::Damaged) {
    ShowWarningBox("PACKFILE.VDR is damaged (not " + std::to_string(sizeof(RouteTable)) +
                   " bytes or unreadable)/It is shown read-only and left as it is");
    list.ReadOnly = true;
  }
  // Copied after the loading, so the comparison at the end is with what the file held. Changes
  // that were undone again write nothing, and a missing file is not created unless something was
  // entered.
  const auto original = std::make_unique<RouteTable>(*table);
  // The list works on this table through a plain pointer, so the table must live as long as the
  // list runs.
  list.Table = table.get();
  for (int n = UsedVias(*table); n > 0; --n) list.AddLine("");
  std::uint16_t line = 1;
  list.Run(line);
  list.Clear();
  if (list.ReadOnly || std::memcmp(table.get(), original.get(), sizeof(RouteTable)) == 0) return;
  const bool saved = saver ? saver(name, *table) : SaveRouteTable(name, *table);
  if (!saved) ShowErrorBox("Unable to write PACKFILE.VDR/The routing table was not changed");
}

}  // namespace veldra
