// The record-file editor: set-up, the form, browsing, editing and deleting.
// The entry list, find and global edit are in record_editor_list.cpp.
#include "platform/keys.h"
#include "ui/record_editor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/netaddr.h"
#include "foundation/strings.h"
#include "platform/terminal.h"
#include "ui/fields.h"
#include "ui/messages.h"
#include "ui/picture_edit.h"
#include "ui/screen.h"

namespace veldra {
namespace {

// Fits the one-byte FormFieldCount and stays below 254, which EditEntry reads as leaving the form
// and not as a field number. AddField and AddCustomField ignore calls beyond it.
constexpr std::size_t kMaxFormFields = 100;
constexpr std::size_t kMaxDisplayProcs = 20;
constexpr std::size_t kMaxColumns = 5;
constexpr const char kNotApplicable[] = "n/a";


std::string Num(std::uint32_t n) { return std::to_string(n); }

// Low byte first whatever the host's own byte order: the bytes 34 12 (hex) give 0x1234.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::int32_t Get32(const std::uint8_t* p) {
  // The top byte is made unsigned before the shift, because a byte of 128 or more shifted by 24
  // would not fit a signed int.
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24));
}
void Put32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF);
}

// The bytes a built-in field of this kind takes in the record.
std::size_t FieldSize(SortType kind, std::int32_t maxValue) {
  // A string takes one length byte plus its capacity, so a maxValue of 30 gives 31 bytes. Kinds
  // not listed count as 0, which leaves AddField with only the offset to check.
  switch (kind) {
    case SortType::Str:
    case SortType::Path:
      return static_cast<std::size_t>(std::clamp<std::int32_t>(maxValue, 0, 255)) + 1;
    case SortType::Int:
    case SortType::Chrs:
    case SortType::Bol:
      return 1;
    case SortType::Wrd:
      return 2;
    case SortType::Long:
      return 4;
    case SortType::Rel:
    case SortType::Aka:
      return 8;
    default:
      return 0;
  }
}

// Int and Wrd values hold negative numbers as their two's complement when
// the field allows them: a value above the maximum with its top bit set.
std::int32_t SignedValue(const EditBOXtype& f, const std::uint8_t* p) {
  // With bounds -10 to 100, the byte 246 is above 100, has its top bit set and comes back as -10.
  // With a maximum of 255 the byte 200 stays 200, as no value can exceed the maximum.
  if (f.Kind == SortType::Int) {
    const std::int32_t v = p[0];
    if (v > f.MaxValue && (v & 0x80) != 0 && f.MinValue < 0) return static_cast<std::int8_t>(p[0]);
    return v;
  }
  const std::int32_t v = Get16(p);
  if (v > f.MaxValue && (v & 0x8000) != 0 && f.MinValue < 0) return static_cast<std::int16_t>(Get16(p));
  return v;
}

std::string StringValue(const std::uint8_t* p, std::int32_t capacity) {
  // The stored length byte is capped by the capacity, so a length larger than the field does not
  // read into the bytes behind it.
  const std::size_t n = std::min<std::size_t>(p[0], static_cast<std::size_t>(std::clamp(capacity, 0, 255)));
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// The string back into its length-prefixed place; the bytes after the new
// length up to the capacity are cleared, so no old text stays behind it.
void StoreString(std::uint8_t* p, std::string_view text, std::int32_t capacity) {
  // Text beyond the capacity is cut. "abc" in a field of capacity 10 is stored as the length 3,
  // three characters and seven zero bytes.
  const auto cap = static_cast<std::size_t>(std::clamp(capacity, 0, 255));
  const std::size_t n = std::min(text.size(), cap);
  p[0] = static_cast<std::uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
  std::memset(p + 1 + n, 0, cap - n);
}

double GetReal(const std::uint8_t* p) {
  // Copied rather than read through a cast pointer, since a field may start at any offset and need
  // not be aligned for a double.
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}

char AskBox(const std::vector<std::string>& lines, const std::vector<std::string>& buttons,
            std::string_view keys) {
  MSGboxOBJ box;
  // keys holds the characters that may answer the box. Callers compare the result with Esc, 'Y' or
  // 'N', so a key such as Enter has to be given a meaning by the caller.
  box.Init(MakeCharSet(keys));
  for (const auto& line : lines) box.AddLine(line);
  for (const auto& button : buttons) box.AddButton(button);
  const char answer = box.Run();
  box.Done();
  return answer;
}

}  // namespace

// ---- set-up ----

void ManagerOBJ::Init(std::string_view dir, std::string_view name, std::uint16_t recsize, std::uint8_t ax1,
                      std::uint8_t ay1, std::uint8_t ax2, std::uint8_t ay2, std::string_view title) {
  // The record-file part checks the size first and ends the program on a
  // size above 10240; it also gives FileDir its "/" and allocates the buffers.
  InitRecordFile(dir, name, recsize);
  CheckDuplicates = true;
  // AddEntryChecked compares EntryCount with this: at 254 entries an add goes ahead, at 255 it is
  // refused with a message.
  EntryLimit = 255;
  Columns.clear();
  ColumnCount = 0;
  // A null ExternalEdit makes EditEntry use the built-in form. The other hooks called in this file
  // are likewise tested first and skipped when null.
  ExternalEdit = nullptr;
  DefaultEdit = nullptr;
  ListFilter = GlobalEditEntry = PreSelect = nullptr;
  GlobalEditOk = PreSelectOk = nullptr;
  GlobalEditDone = nullptr;
  CheckFields = nullptr;
  AfterEdit = nullptr;
  AfterSave = nullptr;
  BeforeEdit = nullptr;
  BeforeDelete = nullptr;
  BrowseHelpTopic = 255;
  ListWidth = 0;
  KeyLegend.clear();
  SecondLegend.clear();
  // Fields added before Init are lost here, so a caller has to run Init first and add fields,
  // columns and display procedures afterwards.
  FormFields.clear();
  FormFieldCount = 0;
  DisplayProcs.clear();
  DisplayProcCount = 0;
  ListHoldsAll = 1;
  RedrawForm = false;
  WindowBox::Init(ax1, ay1, ax2, ay2, title);
  ShowEntryNumbers = true;
  GlobalEditStop = false;
  DefaultEditOnTemplate = true;
  FindEnabled = true;
  // Browse reads this: 1 adds one entry and ends, 2 edits the entry with the current key and ends,
  // and other values run the browse loop.
  StartMode = 0;
  // Counted from 1: HandleBrowseKey looks at KeyFields[FindField - 1] to decide which typed
  // characters may start a find.
  FindField = 1;
  FirstRank = 1;
  Marks.Resize(0);
  WorkFilePtr = nullptr;
  BrowseLegend.clear();
}

// Adds a built-in field whose position is relative to the window's corner. Its number in the form
// is its place in the order of calls, counted from 1. A field must lie wholly inside the record: a
// Wrd at offset 63 of a 64-byte record needs 65 bytes and ends the program.
void ManagerOBJ::AddField(SortType kind, std::uint8_t x, std::uint8_t y, std::uint16_t offset,
                          std::int32_t maxValue, std::string_view picture) {
  if (FormFields.size() >= kMaxFormFields) return;
  // A value outside the record would be read and written past its buffer.
  if (std::size_t{offset} + FieldSize(kind, maxValue) > RecSize) KitMisuse("Form field lies outside the record!");
  auto f = std::make_unique<EditBOXtype>();
  f->Kind = kind;
  f->x = static_cast<std::uint8_t>(x1 + x);
  f->y = static_cast<std::uint8_t>(y1 + y);
  f->Offset = offset;
  f->MaxValue = maxValue;
  // Only Str and Path fields are shown and edited at this width; ShowRecord gives the other
  // built-in kinds fixed widths.
  f->DisplayWidth = static_cast<std::uint8_t>(static_cast<std::uint32_t>(maxValue) % 256);
  // With a minimum of 0, SignedValue takes every stored value as unsigned. A field that may hold
  // negative numbers needs a lower MinValue set after this call.
  f->MinValue = 0;
  f->Picture = Cut(picture, 128);
  FormFields.push_back(std::move(f));
  FormFieldCount = static_cast<std::uint8_t>(FormFields.size());
}

// A custom field has no offset of its own: both procedures receive the whole record and pick out
// their bytes themselves, so nothing is checked against RecSize here. It shares the numbering of
// the built-in fields.
void ManagerOBJ::AddCustomField(std::uint8_t x, std::uint8_t y, EditType edit, DispType disp, bool greyWindow) {
  if (FormFields.size() >= kMaxFormFields) return;
  auto f = std::make_unique<EditBOXtype>();
  f->Custom = true;
  f->x = static_cast<std::uint8_t>(x1 + x);
  f->y = static_cast<std::uint8_t>(y1 + y);
  f->EditProc = std::move(edit);
  f->DispProc = std::move(disp);
  f->GreyWindow = greyWindow;
  f->Kind = SortType::Ext;
  FormFields.push_back(std::move(f));
  FormFieldCount = static_cast<std::uint8_t>(FormFields.size());
}

// Display procedures paint something derived from the record but cannot be picked for editing, as
// they take no field number.
void ManagerOBJ::AddDisplayProc(std::uint8_t x, std::uint8_t y, DispType proc) {
  if (DisplayProcs.size() >= kMaxDisplayProcs) return;
  DisplayProcs.push_back(DisplayProcRec{static_cast<std::uint8_t>(x1 + x), static_cast<std::uint8_t>(y1 + y),
                                        std::move(proc)});
  DisplayProcCount = static_cast<std::uint8_t>(DisplayProcs.size());
}

void ManagerOBJ::AddColumn(SortType kind, std::uint16_t offset, std::uint8_t length, std::int8_t width,
                           std::string_view caption) {
  // A sixth column is dropped without notice.
  if (Columns.size() >= kMaxColumns) return;
  ColumnRec c;
  c.Kind = kind;
  c.Offset = offset;
  c.Length = length;
  c.Width = width;
  c.Caption = Cut(caption, 20);
  Columns.push_back(std::move(c));
  ColumnCount = static_cast<std::uint8_t>(Columns.size());
}

void ManagerOBJ::AddKey(char character, char scanCode, std::uint8_t x, std::uint8_t y, std::uint8_t attribute,
                        ProcType handler, std::uint8_t mode) {
  // The position is moved by the window's corner before the key is stored. Keys of mode 1 are the
  // ones RunBrowseHotKey runs while browsing.
  KeyObj::AddKey(character, scanCode, static_cast<std::uint8_t>(x1 + x), static_cast<std::uint8_t>(y1 + y),
                 attribute, std::move(handler), mode);
}

void ManagerOBJ::SetDefaultRecord(const void* record) {
  // RecSize bytes are copied, so Init must have set the size and the caller's record must be at
  // least that long. The caller may change or free its own record afterwards.
  DefaultRecord.assign(RecSize, 0);
  std::memcpy(DefaultRecord.data(), record, RecSize);
}

void ManagerOBJ::SetGlobalEditProcs(GlobalEditType entry, GlobalOkType ok, GlobalDoneType done) {
  GlobalEditEntry = std::move(entry);
  GlobalEditOk = std::move(ok);
  GlobalEditDone = std::move(done);
}

void ManagerOBJ::SetKeyLegend(std::string_view text) { KeyLegend = Cut(text, 80); }
void ManagerOBJ::SetSecondLegend(std::string_view text) { SecondLegend = Cut(text, 80); }

// ---- showing ----

void ManagerOBJ::ShowEntry(IndexRecord& entry, std::uint32_t n) {
  // n counts from 1 and serves only the "n/count" subtitle; the record itself is found through
  // entry, so the two must belong together. With no entries nothing is painted.
  if (n < 1 || n > EntryCount) return;
  SubTitle = Cut(Num(n) + "/" + Num(EntryCount), 30);
  DrawTitle();
  ReadRecord(entry.RecNo);
  ShowRecord(CurRecord.data());
  ShowStatusLine(BrowseLegend, StatusColour, StatusHighlightColour);
}

// Paints the display procedures first and then the fields in the order they were added. The record
// may be CurRecord or the working copy of EditEntry, so nothing here may rely on CurRecord.
void ManagerOBJ::ShowRecord(const std::uint8_t* record) {
  // Hooks take the record as it is handed around everywhere else; they are
  // free to look but the painted record is the caller's.
  auto* rec = const_cast<std::uint8_t*>(record);
  for (auto& d : DisplayProcs)
    if (d.DispProc) d.DispProc(rec, d.x, d.y, ValueCol);
  for (auto& fp : FormFields) {
    const EditBOXtype& f = *fp;
    // Tested before Custom, so a disabled custom field shows the "n/a" text and its DispProc is
    // not called.
    if (f.Disabled) {
      std::uint8_t width = f.DisplayWidth;
      switch (f.Kind) {
        case SortType::Int:
        case SortType::Wrd: width = 5; break;
        case SortType::Chrs: width = 2; break;
        case SortType::Aka: width = 20; break;
        case SortType::Bol: width = 3; break;
        case SortType::Rel:
        case SortType::Long: width = 10; break;
        default: break;
      }
      WriteColoredAt(f.x, f.y, ValueCol, kNotApplicable, width);
      continue;
    }
    if (f.Custom) {
      if (f.DispProc) f.DispProc(rec, f.x, f.y, ValueCol);
      continue;
    }
    const std::uint8_t* p = record + f.Offset;
    switch (f.Kind) {
      case SortType::Str:
      case SortType::Path:
        WriteColoredAt(f.x, f.y, ValueCol, StringValue(p, f.MaxValue), f.DisplayWidth);
        break;
      case SortType::Int:
      case SortType::Wrd:
        WriteColoredAt(f.x, f.y, ValueCol, NumToStr(SignedValue(f, p)), 5);
        break;
      case SortType::Chrs:
        WriteColoredAt(f.x, f.y, ValueCol, std::string(1, static_cast<char>(p[0])), 2);
        break;
      case SortType::Aka: {
        netaddress a;
        std::memcpy(&a, p, sizeof a);
        WriteColoredAt(f.x, f.y, ValueCol, NetAddressToStr(a), 20);
        break;
      }
      case SortType::Bol:
        WriteColoredAt(f.x, f.y, ValueCol, p[0] != 0 ? MsgNoYes[1] : MsgNoYes[0], 3);
        break;
      case SortType::Rel:
        WriteColoredAt(f.x, f.y, ValueCol, RealToStr(GetReal(p)), 10);
        break;
      case SortType::Long:
        WriteColoredAt(f.x, f.y, ValueCol, NumToStr(Get32(p)), 10);
        break;
      default:
        break;
    }
  }
}

// ---- browsing ----

void ManagerOBJ::BuildBrowseLegend() {
  if (HasForm()) {
    BrowseLegend = MsgLegendEdit;
    if (!KeyLegend.empty()) BrowseLegend += " " + KeyLegend;
  } else {
    BrowseLegend = KeyLegend;
  }
  // The find and browse parts depend on the same conditions that HandleExtendedKey tests before it
  // acts on F4 and on F2 and F5.
  if (FindEnabled) BrowseLegend += " " + MsgLegendFind;
  if (WorkFileOpen()) BrowseLegend += " " + MsgLegendBrowse;
  BrowseLegend += " " + MsgLegendCopy;
  BrowseLegend = Cut(BrowseLegend, 255);
}

void ManagerOBJ::Browse(WorkFile& workFile) {
  // Only the address is kept, so the work file must outlive the browse.
  WorkFilePtr = &workFile;
  // The buffers are released when a browse ends; a second browse (a misuse)
  // gets fresh ones rather than reading records past their end.
  if (CurRecord.size() != RecSize) CurRecord.assign(RecSize, 0);
  if (DefaultRecord.size() != RecSize) DefaultRecord.assign(RecSize, 0);
  std::fill(CurRecord.begin(), CurRecord.end(), 0);
  PushScreen();
  CurEntryNo = 1;
  Footer = FrameLegend;
  const OpenResult opened = OpenRecordFiles();
  if (opened == OpenResult::Opened) {
    BuildBrowseLegend();
    if (EntryCount > 0) {
      ClearArea();
      Draw(true);
      ShowStatusLine(BrowseLegend, StatusColour, StatusHighlightColour);
    }
    // The first two modes handle a single entry and never enter the loop, but they still pass
    // through CloseFiles and the clean-up below.
    if (StartMode == 1) {
      AddEntryChecked(false);
    } else if (StartMode == 2) {
      if (FindCurrentKey()) {
        ShowEntry(CurIndex, CurEntryNo);
        EditEntry(false, false);
      } else {
        ShowInfoBox("Unable to find entry");
      }
    } else {
      BrowseLoop();
    }
    CloseFiles();
  }
  // A refused data file is left as it was found: nothing is closed twice and
  // nothing written.
  FormFields.clear();
  // A browse uses up its form. The fields must be added again before the same object can browse
  // with a form once more.
  FormFieldCount = 0;
  FreeItems();
  HotKeysOn = false;
  CurEntry = nullptr;
  CurRecord.clear();
  DefaultRecord.clear();
  PopScreen();
}

void ManagerOBJ::AddEntryChecked(bool copy) {
  if (EntryCount < EntryLimit)
    EditEntry(true, copy);
  else
    ShowEntryLimit(EntryLimit);
}

// Shows the current entry, handles one key and repeats. shownLast receives the number from before
// the key: after Right moves from 1 to 2 it holds 1, so entry 2 is painted on the next round. A
// key that does not move leaves both equal and nothing is painted again.
void ManagerOBJ::BrowseLoop() {
  std::uint32_t shownLast = 0;
  for (;;) {
    bool leave = false;
    if (EntryCount > 0) {
      if (CurEntryNo != shownLast) ShowEntry(CurIndex, CurEntryNo);
      const std::uint32_t before = CurEntryNo;
      HandleBrowseKey(platform::ReadKey(), leave);
      // The key handlers may step one past either end. Left on entry 1 gives 0 and is put back to
      // 1; Right on entry 12 of 12 gives 13 and is put back to 12.
      CurEntryNo = std::clamp<std::uint32_t>(CurEntryNo, 1, std::max<std::uint32_t>(EntryCount, 1));
      shownLast = before;
    }
    if (leave) return;
    // Reached at once for an empty file and again after the last entry is deleted. If the user
    // agrees to add an entry but leaves the form without saving, the count is still 0 and the
    // question returns.
    if (EntryCount == 0 && !AskAddFirstEntry()) return;
  }
}

void ManagerOBJ::HandleBrowseKey(char key, bool& leave) {
  const auto k = static_cast<std::uint8_t>(key);
  // An extended key arrives as two reads, a 0 and then its scan code.
  if (key == 0) {
    HandleExtendedKey(static_cast<std::uint8_t>(platform::ReadKey()), leave);
    return;
  }
  if (key == key::Esc) {
    leave = true;
  } else if (key == key::Enter) {
    if (!HasForm()) return;
    EditEntry(false, false);
    if (TerminalOutputMode) Draw(true);
  } else if (k >= 32) {
    // With find enabled, a typed character opens the find box already holding it, but only where
    // it suits the find field: any character for Str, only digits for the number and address
    // kinds. A FindField out of range yields Ext, which starts nothing.
    if (FindEnabled) {
      const SortType kind = FindField >= 1 && FindField <= KeyFieldCount ? KeyFields[FindField - 1].Kind : SortType::Ext;
      if (kind == SortType::Str) {
        FindEntry(key);
      } else if ((kind == SortType::Int || kind == SortType::Aka || kind == SortType::Wrd ||
                  kind == SortType::Long) &&
                 key >= '0' && key <= '9') {
        FindEntry(key);
      }
    } else {
      JumpToLetter(UpCase(key));
    }
    ShowEntry(CurIndex, CurEntryNo);
  }
}

void ManagerOBJ::HandleExtendedKey(std::uint8_t code, bool& leave) {
  switch (code) {
    case scan::F1:
      RequestHelp(BrowseHelpTopic);
      break;
    case scan::F2:
      if (WorkFileOpen()) {
        Draw(false);
        GlobalEdit();
        Draw(true);
      }
      break;
    case scan::F3:
      if (DefaultEdit) {
        Draw(false);
        // On the template, the handler changes the record that later additions with Ins start
        // from, and no entry is touched. Otherwise it is handed the current record.
        if (DefaultEditOnTemplate) {
          DefaultEdit(DefaultRecord.data());
        } else {
          DefaultEdit(CurRecord.data());
          ShowEntry(CurIndex, CurEntryNo);
        }
        Draw(true);
      }
      break;
    case scan::F4:
      if (FindEnabled) {
        FindEntry(0);
        ShowStatusLine(BrowseLegend, StatusColour, StatusHighlightColour);
      }
      break;
    case scan::F5:
      if (WorkFileOpen()) {
        Draw(false);
        ShowList(false);
        Draw(true);
      }
      break;
    case scan::F6:
      // Adds an entry that starts as a copy of the current one, where Ins starts from
      // DefaultRecord.
      if (HasForm()) AddEntryChecked(true);
      break;
    case scan::F9:
    case scan::F10:
      leave = true;
      break;
    case scan::Home:
      CurEntryNo = 1;
      ReadIndexEntry(0, CurIndex);
      break;
    case scan::Left:
      // CurEntryNo counts from 1 and IndexPos from 0. On the first entry IndexPos is 0, so nothing
      // is read, and BrowseLoop corrects the number afterwards. Right mirrors this at the other
      // end.
      --CurEntryNo;
      if (IndexPos > 0) ReadIndexEntry(IndexPos - 1, CurIndex);
      break;
    case scan::Right:
      ++CurEntryNo;
      if (IndexPos + 1 < EntryCount) ReadIndexEntry(IndexPos + 1, CurIndex);
      break;
    case scan::End:
      CurEntryNo = EntryCount;
      if (EntryCount > 0) ReadIndexEntry(EntryCount - 1, CurIndex);
      break;
    case scan::Ins:
      if (HasForm()) AddEntryChecked(false);
      break;
    case scan::Del:
      if (HasForm()) {
        Draw(false);
        DeleteEntry();
        // After the only entry is deleted the count is 0 and this paints nothing; BrowseLoop then
        // asks for a first entry.
        ShowEntry(CurIndex, CurEntryNo);
        Draw(true);
      }
      break;
    default:
      break;
  }
  // Runs for the built-in keys too, so a hot key on the same scan code acts after the built-in
  // action. F9 and F10 set leave and never get here.
  if (!leave) RunBrowseHotKey(code);
}

// A browse hot key changes the current record in place. Should it change the
// key as well, the entry moves to its sorted place like any saved edit: an
// index entry whose key is not its record's would misplace later inserts and
// finds.
void ManagerOBJ::RunBrowseHotKey(std::uint8_t code) {
  if (EntryCount == 0) return;
  for (std::size_t i = 0; i < HotKeys.size(); ++i) {
    // Only the first matching key of mode 1 is run, because the function returns after it.
    if (static_cast<std::uint8_t>(HotKeys[i].scanCode) != code || HotKeys[i].mode != 1) continue;
    const HotKeyRec hot = HotKeys[i];  // the handler may change the table
    const std::uint32_t oldEntry = CurEntryNo;
    Draw(false);
    if (hot.handler) hot.handler(CurRecord.data(), hot.x, hot.y, ValueCol);
    Draw(true);
    {
      // The inner block limits the lock to the writing, so it is not held while the handler works
      // or while the entry is painted again.
      RecordWriteLock lock(*this);
      if (!lock.held()) {
        ReadRecord(CurIndex.RecNo);  // the change is not kept
      } else {
        WriteRecord(CurIndex, false);
        ReindexCurrent();
      }
    }
    UpdateListLine(CurEntryNo, oldEntry, false, CurIndex);
    ShowEntry(CurIndex, CurEntryNo);
    return;
  }
}

bool ManagerOBJ::KeyChanged(const IndexRecord& entry) const {
  // Compares only the key bytes, against the index entry as it was before the change. CurIndex
  // must therefore still be the old entry when this is called.
  return std::memcmp(entry.Key.data(), CurIndex.Key.data(), KeyLength) != 0;
}

// After CurRecord was written in place: the index entry follows its key.
void ManagerOBJ::ReindexCurrent() {
  IndexRecord entry;
  // Built under the same record number, because the record keeps its place in the data file and
  // only its index entry moves.
  MakeIndexEntry(CurRecord.data(), CurIndex.RecNo, entry);
  if (KeyChanged(entry)) {
    DeleteIndexEntry();
    InsertIndexEntry(entry);
  }
  // The insert leaves IndexPos at the new place. An entry that sorts to index position 5 becomes
  // entry number 6.
  CurEntryNo = IndexPos + 1;
}

// ---- editing ----

ManagerOBJ::EditState ManagerOBJ::AskSaveChanges(bool addNew, const std::vector<std::uint8_t>& work) {
  // An unchanged entry counts as saved without a question, and EditEntry then finds nothing to
  // write. A new entry is always asked about. Enter means yes, as it falls through to the last
  // line.
  if (!addNew && work == CurRecord) return EditState::Save;
  const char answer = AskBox({MsgSaveChanges}, {MsgYes, MsgNo}, "\r\x1bYN");
  if (answer == key::Esc) return EditState::KeepEditing;
  if (answer == 'N') return EditState::Leave;
  return EditState::Save;
}

// Edits one field inside work and leaves CurRecord alone. item counts from 1. Esc leaves the bytes
// of a built-in field as they were.
void ManagerOBJ::EditFormField(std::uint8_t item, std::vector<std::uint8_t>& work) {
  if (item < 1 || item > FormFields.size()) return;
  EditBOXtype& f = *FormFields[item - 1];
  if (f.Disabled) return;
  // Tells EditEntry that a field was opened, even if it is then left with Esc. Without it, ending
  // the form leaves at once with no question and no saving. Disabled fields return before this and
  // do not count.
  HotKeyRan = true;
  if (f.Custom) {
    if (f.GreyWindow) Draw(false);
    if (f.EditProc) f.EditProc(work.data(), f.x, f.y, ValueCol);
    if (f.GreyWindow) Draw(true);
    return;
  }
  std::uint8_t* p = work.data() + f.Offset;
  const CharSet ends = MakeCharSet("\r");
  char last = 0;
  switch (f.Kind) {
    case SortType::Str: {
      std::string text = StringValue(p, f.MaxValue);
      const auto max = static_cast<std::uint8_t>(std::clamp(f.MaxValue, 0, 255));
      // The width is raised to at least 1, because DisplayWidth is 0 when the maximum is 0 or a
      // multiple of 256.
      EditPictureField(text, max, std::max<std::uint8_t>(f.DisplayWidth, 1), f.x, f.y, ends, last, f.Picture);
      if (last != key::Esc) StoreString(p, text, f.MaxValue);
      break;
    }
    case SortType::Int:
    case SortType::Wrd:
    case SortType::Long: {
      std::int32_t value = f.Kind == SortType::Long ? Get32(p) : SignedValue(f, p);
      EditLongIntField(value, f.MinValue, f.MaxValue, f.x, f.y, ends, last);
      if (last == key::Esc) break;
      // Negative values are cut to the field's size: -10 in an Int becomes the byte 246, which
      // SignedValue turns back into -10 if the field's bounds allow it.
      if (f.Kind == SortType::Int)
        p[0] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
      else if (f.Kind == SortType::Wrd)
        Put16(p, static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF));
      else
        Put32(p, value);
      break;
    }
    case SortType::Chrs: {
      // A zero byte stands for no character, so it is edited as an empty text and an empty result
      // is stored as zero again.
      std::string text = p[0] != 0 ? std::string(1, static_cast<char>(p[0])) : std::string();
      // The picture must be as long as the text, here 1, or the program ends. A picture of another
      // length is replaced by an empty one, which accepts any character.
      EditPictureField(text, 1, 1, f.x, f.y, ends, last, f.Picture.size() == 1 ? f.Picture : std::string());
      if (last != key::Esc) p[0] = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]);
      break;
    }
    case SortType::Aka: {
      netaddress a;
      std::memcpy(&a, p, sizeof a);
      AOBJ field;
      field.Init(a, f.x, f.y);
      field.Edit();
      // F9 also gives up the change here, just as Esc does.
      if (field.LastKey != key::Esc && field.LastKey != kPictureF9) std::memcpy(p, &field.Val, sizeof field.Val);
      break;
    }
    case SortType::Path: {
      POBJ field;
      field.Init(StringValue(p, f.MaxValue), f.x, f.y);
      if (f.DisplayWidth != 0) field.DisplayWidth = f.DisplayWidth;
      field.Edit();
      if (field.LastKey != key::Esc && field.LastKey != kPictureF9) StoreString(p, field.Value, f.MaxValue);
      break;
    }
    case SortType::Bol:
      // There is nothing to type: picking the field flips it and paints it at once. Any nonzero
      // value counts as yes and becomes 0.
      p[0] = p[0] == 0 ? 1 : 0;
      WriteColoredAt(f.x, f.y, ValueCol, p[0] != 0 ? MsgNoYes[1] : MsgNoYes[0], 3);
      break;
    case SortType::Rel: {
      double d = GetReal(p);
      EditNumberField(d, 6, 2, f.x, f.y, ends, f.MinValue, f.MaxValue, last);
      if (last != key::Esc) std::memcpy(p, &d, sizeof d);
      break;
    }
    default:
      break;
  }
}

// Edits a working copy first and writes it only at the end, under the write lock. Until then
// CurRecord holds the saved state, against which changes are detected and to which the screen
// returns if the edit is abandoned.
void ManagerOBJ::EditEntry(bool addNew, bool copy) {
  std::vector<std::uint8_t> work = (addNew && !copy) ? DefaultRecord : CurRecord;
  work.resize(RecSize, 0);
  const std::uint32_t oldEntry = CurEntryNo;
  EditState state = EditState::Editing;
  std::uint8_t item = 1;
  HotKeyRan = false;
  if (BeforeEdit) BeforeEdit(work.data(), addNew, copy);

  if (ExternalEdit) {
    Draw(false);
    // The external editor is told the numbers as they would be after the add: adding while on
    // entry 3 of 12 passes 4 and 13.
    const std::uint32_t num = addNew ? CurEntryNo + 1 : CurEntryNo;
    const std::uint32_t count = addNew ? EntryCount + 1 : EntryCount;
    state = ExternalEdit(work.data(), num, count, addNew) ? EditState::Save : EditState::Leave;
    Draw(true);
  } else {
    PushScreen();
    if (addNew) {
      if (EntryCount == 0) ClearArea();
      SubTitle = Cut(MsgAddingNewEntry + " " + Num(EntryCount + 1) + "/" + Num(EntryCount + 1), 30);
      ShowRecord(work.data());
    } else {
      SubTitle = Cut(MsgEditingEntry + " " + Num(CurEntryNo) + "/" + Num(EntryCount), 30);
      for (auto& d : DisplayProcs)
        if (d.DispProc) d.DispProc(work.data(), d.x, d.y, ValueCol);
    }
    Footer = FrameLegend.empty() ? MsgLegendSave : FrameLegend + "  " + MsgLegendSave;
    Draw(true);
    AllowF9F10 = true;
    if (!HotKeys.empty()) {
      HotKeysOn = true;
      // Hot keys used in the form must act on the working copy, not on CurRecord. The pointer is
      // cleared after the loop, before work goes out of scope.
      CurEntry = work.data();
    }
    while (state != EditState::Save && state != EditState::Leave) {
      state = EditState::Editing;
      Run(item);
      // Run returns what was picked: 1 to 253 is a field, 254 leaves without saving, 0 ends the
      // form with a question, and what remains, 255, saves without one.
      if (item >= 1 && item <= 253) {
        EditFormField(item, work);
      } else if (item == 254) {
        state = EditState::Leave;
      } else if (!HotKeyRan) {
        state = EditState::Leave;
      } else {
        state = item == 0 ? AskSaveChanges(addNew, work) : EditState::Save;
        if (state == EditState::Save) {
          // The hook sets cur to 0 to accept the record, or to the number of the field to return
          // to. cur starts as the picked item, so after 255 the hook must set 0 itself or the form
          // stays open.
          if (CheckFields) {
            std::uint8_t cur = item;
            CheckFields(work.data(), cur);
            item = cur;
            if (cur != 0) state = EditState::KeepEditing;
          } else {
            // The duplicate test below runs only when item is 0, so without a hook a save through
            // 255 has to be set to 0 here.
            item = 0;
          }
        } else if (state == EditState::KeepEditing) {
          item = PrevItem;
        }
        // Comes after the field check, so a record refused there is not tested for duplicates. A
        // duplicate sends the user back to the first field.
        if (state == EditState::Save && item == 0 && CheckDuplicate(addNew, CurEntryNo, work.data())) {
          state = EditState::KeepEditing;
          item = 1;
        }
      }
      if (RedrawForm) {
        ShowRecord(work.data());
        RedrawForm = false;
      }
    }
    HotKeysOn = false;
    CurEntry = nullptr;
    AllowF9F10 = false;
    // AfterEdit may still alter work, since the comparison and the writing follow. A saved form
    // stays on the screen and the picture beneath it is dropped; an abandoned one is replaced by
    // that picture.
    if (state == EditState::Save && HotKeyRan) {
      if (AfterEdit) AfterEdit(work.data());
      DropScreen();
    } else {
      PopScreen();
    }
  }

  std::optional<RecordWriteLock> lock;
  // The lock is taken only if there is something to write, and lasts until the function ends.
  // Results of an external editor are written without comparing. If the lock is not held, the edit
  // is dropped and the old record is painted below.
  if (state == EditState::Save && ((HotKeyRan && work != CurRecord) || ExternalEdit)) lock.emplace(*this);
  if (lock && lock->held()) {
    if (addNew) {
      std::uint16_t recno = 0;
      if (!NewRecordNumber(recno)) {
        ShowEntryLimit(kMaxRecords);
      } else {
        // The insert can still fail after CurRecord was replaced, so the record, its index entry
        // and the position are kept to be put back together.
        const std::vector<std::uint8_t> before = CurRecord;
        const IndexRecord beforeIndex = CurIndex;
        const std::uint32_t beforePos = IndexPos;
        CurRecord = work;
        IndexRecord entry;
        MakeIndexEntry(CurRecord.data(), recno, entry);
        // For a new entry the index comes first: the insert may be refused, and WriteRecord below
        // works with CurIndex, which must already be the new entry.
        if (InsertIndexEntry(entry)) {
          CurEntryNo = IndexPos + 1;
          WriteRecord(CurIndex, false);
          UpdateListLine(CurEntryNo, oldEntry, true, CurIndex);
          if (AfterSave) AfterSave(CurRecord.data());
        } else {
          CurRecord = before;
          CurIndex = beforeIndex;
          IndexPos = beforePos;
          ShowEntryLimit(kMaxRecords);
        }
      }
    } else {
      CurRecord = work;
      // The record goes to the data file before its index entry moves, so
      // that the data file holds the new record whatever stops the move.
      WriteRecord(CurIndex, false);
      ReindexCurrent();
      UpdateListLine(CurEntryNo, oldEntry, false, CurIndex);
      if (AfterSave) AfterSave(CurRecord.data());
    }
  }
  // Painted from CurRecord whatever the outcome, so after a refused or abandoned edit the screen
  // shows the stored record again.
  SubTitle = Cut(Num(CurEntryNo) + "/" + Num(EntryCount), 30);
  DrawTitle();
  Footer = FrameLegend;
  DrawFooter();
  ShowRecord(CurRecord.data());
}

// ---- deleting ----

void ManagerOBJ::DeleteEntry() {
  if (EntryCount == 0) return;
  // Anything but 'Y' keeps the entry. Enter is not among the keys, so it cannot confirm a
  // deletion.
  if (AskBox({MsgDeleteEntry}, {MsgNo, MsgYes}, "\x1bYN") != 'Y') return;
  // The hook can refuse the deletion by returning false, and is asked before the lock is taken.
  if (BeforeDelete && !BeforeDelete(CurRecord.data())) return;
  RecordWriteLock lock(*this);
  if (!lock.held()) return;
  if (WorkFileOpen() && ListIsKept()) {
    const std::uint32_t lines = WorkFileLines();
    if (lines == EntryCount) {
      std::string moving;
      for (std::uint32_t r = CurEntryNo; r < EntryCount; ++r) {
        ReadLine(r, moving);
        WriteLine(r - 1, moving);
      }
      TruncateLines(EntryCount - 1);
    } else if (lines != 0) {
      // Out of step: shown anew from the index at the next F5.
      TruncateLines(0);
    }
  }
  // The record stays in the data file with its key zeroed until the next pack.
  for (std::size_t k = 0; k < KeyFieldCount; ++k) {
    const KeyFieldRec& f = KeyFields[k];
    const std::size_t end = std::min<std::size_t>(std::size_t{f.Offset} + f.Length, RecSize);
    for (std::size_t p = f.Offset; p < end; ++p) CurRecord[p] = 0;
  }
  // Must come before DeleteIndexEntry, because the write finds the record through CurIndex.
  WriteRecord(CurIndex, false);
  DeleteIndexEntry();
  // Deleting entry 5 of 5 steps back to 4. Deleting entry 3 keeps the number 3, which now belongs
  // to the entry that followed.
  if (EntryCount < CurEntryNo && CurEntryNo > 0) --CurEntryNo;
}

bool ManagerOBJ::AskAddFirstEntry() {
  RedrawSavedScreen();
  // Without a form nothing can be added, so the box only informs and false ends the browse.
  if (!HasForm()) {
    AskBox({MsgNoEntriesYet}, {MsgOk}, "\r\x1bO");
    return false;
  }
  if (AskBox({MsgNoEntriesYet, MsgAddOne}, {MsgYes, MsgNo}, "\x1bYN") != 'Y') return false;
  // An entry limit of 0 would ask the same question for ever.
  if (EntryCount >= EntryLimit) {
    ShowEntryLimit(EntryLimit);
    return false;
  }
  ClearArea();
  Draw(true);
  EditEntry(true, false);
  // True even if the form was left without saving; BrowseLoop looks at EntryCount again and
  // repeats the question if it is still 0.
  return true;
}

}  // namespace veldra
