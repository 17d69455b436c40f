#pragma once
// What the Hudson and the GoldBase writer share: one part of an echomail
// message into the base of the setup's message-base directory, on the board
// of the record. Only messages that originate here carry the bits that tell
// a BBS scanner to send them out (unmoved echomail, local); a stored copy of
// incoming mail carries neither, so it is not exported again. Private mail
// keeps its private bit either way.
#include <string>
#include <string_view>

#include "foundation/dates.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msgunit.h"

namespace veldra {

// The message of a part, everything but its text.
template <class Message>
Message HudsonFamilyMessage(const PacketRecord& rec, decltype(Message::Board) board, decltype(Message::MsgAttr) attr) {
  Message msg;
  msg.FromName = rec.FromName.str();
  msg.ToName = rec.ToName.str();
  msg.Subject = rec.Subject.str();
  msg.Board = board;
  msg.OrigZone = static_cast<std::uint8_t>(rec.OrigZone.get());
  msg.DestZone = static_cast<std::uint8_t>(rec.DestZone.get());
  msg.OrigNet = rec.OrigNet;
  msg.OrigNode = rec.OrigNode;
  msg.DestNet = rec.DestNet;
  msg.DestNode = rec.DestNode;
  msg.MsgAttr = rec.LocalOrigin ? attr : 0;
  if (rec.Flavours.Has(FlavourType::Pvt)) msg.MsgAttr = static_cast<decltype(Message::MsgAttr)>(msg.MsgAttr | HUDSON_PRIVATE);
  const std::int64_t t = rec.MsgDate.get() != 0 ? rec.MsgDate.get() : GetCurrentFileTime();
  msg.PostTime = FormatFileTimeMacros(t, "%hh%:%mm%").substr(0, 5);
  msg.PostDate = FormatFileDateMacros(t, "%mm%-%dd%-%yy%").substr(0, 8);
  return msg;
}

// The part's text after the kludge lines; the base is closed by the caller.
template <class Traits>
bool AddHudsonFamilyPart(THudsonFamily<Traits>& base, typename Traits::Message& msg, TextFile& work,
                         const std::string& kludges, const std::string& origin, const std::string& continuedFrom,
                         const std::string& continuedOn) {
  std::string part;
  bool more = false;
  ReadPartText(part, work, more);
  msg.Text = kludges + continuedFrom + part + (more ? continuedOn : std::string()) + origin;
  return base.AddMessage(msg);
}

}  // namespace veldra
