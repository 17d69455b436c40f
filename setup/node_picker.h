#pragma once
// Shared pieces of the setup screens that list connected systems and
// fileechos:
// - the node pick list: one line per configured node (NODEFILE.IDX and
//   NODEFILE.VDR, in address order) in a work file of the kit, with a lookup
//   of each node's sysop by its exact address;
// - the compact summary of a connected-systems table;
// - SelectFileEcho, a pick list of the fileechos of FAREAS.IDX and
//   FAREAS.VDR, optionally headed by "<all fileechos>".
//
// The pick list is built by the screen that first needs it and stays open
// until FreeNodePickList; the Node manager frees it when it closes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exports.h"
#include "foundation/netaddr.h"
#include "ui/boxes.h"
#include "ui/pick_list.h"

namespace veldra {

// ---- the node pick list ----
// Line: two blanks, the address, blanks up to column 25, the sysop name from
// column 26.
extern WorkFile NodePickWork;
extern std::uint16_t NodePickCount;  // lines written
extern bool NodePickListOpen;        // the work file holds a valid list

// Builds the list anew (an open one is freed first). available becomes
// whether memory allows the list once both node files opened; it keeps its
// value when they did not (the list then stays closed). A record that cannot
// be read is left out.
void BuildNodePickList(bool& available);
// Closes and erases the work file of an open list.
void FreeNodePickList();
// Exact lookups by address (1:234/5 never finds 21:234/5): the sysop name
// ("" without an open list or such a node), whether the node is listed, and
// its line (1 when absent or for a zero address).
std::string NodePickSysop(const netaddress& address);
bool NodeIsListed(const netaddress& address);
std::uint16_t NodePickLineOf(const netaddress& address);

// ---- the summary of a connected-systems table ----
// Five rows of 61 columns from (x, y): entries 1..count with a zone, each in
// the short form relative to the one before and followed by a blank, on the
// first four rows; an address that does not fit the rest of a row goes to
// the next. With colours on a colour display each address takes the colour
// of its state (paused, else by its send and receive bits); else all take
// the send-only colour. What the addresses leave of the five rows is blanked.
void ShowConnectedSystemsSummary(const ExportArray& table, std::uint8_t x, std::uint8_t y, std::uint8_t count,
                                 bool colours);

// ---- the fileecho picker ----
class SelectFileEcho : public ViewMgrOBJ {
 public:
  ~SelectFileEcho() override;
  // Builds the list; without a work file it stays empty and Pick does
  // nothing. The layout follows the setup's group-first switch.
  void Init(bool withAllLine);
  // Opens on the line of tag; Esc leaves it unchanged. "<all fileechos>"
  // gives "" when allAllowed, and is picked again otherwise.
  void Pick(std::string& tag, bool allAllowed);
  // The inherited clear, then the work file closed and erased.
  void Clear() override;

  bool WorkFileCreated = false;
  bool HasAllLine = false;
  std::uint8_t TagColumn = 3;       // where the tag starts in a line (from 1)
  std::vector<std::string> Tags{""};  // the tag of each line, from 1

 private:
  WorkFile work_;
};

// ---- For tests ----

// The colour an entry's flags give in the summary.
std::uint8_t SummaryColour(std::uint8_t flags);
void ResetNodePickerForTests();

}  // namespace veldra
