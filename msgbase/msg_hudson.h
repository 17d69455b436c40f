#pragma once
// Hudson message bases (QuickBBS, RemoteAccess and their kin), and through
// the same code the GoldBase variant of them (msg_goldbase.h).
//
// A Hudson base is five files in one directory, holding the messages of up
// to 200 boards, every board's messages interleaved in the order they came:
//   "MSGINFO.BBS"   HudsonInfoRec (406 bytes): LowMsg, HighMsg, TotalMsgs and
//                   the live messages of each board.
//   "MSGIDX.BBS"    HudsonIdxRec (3 bytes) per message: number and board.
//   "MSGHDR.BBS"    HudsonHdrRec (187 bytes) per message: addresses,
//                   attributes, names, date and where its text lies.
//   "MSGTXT.BBS"    256-byte text blocks: a length byte, then up to 255
//                   characters, the rest padding. A message's text is the
//                   characters of NumBlocks blocks from StartBlock on (block k
//                   at byte k * 256); lines end in CR.
//   "MSGTOIDX.BBS"  HudsonToIdxRec (36 bytes) per message: the addressee.
// Entry i of the index, the header file and the to-name index (counted from
// 0) describe the same message. Message numbers are 16-bit and compared
// unsigned; StartBlock is 16-bit, so a text can start only within the first
// 65536 blocks (16 MB). Dates are texts "MM-DD-YY" (a year below 50 is 20xx)
// and times "HH:MM". All numbers are little-endian.
//
// The driver is the class template of hudson_style.h over HudsonTraits.
#include <cstdint>
#include <type_traits>

#include "foundation/packed.h"
#include "msgbase/hudson_style.h"

namespace veldra {

struct HudsonInfoRec {
  U16le LowMsg;
  U16le HighMsg;
  U16le TotalMsgs;
  U16le ActiveMsgs[200];  // board b at b - 1
};
VELDRA_RECORD(HudsonInfoRec, 406);
VELDRA_OFFSET(HudsonInfoRec, HighMsg, 2);
VELDRA_OFFSET(HudsonInfoRec, TotalMsgs, 4);
VELDRA_OFFSET(HudsonInfoRec, ActiveMsgs, 6);

struct HudsonIdxRec {
  U16le MsgNum;
  std::uint8_t Board;
};
VELDRA_RECORD(HudsonIdxRec, 3);
VELDRA_OFFSET(HudsonIdxRec, Board, 2);

struct HudsonToIdxRec {
  PStr<35> ToName;
};
VELDRA_RECORD(HudsonToIdxRec, 36);

struct HudsonHdrRec {
  U16le MsgNum;
  U16le PrevReply;
  U16le NextReply;
  U16le TimesRead;
  U16le StartBlock;
  U16le NumBlocks;
  U16le DestNet;
  U16le DestNode;
  U16le OrigNet;
  U16le OrigNode;
  std::uint8_t DestZone;
  std::uint8_t OrigZone;
  U16le Cost;
  std::uint8_t MsgAttr;
  std::uint8_t NetAttr;
  std::uint8_t Board;
  PStr<5> PostTime;
  PStr<8> PostDate;
  PStr<35> ToName;
  PStr<35> FromName;
  PStr<72> Subject;
};
VELDRA_RECORD(HudsonHdrRec, 187);
VELDRA_OFFSET(HudsonHdrRec, PrevReply, 2);
VELDRA_OFFSET(HudsonHdrRec, NextReply, 4);
VELDRA_OFFSET(HudsonHdrRec, TimesRead, 6);
VELDRA_OFFSET(HudsonHdrRec, StartBlock, 8);
VELDRA_OFFSET(HudsonHdrRec, NumBlocks, 10);
VELDRA_OFFSET(HudsonHdrRec, DestNet, 12);
VELDRA_OFFSET(HudsonHdrRec, DestNode, 14);
VELDRA_OFFSET(HudsonHdrRec, OrigNet, 16);
VELDRA_OFFSET(HudsonHdrRec, OrigNode, 18);
VELDRA_OFFSET(HudsonHdrRec, DestZone, 20);
VELDRA_OFFSET(HudsonHdrRec, OrigZone, 21);
VELDRA_OFFSET(HudsonHdrRec, Cost, 22);
VELDRA_OFFSET(HudsonHdrRec, MsgAttr, 24);
VELDRA_OFFSET(HudsonHdrRec, NetAttr, 25);
VELDRA_OFFSET(HudsonHdrRec, Board, 26);
VELDRA_OFFSET(HudsonHdrRec, PostTime, 27);
VELDRA_OFFSET(HudsonHdrRec, PostDate, 33);
VELDRA_OFFSET(HudsonHdrRec, ToName, 42);
VELDRA_OFFSET(HudsonHdrRec, FromName, 78);
VELDRA_OFFSET(HudsonHdrRec, Subject, 114);

using THudsonMessage = THudsonMessageOf<std::uint16_t, std::uint8_t, std::uint8_t, std::uint16_t>;

// ---- Hudson ----
// Message numbers compared unsigned.
struct HudsonTraits : HudsonRecordsOf<HudsonInfoRec, HudsonIdxRec, HudsonHdrRec, HudsonToIdxRec, std::uint16_t,
                                      std::uint16_t, std::uint8_t, std::uint8_t> {
  static constexpr int kBoards = 200;
  static constexpr const char* kFileNames[kHudsonFiles] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS",
                                                           "MSGTOIDX.BBS"};
  static constexpr const char* kHdrBackup = "MSGHDR.BAK";
  static constexpr const char* kTxtBackup = "MSGTXT.BAK";
  // The commit marker of a rewrite, beside the files.
  static constexpr const char* kMarker = "MSGHUDSN.RWM";
};
static_assert(std::is_same_v<HudsonTraits::Message, THudsonMessage>);
static_assert(HudsonTraits::kMaxNumber == 65535 && HudsonTraits::kMaxBlock == 65535);

using THudsonBase = THudsonFamily<HudsonTraits>;
extern template class THudsonFamily<HudsonTraits>;

}  // namespace veldra
