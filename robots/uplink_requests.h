#pragma once
// Requests to the uplinks: the pending list of one request (or one
// REREQUEST / RELINK run), one request message per uplink, and the __Uplink
// records of VELDRA.DAT that wait for the area to arrive.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/netaddr.h"

namespace veldra {

inline constexpr std::size_t kMaxPendingRequests = 255;
// Bit 4 of an uplink's options: it serves conferences (clear: fileechos).
inline constexpr std::uint16_t kUplinkServesConferences = 1 << 4;

struct UplinkRequestItem {
  std::string Tag;          // up to 40
  std::uint8_t Uplink = 0;  // 1-20
  std::string Description;  // up to 55
  bool Connect = true;
};

extern std::vector<UplinkRequestItem> PendingRequests;

// 0 when queued or recorded (the tag waits already: only a record for
// requester is added), 255 when the list is full.
std::uint8_t QueueConnectRequest(const std::string& tag, const std::string& description, std::uint8_t uplink,
                                 const netaddress& requester);
// The first uplink at address serving the kind gets a disconnect item.
bool QueueDisconnectRequest(const std::string& tag, const netaddress& address, bool conferences);
// One message per uplink, then a record per connect item for requester.
void SendPendingRequests(const netaddress& requester);
// REREQUEST: all makes every record due.
void ReRequestUplinks(bool all);
// RELINK.
void ReLinkUplinks();

}  // namespace veldra
