#pragma once
// GoldBase message bases: the Hudson design (msg_hudson.h) grown to 500
// boards and 32-bit numbers. The five files are "MSGINFO.DAT", "MSGIDX.DAT",
// "MSGHDR.DAT", "MSGTXT.DAT" and "MSGTOIDX.DAT":
//   GoldBaseInfoRec  1012 bytes: LowMsg, HighMsg, TotalMsgs (signed 32-bit)
//                    and the live messages of boards 1 to 500.
//   GoldBaseIdxRec   6 bytes: MsgNum (signed 32-bit), Board (16-bit).
//   GoldBaseToIdxRec 36 bytes: the addressee.
//   GoldBaseHdrRec   198 bytes: as the Hudson header with 32-bit MsgNum,
//                    reply links and StartBlock, 16-bit attribute words and
//                    board.
// The text blocks are the Hudson ones; StartBlock is signed 32-bit, so there
// is no 16 MB bound. Message numbers are compared signed. A pack keeps the
// old header and text files as "MSGHDR.HBK" and "MSGTXT.TBK" when asked.
#include <cstdint>
#include <type_traits>

#include "foundation/packed.h"
#include "msgbase/hudson_style.h"

namespace veldra {

struct GoldBaseInfoRec {
  I32le LowMsg;
  I32le HighMsg;
  I32le TotalMsgs;
  U16le ActiveMsgs[500];  // board b at b - 1
};
VELDRA_RECORD(GoldBaseInfoRec, 1012);
VELDRA_OFFSET(GoldBaseInfoRec, HighMsg, 4);
VELDRA_OFFSET(GoldBaseInfoRec, TotalMsgs, 8);
VELDRA_OFFSET(GoldBaseInfoRec, ActiveMsgs, 12);

struct GoldBaseIdxRec {
  I32le MsgNum;
  U16le Board;
};
VELDRA_RECORD(GoldBaseIdxRec, 6);
VELDRA_OFFSET(GoldBaseIdxRec, Board, 4);

struct GoldBaseToIdxRec {
  PStr<35> ToName;
};
VELDRA_RECORD(GoldBaseToIdxRec, 36);

struct GoldBaseHdrRec {
  I32le MsgNum;
  I32le PrevReply;
  I32le NextReply;
  U16le TimesRead;
  I32le StartBlock;
  U16le NumBlocks;
  U16le DestNet;
  U16le DestNode;
  U16le OrigNet;
  U16le OrigNode;
  std::uint8_t DestZone;
  std::uint8_t OrigZone;
  U16le Cost;
  U16le MsgAttr;
  U16le NetAttr;
  U16le Board;
  PStr<5> PostTime;
  PStr<8> PostDate;
  PStr<35> ToName;
  PStr<35> FromName;
  PStr<72> Subject;
};
VELDRA_RECORD(GoldBaseHdrRec, 198);
VELDRA_OFFSET(GoldBaseHdrRec, PrevReply, 4);
VELDRA_OFFSET(GoldBaseHdrRec, NextReply, 8);
VELDRA_OFFSET(GoldBaseHdrRec, TimesRead, 12);
VELDRA_OFFSET(GoldBaseHdrRec, StartBlock, 14);
VELDRA_OFFSET(GoldBaseHdrRec, NumBlocks, 18);
VELDRA_OFFSET(GoldBaseHdrRec, DestNet, 20);
VELDRA_OFFSET(GoldBaseHdrRec, DestNode, 22);
VELDRA_OFFSET(GoldBaseHdrRec, OrigNet, 24);
VELDRA_OFFSET(GoldBaseHdrRec, OrigNode, 26);
VELDRA_OFFSET(GoldBaseHdrRec, DestZone, 28);
VELDRA_OFFSET(GoldBaseHdrRec, OrigZone, 29);
VELDRA_OFFSET(GoldBaseHdrRec, Cost, 30);
VELDRA_OFFSET(GoldBaseHdrRec, MsgAttr, 32);
VELDRA_OFFSET(GoldBaseHdrRec, NetAttr, 34);
VELDRA_OFFSET(GoldBaseHdrRec, Board, 36);
VELDRA_OFFSET(GoldBaseHdrRec, PostTime, 38);
VELDRA_OFFSET(GoldBaseHdrRec, PostDate, 44);
VELDRA_OFFSET(GoldBaseHdrRec, ToName, 53);
VELDRA_OFFSET(GoldBaseHdrRec, FromName, 89);
VELDRA_OFFSET(GoldBaseHdrRec, Subject, 125);

using TGoldBaseMessage = THudsonMessageOf<std::int32_t, std::uint16_t, std::uint16_t, std::int32_t>;
using TGoldBaseReIndexStats = THudsonReIndexStats;
using TGoldBasePackStats = THudsonPackStats;

// Message numbers compared signed.
struct GoldTraits : HudsonRecordsOf<GoldBaseInfoRec, GoldBaseIdxRec, GoldBaseHdrRec, GoldBaseToIdxRec, std::int32_t,
                                    std::int32_t, std::uint16_t, std::uint16_t> {
  static constexpr int kBoards = 500;
  static constexpr const char* kFileNames[kHudsonFiles] = {"MSGINFO.DAT", "MSGIDX.DAT", "MSGHDR.DAT", "MSGTXT.DAT",
                                                           "MSGTOIDX.DAT"};
  static constexpr const char* kHdrBackup = "MSGHDR.HBK";
  static constexpr const char* kTxtBackup = "MSGTXT.TBK";
  static constexpr const char* kMarker = "MSGGOLDB.RWM";
};
static_assert(std::is_same_v<GoldTraits::Message, TGoldBaseMessage>);
static_assert(GoldTraits::kMaxNumber == 2147483647 && GoldTraits::kMaxBlock == 2147483647);

using TGoldBase = THudsonFamily<GoldTraits>;
extern template class THudsonFamily<GoldTraits>;

}  // namespace veldra
