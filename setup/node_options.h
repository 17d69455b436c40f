#pragma once
// What the Node manager does beyond its main form: the global edit (F2) that
// sets one field in many nodes, the Internet, Advanced and Cost sharing
// option forms of the last form rows, and the removal of a deleted node from,
// or the replacement of a changed address in, the connected-systems tables
// of the other data files.
//
// The five files with such tables, in the order they are changed (each
// opened whatever the case of its name, at its fixed stored record size):
//   FAREAS.VDR    2539 bytes a record, table at 244, records with a tag
//   MGICFILE.VDR  2556,  table at 261, records with a type
//   REPORTS.VDR   2637,  table at 298, every record
//   grpfile.vdr   2565,  table at 244, every record
//   MAREAS.VDR    2767,  table at 472, records with a tag
// Each file is held with an exclusive lock while it is changed, and each
// changed record is written back in place in one write, so that a record is
// always whole with its old or its new table. A file that the processor
// holds is reported and left as it is; a missing one is skipped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/netaddr.h"

namespace veldra {

struct NodeMGRrec;

// ---- global edit ----
struct NodeGlobalEditState {
  std::uint16_t changed = 0;
  std::uint8_t selector = 0;  // 0-13, the field (see GlobalEditReportText)
  std::uint8_t value = 0;     // Yes/No fields: 1 Yes, 2 No
};
extern NodeGlobalEditState NodeGlobalEdit;

// The choice window "Global edit"; true when a field and its value were
// chosen, false after Esc (the global edit ends).
bool GlobalEditChoose();
// The chosen value into one marked node; true when the record changed.
bool GlobalEditApply(std::uint8_t* record);
// The box "<report text> <n> records".
void GlobalEditReport();

// ---- re-addressing ----
// The address of the node whose editing began (zero for a new node or a
// copy), and whether DeleteOrReplaceNode deletes (true) or replaces.
extern netaddress RememberedNodeAddress;
extern bool NodeDeleteMode;

void RememberNodeAddress(std::uint8_t* record, bool addNew, bool copy);
// Delete mode (after "Delete this entry?"): asks "Delete node in rest of
// setup?" and removes the node from every table. Replace mode: when the
// remembered address differs from the record's, asks "Replace node in rest
// of setup?" and replaces it. Always true: the deletion goes on.
bool DeleteOrReplaceNode(std::uint8_t* record);
// Runs the replace mode once the editor has written the node.
void ReplaceNodeAfterSave(std::uint8_t* record);

// What a change of the five files did.
struct AreaTableChange {
  std::uint32_t places = 0;            // records changed
  std::vector<std::string> inUse;      // files held by another program
  std::vector<std::string> failed;     // files that could not be read or written
};

// ---- option forms (custom fields of the node form) ----
void EditInternetOptions(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour);
void ShowInternetOptions(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour);
void EditAdvancedOptions(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour);
void EditCostSharingOptions(std::uint8_t* record, std::uint8_t x, std::uint8_t y, std::uint8_t colour);

// ---- For tests ----

std::string GlobalEditReportText();
// Takes the node out of every table.
AreaTableChange RemoveNodeFromAreaTables(const netaddress& node);
// Gives every entry of from the address to, re-sorting each table; where a
// table holds both, the two entries become one (flags combined).
AreaTableChange ReaddressNodeInAreaTables(const netaddress& from, const netaddress& to);
// The flags of two entries of one system made one: every right of either,
// and the message status of the second, else of the first.
std::uint8_t MergedExportFlags(std::uint8_t first, std::uint8_t second);
// "" without an Internet address; else the send mode 1-4, "" for Nothing.
std::string InternetOptionsText(const NodeMGRrec& node);
// Tests: called after each record written back to one of the five files,
// with the file's name and the record's number (from 0).
void SetAreaTableWriteHookForTests(std::function<void(const std::string& file, std::uint64_t record)> hook);
void ResetNodeOptionsForTests();

}  // namespace veldra
