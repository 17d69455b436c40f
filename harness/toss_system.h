#pragma once
// A small echomail system for the programs that toss outside the tests
// (benchmarks, fuzz targets): its directories, its setup, its connected
// systems and its echomail areas, each area connected to every system.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/netaddr.h"
#include "msgbase/msgunit.h"

namespace veldra::harness {

struct TossArea {
  std::string tag;
  MsgBaseKind kind = MsgBaseKind::Msg;
  std::string path;  // the base's path (*.MSG: its directory)
  std::uint16_t options = 0;
};

// Writes the node file and the echomail area file into dir: one node record
// for each system and the areas with every system as a link that sends and
// receives. Aborts when a file cannot be written.
void WriteTossSystem(const std::string& dir, const std::vector<netaddress>& systems,
                     const std::vector<TossArea>& areas);

// Starts a toss of the system in dir afresh: the state of the setup, the
// data files, the message bases and the tosser as at start, then the setup
// with aka as its address and its directories under dir ("in/", "out/",
// "work/", "netmail/", and a *.MSG bad-mail area in "bad/"), which are made
// when missing.
void StartTossSystem(const std::string& dir, const netaddress& aka);

}  // namespace veldra::harness
