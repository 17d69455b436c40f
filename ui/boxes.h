#pragma once
// The kit's two dialog shapes and its start-up (module OopKit): message boxes
// that answer with a key, windows of items with hot keys, the ready-made
// input and please-wait windows, the work file and InitUserInterface.
//
// Keys are the PC codes of platform/keys.h: after a 0 the scan code takes
// the key's place, so a scan code equal to a member of a key set ends a box
// like that character.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/netaddr.h"
#include "foundation/strings.h"
#include "platform/file.h"
#include "platform/keys.h"
#include "ui/screen.h"

namespace veldra {

enum class TextJustifyType : std::uint8_t { CenterJustify, LeftJustify, RightJustify };

struct BOX {};

class MSGboxOBJ : public BOX {
 public:
  void Init(const CharSet& keys);
  void AddLine(std::string_view text);    // at most 15, each cut to 70
  void AddButton(std::string_view text);  // at most 5, each cut to 25
  // Shows the box and waits: the first character of the chosen button on
  // Enter, otherwise the key that ended it (upper case; the scan code of an
  // extended key).
  char Run();
  void Done();

  TextJustifyType Justify = TextJustifyType::CenterJustify;
  std::uint8_t BoxCol = 0, SelectedButtonCol = 0, ButtonCol = 0, TextCol = 0;
  std::vector<std::string> Lines;
  std::uint8_t LineCount = 0;
  std::uint8_t WidestLine = 0;
  std::uint8_t WidestButton = 0;
  std::array<std::string, 5> Buttons;
  std::uint8_t ButtonCount = 0;
  CharSet Keys{};
};

// Lines split at "/"; a text that begins with "/" is one line (the rest).
void ShowInfoBox(std::string_view text);
void ShowWarningBox(std::string_view text);  // "WARNING!//" + text
void ShowErrorBox(std::string_view text);    // "ERROR!//" + text
bool AskYesNo(std::string_view text);

struct ItemRecord {
  std::uint8_t x = 0, y = 0;       // screen column and row
  std::uint8_t HelpTopic = 0;      // 0: the box's
  std::uint8_t width = 0;          // 0: the box's WidestLabel
  std::string Prefix;              // up to 10, drawn before the label
  std::string label;               // up to 75
  std::string HelpText;            // up to 100, the status line while highlighted
};

class BoxOBJ : public BOX {
 public:
  virtual ~BoxOBJ() = default;
  void Init(std::uint8_t ax1, std::uint8_t ay1, std::uint8_t ax2, std::uint8_t ay2,
            std::string_view title);
  virtual void AddItem(std::uint8_t x, std::uint8_t y, std::string_view label,
                       std::string_view helpText, std::uint8_t helpTopic);
  void SetHelpTopic(std::uint8_t topic) { HelpTopic = topic; }
  void SetColours(std::uint8_t frame, std::uint8_t inactiveFrame, std::uint8_t title,
                  std::uint8_t highlight, std::uint8_t label, std::uint8_t value,
                  std::uint8_t status, std::uint8_t statusHighlight);
  void ClearArea();
  void Centre();
  void Draw(bool active);
  void DrawTitle();
  // The bottom border with Footer at its right end (the keys that work in
  // the window), drawn by Draw while the window is active.
  void DrawFooter();
  void FreeItems();
  // Item n, counted from 1.
  ItemRecord& Item(std::uint8_t n) { return *Items[n - 1]; }

  std::uint8_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  std::string Title;     // up to 30
  std::string SubTitle;  // up to 30
  std::string Footer;    // up to 60
  std::uint8_t HelpTopic = 0;
  std::uint8_t FrameCol = 0, InactiveFrameCol = 0, TitleCol = 0, HighlightCol = 0, LabelCol = 0,
               ValueCol = 0, StatusCol = 0, StatusHighlightCol = 0;
  std::vector<std::unique_ptr<ItemRecord>> Items;  // at most 100
  std::uint8_t ItemCount = 0;
  std::uint8_t WidestLabel = 0;
};

// A hot-key handler: the window's current entry, the hot key's column and row,
// and a colour.
using ProcType = std::function<void(void* curEntry, std::uint8_t x, std::uint8_t y, std::uint8_t a)>;

struct HotKeyRec {
  char character = 0;
  char scanCode = 0;
  std::uint8_t x = 0, y = 0, attribute = 0;
  ProcType handler;
  std::uint8_t mode = 0;  // WindowBox.Run runs only mode 0 keys
};

class KeyObj : public BoxOBJ {
 public:
  void ClearKeys() { HotKeys.clear(); }
  virtual void AddKey(char character, char scanCode, std::uint8_t x, std::uint8_t y,
                      std::uint8_t attribute, ProcType handler, std::uint8_t mode);
  void HandleKey(char character, char scanCode, void* entry);

  std::vector<HotKeyRec> HotKeys;  // at most 20
};

class WindowBox : public KeyObj {
 public:
  void Init(std::uint8_t ax1, std::uint8_t ay1, std::uint8_t ax2, std::uint8_t ay2,
            std::string_view title);
  void Show();
  // Moves between the items until a key ends the run; current receives 0
  // after Esc, 254 after F9, 255 after F10 (when allowed), otherwise the item.
  void Run(std::uint8_t& current);
  void Deactivate() { Draw(false); }
  void Activate() { Draw(true); }
  void Done();

  std::uint8_t PrevItem = 0;
  bool AllowF9F10 = false;
  bool HotKeysOn = false;
  void* CurEntry = nullptr;
  std::uint8_t LastResult = 0;
  bool HotKeyRan = false;
  char LastKey = 0;
  CharSet ExitKeys{};

 private:
  void Highlight(std::uint8_t n, bool on);
  std::uint8_t NextItem(std::uint8_t current, std::uint8_t key) const;
};

using Ptr2Box = BoxOBJ*;
using Ptr2Window = WindowBox*;

// The setup screens' temporary file of 81-byte records (one String[80] each).
struct WorkFile {
  platform::File file;
  std::string name;
};
bool CreateWorkFile(WorkFile& work);
void CloseWorkFile(WorkFile& work);

// ---- kit variables ----
extern netaddress DefaultAddress;  // completes partly typed addresses
extern std::string TempDirectory;  // "" is the current directory
extern std::string DataFileExtension;   // "DAT"
extern std::string IndexFileExtension;  // "IDX"

void InitUserInterface();
void SetRecordFileExtensions(std::string_view dataExtension, std::string_view indexExtension);

// ---- For tests ----

// A centred window showing the "/"-separated lines, kept until closed.
std::unique_ptr<WindowBox> ShowPleaseWait(std::string_view text);
void ClosePleaseWait(std::unique_ptr<WindowBox>& window);
// Kit variables of this module as at start.
void ResetBoxesForTests();

}  // namespace veldra
