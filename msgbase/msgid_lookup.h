#pragma once
// Whether a message of a given MSGID was posted into a message base: for a
// journal that recorded the MSGID before posting and asks after a crash.
// The base is the one PostMessage writes for the record and type (the
// netmail folder for Netmail; AreaPath, Board and the setup's message-base
// directory as the writers take them). The last kMsgIdLookBack messages of
// a base are looked at (a message posted just before a crash is among the
// last, whatever others posted since); *.MSG folders and packets are
// searched whole.
#include <cstddef>
#include <string_view>

#include "datafiles/fileecho_rec.h"
#include "msgbase/msgunit.h"

namespace veldra {

inline constexpr std::size_t kMsgIdLookBack = 256;

enum class PostedLookup : std::uint8_t {
  Found,
  Missing,
  Unknown,  // a base that cannot be asked (e-mail, none, an unsupported format)
};

// msgId: what follows "MSGID: " ("2:5020/1 5e3a2c10").
PostedLookup LookUpPostedMsgId(MsgBaseType type, const PacketRecord& rec, std::string_view msgId);

}  // namespace veldra
