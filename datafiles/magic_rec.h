#pragma once
// Records of the magic-name file MGICFILE (MagicFileMgrRec), the hatch file
// HATCH (HatchMGRrec) and the report file REPORTS (GroupMgrRec).
#include <cstdint>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "foundation/byteset.h"
#include "foundation/exports.h"
#include "foundation/packed.h"

namespace veldra {

// What a magic-name rule does (MagicFileMgrRec.Kind).
enum MagicType : std::uint8_t {
  mtAdoptFile = 1,
  mtExecCommand = 2,
  mtForwardTo = 3,
  mtMoveToArea = 4,
  mtNoForward = 5,
  mtOtherPath = 6,
  mtUpdateAlias = 7,
  mtCopyFile = 8,
  mtKeepNum = 9,
  mtHatchNew = 10,
  mtPickUpFile = 11,
  mtUnpackFile = 12,
  mtPassThruFile = 13,
  mtDeletingFile = 14,
  mtService = 15,
  mtRequest = 16,
};

// One magic-name rule.
struct MagicFileMgrRec {
  PEnum8<MagicType> Kind;      // second field of the index entry
  PStr<12> Name;               // file mask or magic name; the index key
  FileEchoTagStr AreaTag;      // empty or "*** ALL ***": every fileecho
  FileEchoTagStr TargetTag;
  PStr<60> Path;
  PStr<60> Path2;
  std::int8_t KeepCount;
  std::uint8_t Weekdays;       // bit 7 every day, else bit d weekday d (0 Sunday)
  std::uint8_t SpareByte;
  std::uint8_t reserved_221[40];
  ExportArray Links;
};
VELDRA_RECORD(MagicFileMgrRec, 2556);
VELDRA_OFFSET(MagicFileMgrRec, Kind, 0);
VELDRA_OFFSET(MagicFileMgrRec, Name, 1);
VELDRA_OFFSET(MagicFileMgrRec, AreaTag, 14);
VELDRA_OFFSET(MagicFileMgrRec, TargetTag, 55);
VELDRA_OFFSET(MagicFileMgrRec, Path, 96);
VELDRA_OFFSET(MagicFileMgrRec, Path2, 157);
VELDRA_OFFSET(MagicFileMgrRec, KeepCount, 218);
VELDRA_OFFSET(MagicFileMgrRec, Weekdays, 219);
VELDRA_OFFSET(MagicFileMgrRec, SpareByte, 220);
VELDRA_OFFSET(MagicFileMgrRec, reserved_221, 221);
VELDRA_OFFSET(MagicFileMgrRec, Links, 261);

// One file hatched into a fileecho by the system on its own.
struct HatchMGRrec {
  FileEchoTagStr Tag;          // index key
  PStr<79> FileSpec;           // path and file-name mask
  PStr<12> Replaces;
  PStr<20> Magic;
  PStr<80> Desc;
  std::uint8_t Weekdays;
  PBool HatchDupes;
  PBool CopyOnly;
  PBool Disabled;
  std::uint8_t reserved_240[2];
};
VELDRA_RECORD(HatchMGRrec, 242);
VELDRA_OFFSET(HatchMGRrec, Tag, 0);
VELDRA_OFFSET(HatchMGRrec, FileSpec, 41);
VELDRA_OFFSET(HatchMGRrec, Replaces, 121);
VELDRA_OFFSET(HatchMGRrec, Magic, 134);
VELDRA_OFFSET(HatchMGRrec, Desc, 155);
VELDRA_OFFSET(HatchMGRrec, Weekdays, 236);
VELDRA_OFFSET(HatchMGRrec, HatchDupes, 237);
VELDRA_OFFSET(HatchMGRrec, CopyOnly, 238);
VELDRA_OFFSET(HatchMGRrec, Disabled, 239);
VELDRA_OFFSET(HatchMGRrec, reserved_240, 240);

// One new-file report definition.
struct GroupMgrRec {
  GroupArray Groups;           // index key
  std::uint8_t SpareByte;
  PBool Flag;                  // second field of the index entry; set: not written
  std::uint8_t reserved_34[3];
  std::uint8_t AkaIndex;
  std::int8_t PostOption;      // handed to the posting layer
  PStr<8> Template;            // without ".apl"; empty: not written
  PStr<35> MsgFrom;
  PStr<35> MsgTo;
  PStr<72> MsgSubject;
  std::uint8_t BaseKind;       // MsgBaseKind
  U16le Board;
  PStr<40> EchoTag;
  PStr<60> MsgPath;
  ExportArray Links;
  std::uint8_t reserved_2593[44];
};
VELDRA_RECORD(GroupMgrRec, 2637);
VELDRA_OFFSET(GroupMgrRec, Groups, 0);
VELDRA_OFFSET(GroupMgrRec, SpareByte, 32);
VELDRA_OFFSET(GroupMgrRec, Flag, 33);
VELDRA_OFFSET(GroupMgrRec, reserved_34, 34);
VELDRA_OFFSET(GroupMgrRec, AkaIndex, 37);
VELDRA_OFFSET(GroupMgrRec, PostOption, 38);
VELDRA_OFFSET(GroupMgrRec, Template, 39);
VELDRA_OFFSET(GroupMgrRec, MsgFrom, 48);
VELDRA_OFFSET(GroupMgrRec, MsgTo, 84);
VELDRA_OFFSET(GroupMgrRec, MsgSubject, 120);
VELDRA_OFFSET(GroupMgrRec, BaseKind, 193);
VELDRA_OFFSET(GroupMgrRec, Board, 194);
VELDRA_OFFSET(GroupMgrRec, EchoTag, 196);
VELDRA_OFFSET(GroupMgrRec, MsgPath, 237);
VELDRA_OFFSET(GroupMgrRec, Links, 298);
VELDRA_OFFSET(GroupMgrRec, reserved_2593, 2593);

// A report's destination is complete for its BaseKind: Board not 0 for
// Hudson, EzyCom, GoldBase and WildCat; EchoTag for Pkt; MsgPath for Msg,
// Squish, Jam and PCBoard; Internet, Null and netmail need nothing.
bool ReportDestinationComplete(const GroupMgrRec& report);
// The label of the destination in the log line of a written report
// ("HMB board : ", ...); "" for the kinds without one.
std::string_view ReportDestinationLabel(std::uint8_t baseKind);

// ---- For tests ----

// The log name of a magic rule's kind ("MAGIC:AdoptFile", ..., "Service
// request"); "" for an unknown kind.
std::string_view MagicKindName(std::uint8_t kind);
// A rule limited to no fileecho (empty or "*** ALL ***") applies to every one;
// otherwise to the fileecho of that tag, compared without regard to case.
bool MagicRuleAppliesToArea(const MagicFileMgrRec& rule, std::string_view areaTag);
// Weekday masks of the records: bit 7 every day, else bit d weekday d
// (0 Sunday to 6 Saturday).
bool WeekdayAllowed(std::uint8_t mask, int weekday);
// After a hatch: a Replaces without "*" or "?" becomes the name of the file
// just hatched, so that the next hatch replaces it. True when the entry
// changed and must be rewritten. A name longer than the field's 12
// characters leaves Replaces as it was, since a cut name would make the next
// TIC replace a file of another name.
bool UpdateHatchReplaces(HatchMGRrec& hatch, std::string_view hatchedName);
// A report is written when its Template is set, its Flag is clear and its
// destination is complete.
bool ReportIsWritten(const GroupMgrRec& report);

}  // namespace veldra
