#pragma once
// The small texts and conversions that every posted message shares: the
// program identification of TID and PID lines, the MSGID serial, the block
// of kludge lines put in front of each part, the tear and origin lines, the
// FTS-0001 date text, flavours and the FTS-0001 attribute word, unique
// packet names and a small table of texts keyed by their CRC-32.
//
// A kludge line begins with byte 1 and ends with CR.
//
// MSGID serials never repeat on one system: each run (and each ResetMsgUnit)
// starts from the clock or from above the last serial used, whichever is
// higher. Serials are handed out from blocks reserved in the serial file
// "MSGID.VDR" of the setup directory (4 bytes, little-endian: the highest
// serial reserved so far), which is updated under an exclusive lock, so two
// runs started in the same two-second slot still get different serials.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/netaddr.h"
#include "foundation/packed.h"

namespace veldra {

// The product name at the head of identification texts and default origins.
inline constexpr std::string_view ProductName = "VELDRA";
// Follows ProductName in identification texts (at most 15 characters);
// nothing in the system sets it.
extern std::string ProductSuffix;

// ---- Flavours and the FTS-0001 attribute word ----
enum class FlavourType : std::uint8_t {
  Crash,
  Normal,
  Direct,
  Hold,
  Immediate,
  Truncate,
  Standard,
  Zapp,
  Attach,
  Pvt,
  Lcl,
  KillSent,
  Rcvd,
};

// A set of flavours: bit n stands for FlavourType n.
struct FlavourTypeSet {
  U16le bits;

  bool Has(FlavourType f) const { return (bits.get() >> static_cast<unsigned>(f)) & 1u; }
  FlavourTypeSet& Add(FlavourType f) {
    bits = static_cast<std::uint16_t>(bits.get() | (1u << static_cast<unsigned>(f)));
    return *this;
  }
  FlavourTypeSet& Remove(FlavourType f) {
    bits = static_cast<std::uint16_t>(bits.get() & ~(1u << static_cast<unsigned>(f)));
    return *this;
  }
  bool Empty() const { return bits.get() == 0; }
  bool operator==(const FlavourTypeSet& o) const { return bits.get() == o.bits.get(); }
};
VELDRA_RECORD(FlavourTypeSet, 2);

FlavourTypeSet MakeFlavours(std::initializer_list<FlavourType> flavours);

// Pvt 1, Crash 2, Attach 16, KillSent 128, Lcl 256, Hold 512; no other
// flavour has a bit, and no other bit has a flavour.
std::uint16_t FlavoursToAttr(FlavourTypeSet flavours);
FlavourTypeSet AttrToFlavours(std::uint16_t attr);

// ---- Identification ----
std::string ProgramId();   // "VELDRA" + suffix + " " + version + CR
std::string TidKludge();   // 1 "TID: " ProgramId

// ---- MSGID ----
// The serial of the last MSGID and whether this run has started one.
extern std::uint32_t MsgIdSerial;
extern bool MsgIdSerialStarted;

// Takes the next count serials now, for the next count MakeMsgId calls (the
// parts of one message), so that a journal can hold the MSGIDs a message
// will carry before it is posted. The MSGIDs as they will stand after
// "MSGID: ". Dropped again by DropReservedMsgIds (after the post, whether
// or not every part took its own).
std::vector<std::string> ReserveMsgIds(const netaddress& orig, std::size_t count);
void DropReservedMsgIds();

// ---- Kludge block, tear and origin lines ----
// MSGID; REPLY when replyId is set; for netmail INTL, TOPT, FMPT and FLAGS
// (only with a flag in it); CHRS and PID. Cut after the last whole line within 255 characters.
std::string BuildKludges(const netaddress& dest, const netaddress& orig, bool echomail, FlavourTypeSet flavours,
                         std::string_view replyId);
// "---" CR when asked; unless originNumber is -1, " * Origin: " + the origin
// line (GetOriginLine) + " (" + the address + ")" CR.
std::string OriginLine(bool tearLine, std::int8_t originNumber, const netaddress& orig);

// ---- Dates and packet names ----
// "05 Mar 24  14:07:09": the FTS-0001 date text of a file time, always with
// the English month abbreviations.
std::string FtsDateText(std::int64_t fileTime);
// dir (used as given, so it ends with a separator) + eight upper-case hex
// digits of the current file time + ".pkt". A name that exists moves on to
// the next value (+1, +2, ...) at once, never waiting for the clock.
std::string UniquePktName(const std::string& dir);

// ResetMsgUnit's share: the serial starts again (from above the last one),
// the text CRC table is emptied.
void RestartMsgKludges();
// Tests: forgets everything, the last serial included, as a new process.
void ResetMsgKludgesForTests();

// ---- For tests ----

std::string PidKludge();   // 1 "PID: " ProgramId
// 1 "MSGID: zone:net/node[.point][@domain] serial" CR, the serial in eight
// lower-case hexadecimal digits; takes the next serial (the last + 1000).
std::string MakeMsgId(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point);
// The text CRC table (up to 512 entries).
void AddTextCrc(std::string_view text, std::uint16_t value);  // ignored when full
std::uint16_t FindTextCrc(std::string_view text);             // 65535 when absent
void SetTextCrc(std::string_view text, std::uint16_t value);  // first entry only

}  // namespace veldra
