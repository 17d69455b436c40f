#pragma once
// Records of the FileFind-area file AREAS (AreaMGRRec) and of the new-file
// scan file BBSAREAS (NewFileMgrRec), and two area-list records that the
// suite declares but no module of this system reads (AllfilesMgrRec,
// OkFileType); their bytes are carried as read.
#include <cstdint>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "foundation/byteset.h"
#include "foundation/packed.h"

namespace veldra {

// One message area in which FileFind requests are read and answered.
struct AreaMGRRec {
  PStr<55> Name;               // index key, compared without regard to case
  PStr<40> EchoTag;
  PStr<40> ReplyTag;
  std::uint8_t PostOption;     // handed to the posting layer
  U16le Board;
  U16le ReplyBoard;
  std::uint8_t AkaIndex;
  PStr<60> MsgPath;            // Internet kind: the reply address
  PStr<60> ReplyPath;
  std::uint8_t BaseKind;       // MsgBaseKind
  std::uint8_t ReplyKind;      // MsgBaseKind; Netmail: replies by netmail
  PStr<8> SpareName1;
  PStr<8> SpareName2;
  PStr<8> ReplyTemplate;       // empty: "FILEFIND"
  PBool Disabled;
  std::uint8_t MaxAge;         // days; 0 is taken as 15
  FileAreasArray FileAreas;
  std::uint8_t reserved_8297[103];
};
VELDRA_RECORD(AreaMGRRec, 8400);
VELDRA_OFFSET(AreaMGRRec, Name, 0);
VELDRA_OFFSET(AreaMGRRec, EchoTag, 56);
VELDRA_OFFSET(AreaMGRRec, ReplyTag, 97);
VELDRA_OFFSET(AreaMGRRec, PostOption, 138);
VELDRA_OFFSET(AreaMGRRec, Board, 139);
VELDRA_OFFSET(AreaMGRRec, ReplyBoard, 141);
VELDRA_OFFSET(AreaMGRRec, AkaIndex, 143);
VELDRA_OFFSET(AreaMGRRec, MsgPath, 144);
VELDRA_OFFSET(AreaMGRRec, ReplyPath, 205);
VELDRA_OFFSET(AreaMGRRec, BaseKind, 266);
VELDRA_OFFSET(AreaMGRRec, ReplyKind, 267);
VELDRA_OFFSET(AreaMGRRec, SpareName1, 268);
VELDRA_OFFSET(AreaMGRRec, SpareName2, 277);
VELDRA_OFFSET(AreaMGRRec, ReplyTemplate, 286);
VELDRA_OFFSET(AreaMGRRec, Disabled, 295);
VELDRA_OFFSET(AreaMGRRec, MaxAge, 296);
VELDRA_OFFSET(AreaMGRRec, FileAreas, 297);
VELDRA_OFFSET(AreaMGRRec, reserved_8297, 8297);

// One named set of BBS file areas scanned for new files.
struct NewFileMgrRec {
  PStr<55> Name;               // second part of the index key
  std::uint8_t Group;          // report group; first part of the index key
  FileAreasArray FileAreas;
};
VELDRA_RECORD(NewFileMgrRec, 8057);
VELDRA_OFFSET(NewFileMgrRec, Name, 0);
VELDRA_OFFSET(NewFileMgrRec, Group, 56);
VELDRA_OFFSET(NewFileMgrRec, FileAreas, 57);

struct AllfilesMgrRec {
  FileEchoTagStr Tag;
  PStr<8> Name;
  U16le Word50;
  PStr<60> Path;
  FileAreasArray FileAreas;
  std::uint8_t reserved_8113[79];
};
VELDRA_RECORD(AllfilesMgrRec, 8192);
VELDRA_OFFSET(AllfilesMgrRec, Tag, 0);
VELDRA_OFFSET(AllfilesMgrRec, Name, 41);
VELDRA_OFFSET(AllfilesMgrRec, Word50, 50);
VELDRA_OFFSET(AllfilesMgrRec, Path, 52);
VELDRA_OFFSET(AllfilesMgrRec, FileAreas, 113);
VELDRA_OFFSET(AllfilesMgrRec, reserved_8113, 8113);

struct AllfilesMgrIdx {
  FileEchoTagStr Tag;
  U16le RecNo;
};
VELDRA_RECORD(AllfilesMgrIdx, 43);
VELDRA_OFFSET(AllfilesMgrIdx, RecNo, 41);

struct OkFileType {
  std::uint8_t Byte0;
  PStr<20> Text1;
  PStr<79> Text22;
  PStr<10> Text102;
  std::uint8_t Byte113;
  std::uint8_t Byte114;
  PBool Flag115;
  std::uint8_t Byte116;
  std::uint8_t reserved_117[11];
};
VELDRA_RECORD(OkFileType, 128);
VELDRA_OFFSET(OkFileType, Text1, 1);
VELDRA_OFFSET(OkFileType, Text22, 22);
VELDRA_OFFSET(OkFileType, Text102, 102);
VELDRA_OFFSET(OkFileType, Byte113, 113);
VELDRA_OFFSET(OkFileType, Byte114, 114);
VELDRA_OFFSET(OkFileType, Flag115, 115);
VELDRA_OFFSET(OkFileType, Byte116, 116);
VELDRA_OFFSET(OkFileType, reserved_117, 117);

// The reply template's name: ReplyTemplate, or "FILEFIND" when it is empty.
std::string_view FileFindReplyTemplate(const AreaMGRRec& area);
// The reply area's destination is complete for ReplyKind, so replies go
// there; otherwise they go into the request area itself.
bool FileFindUsesReplyArea(const AreaMGRRec& area);

// ---- For tests ----

// Requests older than this many days are ignored (MaxAge, 0 taken as 15).
int FileFindMaxAge(const AreaMGRRec& area);

}  // namespace veldra
