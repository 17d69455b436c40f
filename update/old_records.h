#pragma once
// Record layouts of the data files of releases 4.33 to 6.x, as far as the
// conversions read them. The demo-data tool and the tests write old files
// through these; the converter itself works from its byte maps.
#include <cstdint>

#include "foundation/byteset.h"
#include "foundation/exports.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

// An old 6-byte real: exponent byte (bias 129), 39-bit fraction, sign bit.
struct Real6 {
  std::uint8_t b[6];
};
VELDRA_RECORD(Real6, 6);

// Encodes a double exactly representable in 39 fraction bits as a 6-byte real.
Real6 DoubleToReal6(double d);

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
  std::uint8_t reserved_165[40];
  ExportArray Links;
};
VELDRA_RECORD(OldMagicRec, 2500);
VELDRA_OFFSET(OldMagicRec, Path, 40);
VELDRA_OFFSET(OldMagicRec, KeepCount, 162);
VELDRA_OFFSET(OldMagicRec, Links, 205);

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
VELDRA_OFFSET(OldHatchRec, Magic, 106);
VELDRA_OFFSET(OldHatchRec, Weekdays, 208);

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
  std::uint8_t RaidFlag1, RaidFlag2, RaidFlag3;
  std::uint8_t reserved_226[14];
  ExportArray Links;
};
VELDRA_RECORD(OldFileEchoRec, 2535);
VELDRA_OFFSET(OldFileEchoRec, DestDir, 116);
VELDRA_OFFSET(OldFileEchoRec, Banner, 187);
VELDRA_OFFSET(OldFileEchoRec, FileCost, 196);
VELDRA_OFFSET(OldFileEchoRec, CostAddPercent, 204);
VELDRA_OFFSET(OldFileEchoRec, RaidLevel, 221);
VELDRA_OFFSET(OldFileEchoRec, Links, 240);

struct OldGroupRec {
  OldFileEchoRec Template;
  PStr<25> GrpName;
};
VELDRA_RECORD(OldGroupRec, 2561);

struct OldNodeRec {
  netaddress Address;
  PStr<35> SysopName;
  PStr<20> EchoPassword;
  GroupArray AuthGroups;
  std::uint8_t Flags97[14];
  PStr<20> MgrPassword;
  PBool RemoteMaint;
  std::uint8_t PackMode;
  netaddress RouteVia;
  std::uint8_t Billing;
  GroupArray BillGroups;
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
  std::uint8_t Flags340[5];
  std::uint8_t reserved_345[43];
};
VELDRA_RECORD(OldNodeRec, 388);
VELDRA_OFFSET(OldNodeRec, MgrPassword, 111);
VELDRA_OFFSET(OldNodeRec, Credit, 175);
VELDRA_OFFSET(OldNodeRec, AddPercent, 195);
VELDRA_OFFSET(OldNodeRec, HoldDir, 203);
VELDRA_OFFSET(OldNodeRec, MemberFee, 264);
VELDRA_OFFSET(OldNodeRec, InetAddress, 279);
VELDRA_OFFSET(OldNodeRec, Flags340, 340);

}  // namespace veldra
