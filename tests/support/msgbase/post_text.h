#pragma once
// Posting a text through the one way of posting, as the robots do: a work
// file written at once, PostMessage as echomail with the tear line.
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgunit.h"

namespace veldra::testing {

inline bool PostText(PacketRecord rec, const std::string& text, MsgBaseType type, std::int8_t origin = 1) {
  TextFile work;
  OpenMsgWorkFile(work);
  WriteMsgText(work, text);
  return PostMessage(rec, work, true, type, true, origin, true, false);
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
