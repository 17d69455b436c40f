#pragma once
// The Groups editor: the groups of fileechos in GRPFILE.VDR and GRPFILE.IDX,
// built on the kit's record-file editor like the Node manager. A record is a
// group template (GrpFileMgrRec, 2565 bytes): a fileecho record whose Group
// is the group's number and whose Tag holds the group's tag masks, and the
// group's name. A group counts as defined once its tag masks are set, so the
// number (1-255, one record each), the name and the masks are required. The
// template's other fields are the Fileecho manager's: the description, the
// destination path and the connected systems that a fileecho of the group
// gets when it is added automatically.
//
// The index entries are those of the data files' group index (71 bytes: the
// group, the masks, the name, the uplink and the record number), kept in
// order of the group number.
#include <cstdint>

namespace veldra {

inline constexpr std::uint8_t kGroupHelpTopic = 21;

void EditGroups();

}  // namespace veldra
