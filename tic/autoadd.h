#pragma once
// Fileecho auto-add: a TIC for a fileecho that is not defined, from a system
// that may add fileechos (or an uplink with a downlink's request pending),
// creates the fileecho from the best group template of the Group manager,
// links the sender and the requesting downlinks, gives it its directory,
// announces it by netmail and, when the template asks, adds it to the BBS.
// Validation calls it only once the TIC's password was accepted.
#include <cstdint>

#include "datafiles/tic_rec.h"
#include "foundation/netaddr.h"
#include "tic/tic_context.h"

namespace veldra {

inline constexpr int kMaxFileEchoes = 32000;
inline constexpr int kMaxAutoAddNodes = 255;

// True when the fileecho now exists and is CurFileEcho.
bool AutoAddFileEcho(TicRunContext& ctx, TICrec& tic);

// Fills TicHooks.AutoAddFileEcho.
void InstallAutoAdd();

}  // namespace veldra
