#pragma once
// The uplink requests that the AreaMgr robot keeps as __Uplink records in
// VELDRA.DAT until the area arrives: listed in file order with their kind,
// tag, the system that asked, the uplink asked and the date, and deleted
// with Del (no question).
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/veldra_dat.h"
#include "ui/boxes.h"
#include "ui/pick_list.h"

namespace veldra {

class UplinkRequestList : public ViewMgrOBJ {
 public:
  void KeyAction(std::uint16_t& row, std::uint16_t& top, char& key) override;
  bool HasLines() override;

  // By line (from 1): the request's place among the __Uplink records of the
  // file (from 1), kept with the line so that a delete always reaches the
  // record the line shows.
  std::vector<std::uint32_t> RecordOfLine{0};
};

void EditUplinkRequests();

}  // namespace veldra
