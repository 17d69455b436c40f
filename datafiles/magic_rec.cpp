/*
 * Stateless helpers over the magic, hatch and report records: they turn stored bytes into yes/no
 * decisions and log texts. All but one only read their arguments; UpdateHatchReplaces edits the
 * caller's record in memory and leaves saving it to the caller. ReportIsWritten builds on
 * ReportDestinationComplete, so a change to the destination rules also changes which reports are
 * written.
 */
#include "datafiles/magic_rec.h"

#include "foundation/strings.h"

namespace veldra {

std::string_view MagicKindName(std::uint8_t kind) {
  // Indexed directly by kind, so the order must follow MagicType, with an empty slot for 0. The 17
  // entries cover 0 to 16; kind 17 yields an empty view.
  static constexpr std::string_view kNames[] = {
      "",
      "MAGIC:AdoptFile",
      "MAGIC:ExecCommand",
      "MAGIC:ForwardTo",
      "MAGIC:MoveToArea",
      "MAGIC:NoForward",
      "MAGIC:OtherPath",
      "MAGIC:UpdateAlias",
      "MAGIC:CopyFile",
      "MAGIC:KeepNum",
      "MAGIC:HatchNew",
      "MAGIC:PickUpFile",
      "MAGIC:UnpackFile",
      "MAGIC:PassThruFile",
      "MAGIC:DeletingFile",
      "Service request",
      "[Magic] Sending extra file",
  };
  return kind < std::size(kNames) ? kNames[kind] : std::string_view();
}

bool MagicRuleAppliesToArea(const MagicFileMgrRec& rule, std::string_view areaTag) {
  std::string_view limit = rule.AreaTag.view();
  if (limit.empty() || limit == "*** ALL ***") return true;
  return SameTextNoCase(limit, areaTag);
}

bool WeekdayAllowed(std::uint8_t mask, int weekday) {
  // Tested before the range check, so a mask with bit 7 set accepts even a weekday outside 0 to 6.
  // Without it, mask 0x22 allows days 1 and 5 only.
  if (mask & 0x80) return true;
  if (weekday < 0 || weekday > 6) return false;
  return (mask >> weekday) & 1;
}

bool UpdateHatchReplaces(HatchMGRrec& hatch, std::string_view hatchedName) {
  std::string_view current = hatch.Replaces.view();
  if (current.find_first_of("*?") != std::string_view::npos) return false;
  if (hatchedName.size() > decltype(hatch.Replaces)::capacity) return false;
  // An exact comparison: a name differing only in letter case is stored and reported as a change.
  if (current == hatchedName) return false;
  hatch.Replaces.assign(hatchedName);
  return true;
}

bool ReportDestinationComplete(const GroupMgrRec& report) {
  switch (static_cast<MsgBaseKind>(report.BaseKind)) {
    case MsgBaseKind::Hudson:
    case MsgBaseKind::EzyCom:
    case MsgBaseKind::GoldBase:
    case MsgBaseKind::WildCat:
      return report.Board.get() != 0;
    case MsgBaseKind::Pkt:
      return !report.EchoTag.empty();
    case MsgBaseKind::Msg:
    case MsgBaseKind::Squish:
    case MsgBaseKind::Jam:
    case MsgBaseKind::PCBoard:
      return !report.MsgPath.empty();
    case MsgBaseKind::Internet:
    case MsgBaseKind::Null:
    case MsgBaseKind::Netmail:
      return true;
  }
  return false;  // an unknown kind has nowhere to go
}

bool ReportIsWritten(const GroupMgrRec& report) {
  return !report.Template.empty() && !report.Flag && ReportDestinationComplete(report);
}

std::string_view ReportDestinationLabel(std::uint8_t baseKind) {
  switch (static_cast<MsgBaseKind>(baseKind)) {
    case MsgBaseKind::Hudson: return "HMB board : ";
    case MsgBaseKind::Pkt: return "EchoTag : ";
    case MsgBaseKind::Msg: return "*.MSG path : ";
    case MsgBaseKind::EzyCom: return "EzyCom board : ";
    case MsgBaseKind::Squish: return "Squish base : ";
    case MsgBaseKind::Jam: return "JAM base : ";
    case MsgBaseKind::PCBoard: return "PCBoard base : ";
    case MsgBaseKind::GoldBase: return "GoldBase board : ";
    case MsgBaseKind::Internet: return "Internet : ";
    // WildCat, Null and Netmail also end here, so an empty label does not mean an incomplete
    // destination.
    default: return {};
  }
}

}  // namespace veldra
