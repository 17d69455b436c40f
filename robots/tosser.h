#pragma once
// The echomail tosser (processor command ECHO). Packets and mail bundles in
// the inbound directories are checked (sender, password, destination) and
// their messages distributed: echomail into the message base of its area in
// MAREAS and on to the area's other connected systems (".QQQ" packets in the
// outbound that the mail packer bundles), netmail into the netmail folder,
// and what cannot be placed into the setup's bad-message area with a short
// header saying why. Packets of the second inbound are trusted: none of the
// checks apply to them.
//
// Stored copies of incoming mail are not local messages: they are posted
// without LocalOrigin, so no base marks them for export and a scanner that
// shares the base never sends them out again.
//
// Crash safety. While a packet is tossed, "<packet>.tsj" beside it records
// how far the toss got: the number of messages done and how far the current
// one got (dupe check begun, stored, forwarded to k systems). A run that is
// killed leaves every message either still in its packet or stored and
// forwarded; the next run goes on where the journal says and repeats no
// step. The packet and its journal are erased only after the written
// bases and ".QQQ" packets were synced.
//
// Bundles are archives from other systems: each is unpacked into a private
// temporary directory, only its "*.pkt" members are tossed (as trusted when
// the bundle came from the second inbound), packets refused there are moved
// back beside the bundle, and the directory is removed in every case.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/exports.h"
#include "foundation/netaddr.h"

namespace veldra {

enum TossResult : int {
  trTossed = 0,
  trUnknownArea = 1,
  trDuplicate = 2,
  trSecurity = 3,
  trPassThrough = 4,
  trCorrupt = -1,
  trEndOfPacket = -2,
};

// The counters of the tosser, for the run's summary.
struct TosserCounterRec {
  std::uint16_t Tossed = 0;
  std::uint16_t Forwarded = 0;
  std::uint16_t UnknownAreas = 0;
  std::uint16_t Duplicates = 0;
  std::uint16_t Security = 0;
};
extern TosserCounterRec TosserCounters;

// The ECHO command: TossPackets, then UnpackArcMail.
void TossEchomail();
// "*.pkt" of the inbound, then of the second inbound (trusted).
void TossPackets();
// The bundles of both inbounds, each unpacked and its packets tossed.
void UnpackArcMail();
// "*.MO?" ... "*.SU?" in any case.
bool IsArcMailName(std::string_view name);

// Tosses one packet: checked, its messages distributed, then erased, or
// renamed ".ukn", ".pwd", ".dst" or ".bad" (never over another file).
void TossPacket(const std::string& dir, const std::string& name, bool trusted);

// True unless check is set and the address is not a connected system with
// the receive right (efReceive) in links.
bool MaySendInEchoArea(const netaddress& address, const ExportArray& links, bool check);
// The key's CRC-32 in "msgdupe.vdr": recorded when new; a duplicate when it
// was there and check is set.
bool IsDupeMessage(std::string_view key, bool check);
// The name of a product code from "FTSCPROD.VDR"; "Unknown" without one.
std::string PacketProductName(std::uint16_t code);

// The stored copy's date: the seconds since 1970 (local) of an FTS-0001
// date text ("05 Mar 24  14:07:09"); 0 when it is not one.
std::int32_t FtsDateTextToFileTime(std::string_view text);

// The module state (open databases, counters) as at start.
void CloseTosserFiles();
void ResetTosserForTests();
// Tests: called after every step recorded in a journal (the stage reached).
void SetTossStepHookForTests(std::function<void(int stage)> hook);

}  // namespace veldra
