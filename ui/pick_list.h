#pragma once
// The kit's scrolling pick list (ViewMgrOBJ): a centred framed box of
// numbered lines under a column header, with a cursor bar, type-to-search
// and Enter to pick. Up to 256 lines live in memory; longer lists live in the
// kit's work file of 81-byte records, of which one page of 99 lines is held
// in memory at a time.
//
// Everything list-specific goes through the virtual operations, so other
// lists derive from this one: they draw their own rows (ShowLine, HasLines),
// react to keys (KeyAction with ActionKeys) and edit the line store
// (InsertLine, DeleteLine).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/packed.h"
#include "foundation/strings.h"
#include "ui/boxes.h"

namespace veldra {

// One line of the work file: a length byte and up to 80 characters.
struct WorkLineRecord {
  PStr<80> text;
};
VELDRA_RECORD(WorkLineRecord, 81);

// Lines in memory while the capacity is at most this many.
inline constexpr std::int32_t kMemoryListLines = 256;
// Lines of the work file held in memory at a time.
inline constexpr std::int32_t kWorkPageLines = 99;

class ViewMgrOBJ : public BoxOBJ {
 public:
  // The work file is the caller's (it stays open and is not closed here);
  // nullptr is the same as a work file that could not be created.
  void Init(WorkFile* workFile, std::string_view title, std::uint8_t width);
  void AddLine(std::string_view text);
  // On entry line is the start line, on return the picked line (see below).
  void Run(std::uint16_t& line);

  // ---- virtual operations (slot order after BoxOBJ::AddItem) ----
  virtual void Clear();
  // Paints window row `row` (line top + row - 1); when current, waits for the
  // next key and stores it in key.
  virtual void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key);
  // The key hook: 255 given back means the key was not used. A key of the
  // key set that comes back as Enter picks the line at the cursor.
  virtual void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key);
  virtual bool MatchLine(std::uint16_t slot, std::string_view text, bool prefix);
  virtual void InsertLine(std::uint16_t& row, std::uint16_t& top, std::string_view text = {});
  virtual void DeleteLine(std::uint16_t& row, std::uint16_t& top);
  virtual void LoadPage();
  virtual bool HasLines();
  virtual void ShowEmpty();

  // ---- fields a list sets after Init ----
  CharSet ActionKeys{};           // keys handed to KeyAction; {Space} after Init
  std::int32_t MaxLines = 64000;  // 256 or less: memory mode
  std::int32_t FirstRow = 2;
  bool Moved = false;
  bool BrowseOnly = false;
  bool Aborted = false;
  bool NoNumbers = false;
  bool EscReturnsZero = false;
  std::string Legend;                 // up to 255
  std::vector<std::string> Lines;     // slots from 1; empty: not allocated
  std::uint16_t LayoutCount = 0;
  std::uint16_t Count = 0;
  std::int32_t PageStart = 0;
  std::int32_t PageCount = 0;
  std::uint16_t Top = 1;
  std::uint16_t Height = 0;
  std::string Header;  // up to 80
  WorkFile* WorkFilePtr = nullptr;
  std::uint8_t BottomMargin = 5;
  bool TypeToSearch = true;
  // True while the key handed to KeyAction came as a scan code (Ins is 82,
  // the same code as 'R'), so that a derived list can tell them apart.
  bool ExtendedKey = false;

  bool FileMode() const { return MaxLines > kMemoryListLines; }
  // The text of line n (1..Count) from the base's store; "" outside it. In
  // file mode the page is moved when it does not hold the line.
  const std::string& LineText(std::int32_t n);
  // Reads the page from work-file record `record` (from 0) on.
  void LoadPageFrom(std::int32_t record);

 protected:
  // Lays out and draws the box for count lines.
  void Layout(std::uint16_t count, bool redo);
  void RedrawWindow();

 private:
  void Search(char typed, bool fromEmpty);
  void KeepPageForWindow(bool movingUp);
  void HandleExtended(std::uint8_t code, char& key);
  void AfterMove();
  std::int32_t WorkFileRecords();
  void ReadRecord(std::int32_t record, std::string& text);
  void WriteRecord(std::int32_t record, std::string_view text);

  std::uint16_t row_ = 1;       // cursor row of the running list
  std::uint16_t prevRow_ = 0;   // the row highlighted before the last move
  bool movingDown_ = true;      // direction of the last cursor move
};

}  // namespace veldra
