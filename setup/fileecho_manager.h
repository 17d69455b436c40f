#pragma once
// The Fileecho manager: the editor of the fileechos in FAREAS.VDR and
// FAREAS.IDX (one FileMGRrec of 2539 bytes per fileecho, keyed by its tag),
// built on the kit's record-file editor. The form holds the tag, the
// description, the destination path, the group and the connected systems,
// which open the list of the systems linked to the fileecho.
#include <cstdint>

namespace veldra {

class ManagerOBJ;

inline constexpr std::uint8_t kFileEchoHelpTopic = 20;

void EditFileEchos();

// The rows of the fileecho form that a group template shares (the Groups
// editor): description and destination path at row and row + 1, the
// connected systems at linksRow. Each adds its window items and form
// fields; the record is a FileMGRrec at offset 0.
void AddFileEchoDescriptionFields(ManagerOBJ& ed, std::uint8_t row);
void AddFileEchoLinksField(ManagerOBJ& ed, std::uint8_t linksRow, std::uint8_t helpTopic);

}  // namespace veldra
