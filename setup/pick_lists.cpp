/*
 * Runs the pick lists for file areas and groups, either to choose one entry or to mark a set. A
 * Select function fills in a list object, finds its start line, runs it and then copies the result
 * back, so marks change only the list's own copy until it closes. While it runs, ShowLine paints a
 * line and, at the cursor, reads the next key; KeyAction turns a key into a choice or a changed
 * mark. File areas come from an open work file and a shared record filled by lookups, groups from
 * a list loaded beforehand.
 */
#include "setup/pick_lists.h"

#include <algorithm>
#include <cstring>

#include "datafiles/data_access.h"
#include "datafiles/filearea_list.h"
#include "foundation/crc32.h"
#include "foundation/dos_calls.h"
#include "foundation/strings.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "setup/file_area_list.h"
#include "setup/setup_screen.h"
#include "ui/screen.h"

namespace veldra {

namespace {

// The single-choice KeyAction methods return this for a key that chooses nothing.
constexpr char kHandled = static_cast<char>(255);
// The largest free block the area list needs (its selection and a page).
constexpr std::int32_t kAreaListMemory = 9920;
constexpr std::size_t kAreaNameColumn = 6;  // where "(empty)" stands in a line

// An extended key carries a scan code in key, so a scan code equal to 32 must not pass for a
// blank.
bool IsSpace(const ViewMgrOBJ& list, char key) { return key == ' ' && !list.ExtendedKey; }
bool IsF2(const ViewMgrOBJ& list, char key) {
  return list.ExtendedKey && static_cast<std::uint8_t>(key) == scan::F2;
}

// F2 in a multi-select list: everything when anything is missing, else none.
template <std::size_t N>
void SelectAllOrNone(std::uint8_t (&bits)[N]) {
  const bool any0 = std::any_of(std::begin(bits), std::end(bits), [](std::uint8_t b) { return b == 0; });
  std::memset(bits, any0 ? 0xFF : 0, N);
}

// A line of a list with a mark column: the text after the mark column, the
// mark (or a blank) in the marked-entry colour; the cursor line then reads
// the next key, as every list line does.
void ShowMarkedLine(ViewMgrOBJ& list, std::uint16_t row, std::uint16_t top, bool current, char& key,
                    std::uint8_t markOffset, bool withMark, bool marked) {
  // Signed 32-bit arithmetic: row 0 with top 0 gives -1, which the next check rejects instead of
  // wrapping to a large line number.
  const std::int32_t n = top + row - 1;
  if (list.Count > 0 && row >= 1 && n >= 1 && n <= list.Count) {
    const auto x = static_cast<std::uint8_t>(list.x1 + 1);
    const auto y = static_cast<std::uint8_t>(list.y1 + list.FirstRow + row);
    const auto width = static_cast<std::uint8_t>(list.WidestLabel + 2);
    // With markOffset 2 the text starts with three blanks at x1 + 1, and the mark at x1 + 2 falls
    // on the middle one.
    const std::string text = std::string(1u + markOffset, ' ') + list.LineText(n);
    const bool bar = current && !list.BrowseOnly;
    const std::uint8_t colour = bar ? ListBarColour : FieldColour;
    if (bar && TerminalOutputMode)
      WriteColoredViaTerminal(x, y, colour, text, width);
    else
      WriteColoredAt(x, y, colour, text, width);
    // Written after the text, which would otherwise cover the mark with its blanks.
    if (withMark)
      WriteColoredAt(static_cast<std::uint8_t>(list.x1 + 2), y, MarkedColour,
                     marked ? std::string(1, FrameChars[6]) : std::string(" "));
  }
  // Read even when no line was painted, so that an empty list still waits for a key.
  if (current) key = platform::ReadKey();
}

std::int32_t CursorLine(std::uint16_t row, std::uint16_t top) { return top + row - 1; }

// An empty legend keeps the one the list already has; the prefix then goes in front of whichever
// legend stands.
void SetLegend(ViewMgrOBJ& list, std::string_view legend, std::string_view prefix) {
  if (!legend.empty()) list.Legend = std::string(legend);
  if (!prefix.empty()) list.Legend = std::string(prefix) + " " + list.Legend;
}

// A list loaded by number also holds entries for free numbers, so a list with entries does not
// prove that a group exists. RecNo 0xFFFF marks an entry that does not count.
bool AnyGroupDefined() {
  return std::any_of(GroupList.begin(), GroupList.end(), [](const GrpFileMgrIdx& e) { return e.RecNo.get() != 0xFFFF; });
}

// The list over GroupList in either mode, with its start line.
std::uint16_t BuildGroupList(GroupSelectList& list, bool multi, std::uint8_t helpTopic, std::string_view prefix) {
  list.Init(nullptr, multi ? "Select groups" : "Select group", multi ? 35 : 32);
  // Set before the lines are added, because AddGroupLine drops lines beyond MaxLines.
  list.MaxLines = kMemoryListLines;
  list.NoNumbers = true;
  list.EscReturnsZero = true;
  list.HelpTopic = helpTopic;
  list.Multi = multi;
  list.MarkOffset = multi ? 2 : 0;
  list.Header = multi ? "   Group   Group name" : " Group   Group name";
  SetLegend(list, multi ? "~Space~-select ~F2~-(de)select all ~Esc~-done" : "", prefix);
  // Enter marks in a multi-select list instead of ending it.
  if (multi) list.ActionKeys.add(static_cast<std::uint8_t>(key::Enter));
  const std::size_t n = std::min<std::size_t>(GroupList.size(), kMemoryListLines);
  for (std::size_t i = 0; i < n; ++i) list.AddGroupLine(GroupList[i].Group, GroupList[i].GrpName.view());
  for (std::uint16_t line = 1; line <= list.Count; ++line) {
    if (multi ? static_cast<bool>(list.LineNamed[line]) : list.LineGroups[line] == list.Group) return line;
  }
  return 1;
}

}  // namespace

// ---- file areas ----

bool FileAreaSelectList::IsAreaMarked(std::uint16_t area) const {
  return area >= 1 && area <= 64000 && FileAreaInSet(area, Selection);
}

void FileAreaSelectList::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  const std::int32_t n = CursorLine(row, top);
  ShowMarkedLine(*this, row, top, current, key, MarkOffset, Multi,
                 n >= 1 && n <= 64000 && IsAreaMarked(static_cast<std::uint16_t>(n)));
}

void FileAreaSelectList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  if (!Multi) {
    key = IsSpace(*this, key) ? key::Enter : kHandled;
    return;
  }
  if (IsF2(*this, key)) {
    SelectAllOrNone(Selection.bits);
    return;
  }
  if (!IsSpace(*this, key)) return;
  const std::int32_t n = CursorLine(row, top);
  // Bounded by the set's 64000 areas as well as by Count, so the bit index below stays inside the
  // array.
  if (n >= 1 && n <= std::min<std::int32_t>(Count, 64000)) {
    const auto area = static_cast<std::uint16_t>(n);
    const std::string& line = LineText(n);
    // An area without a name can be deselected, never selected.
    const bool empty = line.size() > kAreaNameColumn && line.substr(kAreaNameColumn) == "(empty)";
    // Flips one bit: area 10 is bit 1 of byte 1, since 9 / 8 is 1 and 9 % 8 is 1.
    if (!empty || IsAreaMarked(area)) Selection.bits[(area - 1) / 8] ^= static_cast<std::uint8_t>(1u << ((area - 1) % 8));
  }
  key = ' ';
}

void SelectFileAreas(std::string& areaPath, std::int32_t& areaCrc, FileAreasArray& selection, bool multi,
                     std::uint8_t helpTopic) {
  // When the list cannot be prepared, the caller's path, CRC and selection stay untouched.
  if (!FileAreaListOpen || !FileAreaListWork.file.IsOpen()) {
    if (!WriteFileAreaList(true, true)) return;
  }
  if (GetMaxAvail() < kAreaListMemory) {
    ShowStatusLine("Not enough memory to select fileareas!", StatusColour, StatusHighlightColour);
    return;
  }
  FileAreaSelectList list;
  list.Init(&FileAreaListWork, multi ? "File areas" : "Select file area", multi ? 65 : 53);
  list.NoNumbers = true;
  list.HelpTopic = helpTopic;
  list.Multi = multi;
  list.MarkOffset = multi ? 2 : 0;
  std::uint16_t line = 0;
  if (multi) {
    list.Header = "   #     File area";
    list.Legend = "~Space~-select ~F2~-(de)select all ~Esc~/~Enter~-done";
    list.Selection = selection;
  } else {
    list.Header = " File area";
    // Esc is told apart from a choice, so that it changes nothing.
    list.EscReturnsZero = true;
    // A path takes precedence over the CRC passed in. With an empty path, CRC 0 means no area and
    // skips the search.
    const std::int32_t crc = !areaPath.empty() ? static_cast<std::int32_t>(StrCrc32(areaPath)) : areaCrc;
    // The area number serves directly as the line number, here and again after Run.
    if ((!areaPath.empty() || crc != 0) && FindFileAreaByPathCrc(crc)) line = FileAreaRec.AreaNumber.get();
  }
  list.Run(line);
  list.Clear();
  if (multi) {
    // Copied back however the list was left, so Esc does not undo marks.
    selection = list.Selection;
  } else if (line != 0 && FindFileAreaByNumber(line)) {
    // The lookup in the condition has filled FileAreaRec; if it fails, path and CRC both keep
    // their old values.
    areaPath = FileAreaRec.AreaPath.str();
    areaCrc = FileAreaRec.PathCrc.get();
  }
}

// ---- groups ----

std::string GroupListLine(std::uint8_t group, std::string_view name) {
  return PadRight(NumToStr(group), 8, ' ') + (name.empty() ? std::string(25, '-') : PadRight(name, 25, ' '));
}

void GroupSelectList::AddGroupLine(std::uint8_t group, std::string_view name) {
  if (Count >= MaxLines) return;
  AddLine(GroupListLine(group, name));
  // AddLine has already raised Count, so the new line's data go to index Count. Index 0 stays an
  // unused filler, which keeps both vectors in step with line numbers from 1.
  LineGroups.resize(Count + 1u);
  LineNamed.resize(Count + 1u);
  LineGroups[Count] = group;
  LineNamed[Count] = !name.empty();
}

void GroupSelectList::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  const std::int32_t n = CursorLine(row, top);
  const bool marked = n >= 1 && n <= Count && IsGroupMarked(LineGroups[static_cast<std::size_t>(n)]);
  ShowMarkedLine(*this, row, top, current, key, MarkOffset, Multi, marked);
}

void GroupSelectList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  const std::int32_t n = CursorLine(row, top);
  const bool onLine = n >= 1 && n <= Count;
  if (!Multi) {
    // With Group 5 and AcceptAny false, Space on a named group 9 is refused, while on group 5 or
    // an unnamed group it becomes Enter.
    const bool chooses = onLine && IsSpace(*this, key) &&
                         (AcceptAny || LineGroups[static_cast<std::size_t>(n)] == Group ||
                          !LineNamed[static_cast<std::size_t>(n)]);
    key = chooses ? key::Enter : kHandled;
    return;
  }
  if (IsF2(*this, key)) {
    SelectAllOrNone(Selection.bits);
    return;
  }
  // Enter arrives here because BuildGroupList added it to ActionKeys.
  if (IsSpace(*this, key) || (key == key::Enter && !ExtendedKey)) {
    if (onLine) {
      // The set is indexed by group number, not by line, so the order of the lines does not
      // matter.
      const std::uint8_t g = LineGroups[static_cast<std::size_t>(n)];
      if (Selection.has(g))
        Selection.remove(g);
      else
        Selection.add(g);
    }
    // Enter is turned into a blank too, so that it marks the line without ending the list.
    key = ' ';
  }
}

bool SelectGroups(GroupArray& selection, std::uint8_t helpTopic, std::string_view legendPrefix) {
  if (GroupCount == 0) return false;
  GroupSelectList list;
  std::uint16_t line = BuildGroupList(list, true, helpTopic, legendPrefix);
  list.Selection = selection;
  list.Run(line);
  list.Clear();
  selection = list.Selection;
  return line != 0;
}

bool SelectGroups(std::uint8_t& group, bool acceptAny, std::uint8_t helpTopic, std::string_view legendPrefix) {
  if (GroupCount == 0) return false;
  GroupSelectList list;
  // Must precede BuildGroupList, which looks for this group's line.
  list.Group = group;
  list.AcceptAny = acceptAny;
  std::uint16_t line = BuildGroupList(list, false, helpTopic, legendPrefix);
  list.Run(line);
  list.Clear();
  // LineGroups holds at least its filler entry, so size() - 1 cannot wrap below zero.
  if (line == 0 || line > list.LineGroups.size() - 1) return false;
  group = list.LineGroups[line];
  return true;
}

namespace {

// "There are no groups defined", for callers that find no group.
void ShowNoGroups() { ShowOkBox({"There are no groups defined"}); }

}  // namespace

void PickGroupSet(GroupArray& set, std::uint8_t helpTopic) {
  // Remembers who loaded the list: one that was already loaded belongs to the caller and must
  // survive this call.
  const bool loadedHere = GroupList.empty();
  if (loadedHere) LoadGroupList(true);
  if (AnyGroupDefined())
    SelectGroups(set, helpTopic, "");
  else
    ShowNoGroups();
  if (loadedHere) FreeGroupList();
}

}  // namespace veldra
