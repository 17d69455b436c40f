#pragma once
// The Fileecho manager: the editor of the fileechos in FAREAS.VDR and
// FAREAS.IDX (one FileMGRrec of 2539 bytes per fileecho, keyed by its tag),
// built on the kit's record-file editor. The form holds the tag, the
// description, the destination path, the group and the connected systems,
// which open the list of the systems linked to the fileecho.
#include <cstdint>

namespace veldra {

inline constexpr std::uint8_t kFileEchoHelpTopic = 20;

void EditFileEchos();

}  // namespace veldra
