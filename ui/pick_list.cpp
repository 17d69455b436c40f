/*
 * Shows a framed window onto a list, moves a cursor bar through it and hands back the chosen line
 * number. FileMode() decides where the lines live: in Lines, slots 1 to Count, or in the work
 * file, with Lines holding one page of it from PageStart on. Run draws the box and then loops:
 * ShowLine returns a key, which goes to HandleExtended, KeyAction or Search, and AfterMove brings
 * Top and row_ back into range. The cursor line is Top + row_ - 1. Init comes first, and MaxLines
 * has to be settled before lines are added, because it picks the store.
 */
#include "ui/pick_list.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/messages.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"

namespace veldra {
namespace {

constexpr std::uint8_t kHandled = 255;
constexpr std::size_t kLineLength = 80;
// The widest text that fits the 80-column layout with its frame.
constexpr int kMaxWidth = 76;
constexpr std::uint64_t kRecordSize = sizeof(WorkLineRecord);

std::string Cut80(std::string_view s) { return std::string(s.substr(0, std::min(s.size(), kLineLength))); }

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

// ---- set-up and lines ----

void ViewMgrOBJ::Init(WorkFile* workFile, std::string_view title, std::uint8_t width) {
  BoxOBJ::Init(1, 1, 1, 1, title);
  Count = 0;
  LayoutCount = 0;
  Legend = MsgLegendFind;
  WidestLabel = width;
  WorkFilePtr = workFile;
  EscReturnsZero = NoNumbers = BrowseOnly = false;
  Moved = Aborted = false;
  Header.clear();
  // Over 256, so a list starts out in file mode; one that wants its lines in memory lowers
  // MaxLines after Init and before the first AddLine.
  MaxLines = 64000;
  FirstRow = 2;
  Lines.clear();
  ActionKeys.clear();
  ActionKeys.add(' ');
  BottomMargin = 5;
  TypeToSearch = true;
  PageStart = PageCount = 0;
  Top = 1;
  Height = 0;
}

std::int32_t ViewMgrOBJ::WorkFileRecords() {
  std::uint64_t size = 0;
  CheckResult(WorkFilePtr->file.Size(size), "FileSize " + WorkFilePtr->name);
  return static_cast<std::int32_t>(std::min<std::uint64_t>(size / kRecordSize, 0x7FFFFFFF));
}

// Records count from 0 and lines from 1, so line n is record n - 1 here and in WriteRecord.
void ViewMgrOBJ::ReadRecord(std::int32_t record, std::string& text) {
  WorkLineRecord rec;
  ZeroRecord(rec);
  CheckResult(WorkFilePtr->file.ReadAt(static_cast<std::uint64_t>(record) * kRecordSize, &rec, sizeof rec),
              "Read " + WorkFilePtr->name);
  text = rec.text.str();
}

void ViewMgrOBJ::WriteRecord(std::int32_t record, std::string_view text) {
  WorkLineRecord rec;
  ZeroRecord(rec);
  rec.text.assign(text);
  CheckResult(WorkFilePtr->file.WriteAt(static_cast<std::uint64_t>(record) * kRecordSize, &rec, sizeof rec),
              "Write " + WorkFilePtr->name);
}

// Text past 80 characters is cut, and a line that no longer fits the list is dropped without a
// message. In file mode Count stays as it is; Run takes it from the file size.
void ViewMgrOBJ::AddLine(std::string_view text) {
  if (Count >= MaxLines) return;
  std::string line = Cut80(text);
  if (FileMode()) {
    if (!WorkFilePtr || !WorkFilePtr->file.IsOpen()) return;
    // Count follows the file here; the file must not outgrow what a list
    // can number.
    const std::int32_t records = WorkFileRecords();
    if (records >= MaxLines || records >= 0xFFFF) return;
    WriteRecord(records, line);
  } else {
    // 257 slots: slot 0 stays unused so that line n sits in slot n. Count was below MaxLines, at
    // most 256 in this mode, so the raised Count is still a valid slot.
    if (Lines.empty()) Lines.assign(kMemoryListLines + 1, std::string());
    ++Count;
    Lines[Count] = line;
  }
  if (line.size() > WidestLabel) WidestLabel = static_cast<std::uint8_t>(line.size());
  if (WidestLabel > kMaxWidth) WidestLabel = kMaxWidth;
}

// In file mode the returned reference points into the page buffer, so the next page load may
// change the text behind it. Copy the text if it has to last longer.
const std::string& ViewMgrOBJ::LineText(std::int32_t n) {
  if (n < 1 || n > Count) return EmptyText();
  if (!FileMode()) {
    if (Lines.empty() || n >= static_cast<std::int32_t>(Lines.size())) return EmptyText();
    return Lines[static_cast<std::size_t>(n)];
  }
  if (!WorkFilePtr || !WorkFilePtr->file.IsOpen()) return EmptyText();
  if (n <= PageStart || n > PageStart + PageCount || Lines.size() <= static_cast<std::size_t>(PageCount))
    LoadPageFrom(n - 1);
  if (n <= PageStart || n > PageStart + PageCount) return EmptyText();
  return Lines[static_cast<std::size_t>(n - PageStart)];
}

// Seeks and then loads: LoadPage takes the file position as the start of the page, so the two
// steps belong together in this order.
void ViewMgrOBJ::LoadPageFrom(std::int32_t record) {
  if (record < 0) record = 0;
  CheckResult(WorkFilePtr->file.Seek(static_cast<std::uint64_t>(record) * kRecordSize),
              "Seek " + WorkFilePtr->name);
  LoadPage();
}

void ViewMgrOBJ::LoadPage() {
  if (!WorkFilePtr || !WorkFilePtr->file.IsOpen()) return;
  platform::File& f = WorkFilePtr->file;
  PageStart = static_cast<std::int32_t>(f.Position() / kRecordSize);
  if (Lines.size() < static_cast<std::size_t>(kWorkPageLines + 2)) Lines.assign(kWorkPageLines + 2, std::string());
  std::vector<WorkLineRecord> page(kWorkPageLines);
  std::size_t got = 0;
  CheckResult(f.Read(page.data(), page.size() * sizeof(WorkLineRecord), &got), "Read " + WorkFilePtr->name);
  // A read at the end of the file comes back short. Slots above PageCount may then hold text of an
  // earlier page, so readers have to check PageCount, as LineText does.
  PageCount = static_cast<std::int32_t>(got / kRecordSize);
  for (std::int32_t i = 0; i < PageCount; ++i) Lines[static_cast<std::size_t>(i + 1)] = page[static_cast<std::size_t>(i)].text.str();
}

// ---- virtual operations ----

void ViewMgrOBJ::Clear() {
  FreeItems();
  Lines.clear();
  Lines.shrink_to_fit();
  Count = 0;
  WidestLabel = 0;
}

// Paints one window row and, for the cursor row, waits for a key, which is how Run gets its next
// one. With current false, key is left alone.
void ViewMgrOBJ::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  const std::int32_t n = top + row - 1;
  if (Count > 0 && row >= 1 && n >= 1 && n <= Count) {
    std::string text = " ";
    if (!NoNumbers) text += PadLeftSpaces(std::to_string(n), 5) + " ";
    text += LineText(n);
    const auto x = static_cast<std::uint8_t>(x1 + 1);
    const auto y = static_cast<std::uint8_t>(y1 + FirstRow + row);
    const auto width = static_cast<std::uint8_t>(WidestLabel + 2);
    const bool bar = current && !BrowseOnly;
    if (bar && TerminalOutputMode)
      WriteColoredViaTerminal(x, y, ListBarColour, text, width);
    else
      WriteColoredAt(x, y, bar ? ListBarColour : FieldColour, text, width);
  }
  if (current) key = platform::ReadKey();
}

void ViewMgrOBJ::KeyAction(std::uint16_t&, std::uint16_t&, char& key) {
  if (key != key::Enter) key = static_cast<char>(kHandled);
}

// slot is an index into Lines, which in file mode differs from the line number by PageStart. Only
// the line is upper-cased here, so the caller passes text in capitals, as Search does.
bool ViewMgrOBJ::MatchLine(std::uint16_t slot, std::string_view text, bool prefix) {
  if (slot >= Lines.size()) return false;
  std::string line = UpperStr(Lines[slot]);
  TrimSpaces(line);
  if (text.empty()) return false;
  if (prefix) return line.compare(0, text.size(), text) == 0;
  return line.find(text) != std::string::npos;
}

void ViewMgrOBJ::InsertLine(std::uint16_t& row, std::uint16_t& top, std::string_view text) {
  if (Count >= MaxLines || Count >= 0xFFFF) return;
  // Just after the cursor line; the first line of an empty list.
  std::int32_t pos = Count == 0 ? 1 : std::clamp<std::int32_t>(top + row, 1, Count + 1);
  if (FileMode()) {
    if (!WorkFilePtr || !WorkFilePtr->file.IsOpen()) return;
    std::string moving;
    // Runs from the last record down, so that each record is copied before it is overwritten. With
    // 10 lines and pos 8, record 9 goes to 10, 8 to 9 and 7 to 8.
    for (std::int32_t r = Count - 1; r >= pos - 1; --r) {
      ReadRecord(r, moving);
      WriteRecord(r + 1, moving);
    }
    WriteRecord(pos - 1, Cut80(text));
    ++Count;
    LoadPageFrom(top - 1);
  } else {
    if (Lines.empty()) Lines.assign(kMemoryListLines + 1, std::string());
    for (std::int32_t i = Count; i >= pos; --i) Lines[static_cast<std::size_t>(i + 1)] = std::move(Lines[static_cast<std::size_t>(i)]);
    Lines[static_cast<std::size_t>(pos)] = Cut80(text);
    ++Count;
    PageStart = 0;
    PageCount = Count;
  }
  if (top < 1) top = 1;
  if (pos < top) top = static_cast<std::uint16_t>(pos);
  row = static_cast<std::uint16_t>(pos - top + 1);
  // The cursor stays inside the window.
  if (Height != 0 && row > Height) {
    top = static_cast<std::uint16_t>(pos - Height + 1);
    row = Height;
  }
}

void ViewMgrOBJ::DeleteLine(std::uint16_t& row, std::uint16_t& top) {
  if (Count == 0) return;
  const std::int32_t n = std::clamp<std::int32_t>(top + row - 1, 1, Count);
  if (FileMode()) {
    if (!WorkFilePtr || !WorkFilePtr->file.IsOpen()) return;
    std::string moving;
    // Runs upwards for the same reason. With 10 lines and n 8, record 8 goes to 7 and 9 to 8, and
    // the truncation drops the leftover record 9.
    for (std::int32_t r = n; r < Count; ++r) {
      ReadRecord(r, moving);
      WriteRecord(r - 1, moving);
    }
    CheckResult(WorkFilePtr->file.TruncateTo(static_cast<std::uint64_t>(Count - 1) * kRecordSize),
                "Truncate " + WorkFilePtr->name);
    std::int32_t start = PageStart;
    // Keeps the page where it is unless it would run past the new end. With 150 lines, PageStart
    // 99 and PageCount 51, the page moves back to 98 and again holds 51 lines.
    if (start != 0 && start + PageCount > Count - 1) start = std::max<std::int32_t>(0, Count - 1 - PageCount);
    --Count;
    LoadPageFrom(start);
  } else {
    for (std::int32_t i = n; i < Count; ++i) Lines[static_cast<std::size_t>(i)] = std::move(Lines[static_cast<std::size_t>(i + 1)]);
    Lines[Count].clear();
    --Count;
    PageStart = 0;
    PageCount = Count;
  }
  if (top + row - 1 > Count) {
    if (row > 1)
      --row;
    else if (top > 1)
      --top;
  }
}

// Run passes LayoutCount to Layout, so an override that keeps its own lines has to set it here,
// too.
bool ViewMgrOBJ::HasLines() {
  LayoutCount = Count;
  return Count > 0;
}

void ViewMgrOBJ::ShowEmpty() {
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1b"));
  box.AddLine(MsgNoEntriesToDisplay);
  box.AddButton(MsgOk);
  box.Run();
  box.Done();
}

// ---- layout and drawing ----

void ViewMgrOBJ::Layout(std::uint16_t count, bool redo) {
  if (redo) RedrawSavedScreen();
  int width = WidestLabel;
  if (width < static_cast<int>(Header.size())) width = static_cast<int>(Header.size()) - 1;
  width = std::clamp(width, 0, kMaxWidth);
  WidestLabel = static_cast<std::uint8_t>(width);
  // Centres the box on 80 columns. Width 20 gives x1 29 and x2 52; the largest width, 76, gives 1
  // and 80.
  x1 = static_cast<std::uint8_t>((77 - width) / 2 + 1);
  x2 = static_cast<std::uint8_t>(x1 + width + 3);

  const int rows = ScreenRows;
  // The box ends above the status line, and a file-mode window fits its page.
  int maxHeight = std::max(0, rows - 5);
  if (FileMode()) maxHeight = std::min(maxHeight, static_cast<int>(kWorkPageLines));
  // A short list gets a box of its own height in the middle: with 25 rows, a margin of 5 and 10
  // lines, y1 is 6 and y2 is 19. From 20 lines on the box runs from row 1 to row 24.
  if (rows - BottomMargin > count) {
    int height = std::min<int>(count, maxHeight);
    y1 = static_cast<std::uint8_t>((rows - height - 2) / 2);
    y2 = static_cast<std::uint8_t>(y1 + height + 3);
    Height = static_cast<std::uint16_t>(height);
  } else {
    int height = std::min(rows - BottomMargin, maxHeight);
    y1 = 1;
    y2 = static_cast<std::uint8_t>(y1 + height + 3);
    Height = static_cast<std::uint16_t>(height);
  }

  ClearArea();
  Draw(true);
  const auto inner = static_cast<std::uint8_t>(x2 - x1 - 1);
  WriteColoredAt(static_cast<std::uint8_t>(x1 + 1), static_cast<std::uint8_t>(y1 + 1), LabelCol,
                 Header.substr(0, inner), 0);
  WriteColoredAt(static_cast<std::uint8_t>(x1 + 1), static_cast<std::uint8_t>(y1 + 2), InactiveFrameCol,
                 std::string(inner, '\xC4'));
  FirstRow = 2;
  ShowStatusLine(Legend + " ~\x18\x19~", StatusCol, StatusHighlightCol);
}

void ViewMgrOBJ::RedrawWindow() {
  WriteColoredAt(static_cast<std::uint8_t>(x2 - 2), y2, FrameCol, std::string(2, FrameChars[4]));
  char unused = 0;
  const auto arrowUp = std::string(1, '\x18'), arrowDown = std::string(1, '\x19');
  // Here each row has a line. In the other branch the list ends inside the window and the rows
  // below it are blanked, as rows 8 to 10 for 7 lines in a window of 10.
  if (Top + Height - 1 <= Count) {
    for (std::uint16_t r = 1; r <= Height; ++r) ShowLine(r, Top, false, unused);
    if (Top > 1) WriteColoredAt(static_cast<std::uint8_t>(x2 - 2), y2, StatusHighlightCol, arrowUp);
    if (Top + Height - 1 < Count) WriteColoredAt(static_cast<std::uint8_t>(x2 - 1), y2, StatusHighlightCol, arrowDown);
  } else {
    std::uint16_t r = 1;
    for (; Top + r - 1 <= Count; ++r) ShowLine(r, Top, false, unused);
    for (int y = y1 + FirstRow + r; y <= y2 - 1; ++y)
      WriteColoredAt(static_cast<std::uint8_t>(x1 + 1), static_cast<std::uint8_t>(y), LabelCol, "",
                     static_cast<std::uint8_t>(WidestLabel + 2));
    if (Top > 1) WriteColoredAt(static_cast<std::uint8_t>(x2 - 1), y2, StatusHighlightCol, arrowUp);
  }
}

// The page holds the window's lines: moving down reloads from the window's
// top, moving up from 50 lines before the page, so that single steps back
// do not reload at every line.
void ViewMgrOBJ::KeepPageForWindow(bool movingUp) {
  if (!FileMode() || !WorkFilePtr || !WorkFilePtr->file.IsOpen() || Count == 0) return;
  const std::int32_t first = Top;
  const std::int32_t last = std::min<std::int32_t>(Top + Height - 1, Count);
  if (first > PageStart && last <= PageStart + PageCount) return;
  std::int32_t start = Top - 1;
  if (movingUp && first <= PageStart) start = PageStart > 50 ? PageStart - 50 : 0;
  // After a longer jump, 50 lines back may still miss the window. Starting at the window's own top
  // covers it, because Layout keeps Height within a page.
  if (first <= start || last > start + kWorkPageLines) start = Top - 1;
  LoadPageFrom(start);
}

// ---- running the list ----

void ViewMgrOBJ::HandleExtended(std::uint8_t code, char& key) {
  const std::uint16_t oldTop = Top;
  const bool haveLines = Count > 0;
  // Passes a key to the hook, which may move the cursor or edit the list. The count from before
  // the call comes back, so that the caller can tell whether lines were added or removed.
  auto toAction = [&](std::uint8_t k) {
    char c = static_cast<char>(k);
    ExtendedKey = k != static_cast<std::uint8_t>(key::Enter);
    const std::uint16_t oldCount = Count;
    KeyAction(row_, Top, c);
    ExtendedKey = false;
    return std::pair<char, std::uint16_t>(c, oldCount);
  };
  switch (code) {
    case 13:
    case scan::Ins:
    case scan::Del:
    case scan::F2: {
      auto [result, oldCount] = toAction(code);
      if (static_cast<std::uint8_t>(result) == kHandled) return;
      if (result == key::Esc) {
        Aborted = true;
        key = key::Esc;
        return;
      }
      if (Count != oldCount && ScreenRows - BottomMargin >= oldCount) Layout(Count, true);
      // Pulls the window up until its last row has a line. Top and row_ change in opposite
      // directions, so the cursor stays on the same line.
      while (Top > 1 && Top + Height - 1 > Count) {
        --Top;
        ++row_;
      }
      if (Count == 0) {
        row_ = 1;
        Top = 1;
      } else if (Top + row_ - 1 > Count) {
        row_ = static_cast<std::uint16_t>(Count - Top + 1);
      }
      if (row_ > Height && Height > 0) row_ = Height;
      if (row_ < 1) row_ = 1;
      KeepPageForWindow(Top < oldTop);
      RedrawWindow();
      return;
    }
    case scan::F1:
      if (ActionKeys.has(scan::F1)) {
        toAction(code);
      } else {
        RequestHelp(HelpTopic);
      }
      return;
    case scan::F4:
      // The legend names F4 for the search: it opens the prompt empty.
      if (TypeToSearch && !BrowseOnly && haveLines) Search(0, true);
      return;
    default:
      break;
  }
  if (!haveLines) return;
  switch (code) {
    case scan::F9:
    case scan::F10:
      key = key::Esc;
      Aborted = true;
      return;
    case scan::Home:
      row_ = 1;
      break;
    case scan::End:
      row_ = Top + Height - 1 <= Count ? Height : static_cast<std::uint16_t>(Count - Top + 1);
      break;
    case scan::Up:
    case scan::Left:
      // Remembered so that Run can go on in the same direction after an action key.
      movingDown_ = false;
      if (BrowseOnly) {
        if (Top > 1) --Top;
      } else {
        // This can leave row_ at 0, which AfterMove turns into scrolling up by one line. Likewise
        // Down may go a row too far.
        --row_;
      }
      break;
    case scan::Down:
    case scan::Right:
      movingDown_ = true;
      if (BrowseOnly)
        ++Top;
      else
        ++row_;
      break;
    case scan::PgUp:
      if (Top > Height) {
        Top = static_cast<std::uint16_t>(Top - Height);
      } else {
        if (Top == 1) row_ = 1;
        Top = 1;
      }
      break;
    case scan::PgDn:
      if (Top + row_ - 1 + 2 * Height <= Count) {
        Top = static_cast<std::uint16_t>(Top + Height);
        if (Top + row_ - 1 > Count) row_ = static_cast<std::uint16_t>(Count - Top + 1);
      } else if (Top + Height <= Count) {
        Top = static_cast<std::uint16_t>(Count - Height + 1);
      } else {
        row_ = static_cast<std::uint16_t>(Count - Top + 1);
      }
      break;
    case scan::CtrlPgUp:
      if (Top == 1) row_ = 1;
      Top = 1;
      break;
    case scan::CtrlPgDn:
      if (Count >= Height) {
        const auto lastTop = static_cast<std::uint16_t>(Count - Height + 1);
        if (Top == lastTop) row_ = Height;
        Top = lastTop;
      } else {
        Top = 1;
        row_ = Count;
      }
      break;
    default:
      // Scan codes from 32 up share their numbers with printable characters, so looking them up in
      // ActionKeys would confuse the two.
      if (code < 32 && ActionKeys.has(code)) {
        toAction(code);
        Moved = true;
      }
      return;
  }
  Moved = true;
  if (Top != oldTop) {
    if (FileMode() && code == scan::CtrlPgUp) LoadPageFrom(0);
    KeepPageForWindow(Top < oldTop);
    RedrawWindow();
  }
}

// Settles what a key did to Top and row_ before Run draws the cursor bar again. Row 0 scrolls up a
// line, a row below the window scrolls down one, and a step past the last line is taken back.
void ViewMgrOBJ::AfterMove() {
  Moved = false;
  if (row_ < 1) {
    row_ = 1;
    if (Top > 1) {
      --Top;
      KeepPageForWindow(true);
      RedrawWindow();
    }
  } else if (Top + row_ - 1 > Count) {
    --row_;
    if (row_ < 1) row_ = 1;
  } else if (row_ > Height) {
    row_ = Height;
    ++Top;
    KeepPageForWindow(false);
    RedrawWindow();
  } else if (BrowseOnly) {
    const int lastTop = std::max(1, Count - Height + 1);
    Top = static_cast<std::uint16_t>(std::clamp<int>(Top, 1, lastTop));
    row_ = 1;
    KeepPageForWindow(false);
    RedrawWindow();
  } else if (prevRow_ >= 1 && prevRow_ <= Height && prevRow_ != row_) {
    // The cursor moved inside the window: only the old row is drawn again, without the bar, and
    // Run draws the new one.
    char unused = 0;
    ShowLine(prevRow_, Top, false, unused);
  }
}

void ViewMgrOBJ::Search(char typed, bool fromEmpty) {
  const std::string prompt = MsgEnterSearchString + " : ";
  ShowStatusLine(prompt, StatusColour, StatusHighlightColour);
  std::string text = fromEmpty ? std::string() : std::string(1, typed);
  CharSet ends{};
  // A 0 in the set tells EditPictureField that editing is already under way; without it the next
  // key would replace the character that opened the search.
  ends.add(0);
  ends.add(static_cast<std::uint8_t>(key::CtrlJ));
  ends.add(static_cast<std::uint8_t>(key::Enter));
  char last = 0;
  // The field starts right after the " : " that follows the prompt text.
  EditPictureField(text, 30, 30, static_cast<std::uint8_t>(MsgEnterSearchString.size() + 4), ScreenRows, ends,
                   last, "");
  auto restoreLegend = [&] { ShowStatusLine(Legend + " ~\x18\x19~", StatusCol, StatusHighlightCol); };
  // Esc gives up the search rather than looking for what was typed.
  if (last == key::Esc || text.empty()) {
    restoreLegend();
    return;
  }
  if (!text.empty() && text.back() == key::CtrlJ) text.pop_back();
  text = UpperStr(text);
  const bool prefix = last == key::CtrlJ;
  const std::int32_t pageBefore = PageStart;

  auto matches = [&](std::int32_t n) {
    if (FileMode()) {
      // MatchLine looks at a slot of Lines, so the page with line n has to be loaded before n can
      // be turned into a slot.
      if (n <= PageStart || n > PageStart + PageCount) LoadPageFrom(n - 1);
      if (n <= PageStart || n > PageStart + PageCount) return false;
      return MatchLine(static_cast<std::uint16_t>(n - PageStart), text, prefix);
    }
    return MatchLine(static_cast<std::uint16_t>(n), text, prefix);
  };
  std::int32_t hit = 0;
  for (std::int32_t n = Top + row_; n <= Count && !hit; ++n)
    if (matches(n)) hit = n;
  if (!hit) {
    if (FileMode()) LoadPageFrom(0);
    for (std::int32_t n = 1; n <= Count && !hit; ++n)
      if (matches(n)) hit = n;
  }
  if (!hit) {
    if (FileMode()) LoadPageFrom(pageBefore);
    restoreLegend();
    return;
  }
  const std::uint16_t oldTop = Top;
  if (hit >= Top && hit <= Top + Height - 1) {
    row_ = static_cast<std::uint16_t>(hit - Top + 1);
  } else if (hit < Top) {
    Top = static_cast<std::uint16_t>(hit);
    row_ = 1;
  } else {
    Top = static_cast<std::uint16_t>(hit - Height + 1);
    row_ = Height;
  }
  if (FileMode()) {
    const std::int32_t last = std::min<std::int32_t>(Top + Height - 1, Count);
    if (!(Top > PageStart && last <= PageStart + PageCount)) LoadPageFrom(Top - 1);
  }
  restoreLegend();
  Moved = true;
  if (Top != oldTop) RedrawWindow();
}

// Runs the list until a line is picked or the list is left. line comes back unchanged if the list
// cannot be shown or is empty; on Esc it is the start value or, with EscReturnsZero, 0, which is
// no line number.
void ViewMgrOBJ::Run(std::uint16_t& line) {
  if (BottomMargin < 4) BottomMargin = 4;
  Aborted = false;
  Moved = false;
  const std::uint16_t startLine = line;
  SetScreenCentring(false, true);
  PushScreen();
  auto finish = [&] {
    if (FileMode()) {
      Lines.clear();
      Lines.shrink_to_fit();
      PageStart = PageCount = 0;
    }
    PopScreen();
    SetScreenCentring(true, true);
  };
  if (FileMode()) {
    if (!WorkFilePtr || !WorkFilePtr->file.IsOpen()) {
      ShowWarningBox("Not able to display list");
      PopScreen();
      SetScreenCentring(true, true);
      return;
    }
    Lines.assign(kWorkPageLines + 2, std::string());
    PageStart = PageCount = 0;
    Count = static_cast<std::uint16_t>(std::min<std::int32_t>({WorkFileRecords(), MaxLines, 0xFFFF}));
  }
  if (!HasLines()) {
    ShowEmpty();
    finish();
    return;
  }
  // The number column and Layout change WidestLabel. Without putting it back at the end, repeated
  // runs would widen the list further.
  const std::uint8_t savedWidth = WidestLabel;
  if (!NoNumbers) WidestLabel = static_cast<std::uint8_t>(std::min(WidestLabel + 7, 255));
  Layout(LayoutCount, false);

  // Where the window starts.
  if (Count > 0) line = std::clamp<std::uint16_t>(line, 1, Count);
  Top = 1;
  row_ = 1;
  if (Count > 0) {
    if (line <= Height) {
      row_ = line;
    } else if (Count - line < Height) {
      Top = static_cast<std::uint16_t>(std::max(1, Count - Height + 1));
      row_ = static_cast<std::uint16_t>(line - Top + 1);
    } else if (Count - line == Height) {
      Top = static_cast<std::uint16_t>(Count - Height);
      row_ = 1;
    } else {
      Top = line;
      row_ = 1;
    }
  }
  if (FileMode()) {
    LoadPageFrom(Top - 1);
  } else {
    PageStart = 0;
    PageCount = Count;
  }
  movingDown_ = true;
  prevRow_ = row_;

  RedrawWindow();
  char key = 0;
  ShowLine(row_, Top, true, key);
  // Enter and Esc end the list unless they are in ActionKeys, in which case the hook decides.
  auto endsList = [&](char k) {
    const auto u = static_cast<std::uint8_t>(k);
    if (ActionKeys.has(u)) return false;
    return k == key::Esc || (k == key::Enter && Count > 0);
  };
  while (!endsList(key) && !Aborted) {
    prevRow_ = row_;
    const char typed = key;
    const char k = key == key::Enter ? key : UpCase(key);
    if (k == 0 || k == key::Enter) {
      const auto code = static_cast<std::uint8_t>(k == 0 ? platform::ReadKey() : key::Enter);
      HandleExtended(code, key);
    } else if (ActionKeys.has(static_cast<std::uint8_t>(k))) {
      char c = k;
      KeyAction(row_, Top, c);
      if (c == key::Esc) {
        Aborted = true;
        key = key::Esc;
      } else if (c == key::Enter && Count > 0) {
        // The hook made the key a choice: the line at the cursor is picked.
        break;
      } else if (static_cast<std::uint8_t>(c) != kHandled && c != key::Enter && Count > 0) {
        // The hook answered with an ordinary key: the cursor steps on in the direction of the last
        // move, so one key can be applied line after line.
        if (movingDown_)
          ++row_;
        else
          --row_;
      }
      Moved = true;
    } else if (static_cast<std::uint8_t>(k) > ' ' && TypeToSearch && !BrowseOnly && Count > 0) {
      Search(typed, false);
    }
    if (Aborted) break;
    if (Moved) AfterMove();
    ShowLine(row_, Top, true, key);
  }

  if (key == key::Esc || Aborted)
    line = EscReturnsZero ? 0 : startLine;
  else
    line = static_cast<std::uint16_t>(Top + row_ - 1);
  WidestLabel = savedWidth;
  finish();
}

}  // namespace veldra
