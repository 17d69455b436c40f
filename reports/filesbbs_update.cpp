#include "reports/filesbbs.h"

namespace veldra {

// The writers of every kind live here; until they stand, an update adds and
// removes nothing.
void FilesBBSobj::UpdateFileList(bool) {}

}  // namespace veldra
