#pragma once
// Calendar values and seconds since 1970 with an hour offset.
#include <cstdint>

#include "foundation/packed.h"

namespace veldra {

struct VDDateTime {
  U16le Year, Month, Day, Hour, Min, Sec;
};
VELDRA_RECORD(VDDateTime, 12);

}  // namespace veldra
