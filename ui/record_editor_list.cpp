// The record-file editor's views of many entries: the entry list (F5) in the
// kit's work file, the best-match find and the letter jump, and the global
// edit (F2) with its selection list.
#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/netaddr.h"
#include "foundation/strings.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "ui/fields.h"
#include "ui/messages.h"
#include "ui/picture_edit.h"
#include "ui/record_editor.h"
#include "ui/screen.h"

namespace veldra {
namespace {

constexpr std::uint8_t kWorkingHighlight = 142;
// Held in 64 bits, so that a 32-bit record number times the record size is worked out in 64 bits
// and cannot wrap.
constexpr std::uint64_t kLineRecord = sizeof(WorkLineRecord);
// ListLine cuts to this many bytes after each column, which keeps a line within the 81-byte work
// record.
constexpr std::size_t kMaxLine = 80;


// The picture editor's terminators that stand for extended keys: with them
// any such key ends a find that was started by typing.
void AddExtendedEnds(CharSet& ends) {
  for (std::uint8_t c : {2, 3, 5, 14, 15, 16, 17, 18, 21, 23, 24, 26}) ends.add(c);
  for (int c = 202; c <= 208; ++c) ends.add(static_cast<std::uint8_t>(c));
}

// Weight of a matching character at key position p: 254 at position 1, 253 at position 2, down to
// 0 from 255 on. Matches near the front of a key therefore count for more.
std::uint8_t FindScoreBase(std::size_t p) { return static_cast<std::uint8_t>(255 - std::min<std::size_t>(p, 255)); }

}  // namespace

// ---- marks ----

void EntriesArrayType::Resize(std::uint32_t entries) {
  size_ = entries;
  // The byte count is rounded up, so 9 entries take 2 bytes. Old marks are lost here even when the
  // size stays the same.
  bits_.assign((static_cast<std::size_t>(entries) + 7) / 8, 0);
}

bool EntriesArrayType::Test(std::uint32_t n) const {
  // This check must come before the n - 1 below, which would wrap for entry 0. Entry 9 is bit 0 of
  // byte 1.
  if (n < 1 || n > size_) return false;
  return (bits_[(n - 1) / 8] >> ((n - 1) % 8) & 1) != 0;
}

void EntriesArrayType::Set(std::uint32_t n, bool on) {
  if (n < 1 || n > size_) return;
  const auto bit = static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  if (on)
    bits_[(n - 1) / 8] |= bit;
  else
    bits_[(n - 1) / 8] &= static_cast<std::uint8_t>(~bit);
}

void EntriesArrayType::Flip(std::uint32_t n) { Set(n, !Test(n)); }

void EntriesArrayType::ClearAll() { std::fill(bits_.begin(), bits_.end(), 0); }

// Goes through Set rather than filling whole bytes, so the spare bits of the last byte stay 0.
// AnySet looks at whole bytes and depends on that.
void EntriesArrayType::SetAll() {
  for (std::uint32_t n = 1; n <= size_; ++n) Set(n, true);
}

bool EntriesArrayType::AllSet() const {
  if (size_ == 0) return false;
  for (std::uint32_t n = 1; n <= size_; ++n)
    if (!Test(n)) return false;
  return true;
}

bool EntriesArrayType::AnySet() const {
  return std::any_of(bits_.begin(), bits_.end(), [](std::uint8_t b) { return b != 0; });
}

// Turns an entry number into a line number of a filtered list. With entries 2, 5 and 7 marked,
// CountSet(5) is 2, and so is CountSet(6).
std::uint32_t EntriesArrayType::CountSet(std::uint32_t upTo) const {
  std::uint32_t count = 0;
  for (std::uint32_t n = 1; n <= std::min(upTo, size_); ++n)
    if (Test(n)) ++count;
  return count;
}

std::uint32_t EntriesArrayType::NthSet(std::uint32_t k) const {
  if (k == 0) return 0;
  // k is counted down on marked entries alone, because --k is reached after Test succeeds. With 2,
  // 5 and 7 marked, k = 2 gives 5, which reverses CountSet for a marked entry.
  for (std::uint32_t n = 1; n <= size_; ++n)
    if (Test(n) && --k == 0) return n;
  return 0;
}

bool EntryBitSet(const EntriesArrayType& set, std::uint32_t n) { return set.Test(n); }

// ---- the list's pick list ----

void ManagerViewMgrObj::Init(WorkFile* workFile, std::string_view title, std::uint8_t width) {
  ViewMgrOBJ::Init(workFile, title, static_cast<std::uint8_t>(std::min(width + 1, 255)));
  // Marks start out empty, so the caller has to size or assign them after Init; until then Set and
  // Flip do nothing.
  Marks.Resize(0);
  MultiSelect = false;
}

std::string ManagerViewMgrObj::EntryNumberText(std::uint32_t n) const {
  if (NoNumbers) return " ";
  return PadLeftSpaces(std::to_string(n), 5);
}

void ManagerViewMgrObj::ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) {
  // Worked out as a signed number, so a row and top of 0 give -1 and fail the test below instead
  // of wrapping. Top 11 with row 3 is entry 13.
  const std::int32_t n = top + row - 1;
  if (Count > 0 && row >= 1 && n >= 1 && n <= Count) {
    // The two leading blanks are the margin; the second one, at x1 + 2, is the cell that takes the
    // mark.
    const std::string text = "  " + EntryNumberText(static_cast<std::uint32_t>(n)) + LineText(n);
    const auto x = static_cast<std::uint8_t>(x1 + 1);
    const auto y = static_cast<std::uint8_t>(y1 + FirstRow + row);
    const auto width = static_cast<std::uint8_t>(std::min(WidestLabel + 2, 255));
    const bool bar = current && !BrowseOnly;
    const std::uint8_t colour = bar ? ListBarColour : FieldColour;
    if (bar && TerminalOutputMode)
      WriteColoredViaTerminal(x, y, colour, text, width);
    else
      WriteColoredAt(x, y, colour, text, width);
    // Drawn after the text, since writing the line puts a blank into the mark's cell.
    if (MultiSelect) {
      const bool marked = Marks.Test(static_cast<std::uint32_t>(n));
      WriteColoredAt(static_cast<std::uint8_t>(x1 + 2), y, colour, marked ? std::string(1, kEntryMarkChar) : " ");
    }
  }
  // The key is awaited on the current line alone, so painting the other lines does not block. This
  // stands outside the range test, so an empty list waits for a key too.
  if (current) key = platform::ReadKey();
}

void ManagerViewMgrObj::KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) {
  if (!MultiSelect) return;
  if (key == ' ' && !ExtendedKey) {
    ToggleEntryMark(static_cast<std::uint32_t>(top + row - 1));
  } else if (static_cast<std::uint8_t>(key) == scan::F2 && ExtendedKey) {
    // With 3 of 5 entries marked, F2 marks all 5; pressed again, it clears them.
    if (Marks.AllSet())
      Marks.ClearAll();
    else
      Marks.SetAll();
  }
}

// ---- the work file ----

std::uint32_t ManagerOBJ::WorkFileLines() {
  std::uint64_t size = 0;
  CheckResult(WorkFilePtr->file.Size(size), "FileSize " + WorkFilePtr->name);
  // The division drops an incomplete record at the end, and the cap keeps the count within the
  // record file's own limit.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size / kLineRecord, kMaxRecords));
}

// Records count from 0 and list lines from 1, so line n is record n - 1.
void ManagerOBJ::ReadLine(std::uint32_t record, std::string& text) {
  WorkLineRecord rec;
  ZeroRecord(rec);
  CheckResult(WorkFilePtr->file.ReadAt(record * kLineRecord, &rec, sizeof rec), "Read " + WorkFilePtr->name);
  text = rec.text.str();
}

void ManagerOBJ::WriteLine(std::uint32_t record, std::string_view text) {
  WorkLineRecord rec;
  // Clears the bytes behind the text, so that a short line does not carry stray memory into the
  // file.
  ZeroRecord(rec);
  rec.text.assign(text);
  CheckResult(WorkFilePtr->file.WriteAt(record * kLineRecord, &rec, sizeof rec), "Write " + WorkFilePtr->name);
}

// Cutting to 0 records also serves as the sign that the list is out of date: ShowList fills an
// empty work file anew, and UpdateListLine leaves it alone.
void ManagerOBJ::TruncateLines(std::uint32_t records) {
  CheckResult(WorkFilePtr->file.TruncateTo(records * kLineRecord), "Truncate " + WorkFilePtr->name);
}

// ---- list lines ----

std::string ManagerOBJ::ColumnText(const ColumnRec& column) {
  // A text function takes precedence over the kind and works on the whole record, so CurRecord
  // must be loaded before; FillList reads the records as soon as one column has such a function.
  if (column.TextFunc) return column.TextFunc(CurRecord.data());
  switch (column.Kind) {
    case SortType::Str:
      return KeyFieldString(column.Offset, column.Length);
    case SortType::Int:
      return NumToStr(KeyFieldByte(column.Offset));
    case SortType::Chrs:
      return std::string(1, KeyFieldChar(column.Offset));
    case SortType::Aka:
      return NetAddressToStr(KeyFieldAddress(column.Offset));
    case SortType::Bol: {
      // A Boolean key part is read from the key, as the list may be built
      // from the index alone.
      std::uint8_t start = 0;
      std::uint8_t b = 0;
      if (FindKeyFieldStart(column.Offset, SortType::Bol, start) && start < kMaxKeyLength)
        b = CurIndex.Key[start];
      else if (column.Offset < CurRecord.size())
        b = CurRecord[column.Offset];
      // "No " is padded to the length of "Yes", so the columns behind it line up even when this
      // one has no fixed width.
      return b != 0 ? "Yes" : "No ";
    }
    case SortType::Wrd:
      return NumToStr(KeyFieldWord(column.Offset));
    case SortType::Long:
      return NumToStr(KeyFieldLongInt(column.Offset));
    default:
      return {};
  }
}

std::string ManagerOBJ::ListLine(const IndexRecord& entry) {
  // Shows the first key part on the status line, which serves as a progress display while FillList
  // runs through a long file.
  if (KeyFieldCount > 0) {
    const KeyFieldRec& f = KeyFields[0];
    ShowStatusLine(FormatKeyField(entry.Key, f.Length, f.Kind, f.Start), StatusCol, StatusHighlightCol);
  }
  std::string line;
  for (const ColumnRec& column : Columns) {
    // The first column gets the gap only when an entry number stands before it.
    if (!line.empty() || ShowEntryNumbers) line += "  ";
    std::string text = ColumnText(column);
    if (column.Width > 0) {
      const auto w = static_cast<std::size_t>(column.Width);
      // Padding goes by visible length, so characters that do not show take up no column: width 10
      // with 7 visible characters adds 3 blanks.
      if (VisibleLength(text) > w)
        text.resize(w);
      else
        text.append(w - VisibleLength(text), ' ');
    } else if (column.Width < 0) {
      // Width -6 with the text "42" puts 4 blanks in front; a longer text loses its end.
      const auto w = static_cast<std::size_t>(-static_cast<int>(column.Width));
      if (text.size() > w)
        text.resize(w);
      else
        text.insert(0, w - text.size(), ' ');
    }
    line += text;
    if (line.size() > kMaxLine) line.resize(kMaxLine);
  }
  // ListWidth grows with the widest line and shrinks again only when FillList starts over from 0.
  ListWidth = static_cast<std::uint8_t>(std::max<std::size_t>(ListWidth, VisibleLength(line)));
  return line;
}

void ManagerOBJ::FillList(ManagerViewMgrObj& list, bool select) {
  if (!WorkFileOpen()) return;
  // In a filtered list the marks record which entries have a line, and ShowList uses them to
  // convert between line and entry. In a selection they belong to the user and stay clear here.
  list.Marks.Resize(EntryCount);
  // The loop below loads each index entry into CurIndex, so the position is kept to bring the
  // current entry back afterwards.
  const std::uint32_t savedPos = IndexPos;
  ListWidth = 0;
  TruncateLines(0);
  // The data file is read only when the filter or a column needs more than the key; otherwise the
  // index alone supplies the lines, without one record read per entry.
  bool needRecords = static_cast<bool>(ListFilter) && !select;
  for (const ColumnRec& column : Columns) {
    std::uint8_t start = 0;
    if (column.TextFunc || !FindKeyFieldStart(column.Offset, column.Kind, start)) needRecords = true;
  }
  std::uint32_t written = 0;
  for (std::uint32_t i = 1; i <= EntryCount; ++i) {
    if (!ReadIndexEntry(i - 1, CurIndex)) break;
    if (needRecords) ReadRecord(CurIndex.RecNo);
    if (select || !ListFilter || ListFilter(CurRecord.data())) {
      if (!select) list.Marks.Set(i, true);
      // Lines are numbered by what was written, not by entry: if entries 1 and 4 pass the filter,
      // they become records 0 and 1.
      WriteLine(written++, ListLine(CurIndex));
    }
  }
  ReadIndexEntry(savedPos, CurIndex);
  // The current entry's record is what the browse keys work on.
  if (needRecords && EntryCount > 0) ReadRecord(CurIndex.RecNo);
}

void ManagerOBJ::UpdateListLine(std::uint32_t n, std::uint32_t old, bool addNew, const IndexRecord& entry) {
  if (!WorkFileOpen() || !ListIsKept()) return;
  const std::uint32_t lines = WorkFileLines();
  // An empty file means that no list is held at the moment; the next ShowList writes it whole,
  // this change included.
  if (lines == 0) return;
  // EntryCount already includes a new entry while its line is still missing, so the file must be
  // one line shorter then.
  const std::uint32_t expected = addNew ? EntryCount - 1 : EntryCount;
  if (lines != expected || n < 1 || n > EntryCount || (!addNew && (old < 1 || old > EntryCount))) {
    // Out of step: the list is written anew at the next F5.
    TruncateLines(0);
    return;
  }
  std::string moving;
  if (addNew) {
    // Opens a gap from the end backwards, so that no line is overwritten before it has moved.
    // Adding entry 2 as the fifth moves records 3, 2 and 1 to 4, 3 and 2, and record 1 takes the
    // new line. As n is at least 1, r cannot wrap.
    for (std::uint32_t r = EntryCount - 1; r >= n; --r) {  // records n - 1 .. EntryCount - 2
      ReadLine(r - 1, moving);
      WriteLine(r, moving);
    }
  } else if (old < n) {
    // The entry moved towards the end, so the lines between close up forwards. From 2 to 4,
    // records 2 and 3 move to 1 and 2, and record 3 is written below.
    for (std::uint32_t r = old; r <= n - 1; ++r) {
      ReadLine(r, moving);
      WriteLine(r - 1, moving);
    }
  } else if (old > n) {
    // The entry moved towards the front, so the copying runs backwards. From 4 to 2, records 2 and
    // 1 move to 3 and 2, and record 1 is written below.
    for (std::uint32_t r = old - 1; r >= n; --r) {  // records n - 1 .. old - 2
      ReadLine(r - 1, moving);
      WriteLine(r, moving);
    }
  }
  // With old equal to n nothing has moved, and this line is simply rewritten in place.
  WriteLine(n - 1, ListLine(entry));
}

void ManagerOBJ::ShowList(bool select) {
  if (!WorkFileOpen()) return;
  PushScreen();
  ManagerViewMgrObj list;
  list.Init(WorkFilePtr, MsgView, ListWidth);
  list.Legend = "~Esc~/~Enter~-done";
  if (select) list.Legend = "~Space~-select ~F2~-(de)select all " + list.Legend;
  list.MultiSelect = select;
  list.HelpTopic = HelpTopic;
  // F2 reaches KeyAction as an extended key of its own; the character of the
  // same code stays a search key.
  list.MaxLines = std::max<std::int32_t>(static_cast<std::int32_t>(EntryCount), kMemoryListLines + 1);
  list.EscReturnsZero = true;
  // A list that is filtered or not kept in step is built on each call, because saves and deletes
  // do not update it.
  if (WorkFileLines() == 0 || !ListIsKept()) FillList(list, select);
  list.WidestLabel = std::max<std::uint8_t>(list.WidestLabel, static_cast<std::uint8_t>(std::min(ListWidth + 1, 255)));
  if (!ShowEntryNumbers) list.WidestLabel = static_cast<std::uint8_t>(std::min(list.WidestLabel + 2, 255));
  // Has to follow FillList, which resizes and so clears the list's marks; this brings in what
  // PreSelect has chosen.
  if (select) list.Marks = Marks;
  list.NoNumbers = !ShowEntryNumbers;
  // Seven characters match what ShowLine puts before the text: two blanks and five number columns,
  // with # above the last digit.
  std::string header = ShowEntryNumbers ? "      #" : " ";
  for (const ColumnRec& column : Columns) {
    std::string caption = column.Caption;
    if (column.Width > 0) {
      caption.resize(static_cast<std::size_t>(column.Width), '\0');
    } else {
      const auto w = static_cast<std::size_t>(-static_cast<int>(column.Width));
      if (caption.size() > w)
        caption.resize(w);
      else
        caption.insert(0, w - caption.size(), ' ');
    }
    header = Cut(header + "  " + caption, 80);
  }
  list.Header = header;

  std::uint32_t start = CurEntryNo;
  if (!select && !ListIsKept()) start = list.Marks.CountSet(CurEntryNo);
  // At least 1, because no listed entry may stand at or before the current one; the upper limit is
  // what the 16-bit line number can hold.
  std::uint16_t line = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(start, 1, 0xFFFF));
  list.Run(line);
  if (select) Marks = list.Marks;
  PopScreen();
  if (!select) {
    if (line != 0) {
      std::uint32_t picked = line;
      // NthSet returns 0 for a line without an entry, which the range test below rejects.
      if (!ListIsKept()) picked = list.Marks.NthSet(line);
      if (picked >= 1 && picked <= EntryCount) CurEntryNo = picked;
    }
    if (EntryCount > 0) {
      ReadIndexEntry(CurEntryNo - 1, CurIndex);
      ShowEntry(CurIndex, CurEntryNo);
    }
  }
  list.Clear();
}

// ---- global edit ----

bool ManagerOBJ::SelectForGlobalEdit() {
  Marks.Resize(EntryCount);
  // The owner's preselection needs both hooks, and PreSelectOk must agree first. It only sets the
  // starting marks; the user can still change them in the list.
  if (PreSelectOk && PreSelectOk() && PreSelect) {
    for (std::uint32_t i = 1; i <= EntryCount; ++i) {
      if (!ReadIndexEntry(i - 1, CurIndex)) break;
      if (PreSelect(CurIndex.Key.data())) Marks.Set(i, true);
    }
  }
  ShowList(true);
  // Without a mark there is nothing to confirm, so the question is skipped and GlobalEdit goes
  // back to GlobalEditOk.
  if (!Marks.AnySet()) return false;
  MSGboxOBJ box;
  box.Init(MakeCharSet("\r\x1bNY"));
  box.AddLine("Process changes ?");
  box.AddButton(MsgYes);
  box.AddButton("No");
  const char answer = box.Run();
  box.Done();
  return answer == 'Y';
}

void ManagerOBJ::GlobalEdit() {
  const std::uint32_t savedEntry = CurEntryNo;
  const std::uint32_t savedPos = IndexPos;
  // A rebuilt index can give the entry another number, but its record number still identifies it.
  const std::uint16_t savedRecNo = CurIndex.RecNo;
  bool rebuilt = false;
  if (GlobalEditEntry) {
    // Passes repeat until GlobalEditStop is set or GlobalEditOk declines; without a GlobalEditOk
    // hook there is none. A cancelled selection asks GlobalEditOk again and does not call
    // GlobalEditDone.
    while (!GlobalEditStop && GlobalEditOk && GlobalEditOk()) {
      if (!SelectForGlobalEdit()) continue;
      ShowStatusLine("~Working...~", StatusColour, kWorkingHighlight);
      bool keysChanged = false;
      {
        // The index rebuild below opens the data file itself, so the lock
        // covers the writes only.
        RecordWriteLock lock(*this);
        for (std::uint32_t i = 1; lock.held() && i <= EntryCount; ++i) {
          if (!ReadIndexEntry(i - 1, CurIndex)) break;
          if (!Marks.Test(i)) continue;
          ReadRecord(CurIndex.RecNo);
          // False from the hook means leave this entry alone: neither its record nor its index
          // entry or list line is written.
          if (!GlobalEditEntry(CurRecord.data())) continue;
          IndexRecord changed;
          MakeIndexEntry(CurRecord.data(), CurIndex.RecNo, changed);
          // Asked while CurIndex still holds the old entry, which the next line replaces.
          if (KeyChanged(changed)) keysChanged = true;
          CurIndex = changed;
          WriteRecord(CurIndex, true);
          // The entry on display was changed too, so the form is painted with its new values.
          if (i == savedEntry) ShowRecord(CurRecord.data());
          // Old and new number are equal because entries keep their places during the loop; a
          // changed order is dealt with after it.
          UpdateListLine(i, i, false, CurIndex);
        }
      }
      if (keysChanged) {
        // Keys changed where the entries stood would leave the index out of
        // order; it is rebuilt from the records instead, and the list is
        // written anew when next shown.
        RebuildIndexOfManager();
        if (WorkFileOpen()) TruncateLines(0);
        rebuilt = true;
      }
      if (GlobalEditDone) GlobalEditDone();
    }
  }
  Marks.Resize(0);
  CurEntryNo = savedEntry;
  if (rebuilt) {
    // The entry shown before is looked up by its record.
    CurEntryNo = 1;
    for (std::uint32_t i = 0; i < EntryCount; ++i) {
      IndexRecord e;
      if (!ReadIndexEntry(i, e)) break;
      if (e.RecNo == savedRecNo) {
        CurEntryNo = i + 1;
        break;
      }
    }
    if (EntryCount > 0) ReadIndexEntry(CurEntryNo - 1, CurIndex);
  } else {
    ReadIndexEntry(savedPos, CurIndex);
  }
  ShowEntry(CurIndex, CurEntryNo);
  ShowStatusLine(BrowseLegend, StatusColour, StatusHighlightColour);
}

// ---- find ----

void ManagerOBJ::FindEntry(char first) {
  if (FindField < 1 || FindField > KeyFieldCount) return;
  const KeyFieldRec& f = KeyFields[FindField - 1];
  const std::string prompt = MsgEnter + " " + f.Caption + " " + MsgToSearchFor + ": ";
  ShowStatusLine(prompt, StatusColour, StatusHighlightColour);
  const auto column = static_cast<std::uint8_t>(std::min<std::size_t>(prompt.size() + 1, 79));
  const std::uint8_t row = ScreenRows;
  DataArray search{};
  // Stays false after Esc or without a usable value, and then the current entry does not change.
  bool go = false;
  // The value is typed on the real bottom row, whatever the centring.
  const bool horizontal = HorizontalCentring;
  // Switched off for the input only. The cases below leave by break, not return, so that the old
  // value is put back after the switch.
  HorizontalCentring = false;
  const bool typed = first != 0;
  switch (f.Kind) {
    case SortType::Str: {
      if (f.Length == 0) break;
      // The key part holds the length byte and Length - 1 characters.
      const auto max = static_cast<std::uint8_t>(f.Length - 1);
      if (max == 0) break;
      std::uint8_t width = max;
      // The field is narrowed to end by column 79, while max still sets how long the text may be.
      // A 30-character prompt with max 60 leaves a width of 49.
      if (prompt.size() + width > 79) width = static_cast<std::uint8_t>(prompt.size() < 78 ? 79 - prompt.size() : 1);
      std::string text = typed ? std::string(1, first) : std::string();
      CharSet ends = MakeCharSet("\r");
      if (typed) {
        ends.add(0);
        AddExtendedEnds(ends);
      }
      char last = 0;
      EditPictureField(text, max, width, column, row, ends, last, "");
      text = UpperStr(text);
      if (last == key::Esc || text.empty()) break;
      // Laid out like a string part in the key, length byte first: "Smith" is stored as 5 followed
      // by SMITH.
      search[f.Start] = static_cast<std::uint8_t>(text.size());
      std::memcpy(search.data() + f.Start + 1, text.data(), std::min<std::size_t>(text.size(), max));
      go = true;
      break;
    }
    case SortType::Int:
    case SortType::Wrd:
    case SortType::Long: {
      const std::int32_t max = f.Kind == SortType::Int ? 255 : f.Kind == SortType::Wrd ? 65535 : 268435455;
      // A digit that started the find becomes the first digit of the value; another character
      // starts it at 0.
      std::int32_t value = typed && first >= '0' && first <= '9' ? first - '0' : 0;
      CharSet ends = MakeCharSet("\r");
      if (value > 0) {
        ends.add(0);
        AddExtendedEnds(ends);
      }
      char last = 0;
      EditLongIntField(value, 0, max, column, row, ends, last);
      if (last == key::Esc) break;
      const auto u = static_cast<std::uint32_t>(value);
      const std::size_t bytes = f.Kind == SortType::Int ? 1 : f.Kind == SortType::Wrd ? 2 : 4;
      // Lowest byte first, since BestMatch compares numbers with the key byte by byte: 300 in a
      // word becomes 44, 1.
      for (std::size_t i = 0; i < bytes && f.Start + i < kMaxKeyLength; ++i)
        search[f.Start + i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF);
      go = true;
      break;
    }
    case SortType::Aka: {
      AOBJ field;
      const std::uint16_t zone = typed && first >= '0' && first <= '9' ? static_cast<std::uint16_t>(first - '0') : 0;
      field.Init(MakeNetAddress(zone, 0, 0, 0), column, row);
      field.Edit();
      // Zone 0 counts as no address entered, just like Esc.
      if (field.LastKey == key::Esc || field.Val.zone.get() == 0) break;
      if (f.Start + sizeof field.Val <= kMaxKeyLength) {
        std::memcpy(search.data() + f.Start, &field.Val, sizeof field.Val);
        go = true;
      }
      break;
    }
    default:
      break;
  }
  HorizontalCentring = horizontal;
  if (go) FindBestMatch(search);
}

bool ManagerOBJ::FindBestMatch(DataArray& search) { return BestMatch(search, false); }

bool ManagerOBJ::BestMatch(DataArray& search, bool exactOnly) {
  if (FindField < 1 || FindField > KeyFieldCount) return false;
  const KeyFieldRec& f = KeyFields[FindField - 1];
  const std::size_t start = std::min<std::size_t>(f.Start, kMaxKeyLength);
  // Both ends are held within the key, so the byte comparison below cannot read past it.
  const std::size_t end = std::min<std::size_t>(std::size_t{f.Start} + f.Length, kMaxKeyLength);
  std::string wanted;
  // Formatted and upper-cased in the same way as the entries' texts, so case plays no part even in
  // an exact match.
  if (f.Kind == SortType::Str) wanted = UpperStr(FormatKeyField(search, f.Length, f.Kind, f.Start));
  const std::uint32_t savedPos = IndexPos;
  std::uint32_t best = 0, chosen = 1;
  bool passed = false;
  for (std::uint32_t i = 1; i <= EntryCount; ++i) {
    IndexRecord e;
    if (!ReadIndexEntry(i - 1, e)) break;
    std::uint32_t score = 0;
    if (f.Kind == SortType::Str) {
      const std::string text = UpperStr(FormatKeyField(e.Key, f.Length, f.Kind, f.Start));
      if (exactOnly) {
        score = text == wanted ? 1 : 0;
      } else if (!wanted.empty()) {
        // Positions from the first character on, up to one past the longer
        // text; past a text's end its characters count as 0.
        auto at = [](const std::string& s, std::size_t k) -> unsigned char {
          return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
        };
        const std::size_t span = std::max(text.size(), wanted.size()) + 1;
        std::size_t k = 0;
        while (k < span) {
          if (at(text, k) != at(wanted, 0)) {
            ++k;
            continue;
          }
          // Sums the weights of a run that matches wanted from its first character; the best run
          // is the score. The zero past both ends counts as a match, which favours texts ending
          // with wanted. With start 0 and wanted "AB", "AB" scores 254 + 253 + 252 = 759, "XAB"
          // 756 and "ABC" 507.
          std::uint32_t run = 0;
          std::size_t j = 0;
          while (k < span && at(text, k) == at(wanted, j)) {
            run += FindScoreBase(start + 1 + k);
            ++k;
            ++j;
          }
          score = std::max(score, run);
        }
      }
    } else {
      // Other kinds score one point for each key byte equal at the same place; an exact match
      // needs all bytes of the part.
      std::uint32_t same = 0;
      for (std::size_t p = start; p < end; ++p)
        if (e.Key[p] == search[p]) ++same;
      score = exactOnly ? (same == end - start ? 1 : 0) : same;
    }
    // Among equal scores the first entry after the current one wins, or else the first of all, so
    // repeating a find steps through them. With equals at 3, 8 and 12, current entry 8 leads to
    // 12, and 12 leads back to 3.
    if (score > best) {
      best = score;
      chosen = i;
      passed = i > CurEntryNo;
    } else if (score == best && i > CurEntryNo && !passed) {
      chosen = i;
      passed = true;
    }
  }
  // Without any match the find still moves on, to the entry after the
  // current one (the first after the last).
  if (best == 0 && !exactOnly) best = CurEntryNo;
  if (best > 0 && chosen >= 1 && chosen <= EntryCount) {
    CurEntryNo = chosen;
    ReadIndexEntry(chosen - 1, CurIndex);
    return true;
  }
  IndexPos = savedPos;
  return false;
}

// The template's key must match exactly: editing a merely similar entry
// (another node of the same net) would change the wrong record.
bool ManagerOBJ::FindCurrentKey() {
  IndexRecord entry;
  // Record number 0 is a filler: BestMatch receives just the key and compares the part that
  // FindField names.
  MakeIndexEntry(DefaultRecord.data(), 0, entry);
  return BestMatch(entry.Key, true);
}

void ManagerOBJ::JumpToLetter(char letter) {
  if (FindField < 1 || FindField > KeyFieldCount) return;
  const KeyFieldRec& f = KeyFields[FindField - 1];
  if (f.Kind != SortType::Str) return;
  const std::uint32_t savedPos = IndexPos;
  const char wanted = UpCase(letter);
  auto matches = [&](std::uint32_t i, IndexRecord& e) {
    if (!ReadIndexEntry(i - 1, e)) return false;
    const std::string text = FormatKeyField(e.Key, f.Length, f.Kind, f.Start);
    return !text.empty() && UpCase(text[0]) == wanted;
  };
  IndexRecord e;
  std::uint32_t hit = 0;
  // Starts behind the current entry, so pressing the same letter again moves on. With M at 4, 5
  // and 6 and entry 5 current, the first press gives 6 and the next one wraps to 4.
  for (std::uint32_t i = CurEntryNo + 1; i <= EntryCount && !hit; ++i)
    if (matches(i, e)) hit = i;
  // The second pass covers the whole file, including the current entry, which is found again if it
  // is the sole match.
  for (std::uint32_t i = 1; i <= EntryCount && !hit; ++i)
    if (matches(i, e)) hit = i;
  if (hit) {
    CurEntryNo = hit;
    ReadIndexEntry(hit - 1, CurIndex);
  } else {
    IndexPos = savedPos;
  }
}

}  // namespace veldra
