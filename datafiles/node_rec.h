#pragma once
// The record of the node file NODEFILE: one connected system with its
// passwords, delivery settings, rights, billing and e-mail transport options.
// The file holds passwords; it is created with mode 0600 and no field of it is
// ever logged.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/byteset.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

struct NodeMGRrec {
  netaddress Address;          // index key; zone 0 is not allowed
  PStr<35> SysopName;
  PStr<20> EchoPassword;
  GroupArray AuthGroups;
  std::uint8_t SpareByte;
  PBool Inactive;
  PBool NotifyNewEchos;
  PBool CopyOtherFiles;
  PBool TicWithFreq;
  std::uint8_t FileStatus;     // NodeMailStatus
  std::uint8_t MailStatus;     // NodeMailStatus
  std::uint8_t TicMode;        // NodeTicMode
  std::int8_t UseAka;          // negative: chosen automatically
  PBool IncludeTemplate;
  PBool SendNotify;
  std::uint8_t Compression;    // 1-10 an archiver of the setup; 0 archiver 5
  PBool ForwardRequests;
  PBool AllowAutoAdd;
  PStr<20> MgrPassword;
  PBool RemoteMaint;
  std::uint8_t PackMode;       // NodePackMode
  netaddress RouteVia;         // zone 0: none
  std::uint8_t Billing;        // NodeBilling
  GroupArray BillGroups;
  F64le Credit;
  F64le WarnLevel;
  F64le StopLevel;
  std::uint8_t BillPeriod;     // NodeBillPeriod
  std::uint8_t BillDay;
  F64le AddPercent;
  U16le LastBill;
  PStr<60> HoldDir;
  F64le MemberFee;
  PStr<8> PktPassword;
  PStr<60> InetAddress;        // the screens fill at most 50 characters
  std::uint8_t InetSend;
  std::uint8_t InetGateway;
  PBool InetEncodeFreq;
  std::uint8_t InetReroute;    // bit 0 crash, bit 1 hold mail re-routed by e-mail
  PBool SpareFlag;
  std::uint8_t reserved_355[43];

  // The node form keeps its "Compress ArcMail" choice at offset 344, in the
  // tail of InetAddress that the screens never fill.
  bool CompressArcMail() const { return InetAddress.data[kCompressArcMailAt] != 0; }
  void SetCompressArcMail(bool on) { InetAddress.data[kCompressArcMailAt] = on ? 1 : 0; }
  static constexpr std::size_t kCompressArcMailAt = 344 - 290;
  // The Internet address, cut before byte 344; the rest of the field is
  // cleared, byte 344 keeps its value.
  void SetInetAddress(std::string_view text) {
    const char compress = InetAddress.data[kCompressArcMailAt];
    InetAddress.assign(text.substr(0, kCompressArcMailAt));
    InetAddress.data[kCompressArcMailAt] = compress;
  }
};
VELDRA_RECORD(NodeMGRrec, 398);
VELDRA_OFFSET(NodeMGRrec, Address, 0);
VELDRA_OFFSET(NodeMGRrec, SysopName, 8);
VELDRA_OFFSET(NodeMGRrec, EchoPassword, 44);
VELDRA_OFFSET(NodeMGRrec, AuthGroups, 65);
VELDRA_OFFSET(NodeMGRrec, SpareByte, 97);
VELDRA_OFFSET(NodeMGRrec, Inactive, 98);
VELDRA_OFFSET(NodeMGRrec, NotifyNewEchos, 99);
VELDRA_OFFSET(NodeMGRrec, CopyOtherFiles, 100);
VELDRA_OFFSET(NodeMGRrec, TicWithFreq, 101);
VELDRA_OFFSET(NodeMGRrec, FileStatus, 102);
VELDRA_OFFSET(NodeMGRrec, MailStatus, 103);
VELDRA_OFFSET(NodeMGRrec, TicMode, 104);
VELDRA_OFFSET(NodeMGRrec, UseAka, 105);
VELDRA_OFFSET(NodeMGRrec, IncludeTemplate, 106);
VELDRA_OFFSET(NodeMGRrec, SendNotify, 107);
VELDRA_OFFSET(NodeMGRrec, Compression, 108);
VELDRA_OFFSET(NodeMGRrec, ForwardRequests, 109);
VELDRA_OFFSET(NodeMGRrec, AllowAutoAdd, 110);
VELDRA_OFFSET(NodeMGRrec, MgrPassword, 111);
VELDRA_OFFSET(NodeMGRrec, RemoteMaint, 132);
VELDRA_OFFSET(NodeMGRrec, PackMode, 133);
VELDRA_OFFSET(NodeMGRrec, RouteVia, 134);
VELDRA_OFFSET(NodeMGRrec, Billing, 142);
VELDRA_OFFSET(NodeMGRrec, BillGroups, 143);
VELDRA_OFFSET(NodeMGRrec, Credit, 175);
VELDRA_OFFSET(NodeMGRrec, WarnLevel, 183);
VELDRA_OFFSET(NodeMGRrec, StopLevel, 191);
VELDRA_OFFSET(NodeMGRrec, BillPeriod, 199);
VELDRA_OFFSET(NodeMGRrec, BillDay, 200);
VELDRA_OFFSET(NodeMGRrec, AddPercent, 201);
VELDRA_OFFSET(NodeMGRrec, LastBill, 209);
VELDRA_OFFSET(NodeMGRrec, HoldDir, 211);
VELDRA_OFFSET(NodeMGRrec, MemberFee, 272);
VELDRA_OFFSET(NodeMGRrec, PktPassword, 280);
VELDRA_OFFSET(NodeMGRrec, InetAddress, 289);
VELDRA_OFFSET(NodeMGRrec, InetSend, 350);
VELDRA_OFFSET(NodeMGRrec, InetGateway, 351);
VELDRA_OFFSET(NodeMGRrec, InetEncodeFreq, 352);
VELDRA_OFFSET(NodeMGRrec, InetReroute, 353);
VELDRA_OFFSET(NodeMGRrec, SpareFlag, 354);
VELDRA_OFFSET(NodeMGRrec, reserved_355, 355);
static_assert(offsetof(NodeMGRrec, InetAddress) + 1 + NodeMGRrec::kCompressArcMailAt == 344);

enum NodeMailStatus : std::uint8_t {
  kStatusNone = 0, kStatusHold = 1, kStatusCrash = 2, kStatusDirect = 3,
  kStatusHoldDirect = 4, kStatusCrashDirect = 5,
};
enum NodeTicMode : std::uint8_t { kTicNone = 0, kTicNormal = 1, kTicAdvanced = 2 };
enum NodePackMode : std::uint8_t { kPackNone = 0, kPackTic = 1, kPackAll = 2, kPackTicAndFile = 3 };
enum NodeBilling : std::uint8_t { kBillingNo = 0, kBillingYes = 1, kBillingMembership = 2 };
enum NodeBillPeriod : std::uint8_t { kBillMonthly = 0, kBillWeekly = 1, kBillDirect = 2, kBillYearly = 3 };
enum NodeInetSend : std::uint8_t {
  kInetNothing = 0, kInetMail = 1, kInetFiles = 2, kInetMailAndFiles = 3, kInetEverythingOnHold = 4,
};
enum NodeInetGateway : std::uint8_t { kGatewayNo = 0, kGatewayLocal = 1, kGatewayRerouted = 2, kGatewayBoth = 3 };
enum NodeInetReroute : std::uint8_t { kRerouteCrash = 1, kRerouteHold = 2 };

// Words of the FILESTAT and MAILSTAT macros; "" for a value outside 0-5.
std::string_view NodeStatusText(std::uint8_t status);

// The node form's checks before a record is stored. ok false names the first
// failing check in its message lines (one or two lines, the system's texts).
struct NodeFormCheck {
  bool ok = true;
  std::string line1;
  std::string line2;
};
NodeFormCheck CheckNodeForm(const NodeMGRrec& node);

// The setup archiver (1-10) that packs for the node: Compression 1-10 itself,
// 0 (and any value outside 1-10) archiver 5.
int NodeArchiverNumber(std::uint8_t compression);

// The COMPRESSION macro: "ZIP" for 0 and 5, "ARC" 1, "ARJ" 2, "LZH" 3,
// "PAK" 4, "SQZ" 6; for 7 to 10 the first three letters of archiverName, the
// name of that archiver in the setup.
std::string NodeCompressionName(std::uint8_t compression, std::string_view archiverName);

// ---- For tests ----

// The node form's change of BillPeriod: a BillDay of 0 becomes 1 (except for
// Direct) and the day is capped at 7 for Weekly and at 12 for Yearly.
void SetNodeBillPeriod(NodeMGRrec& node, std::uint8_t period);

}  // namespace veldra
