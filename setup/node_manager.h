#pragma once
// The Node manager: the editor of the linked systems in NODEFILE.VDR and
// NODEFILE.IDX (one NodeMGRrec of 398 bytes per node, keyed by its address),
// built on the kit's record-file editor. This module holds the form, its
// field procedures, the defaults for new nodes and their F3 form, the
// availability of "Route via" and the checks before a save; the value sets
// and field texts it shares with the option forms are in node_fields.h. The
// global edit, the option forms and the re-addressing of a node across the
// other data files are in node_options.h.
//
// Passwords are edited and shown masked, one block per character; they are
// stored in clear as the node file needs them (the file is created 0600).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "datafiles/node_rec.h"
#include "setup/node_fields.h"
#include "ui/record_editor.h"

namespace veldra {

inline constexpr std::uint16_t kNodeEntryLimit = 2048;

// The form fields (and items) by number, as CheckNodeFields answers them.
enum NodeFormField : std::uint8_t {
  kNodeSystemField = 1,
  kNodeSysopField = 2,
  kNodeHoldDirField = 3,
  kNodeRouteViaField = 4,
  kNodeGroupsField = 5,
  kNodeTicModeField = 12,
  kNodeCompressArcMailField = 15,
  kNodeInternetField = 16,
  kNodeAdvancedField = 17,
  kNodeCostSharingField = 18,
  kNodeFormFields = 18,
};

// ---- module state (one Node manager at a time) ----
extern std::unique_ptr<ManagerOBJ> NodeEditor;  // while EditNode runs
extern std::string NodeSearchText;             // consumed by BuildDefaultNodeRecord
extern NodeMGRrec NodeDefaultRecord;

// Mode 0 browses; 1 adds one node and returns; 2 edits the node whose
// address the search text names. The search text is a list of key;value;
// pairs (the last ";" may be left out); the key "AKA" (any case) gives the
// address of a new node, read against the main address.
void EditNode(std::uint8_t mode, std::string_view searchText);

// ---- For tests ----

// A new node's record: the setup's defaults for new nodes, "SysOp", the
// setup's AKA matching, group format 2, archiver 5 for 0, and the address of
// the search text, which is consumed.
void BuildDefaultNodeRecord(NodeMGRrec& rec);
// 0 when the record may be saved, else the form field to go back to after
// the message.
void CheckNodeFields(std::uint8_t* record, std::uint8_t& field);
void ResetNodeManagerForTests();

}  // namespace veldra
