/*
 * Edits the exclude masks held in Setup through a pick list whose line n stands for mask place n.
 * EditExcludeList loads the used places, and KeyAction then changes the mask first and the
 * matching line after it, so both stay in step. Changes reach Setup at once; leaving the list does
 * not undo them.
 */
#include "setup/exclude_list.h"

#include "foundation/setup_file.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/boxes.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"

namespace veldra {

namespace {

// KeyAction sets this when none of its cases applies; after a case that does, the key is a blank
// instead.
constexpr char kHandled = static_cast<char>(255);
constexpr std::uint8_t kMaskLength = 12;

// Places count from 1 and the array from 0. There is no range check here, so callers must keep
// place within 1..kExcludeMasks.
PStr<12>& Mask(int place) { return Setup.ReportExcludeMasks[place - 1]; }

std::string LineOf(int place) { return "  " + Mask(place).str(); }

// The edit window of one mask; false after Esc.
bool EditMaskText(std::string& text) {
  // Only Esc gives false: an emptied text confirmed with Enter gives true, so callers test for
  // empty themselves. They pass a copy, which leaves the stored mask alone after Esc.
  WindowBox window;
  window.Init(39, 12, 54, 16, "Edit");
  window.Show();
  char last = 0;
  EditPictureField(text, kMaskLength, kMaskLength, static_cast<std::uint8_t>(window.x1 + 2),
                   static_cast<std::uint8_t>(window.y1 + 2), MakeCharSet("\r"), last,
                   std::string(kMaskLength, 'U'));
  window.Done();
  return last != key::Esc;
}

}  // namespace

int ExcludeMaskCount() {
  // The bound is tested before the mask, so with all 20 places used the count stops at 20 without
  // reading place 21.
  int n = 0;
  while (n < kExcludeMasks && !Mask(n + 1).empty()) ++n;
  return n;
}

namespace {

// Removes place n (1..20): the later masks move up, place 20 is emptied.
void RemoveExcludeMask(int n) {
  if (n < 1 || n > kExcludeMasks) return;
  // Going upwards copies each mask before it is overwritten: removing place 2 of A, B, C gives A,
  // C. For n = 20 the loop does not run and the place is only emptied.
  for (int p = n; p < kExcludeMasks; ++p) Mask(p) = Mask(p + 1);
  Mask(kExcludeMasks).assign("");
}

}  // namespace

void ExcludeList::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  const int place = top + row - 1;
  if (Count > 0 && row >= 1 && place >= 1 && place <= Count) {
    const auto x = static_cast<std::uint8_t>(x1 + 1);
    const auto y = static_cast<std::uint8_t>(y1 + FirstRow + row);
    const bool bar = current && !BrowseOnly;
    const std::string text = " " + LineOf(place);
    if (bar && TerminalOutputMode)
      WriteColoredViaTerminal(x, y, ListBarColour, text, static_cast<std::uint8_t>(WidestLabel + 2));
    else
      WriteColoredAt(x, y, bar ? ListBarColour : FieldColour, text, static_cast<std::uint8_t>(WidestLabel + 2));
  }
  if (current) key = platform::ReadKey();
}

bool ExcludeList::HasLines() {
  LayoutCount = Count;
  return true;
}

void ExcludeList::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  const int place = top + row - 1;
  const bool ins = ExtendedKey && static_cast<std::uint8_t>(key) == scan::Ins;
  const bool del = ExtendedKey && static_cast<std::uint8_t>(key) == scan::Del;
  const bool enter = !ExtendedKey && key == key::Enter;
  // Enter adds only while the list is empty; otherwise it edits. With 20 masks Ins matches no case
  // and ends in the last branch.
  if ((ins || (enter && Count == 0)) && Count < kExcludeMasks) {
    std::string text;
    // An empty text is not added: ExcludeMaskCount would stop at it, while the list would show a
    // line for it.
    if (EditMaskText(text) && !text.empty()) {
      // The new mask takes the first free place, after the others.
      const int newPlace = Count + 1;
      Mask(newPlace).assign(text);
      // Moves the cursor to the last line: Count 8 and top 3 give row 6.
      if (Count > 0) row = static_cast<std::uint16_t>(Count - top + 1);
      InsertLine(row, top, LineOf(newPlace));
    }
    key = ' ';
  } else if (enter && place >= 1 && place <= Count) {
    std::string text = Mask(place).str();
    if (EditMaskText(text)) {
      // An emptied mask is removed rather than stored: a gap at place 3 of 5 would make
      // ExcludeMaskCount return 2 and lose sight of places 4 and 5.
      if (text.empty()) {
        RemoveExcludeMask(place);
        DeleteLine(row, top);
      } else {
        Mask(place).assign(text);
        Lines[static_cast<std::size_t>(place)] = LineOf(place);
      }
    }
    key = ' ';
  } else if (del && Count > 0 && place >= 1 && place <= Count) {
    RemoveExcludeMask(place);
    DeleteLine(row, top);
    key = ' ';
  } else {
    key = kHandled;
  }
}

void EditExcludeList() {
  ExcludeList list;
  list.Init(nullptr, "", 14);
  list.MaxLines = kExcludeMasks;
  list.NoNumbers = true;
  list.Header = "  Exclude";
  list.Legend = "~Del~ete ~Ins~ert";
  list.ActionKeys = MakeCharSet(" \r");
  for (int place = 1, n = ExcludeMaskCount(); place <= n; ++place) list.AddLine(LineOf(place));
  std::uint16_t line = 1;
  list.Run(line);
  list.Clear();
}

}  // namespace veldra
