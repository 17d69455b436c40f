#pragma once
// Posting a text through the one way of posting, as the robots do: a work
// file written at once, PostMessage as echomail with the tear line.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/msg_breaks.h"
#include "foundation/setup_file.h"
#include "msgbase/msgunit.h"

namespace veldra::testing {

inline bool PostText(PacketRecord rec, const std::string& text, MsgBaseType type, std::int8_t origin = 1) {
  TextFile work;
  OpenMsgWorkFile(work);
  WriteMsgText(work, text);
  return PostMessage(rec, work, true, type, true, origin, true, false);
}

// A text of two parts ("First part.", then a forced break, "Second part.")
// posted as above with the messages cut at 4 KB; and the ends that the two
// messages must have, the origin (or tear) line given.
inline bool PostTwoParts(PacketRecord rec, MsgBaseType type, std::int8_t origin = 1) {
  veldra::Setup.MaxMsgSizeKB = 4;
  TextFile work;
  OpenMsgWorkFile(work);
  ForceBreak = true;
  WriteMsgText(work, "First part.\r");
  WriteMsgText(work, "Second part.\r");
  return PostMessage(rec, work, true, type, true, origin, true, false);
}
inline std::string FirstPartText(const std::string& originLine) {
  return "First part.\r\r*** Continued on next page ***\r" + originLine;
}
inline std::string SecondPartText(const std::string& originLine) {
  return "\r*** Continued from previous page ***\r\r\rSecond part.\r" + originLine;
}

// Every message of a base in index order, as Base reads it; none when it
// cannot be opened.
template <class Base, class Message>
std::vector<Message> ReadAllMessages(const std::string& path) {
  std::vector<Message> out;
  Base b(path);
  if (!b.OpenReadOnly()) return out;
  for (std::int32_t i = 0; i < b.MessageCount(); ++i) {
    Message m;
    b.ReadMessage(i, m);
    out.push_back(m);
  }
  return out;
}

}  // namespace veldra::testing
