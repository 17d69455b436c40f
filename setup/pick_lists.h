#pragma once
// The pick lists of the setup screens that choose BBS file areas and groups.
//
// File areas come from the compiled list FILEAREA.VDR (the lines of
// WriteFileAreaList: the number, blanks up to column 6, the name or
// "(empty)"); a set of them is a FileAreasArray, bit n - 1 for area n, up to
// 64000 areas. Groups come from the in-memory group list of the data files
// (LoadGroupList; loaded by number it has 256 entries, free numbers without
// a name); a set of them is a GroupArray, bit g for group g.
//
// In a multi-select list Space marks the line at the cursor and F2 selects
// all or none; the mark is the check mark of the kit's frame set.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byteset.h"
#include "ui/pick_list.h"

namespace veldra {

// The list behind SelectFileAreas.
class FileAreaSelectList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override;
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  bool IsAreaMarked(std::uint16_t area) const;

  FileAreasArray Selection{};
  bool Multi = false;
  std::uint8_t MarkOffset = 0;  // 2 with marks, 0 without
};

// The list behind SelectGroups; its lines carry the group of each line.
class GroupSelectList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override;
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  bool IsGroupMarked(std::uint8_t group) const { return Selection.has(group); }
  // One line for a group entry: the group and whether it has a name.
  void AddGroupLine(std::uint8_t group, std::string_view name);

  GroupArray Selection{};
  std::uint8_t Group = 0;  // the caller's group (single mode)
  bool Multi = false;
  bool AcceptAny = false;
  std::uint8_t MarkOffset = 0;
  std::vector<std::uint8_t> LineGroups{0};  // by line, from 1
  std::vector<bool> LineNamed{false};
};

// A group set of a form: the group list loaded by number for the time of
// the pick (unless a list is loaded already), SelectGroups over it, or
// ShowNoGroups when no group is defined. The group file is released again,
// so that nothing of this program holds it afterwards.
void PickGroupSet(GroupArray& set, std::uint8_t helpTopic);

// ---- For tests ----

// The line of a group in the group list: the number, blanks up to column 8,
// the name padded to 25 columns (25 dashes for a group without a name).
std::string GroupListLine(std::uint8_t group, std::string_view name);
// Multi: the areas of selection are marked and changed in place (kept after
// Esc too). Single: the area chosen gives areaPath and areaCrc; the list
// opens on the area of areaPath (or of areaCrc when the path is empty), and
// Esc leaves both as they were. FILEAREA.VDR and its list are prepared when
// they are not open yet, and stay open for the next call (CloseFileAreaList).
void SelectFileAreas(std::string& areaPath, std::int32_t& areaCrc, FileAreasArray& selection, bool multi,
                     std::uint8_t helpTopic);
// Over the loaded group list (GroupList). False at once when it is empty.
// Multi: Space or Enter marks, F2 all or none; the set is changed in place,
// also after Esc; true unless the list was left with Esc.
bool SelectGroups(GroupArray& selection, std::uint8_t helpTopic, std::string_view legendPrefix);
// Single: Enter chooses any line; Space chooses only the caller's group, a
// group without a name, or, with acceptAny, any group. True when a group was
// chosen; after Esc the group is left as it was.
bool SelectGroups(std::uint8_t& group, bool acceptAny, std::uint8_t helpTopic, std::string_view legendPrefix);

}  // namespace veldra
