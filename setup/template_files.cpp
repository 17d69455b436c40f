#include "setup/template_files.h"

#include <algorithm>

#include "foundation/fileutil.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "platform/keys.h"
#include "setup/setup_screen.h"
#include "setup/template_view.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"
#include "ui/text_editor.h"

namespace veldra {

namespace {

// The file of a template: found whatever its case, else NAME.APL.
std::string TemplateFilePath(std::string_view name);

// What KeyAction writes back in place of the key it was given.
constexpr std::uint8_t kHandled = 255;
// Alt-E as the PC reports it (0 and this scan code).
constexpr std::uint8_t kAltE = 18;
constexpr std::uint8_t kPictureF10 = 16;
constexpr const char* kTemplateExt = ".APL";
// Eight characters and ".APL" make 12, the longest file name the list takes in
// (kTemplateFileNameMax).
constexpr std::size_t kNewNameMax = 8;

// More than four characters are required, so a file called just ".APL" is no template and no line
// gets an empty name that way.
bool HasTemplateExt(const std::string& fileName) {
  return fileName.size() > 4 && SameTextNoCase(fileName.substr(fileName.size() - 4), kTemplateExt);
}

// Cuts four characters unchecked; callers pass only names known to end in the extension.
std::string WithoutExt(const std::string& fileName) { return fileName.substr(0, fileName.size() - 4); }

// The template's file as it is on disk; false when there is none.
bool FindTemplateFile(std::string_view name, platform::DirEntry& found) {
  const std::string path = TemplateFilePath(name);
  platform::FileInfo info;
  // A directory of that name counts as no template.
  if (platform::StatPath(path, info) != 0 || !info.isRegular) return false;
  found.name = platform::NamePart(path);
  found.size = info.size;
  found.time = info.mtime;
  return true;
}

// The "Type" window: the kind chosen (0..3), or -1 after Esc.
int PickTemplateKind() {
  WindowBox w;
  w.Init(27, 9, 54, 14, "Type");
  w.ExitKeys.clear();
  w.AddItem(2, 1, "Notify/AreaMgr", "A notify or areamgr template file", 0);
  w.AddItem(2, 2, "Netmail announcement", "A netmail announcement template file", 0);
  w.AddItem(2, 3, "Report/FileFind/Bill/Rp", "A new file report, filefind, bill, or Request report template file", 0);
  w.AddItem(2, 4, "Archive banner", "An archive banner", 0);
  w.Show();
  std::uint8_t item = 1;
  w.Run(item);
  w.Done();
  // Items 1 to 4 become kinds 0 to 3, which ViewTemplate switches on, so the order of the items
  // above matters.
  return item >= 1 && item <= 4 ? item - 1 : -1;
}

// ---- names, lines and files ----

// The template directory with its trailing "/" ("" is the current one).
std::string TemplateDirectory() {
  std::string dir = Setup.TemplatePath.str();
  AddTrailingSeparator(dir, '/');
  return dir;
}

std::string TemplateFilePath(std::string_view name) {
  return ResolveFileName(TemplateDirectory() + std::string(name) + kTemplateExt);
}

}  // namespace

// Pads the name so that the size ends at column 20: "NEWS" with 1234 bytes is padded to 16
// columns, then come the 4 digits. An 8-character name fits with sizes of up to 11 digits; beyond
// that the line grows longer rather than losing anything.
std::string TemplateLine(std::string_view name, std::uint64_t size) {
  const std::string sizeText = std::to_string(size);
  // The comparison keeps the unsigned subtraction from wrapping when the size alone fills the
  // line.
  const std::size_t width = kTemplateLineWidth > sizeText.size() ? kTemplateLineWidth - sizeText.size() : 0;
  // At least one blank, so that the name can be told from the size.
  return PadRight(name, static_cast<int>(std::max(width, name.size() + 1)), ' ') + sizeText;
}

namespace {

// The size stands after the last blank; the name is what comes before it.
// Reading the name that way keeps a name with a blank whole, so that no other
// file is edited or erased in its place.
std::string TemplateLineName(std::string_view line) {
  const std::size_t blank = line.find_last_of(' ');
  // "(None)" has no blank and comes back whole.
  if (blank == std::string_view::npos) return std::string(line);
  std::string name(line.substr(0, blank));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The name typed into the "New file" window; false after Esc.
bool AskNewTemplateName(std::string& name) {
  WindowBox w;
  w.Init(27, 10, 52, 12, "New file");
  w.AddItem(2, 1, "Filename", "Enter the name of the new template file", 0);
  w.Show();
  // The field is edited directly and the window's Run is not called, so the help text is put up
  // here.
  ShowStatusLine(w.Item(1).HelpText, w.StatusCol, w.StatusHighlightCol);
  StrOBJ field;
  field.Init("", static_cast<std::uint8_t>(w.x1 + 12), w.Item(1).y, kNewNameMax, std::string(kNewNameMax, 'U'));
  field.DisplayWidth = kNewNameMax + 1;
  field.Terminators.add(kPictureF9);
  field.Terminators.add(kPictureF10);
  field.Edit();
  w.Done();
  // Every other ending key accepts the field, even when it is empty; EditTemplate deals with an
  // empty name.
  if (field.LastKey == key::Esc) return false;
  name = TrimCopy(field.Value);
  return true;
}

bool AskDeleteTemplate() {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bNY"));
  box.AddLine("Delete this file ?");
  box.AddButton("No");
  box.AddButton("Yes");
  const char answer = box.Run();
  box.Done();
  // Esc, N and the "No" button all mean no; only Y erases.
  return answer == 'Y';
}

// Sorts lines[first..last] by their text, ascending.
void SortTemplateLines(std::vector<std::string>& lines, std::size_t first, std::size_t last) {
  // Both ends are inclusive, hence the + 1 below. The order is by byte value, so capitals come
  // before small letters.
  if (first >= last || last >= lines.size()) return;
  std::sort(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

}  // namespace

// ---- the list ----

bool TemplateFileList::HasLines() {
  LayoutCount = Count;
  return true;
}

void TemplateFileList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  const auto k = static_cast<std::uint8_t>(key);
  // Overwritten before anything is decided, so even a key that matches nothing below is used up.
  key = static_cast<char>(kHandled);
  // ExtendedKey tells a scan code from a character with the same number; without it, character 18
  // would pass for Alt-E.
  const bool enter = !ExtendedKey && k == static_cast<std::uint8_t>(key::Enter) && !PickMode;
  const bool edit = !ExtendedKey && k == 'E';
  const bool internal = ExtendedKey && k == kAltE;
  const bool insert = ExtendedKey && k == scan::Ins;
  const bool remove = ExtendedKey && k == scan::Del;
  const bool view = !ExtendedKey && k == 'V';
  if (!(enter || edit || internal || insert || remove || view)) return;

  // Kept so that Refresh can tell whether lines were added or removed.
  const std::uint16_t before = Count;
  Draw(false);
  if (enter) {
    // On an empty list there is no file to edit, so Enter and E ask for a new name instead.
    EditTemplate(row, top, Count == 0, true);
  } else if (edit || internal) {
    // The last argument picks the editor: true for E (external), false for Alt-E (internal).
    if (!IsNoneLine(CursorLine(row, top))) EditTemplate(row, top, Count == 0, edit);
  } else if (insert) {
    if (Count < kTemplateListLimit) EditTemplate(row, top, true, true);
  } else if (remove) {
    DeleteTemplate(row, top, false);
  } else if (Count > 0 && !IsNoneLine(CursorLine(row, top))) {
    ViewTemplateFile(row, top);
  }
  Draw(true);
  Refresh(row, top, before);
}

void TemplateFileList::MoveCursorTo(std::int32_t line, std::uint16_t& row, std::uint16_t& top) const {
  if (line < 1) line = 1;
  const std::int32_t height = Height > 0 ? Height : 1;
  top = static_cast<std::uint16_t>(line > height ? line - height + 1 : 1);
  row = static_cast<std::uint16_t>(line - top + 1);
}

void TemplateFileList::Refresh(std::uint16_t& row, std::uint16_t& top, std::uint16_t countBefore) {
  // Done first, because the steps below read Height and the refitting may change it.
  if (Count != countBefore) Layout(Count, true);
  if (Count == 0) {
    row = top = 1;
  } else {
    const std::int32_t line = std::clamp<std::int32_t>(CursorLine(row, top), 1, Count);
    const std::int32_t height = Height > 0 ? Height : 1;
    std::int32_t first = std::clamp<std::int32_t>(top, 1, line);
    if (line - first + 1 > height) first = line - height + 1;
    // No empty rows below the last line while lines are hidden above.
    while (first > 1 && first + height - 1 > Count) --first;
    top = static_cast<std::uint16_t>(first);
    row = static_cast<std::uint16_t>(line - first + 1);
  }
  RedrawWindow();
}

bool TemplateFileList::IsTemplateListed(std::string_view name) {
  // Starts past "(None)" in pick mode, as that line names no file.
  for (std::int32_t n = PickMode ? 2 : 1; n <= Count; ++n)
    if (SameTextNoCase(TemplateLineName(LineText(n)), name)) return true;
  return false;
}

void TemplateFileList::EditTemplate(std::uint16_t& row, std::uint16_t& top, bool isNew, bool external) {
  if (!isNew) {
    const std::int32_t line = CursorLine(row, top);
    // The back position is used only for new files, so the current one serves as a filler.
    if (Count > 0 && !LineText(line).empty() && !IsNoneLine(line)) EditTemplateFile(row, top, false, external, row, top);
    return;
  }
  // Remembered because the cursor moves to the end of the list before the name is asked; each way
  // out without a new line restores it.
  const std::uint16_t backRow = row, backTop = top;
  MoveCursorTo(Count, row, top);
  std::string name;
  if (!AskNewTemplateName(name) || name.empty()) {
    row = backRow;
    top = backTop;
    return;
  }
  if (IsTemplateListed(name)) {
    ShowInfoBox("Redundant entry");
    row = backRow;
    top = backTop;
    return;
  }
  // Size 0 holds the place until the editor returns. EditTemplateFile reads the name from the
  // cursor line, so row and top must stand on the new line by then.
  InsertLine(row, top, TemplateLine(name, 0));
  EditTemplateFile(row, top, true, external, backRow, backTop);
}

void TemplateFileList::EditTemplateFile(std::uint16_t& row, std::uint16_t& top, bool isNew, bool external,
                                        std::uint16_t backRow, std::uint16_t backTop) {
  ShowBlockCursor(true);
  const std::int32_t line = CursorLine(row, top);
  const std::string name = TemplateLineName(LineText(line));
  Editor editor;
  editor.Init(TemplateFilePath(name), 2, 2, 79, static_cast<std::uint8_t>(ScreenRows - 2), external);
  editor.Run();
  platform::DirEntry found;
  // The disk decides, not the editor's result: a file that is missing now was never saved or has
  // gone, and its line is dropped without asking.
  if (!FindTemplateFile(name, found)) {
    DeleteTemplate(row, top, true);
    if (isNew) {
      row = backRow;
      top = backTop;
    }
  } else if (line >= 1 && line <= Count && static_cast<std::size_t>(line) < Lines.size()) {
    // Takes the name as spelled on disk and the new size. The list is not sorted again, so the
    // line keeps its place.
    Lines[static_cast<std::size_t>(line)] = TemplateLine(WithoutExt(found.name), found.size);
  }
  HideCursor();
}

void TemplateFileList::DeleteTemplate(std::uint16_t& row, std::uint16_t& top, bool confirmed) {
  const std::int32_t line = CursorLine(row, top);
  if (Count == 0 || IsNoneLine(line)) return;
  if (!confirmed && !AskDeleteTemplate()) return;
  const std::string path = TemplateFilePath(TemplateLineName(LineText(line)));
  const int r = platform::RemoveFile(path);
  // A file that is not there is gone already; one that stays keeps its line.
  if (r != platform::kDosOk && r != platform::kDosFileNotFound && r != platform::kDosPathNotFound) {
    // The path contains "/", which the kit's ready-made boxes would break into lines.
    ShowOkBox({"WARNING!", "", "Unable to delete", path, "", platform::DosErrorText(r)});
    return;
  }
  DeleteLine(row, top);
}

void TemplateFileList::ViewTemplateFile(std::uint16_t row, std::uint16_t top) {
  const int kind = PickTemplateKind();
  if (kind >= 0) ViewTemplate(TemplateLineName(LineText(CursorLine(row, top))), static_cast<std::uint8_t>(kind));
}

// ---- the screen ----

void EditTemplateFiles(std::string& chosen, const std::string& current, bool pickMode, std::uint8_t helpTopic) {
  TemplateFileList list;
  list.Init(nullptr, "Select", kTemplateLineWidth);
  list.PickMode = pickMode;
  list.MaxLines = kTemplateListLimit;
  list.NoNumbers = true;
  list.EscReturnsZero = true;
  list.Header = " Template        Size";
  list.Legend = "~E~-Edit ~V~iew ~Ins~ert ~Del~ete";
  // The legend offers Alt-E only beside an external editor, though the key itself works either
  // way.
  if (!ExternalEditorCommand.empty()) list.Legend += " ~Alt-E~-Internal editor";
  list.ActionKeys.clear();
  for (std::uint8_t k : {std::uint8_t{'E'}, std::uint8_t{'V'}, kAltE}) list.ActionKeys.add(k);
  if (!pickMode) {
    list.ActionKeys.add(static_cast<std::uint8_t>(key::Enter));
    list.Legend = "~Enter~-Edit " + list.Legend;
  }
  list.SetHelpTopic(helpTopic);
  if (pickMode) list.AddLine(kNoTemplateLine);

  platform::DirSearch search;
  platform::DirEntry e;
  // The limit counts "(None)" too, leaving room for 255 files in pick mode. Reading stops there,
  // before the sort, so the directory's order decides which files get in.
  for (int r = search.First(TemplateDirectory() + "*" + kTemplateExt, 0, e);
       r == platform::kDosOk && list.Count < kTemplateListLimit; r = search.Next(e))
    if (e.name.size() <= kTemplateFileNameMax && HasTemplateExt(e.name))
      list.AddLine(TemplateLine(WithoutExt(e.name), e.size));
  const std::size_t firstFile = pickMode ? 2 : 1;
  if (list.Count > firstFile) SortTemplateLines(list.Lines, firstFile, list.Count);

  std::uint16_t line = 1;
  for (std::int32_t n = static_cast<std::int32_t>(firstFile); n <= list.Count; ++n)
    if (SameTextNoCase(TemplateLineName(list.LineText(n)), current)) {
      line = static_cast<std::uint16_t>(n);
      break;
    }
  list.Run(line);
  // Run leaves 0 in line after Esc (EscReturnsZero), and the caller then gets its old value back.
  if (line == 0)
    chosen = current;
  else if (pickMode && line == 1)
    chosen.clear();
  else
    chosen = TemplateLineName(list.LineText(line));
  list.Clear();
}

// The choice is dropped: in this mode the work is done by the keys while the list is open.
void ManageTemplateFiles() {
  std::string chosen;
  EditTemplateFiles(chosen, "", false, 0);
}

}  // namespace veldra
