#pragma once
// Small data-file records for fixtures, each zero-filled first like every new
// record (and, through bytes.h, the raw bytes of records for comparing with
// files).
#include <cstddef>
#include <cstdint>
#include <string>

#include "datafiles/fileecho_rec.h"
#include "datafiles/magic_rec.h"
#include "datafiles/node_rec.h"
#include "tests/support/bytes.h"

namespace veldra::testing {

FileMGRrec Echo(const std::string& tag, std::uint8_t group = 0, const std::string& comment = "");
MagicFileMgrRec Magic(const std::string& name, MagicType kind, const std::string& area = "");
HatchMGRrec Hatch(const std::string& tag, const std::string& spec);
// A group template for masks; its group is named "G<group>" unless a name is
// given, and the comment is what it hands to the fileechos it makes.
GrpFileMgrRec Template(const std::string& masks, std::uint8_t group, std::uint8_t uplink,
                       const std::string& name = "", const std::string& comment = "");
NodeMGRrec Node(std::uint16_t zone, std::uint16_t net, std::uint16_t node, const std::string& sysop = "Sysop",
                const std::string& email = "");

}  // namespace veldra::testing
