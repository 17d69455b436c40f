/*
 * Fills data-file records for tests from a few arguments. Each function zeroes a local record,
 * sets the fields it was given and returns it by value, so a field left unset stays zero and the
 * functions share no state.
 */
#include "tests/support/datafiles/records.h"

namespace veldra::testing {

FileMGRrec Echo(const std::string& tag, std::uint8_t group, const std::string& comment) {
  FileMGRrec r;
  // Zeroing comes first, because after the assignments it would wipe them.
  ZeroRecord(r);
  r.Tag.assign(tag);
  r.Group = group;
  r.Comment.assign(comment);
  return r;
}

MagicFileMgrRec Magic(const std::string& name, MagicType kind, const std::string& area) {
  MagicFileMgrRec r;
  ZeroRecord(r);
  r.Name.assign(name);
  r.Kind = kind;
  r.AreaTag.assign(area);
  return r;
}

HatchMGRrec Hatch(const std::string& tag, const std::string& spec) {
  HatchMGRrec r;
  ZeroRecord(r);
  r.Tag.assign(tag);
  r.FileSpec.assign(spec);
  return r;
}

GrpFileMgrRec Template(const std::string& masks, std::uint8_t group, std::uint8_t uplink, const std::string& name,
                       const std::string& comment) {
  GrpFileMgrRec r;
  ZeroRecord(r);
  r.Template.Tag.assign(masks);
  r.Template.Group = group;
  r.Template.Uplink = uplink;
  r.Template.Comment.assign(comment);
  // std::to_string sees the group as an integer, so group 7 gives "G7" and not a control
  // character.
  r.GrpName.assign(name.empty() ? "G" + std::to_string(group) : name);
  return r;
}

NodeMGRrec Node(std::uint16_t zone, std::uint16_t net, std::uint16_t node, const std::string& sysop,
                const std::string& email) {
  NodeMGRrec r;
  ZeroRecord(r);
  r.Address = MakeNetAddress(zone, net, node);
  r.SysopName.assign(sysop);
  r.InetAddress.assign(email);
  return r;
}

}  // namespace veldra::testing
