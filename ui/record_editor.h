#pragma once
// The kit's record-file editor (ManagerOBJ): a window that shows one entry of
// a record file (ui/record_file.h) at a time as a form. The user moves between
// entries, adds, copies, edits and deletes them, finds them, lists them (F5)
// and changes many at once (F2). The owner screen describes the record (key
// fields, form fields, list columns, display hooks, hot keys) and hooks in
// what the kit cannot know: custom field editors and displays, the template
// for new entries, validation, a veto on deletes, global changes.
//
// Set-up order: Init, AddKeyField, AddItem (one window item per form field,
// item n labels form field n), AddField / AddCustomField, hooks, AddColumn,
// then Browse once.
//
// Every hook receives the record as RecSize bytes; x and y are the screen
// position of the field or hook and a is the window's value colour.
//
// The entry list lives in the kit's work file (81-byte records, one per
// entry in index order) and is kept in step by every save, delete and global
// change, so it is written whole only the first time it is shown.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/boxes.h"
#include "ui/pick_list.h"
#include "ui/record_file.h"

namespace veldra {

// ---- hook types ----
using EditType = std::function<void(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a)>;
using DispType = std::function<void(std::uint8_t* curentry, std::uint8_t x, std::uint8_t y, std::uint8_t a)>;
using InitProc = std::function<void(std::uint8_t* curentry, bool AddNew, bool Copy)>;
using DelProc = std::function<bool(std::uint8_t* curentry)>;
using DefaultEditType = std::function<void(std::uint8_t* entry)>;
// Cur 0: the record may be saved; another value: back to that form item.
using CheckFieldsType = std::function<void(std::uint8_t* Entry, std::uint8_t& Cur)>;
// True: save the copy (changed or not); false: drop it.
using ExternalEditType =
    std::function<bool(std::uint8_t* Entry, std::uint32_t num, std::uint32_t count, bool AddNew)>;
// ListFilter and GlobalEditEntry get a record, PreSelect the index key.
using GlobalEditType = std::function<bool(std::uint8_t* Curentry)>;
using GlobalOkType = std::function<bool()>;
using GlobalDoneType = std::function<void()>;
using ViewPicFuncType = std::function<std::string(std::uint8_t* Entry)>;

// One form field.
struct EditBOXtype {
  bool Disabled = false;  // shown as "n/a", not editable
  std::uint8_t DisplayWidth = 0;
  std::uint8_t x = 0, y = 0;  // screen position
  std::uint16_t Offset = 0;   // of the value in the record
  std::int32_t MaxValue = 0;  // string capacity or number maximum
  std::int32_t MinValue = 0;
  std::string Picture;        // up to 128
  SortType Kind = SortType::Str;
  EditType EditProc;
  DispType DispProc;
  bool Custom = false;        // edited and shown by the two procedures
  bool GreyWindow = false;    // the window is drawn inactive while EditProc runs
};
using ptr2EditBoxType = EditBOXtype*;

struct DisplayProcRec {
  std::uint8_t x = 0, y = 0;
  DispType DispProc;
};

// One entry-list column. Width above 0: left-aligned in that many columns;
// below 0: right-aligned in -Width; 0: as it comes.
struct ColumnRec {
  SortType Kind = SortType::Str;
  std::uint16_t Offset = 0;
  std::uint8_t Length = 0;
  std::int8_t Width = 0;
  std::string Caption;  // up to 20
  ViewPicFuncType TextFunc;  // none: the value formatted by kind
};

// Marks of entries (or list lines) 1..size: entry n is bit n - 1. The set is
// as large as the file it marks, so no entry lies beyond it.
class EntriesArrayType {
 public:
  void Resize(std::uint32_t entries);  // all cleared
  std::uint32_t Size() const { return size_; }
  bool Test(std::uint32_t n) const;    // false outside 1..size
  void Set(std::uint32_t n, bool on);  // ignored outside 1..size
  void Flip(std::uint32_t n);
  void ClearAll();
  void SetAll();
  bool AllSet() const;  // every entry 1..size (false for an empty set)
  bool AnySet() const;
  std::uint32_t CountSet(std::uint32_t upTo) const;  // among entries 1..upTo
  // The entry of the k-th set bit (from 1); 0 when there are fewer.
  std::uint32_t NthSet(std::uint32_t k) const;

 private:
  std::vector<std::uint8_t> bits_;
  std::uint32_t size_ = 0;
};

bool EntryBitSet(const EntriesArrayType& set, std::uint32_t n);

// The mark shown on a marked list line (code page 437 square root sign).
inline constexpr char kEntryMarkChar = static_cast<char>(251);

// The entry list's pick list: entry numbers and, with MultiSelect, marks that
// Space flips and F2 sets or clears all at once.
class ManagerViewMgrObj : public ViewMgrOBJ {
 public:
  void Init(WorkFile* workFile, std::string_view title, std::uint8_t width);
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override;
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  void ToggleEntryMark(std::uint32_t n) { Marks.Flip(n); }
  // n right-aligned in 5 columns; a single blank with NoNumbers.
  std::string EntryNumberText(std::uint32_t n) const;

  bool MultiSelect = false;
  EntriesArrayType Marks;
};
using ManagerViewMgrPtr = ManagerViewMgrObj*;

class ManagerOBJ : public WindowBox, public RecordFileOBJ {
 public:
  // A record size above 10240 is misuse and ends the program.
  void Init(std::string_view dir, std::string_view name, std::uint16_t recsize, std::uint8_t ax1,
            std::uint8_t ay1, std::uint8_t ax2, std::uint8_t ay2, std::string_view title);

  // ---- set-up (calls past a limit are ignored) ----
  // A field that does not fit the record is misuse and ends the program.
  void AddField(SortType kind, std::uint8_t x, std::uint8_t y, std::uint16_t offset, std::int32_t maxValue,
                std::string_view picture);
  void AddCustomField(std::uint8_t x, std::uint8_t y, EditType edit, DispType disp, bool greyWindow);
  void AddDisplayProc(std::uint8_t x, std::uint8_t y, DispType proc);
  void AddColumn(SortType kind, std::uint16_t offset, std::uint8_t length, std::int8_t width,
                 std::string_view caption);
  // x and y relative to the window's corner; mode 0 keys act in the form,
  // mode 1 keys while browsing.
  void AddKey(char character, char scanCode, std::uint8_t x, std::uint8_t y, std::uint8_t attribute,
              ProcType handler, std::uint8_t mode) override;
  void SetDefaultRecord(const void* record);
  void SetDefaultEditProc(DefaultEditType proc) { DefaultEdit = std::move(proc); }
  void SetGlobalEditProcs(GlobalEditType entry, GlobalOkType ok, GlobalDoneType done);
  void SetCheckFieldsProc(CheckFieldsType proc) { CheckFields = std::move(proc); }
  void SetKeyLegend(std::string_view text);
  void SetBrowseHelpTopic(std::uint8_t topic) { BrowseHelpTopic = topic; }
  void SetSecondLegend(std::string_view text);
  // The form field n (from 1), so that an owner can change it after adding.
  EditBOXtype& FormField(std::uint8_t n) { return *FormFields[n - 1]; }

  // ---- running ----
  // Opens the record files, runs the editor until the user leaves, closes
  // the files and releases the form. The work file may be closed (its
  // creation failed): F2, F5 and the list are then not offered.
  void Browse(WorkFile& workFile);
  void ShowEntry(IndexRecord& entry, std::uint32_t n);
  void ShowRecord(const std::uint8_t* record);
  void EditEntry(bool addNew, bool copy);
  void DeleteEntry();
  bool AskAddFirstEntry();

  // ---- entry list, find and global edit ----
  // The list line of the current entry (entry is its index entry, CurRecord
  // its record); widens ListWidth.
  std::string ListLine(const IndexRecord& entry);
  void FillList(ManagerViewMgrObj& list, bool select);
  void UpdateListLine(std::uint32_t n, std::uint32_t old, bool addNew, const IndexRecord& entry);
  void ShowList(bool select);
  void GlobalEdit();
  bool SelectForGlobalEdit();
  void FindEntry(char first);
  bool FindBestMatch(DataArray& search);
  bool FindCurrentKey();
  void JumpToLetter(char letter);

  // ---- options and hooks ----
  std::uint8_t StartMode = 0;  // 0 browse; 1 add one and leave; 2 edit the template's match and leave
  bool ShowEntryNumbers = true;
  bool GlobalEditStop = false;
  bool DefaultEditOnTemplate = true;
  ExternalEditType ExternalEdit;
  bool RedrawForm = false;  // a hook sets it to have the form painted again
  bool FindEnabled = true;
  std::uint8_t ListWidth = 0;
  std::uint8_t BrowseHelpTopic = 255;
  DefaultEditType DefaultEdit;
  GlobalEditType ListFilter;
  GlobalEditType GlobalEditEntry;
  GlobalOkType GlobalEditOk;
  GlobalDoneType GlobalEditDone;
  GlobalOkType PreSelectOk;
  GlobalEditType PreSelect;
  CheckFieldsType CheckFields;
  DefaultEditType AfterEdit;
  // Runs once the edited or new record has been written to the data file
  // (never after a refused or dropped edit), with the record as stored.
  DefaultEditType AfterSave;
  InitProc BeforeEdit;
  DelProc BeforeDelete;
  std::string KeyLegend;     // up to 80
  std::string SecondLegend;  // up to 80, shown nowhere
  // The owner's keys on the window's bottom border ("F7-fileechos"), where
  // the status line has no room left; while an entry is edited the kit's
  // "F10-save" follows them.
  std::string FrameLegend;   // up to 40
  std::uint8_t FindField = 1;
  std::uint8_t ListHoldsAll = 1;  // 1: one line per entry, kept in step

  std::vector<std::unique_ptr<EditBOXtype>> FormFields;  // at most 100
  std::uint8_t FormFieldCount = 0;
  std::vector<DisplayProcRec> DisplayProcs;  // at most 20
  std::uint8_t DisplayProcCount = 0;
  std::vector<ColumnRec> Columns;  // at most 5
  std::uint8_t ColumnCount = 0;
  EntriesArrayType Marks;  // of a global edit

  WorkFile* WorkFilePtr = nullptr;
  std::string BrowseLegend;

 private:
  enum class EditState : std::uint8_t { Editing, KeepEditing, Save, Leave };
  bool HasForm() const { return FormFieldCount > 0 || static_cast<bool>(ExternalEdit); }
  bool WorkFileOpen() const { return WorkFilePtr != nullptr && WorkFilePtr->file.IsOpen(); }
  // The work file holds one line per entry and is kept in step.
  bool ListIsKept() const { return ListHoldsAll == 1 && !ListFilter; }
  void BuildBrowseLegend();
  void BrowseLoop();
  void HandleBrowseKey(char key, bool& leave);
  void HandleExtendedKey(std::uint8_t code, bool& leave);
  void RunBrowseHotKey(std::uint8_t code);
  void EditFormField(std::uint8_t item, std::vector<std::uint8_t>& work);
  EditState AskSaveChanges(bool addNew, const std::vector<std::uint8_t>& work);
  void SaveEntry(bool addNew, std::uint32_t oldEntry);
  void ReindexCurrent();
  bool KeyChanged(const IndexRecord& entry) const;
  void AddEntryChecked(bool copy);
  std::string ColumnText(const ColumnRec& column);
  std::uint32_t WorkFileLines();
  void ReadLine(std::uint32_t record, std::string& text);
  void WriteLine(std::uint32_t record, std::string_view text);
  void TruncateLines(std::uint32_t records);
  bool BestMatch(DataArray& search, bool exactOnly);
};
using ptr_managerOBJ = ManagerOBJ*;

}  // namespace veldra
