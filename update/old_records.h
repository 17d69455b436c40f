/*
 * Gives the old records a fixed layout, byte for byte, so that their fields can be addressed as
 * struct members. The structs hold data only; the macro lines after each one repeat its size and
 * member offsets as plain numbers, and a member that is moved, resized or inserted has to be
 * matched there. A PStr<N> takes N + 1 bytes, which is why a PStr<12> at 1 is followed by a member
 * at 14. The group record contains a whole file echo record, so a change to the latter shifts the
 * former too.
 */
#pragma once
// Record layouts of the data files of releases 4.33 to 6.x. The byte maps
// of the conversions are built from these members and those of the current
// records; the offsets below only check the structs against the documented
// layouts. Bytes that no conversion carries over are the reserved_ arrays.
#include <cstdint>

#include "foundation/byteset.h"
#include "foundation/exports.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "update/real6.h"

namespace veldra {

// The two paths take 61 bytes each, at 40 and 101, so KeepCount comes at 162.
struct OldMagicRec {
  std::uint8_t Kind;
  PStr<12> Name;
  PStr<12> AreaTag;
  PStr<12> TargetTag;
  PStr<60> Path;
  PStr<60> Path2;
  std::int8_t KeepCount;
  std::uint8_t Weekdays;
  std::uint8_t SpareByte;
  // The number in the name is the array's own offset: 165 + 40 = 205, where Links begins. Resizing
  // the array moves Links.
  std::uint8_t reserved_165[40];
  ExportArray Links;
};
// The 205 bytes before Links and the 2295 of ExportArray make 2500; the file echo record ends with
// the same array, 240 + 2295 = 2535.
VELDRA_RECORD(OldMagicRec, 2500);
VELDRA_OFFSET(OldMagicRec, Kind, 0);
VELDRA_OFFSET(OldMagicRec, Name, 1);
VELDRA_OFFSET(OldMagicRec, AreaTag, 14);
VELDRA_OFFSET(OldMagicRec, TargetTag, 27);
VELDRA_OFFSET(OldMagicRec, Path, 40);
VELDRA_OFFSET(OldMagicRec, Path2, 101);
VELDRA_OFFSET(OldMagicRec, KeepCount, 162);
VELDRA_OFFSET(OldMagicRec, Weekdays, 163);
VELDRA_OFFSET(OldMagicRec, SpareByte, 164);
VELDRA_OFFSET(OldMagicRec, reserved_165, 165);
VELDRA_OFFSET(OldMagicRec, Links, 205);

// Five strings of 13, 80, 13, 21 and 81 bytes come first, which puts Weekdays at 208. No export
// array follows, so this is the shortest of the records.
struct OldHatchRec {
  PStr<12> Tag;
  PStr<79> FileSpec;
  PStr<12> Replaces;
  PStr<20> Magic;
  PStr<80> Desc;
  std::uint8_t Weekdays;
  PBool HatchDupes;
  std::uint8_t reserved_210[4];
};
VELDRA_RECORD(OldHatchRec, 214);
VELDRA_OFFSET(OldHatchRec, Tag, 0);
VELDRA_OFFSET(OldHatchRec, FileSpec, 13);
VELDRA_OFFSET(OldHatchRec, Replaces, 93);
VELDRA_OFFSET(OldHatchRec, Magic, 106);
VELDRA_OFFSET(OldHatchRec, Desc, 127);
VELDRA_OFFSET(OldHatchRec, Weekdays, 208);
VELDRA_OFFSET(OldHatchRec, HatchDupes, 209);
VELDRA_OFFSET(OldHatchRec, reserved_210, 210);

// Words stand at odd offsets here, such as Options at 111 and FilesIn at 177, so the layout holds
// only without alignment padding; a plain std::uint16_t would normally get a padding byte before
// it.
struct OldFileEchoRec {
  PStr<40> Tag;
  PStr<12> ForwardName;
  PStr<55> Comment;
  std::uint8_t Group;
  U16le Options;
  std::int8_t KeepCount;
  std::int8_t HatchOption;
  std::uint8_t Uplink;
  PStr<60> DestDir;
  U16le FilesIn;
  U16le KBytesIn;
  std::uint8_t StatYear;
  std::uint8_t StatMonth;
  U16le SpareWord;
  std::int8_t UseAka;
  std::uint8_t DescMode;
  PStr<8> Banner;
  Real6 FileCost;
  std::uint8_t CostUnit;
  std::uint8_t CostShare;
  Real6 CostAddPercent;
  PBool AcceptTicCost;
  U16le Options2;
  U16le SpareWords[4];
  U16le RaidLevel;
  std::uint8_t RaidFlag1;
  std::uint8_t RaidFlag2;
  std::uint8_t RaidFlag3;
  std::uint8_t reserved_226[14];
  ExportArray Links;
};
VELDRA_RECORD(OldFileEchoRec, 2535);
VELDRA_OFFSET(OldFileEchoRec, Tag, 0);
VELDRA_OFFSET(OldFileEchoRec, ForwardName, 41);
VELDRA_OFFSET(OldFileEchoRec, Comment, 54);
VELDRA_OFFSET(OldFileEchoRec, Group, 110);
VELDRA_OFFSET(OldFileEchoRec, Options, 111);
VELDRA_OFFSET(OldFileEchoRec, KeepCount, 113);
VELDRA_OFFSET(OldFileEchoRec, HatchOption, 114);
VELDRA_OFFSET(OldFileEchoRec, Uplink, 115);
VELDRA_OFFSET(OldFileEchoRec, DestDir, 116);
VELDRA_OFFSET(OldFileEchoRec, FilesIn, 177);
VELDRA_OFFSET(OldFileEchoRec, KBytesIn, 179);
VELDRA_OFFSET(OldFileEchoRec, StatYear, 181);
VELDRA_OFFSET(OldFileEchoRec, StatMonth, 182);
VELDRA_OFFSET(OldFileEchoRec, SpareWord, 183);
VELDRA_OFFSET(OldFileEchoRec, UseAka, 185);
VELDRA_OFFSET(OldFileEchoRec, DescMode, 186);
VELDRA_OFFSET(OldFileEchoRec, Banner, 187);
VELDRA_OFFSET(OldFileEchoRec, FileCost, 196);
VELDRA_OFFSET(OldFileEchoRec, CostUnit, 202);
VELDRA_OFFSET(OldFileEchoRec, CostShare, 203);
VELDRA_OFFSET(OldFileEchoRec, CostAddPercent, 204);
VELDRA_OFFSET(OldFileEchoRec, AcceptTicCost, 210);
VELDRA_OFFSET(OldFileEchoRec, Options2, 211);
VELDRA_OFFSET(OldFileEchoRec, SpareWords, 213);
VELDRA_OFFSET(OldFileEchoRec, RaidLevel, 221);
VELDRA_OFFSET(OldFileEchoRec, RaidFlag1, 223);
VELDRA_OFFSET(OldFileEchoRec, RaidFlag2, 224);
VELDRA_OFFSET(OldFileEchoRec, RaidFlag3, 225);
VELDRA_OFFSET(OldFileEchoRec, reserved_226, 226);
VELDRA_OFFSET(OldFileEchoRec, Links, 240);

// Template stands at offset 0, so each of its members has the same offset here as in a file echo
// record: Links is at 240 in both.
struct OldGroupRec {
  OldFileEchoRec Template;
  PStr<25> GrpName;
};
VELDRA_RECORD(OldGroupRec, 2561);
VELDRA_OFFSET(OldGroupRec, Template, 0);
VELDRA_OFFSET(OldGroupRec, GrpName, 2535);

struct OldNodeRec {
  netaddress Address;
  PStr<35> SysopName;
  PStr<20> EchoPassword;
  GroupArray AuthGroups;
  std::uint8_t Flags97[14];    // fourteen one-byte fields, SpareByte to AllowAutoAdd now
  PStr<20> MgrPassword;
  PBool RemoteMaint;
  std::uint8_t PackMode;
  netaddress RouteVia;
  std::uint8_t Billing;
  GroupArray BillGroups;
  // A Real6 is six raw bytes, hence 175, 181 and 187 for these three. Real6ToDouble has to unpack
  // one before it can be used as a number.
  Real6 Credit;
  Real6 WarnLevel;
  Real6 StopLevel;
  std::uint8_t BillPeriod;
  std::uint8_t BillDay;
  Real6 AddPercent;
  U16le LastBill;
  PStr<60> HoldDir;
  Real6 MemberFee;
  PStr<8> PktPassword;
  PStr<60> InetAddress;
  std::uint8_t Flags340[5];    // five one-byte fields, InetSend to SpareFlag now
  // Fills the record to its end, 345 + 43 = 388. A member added before it has to be taken out of
  // this count.
  std::uint8_t reserved_345[43];
};
VELDRA_RECORD(OldNodeRec, 388);
VELDRA_OFFSET(OldNodeRec, Address, 0);
VELDRA_OFFSET(OldNodeRec, SysopName, 8);
VELDRA_OFFSET(OldNodeRec, EchoPassword, 44);
VELDRA_OFFSET(OldNodeRec, AuthGroups, 65);
VELDRA_OFFSET(OldNodeRec, Flags97, 97);
VELDRA_OFFSET(OldNodeRec, MgrPassword, 111);
VELDRA_OFFSET(OldNodeRec, RemoteMaint, 132);
VELDRA_OFFSET(OldNodeRec, PackMode, 133);
VELDRA_OFFSET(OldNodeRec, RouteVia, 134);
VELDRA_OFFSET(OldNodeRec, Billing, 142);
VELDRA_OFFSET(OldNodeRec, BillGroups, 143);
VELDRA_OFFSET(OldNodeRec, Credit, 175);
VELDRA_OFFSET(OldNodeRec, WarnLevel, 181);
VELDRA_OFFSET(OldNodeRec, StopLevel, 187);
VELDRA_OFFSET(OldNodeRec, BillPeriod, 193);
VELDRA_OFFSET(OldNodeRec, BillDay, 194);
VELDRA_OFFSET(OldNodeRec, AddPercent, 195);
VELDRA_OFFSET(OldNodeRec, LastBill, 201);
VELDRA_OFFSET(OldNodeRec, HoldDir, 203);
VELDRA_OFFSET(OldNodeRec, MemberFee, 264);
VELDRA_OFFSET(OldNodeRec, PktPassword, 270);
VELDRA_OFFSET(OldNodeRec, InetAddress, 279);
VELDRA_OFFSET(OldNodeRec, Flags340, 340);
VELDRA_OFFSET(OldNodeRec, reserved_345, 345);

}  // namespace veldra
