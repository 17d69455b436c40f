#pragma once
// Records of the fileecho file FAREAS (FileMGRrec), the group-template file
// GRPFILE (GrpFileMgrRec) and the echomail-area file MAREAS (EchoMGRrec), with
// the small types and enumerations that the data files share.
//
// Every record is read and written whole; a byte that no field below gives a
// meaning to is carried over unchanged when a record is rewritten.
#include <cstdint>
#include <string_view>

#include "foundation/byteset.h"
#include "foundation/exports.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

using FileEchoTagStr = PStr<40>;
using Str12 = PStr<12>;
using LongDate = PStr<9>;
using Time = PStr<5>;
using Date = PStr<8>;
using SeenByList = std::uint8_t[6];
using FlagType = std::uint8_t[4];

// The description buffer of records: up to 2000 characters and a NUL, lines
// separated by CR.
inline constexpr std::size_t kStringRecordSize = 2001;

// Kind of a message base, as stored in one byte of the records that name one.
// Unknown values survive a rewrite because the records keep the raw byte.
enum class MsgBaseKind : std::uint8_t {
  Hudson = 0,
  Pkt = 1,
  Msg = 2,
  EzyCom = 3,
  Squish = 4,
  Jam = 5,
  PCBoard = 6,
  GoldBase = 7,
  WildCat = 8,
  Internet = 9,
  Null = 10,
  Netmail = 11,
};
// The suite's own name for the same byte.
using MsgBaseType = MsgBaseKind;

// Enumerations of the shared types module, each stored in one byte.
enum class FileErrorType : std::uint8_t { Ok, Corrupt, NotFound, IsamErr, MakeWildErr, FileAreaErr, Recompiled };
enum class MsgType : std::uint8_t { Local, PoopMail, EchoMail };
enum class AskType : std::uint8_t { Yes, No, Ask };
enum class MsgKindsType : std::uint8_t { msgBoth, msgPrivate, msgPublic, msgROnly };
enum class SearchType : std::uint8_t { First, Next, Last };
enum class RenegadeFileStat : std::uint8_t { rNotval, rIsrequest, rResumelater, rHatched };

struct EchoPurgeRec {
  U16le Values[3];  // no reader in this system
};
VELDRA_RECORD(EchoPurgeRec, 6);

// One fileecho.
struct FileMGRrec {
  FileEchoTagStr Tag;          // index key, compared without regard to case
  PStr<12> ForwardName;        // carried over; the forwarding step ignores it
  PStr<55> Comment;
  std::uint8_t Group;
  U16le Options;               // kFo... bits
  std::int8_t KeepCount;
  std::int8_t HatchOption;     // handed to the BBS file-list reader
  std::uint8_t Uplink;         // 1-20 into the setup's uplink table; 0 none
  PStr<60> DestDir;
  U16le FilesIn;
  U16le KBytesIn;
  std::uint8_t StatYear;       // year mod 100
  std::uint8_t StatMonth;
  U16le SpareWord;
  std::int8_t UseAka;          // -1: chosen automatically
  std::uint8_t DescMode;
  PStr<8> Banner;
  F64le FileCost;
  std::uint8_t CostUnit;       // FileCostUnit
  std::uint8_t CostShare;      // FileCostShare
  F64le CostAddPercent;
  PBool AcceptTicCost;
  U16le Options2;              // kFo2... bits
  U16le SpareWords[4];
  U16le RaidLevel;
  std::uint8_t RaidFlag1;
  std::uint8_t RaidFlag2;
  std::uint8_t RaidFlag3;
  std::uint8_t reserved_230[14];
  ExportArray Links;
};
VELDRA_RECORD(FileMGRrec, 2539);
VELDRA_OFFSET(FileMGRrec, Tag, 0);
VELDRA_OFFSET(FileMGRrec, ForwardName, 41);
VELDRA_OFFSET(FileMGRrec, Comment, 54);
VELDRA_OFFSET(FileMGRrec, Group, 110);
VELDRA_OFFSET(FileMGRrec, Options, 111);
VELDRA_OFFSET(FileMGRrec, KeepCount, 113);
VELDRA_OFFSET(FileMGRrec, HatchOption, 114);
VELDRA_OFFSET(FileMGRrec, Uplink, 115);
VELDRA_OFFSET(FileMGRrec, DestDir, 116);
VELDRA_OFFSET(FileMGRrec, FilesIn, 177);
VELDRA_OFFSET(FileMGRrec, KBytesIn, 179);
VELDRA_OFFSET(FileMGRrec, StatYear, 181);
VELDRA_OFFSET(FileMGRrec, StatMonth, 182);
VELDRA_OFFSET(FileMGRrec, SpareWord, 183);
VELDRA_OFFSET(FileMGRrec, UseAka, 185);
VELDRA_OFFSET(FileMGRrec, DescMode, 186);
VELDRA_OFFSET(FileMGRrec, Banner, 187);
VELDRA_OFFSET(FileMGRrec, FileCost, 196);
VELDRA_OFFSET(FileMGRrec, CostUnit, 204);
VELDRA_OFFSET(FileMGRrec, CostShare, 205);
VELDRA_OFFSET(FileMGRrec, CostAddPercent, 206);
VELDRA_OFFSET(FileMGRrec, AcceptTicCost, 214);
VELDRA_OFFSET(FileMGRrec, Options2, 215);
VELDRA_OFFSET(FileMGRrec, SpareWords, 217);
VELDRA_OFFSET(FileMGRrec, RaidLevel, 225);
VELDRA_OFFSET(FileMGRrec, RaidFlag1, 227);
VELDRA_OFFSET(FileMGRrec, RaidFlag2, 228);
VELDRA_OFFSET(FileMGRrec, RaidFlag3, 229);
VELDRA_OFFSET(FileMGRrec, reserved_230, 230);
VELDRA_OFFSET(FileMGRrec, Links, 244);

// Bits of FileMGRrec.Options. Bits named by number are tested by the
// processing without a meaning of their own here.
enum FileOptions : std::uint16_t {
  kFoFilesDatabase = 0x0001,    // name key added to the area's FILES.VDR
  kFoReplaces = 0x0002,         // the TIC's REPLACES name is acted on
  kFoBit2 = 0x0004,             // tested before the received archive is unpacked
  kFoPassThrough = 0x0008,      // forwarded, not imported
  kFoDupeCheck = 0x0010,
  kFoCreateDiz = 0x0020,        // a FILE_ID.DIZ is written for the imported file
  kFoBit7 = 0x0080,             // handed to the forwarding step
  kFoSendersRestricted = 0x0100,  // only linked systems with the send right may send
  kFoBit10 = 0x0400,            // tested by the import for picture files
  kFoBit11 = 0x0800,            // tested by the import for picture files
  kFoVirusScan = 0x1000,
  kFoTakeMagic = 0x2000,        // the TIC's MAGIC name is taken over
  kFoBit14 = 0x4000,            // file-list reader option; first way of the database update
  kFoBit15 = 0x8000,            // tested by archive conversion, banner and FILE_ID.DIZ steps
};

// Bits of FileMGRrec.Options2.
enum FileOptions2 : std::uint16_t {
  kFo2OwnDirectory = 0x0001,    // template: an auto-added fileecho gets a directory of its own
  kFo2AutoAdded = 0x0002,
  kFo2Bit2 = 0x0004,            // tested by the import before the file is unpacked
  kFo2Bit3 = 0x0008,            // tested by the import before it unpacks
  kFo2CreateDirectory = 0x0010,  // template: the new fileecho's directory is created
  kFo2UnpackExecutables = 0x0020,
  kFo2SecondDatabaseUpdate = 0x0040,
  kFo2NeverHold = 0x0080,       // never placed in a holding directory
};

enum FileCostUnit : std::uint8_t { kCostPer100KB = 0, kCostPer1024KB = 1, kCostPerFile = 2 };
enum FileCostShare : std::uint8_t { kShareBilled = 0, kShareAll = 1, kShareNone = 2 };

// One group template: the settings a fileecho of the group gets when it is
// auto-added. Template.Tag holds the group's tag masks.
struct GrpFileMgrRec {
  FileMGRrec Template;
  PStr<25> GrpName;
};
VELDRA_RECORD(GrpFileMgrRec, 2565);
VELDRA_OFFSET(GrpFileMgrRec, Template, 0);
VELDRA_OFFSET(GrpFileMgrRec, GrpName, 2539);

struct RaidRec {
  U16le Level;
  std::uint8_t Flag1, Flag2, Flag3;
};
VELDRA_RECORD(RaidRec, 5);

// One echomail area.
struct EchoMGRrec {
  FileEchoTagStr Tag;
  PStr<55> Comment;
  std::uint8_t Group;
  std::uint8_t SpareByte;
  std::int8_t UseAka;
  EchoPurgeRec Purge;
  std::uint8_t BaseKind;       // MsgBaseKind
  U16le Board;
  PStr<60> MsgPath;
  PStr<40> MsgTag;
  RaidRec Raid;
  U16le Options;               // kEo... bits
  SeenByList SeenBys;
  std::uint8_t reserved_224[248];
  ExportArray Links;
};
VELDRA_RECORD(EchoMGRrec, 2767);
VELDRA_OFFSET(EchoMGRrec, Tag, 0);
VELDRA_OFFSET(EchoMGRrec, Comment, 41);
VELDRA_OFFSET(EchoMGRrec, Group, 97);
VELDRA_OFFSET(EchoMGRrec, SpareByte, 98);
VELDRA_OFFSET(EchoMGRrec, UseAka, 99);
VELDRA_OFFSET(EchoMGRrec, Purge, 100);
VELDRA_OFFSET(EchoMGRrec, BaseKind, 106);
VELDRA_OFFSET(EchoMGRrec, Board, 107);
VELDRA_OFFSET(EchoMGRrec, MsgPath, 109);
VELDRA_OFFSET(EchoMGRrec, MsgTag, 170);
VELDRA_OFFSET(EchoMGRrec, Raid, 211);
VELDRA_OFFSET(EchoMGRrec, Options, 216);
VELDRA_OFFSET(EchoMGRrec, SeenBys, 218);
VELDRA_OFFSET(EchoMGRrec, reserved_224, 224);
VELDRA_OFFSET(EchoMGRrec, Links, 472);

// Bits of EchoMGRrec.Options.
enum EchoOptions : std::uint16_t {
  kEoAlwaysDupeCheck = 0x0002,
  kEoBit2 = 0x0004,             // SEEN-BY lines of bad messages, with SeenBys
  kEoPassThrough = 0x0008,
  kEoBit4 = 0x0010,             // handed to the sender-is-linked check
  kEoExportOnly = 0x0020,       // not posted into a local message base
};

// The statistics of one imported file: FilesIn + 1, KBytesIn + size div 1024
// (at least 1), and the period start set to year/month when either is 0.
// The counters stop at 65535 instead of wrapping.
void CountImportedFile(FileMGRrec& echo, std::uint64_t sizeBytes, int year, int month);

// ---- For tests ----

// The cost of a received file in the fileecho's money unit, before it is
// shared among the receiving systems. ticCost is the TIC's stated cost.
double ReceivedFileCost(const FileMGRrec& echo, double ticCost, std::uint64_t sizeBytes);
// The text of the macro UNITSIZE for a CostUnit byte.
std::string_view CostUnitText(std::uint8_t unit);

}  // namespace veldra
