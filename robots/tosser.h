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
// Crash safety. One toss runs at a time: it holds the lock of
// "tosser.lck" in SetupDir for the whole run (another run meanwhile tosses
// nothing). A packet's messages are tossed in batches (the packet, or a
// bounded number of its messages): their stored copies go into bases kept
// open for the packet and their forwards into the ".QQQ" packets (each
// packet's copies, and a JAM base's adds, written together at the batch's
// end), then every base and packet the batch wrote is synced (all
// together), then the batch's dupe keys are recorded, and only then does
// "<packet>.tsj" beside the packet say the batch is done. The journal also
// lists where the batch's posts into each base and packet begin (before
// the first write to one). The next run goes on where the journal says,
// and for the messages of the batch that was cut short it repeats no step:
// a stored copy is looked for in its base by MSGID from where the batch
// began there, a forward among the packet's messages by its bytes (a piece
// of it that a kill amid the write left is cut away first), and only what
// is missing is written. A message is thus stored and forwarded exactly
// once. The bases are closed, their locks dropped, at the end of each
// packet. A line too long or a text too long refuses that message alone
// (logged with its MSGID); the packet is then kept as ".bad" once the
// others are tossed.
//
// Work files of the toss (message work files, unpacked bundles) live in a
// directory of its own, "toss.wrk" in the work directory; the next run
// removes what a killed one left there, and journals whose packet is gone,
// before it tosses anything.
//
// Bundles are archives from other systems: each is unpacked into a private
// directory named after the bundle, only its "*.pkt" members are tossed (as
// trusted when the bundle came from the second inbound), packets refused
// there are moved back beside the bundle, then the bundle is erased and
// the directory removed. A run killed meanwhile leaves the directory, and
// the next run goes on tossing there. A bundle that does not unpack (also
// one whose unpacker ends with a warning) stays, logged with the unpacker's
// exit code and the members it gave.
//
// Only regular files are tossed and unpacked: a packet or bundle that is a
// symbolic link (or anything else) is left alone with a log line.
#include <cstdint>
#include <functional>
#include <set>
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
  trRefused = 5,  // beyond the ceiling (text or one line): refused alone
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

// The ECHO command: the packets of the inbound, then of the second inbound
// (trusted), then the bundles of both, each unpacked and its packets tossed.
// A packet is checked, its messages distributed, then erased, or renamed
// ".ukn", ".pwd", ".dst" or ".bad" (never over another file).
void TossEchomail();

// The open packets (".QQQ", by inode) that a toss cut short may have been
// writing forwarded copies into (those listed by a journal whose packet is
// still there): until the next toss has looked at them, the mail packer
// leaves them alone, or a copy could go out twice.
std::set<std::uint64_t> PacketsWithForwardUnderWay();

// ---- For tests ----

// One message's duplicate check outside a batch: the key's CRC-32 is
// recorded in "msgdupe.vdr" when new; a duplicate when it was there and
// check is set.
bool IsDupeMessage(std::string_view key, bool check);
// "*.MO?" ... "*.SU?" in any case.
bool IsArcMailName(std::string_view name);
// The name of a product code from "FTSCPROD.VDR"; "Unknown" without one.
std::string PacketProductName(std::uint16_t code);
// The module state (open databases, counters) as at start.
void CloseTosserFiles();
void ResetTosserForTests();
// Tests: called after every step of a toss: with the number of messages
// done after each write of the journal (0 and up), and with one of these
// between the steps that the journal does not record.
inline constexpr int kTossStepStoredWritten = -1;   // stored copy posted (a JAM one waiting), not yet synced
inline constexpr int kTossStepForwardWritten = -2;  // forwarded copies written into a packet, not yet synced
inline constexpr int kTossStepPacketDone = -3;      // packet erased or renamed, journal still there
inline constexpr int kTossStepBundleUnpacked = -4;  // bundle unpacked, its packets not yet tossed
inline constexpr int kTossStepBundleErased = -5;    // bundle erased, its directory still there
inline constexpr int kTossStepBatchSynced = -6;     // a batch's bases and packets synced, its keys not recorded
inline constexpr int kTossStepKeyRecorded = -7;     // one dupe key of a batch recorded
void SetTossStepHookForTests(std::function<void(int step)> hook);

}  // namespace veldra
