#pragma once
// Connecting and disconnecting the acted-for system (CurNode) of an AreaMgr
// request to fileechos or conferences, and passing requests for areas that
// are not here on to the uplinks.
#include "robots/areamgr_request.h"

namespace veldra {

// The all-areas mode and every area line; the reply lines; the pending
// uplink requests sent; the %QUERY flag set.
void ConnectAreas(AreaMgrRequest& request);

}  // namespace veldra
