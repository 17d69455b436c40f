#pragma once
// The pieces that the screens dealing with connected systems share (the
// connected-systems list, a node's fileechos, the pack and route lists): the
// list base that paints its rows from the screen's own data, the
// connection-flag rows of a form, and the "Select" list over the node pick
// list.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/netaddr.h"
#include "ui/boxes.h"
#include "ui/fields.h"
#include "ui/pick_list.h"

namespace veldra {

// A list whose lines are painted from the screen's own entries (the stored
// lines stay empty): EntryText(n) is line n. It opens even when empty.
class EntryList : public ViewMgrOBJ {
 public:
  void ShowLine(std::uint16_t row, std::uint16_t top, bool current, char& key) override;
  bool HasLines() override;
  virtual std::string EntryText(int n) = 0;
  // Entry n leaves the screen's data (the later ones move up).
  virtual void DropEntry(int n) = 0;

  // Adding: with limit lines the warning and 0; otherwise the cursor moves to
  // the end, an empty line is inserted there and its number comes back.
  int InsertAtEnd(std::uint16_t& row, std::uint16_t& top, int limit, std::string_view warning);
  // Entry n and its line go; the cursor then stands at savedRow, savedTop.
  void RemoveEntry(int n, std::uint16_t& row, std::uint16_t& top, std::uint16_t savedRow, std::uint16_t savedTop);
};

// Paints text as row `row` of a list, with the cursor bar when current.
void PaintListRow(ViewMgrOBJ& list, std::uint16_t row, bool current, std::string_view text);

// ---- the flag rows of a connection form ----
// Fileecho rows: Send files, Pause (a branch of the Send line), Receive
// files, PreRelease, Mandatory, Msg status; echomail rows say "mail" and have
// no PreRelease; without flags only Msg status.
struct ConnectionFlagRows {
  void Add(WindowBox& window, std::uint8_t firstRow, std::uint8_t firstItem, bool withFlags, bool mail);
  void Start(std::uint8_t flags, std::uint8_t valueX);
  void Show();
  // Handles a chosen item of the rows; false when the item is not one.
  bool Choose(std::uint8_t item);
  std::uint8_t Flags() const;

  bool withFlags_ = true, mail_ = false;
  std::uint8_t firstItem_ = 0;
  std::array<BolOBJ, 5> bools_;  // send, pause, receive, pre-release, mandatory
  std::array<std::uint8_t, 5> boolItems_{};
  std::array<std::uint8_t, 5> bits_{};
  std::uint8_t boolCount_ = 0;
  IcOBJ status_;
  std::uint8_t statusItem_ = 0;
  std::array<std::uint8_t, 12> rowOfItem_{};
  WindowBox* window_ = nullptr;
};

// The SysOp line of a form: the "Select" list when nodes are listed (the
// picked node's address and sysop are shown again), the memory error when the
// list could not be built, nothing when there are no nodes. True when a node
// was picked.
bool ChooseListedNode(WindowBox& window, AOBJ& address, std::string& sysop, bool listAvailable,
                      std::string_view memoryError, const std::function<void()>& showSysop);

}  // namespace veldra
