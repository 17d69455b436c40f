#pragma once
// One FidoNet *.MSG message as the netmail pass reads it: the 190-byte
// header as stored, the body after it, and what the pass took from both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/netaddr.h"
#include "foundation/vdtypes.h"
#include "msgbase/msg_msg.h"

namespace veldra {

inline constexpr std::size_t kNetmailHeaderSize = kNetMailSize;

// Attribute bits of the header (offset 186).
namespace msgattr {
inline constexpr std::uint16_t Private = 1u << 0, Crash = 1u << 1, Received = 1u << 2, Sent = 1u << 3,
                               FileAttached = 1u << 4, KillSent = 1u << 7, Local = 1u << 8, Hold = 1u << 9,
                               FileRequest = 1u << 11;
}

struct NetmailMessage {
  std::string Path, Name;  // the whole path and the file name in its folder
  std::array<std::uint8_t, kNetmailHeaderSize> Header{};
  std::string Body;        // the bytes after the header
  std::uint16_t Attr = 0;
  std::string To, From;    // upper-cased, trimmed, a final "+" removed
  std::string Subject;     // upper-cased, trimmed
  std::string Flags;       // the FLAGS kludge's text
  netaddress Orig{}, Dest{};
  bool Delete = false, MarkSent = false;

  // The stored header as its record.
  NetMail Record() const {
    NetMail r;
    std::memcpy(&r, Header.data(), sizeof r);
    return r;
  }
};

// The blank-separated words of a file-attach subject, in order.
inline std::vector<std::string> SubjectWords(std::string_view subject) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < subject.size()) {
    while (pos < subject.size() && subject[pos] == ' ') ++pos;
    std::size_t end = subject.find(' ', pos);
    if (end == std::string_view::npos) end = subject.size();
    if (end > pos) words.emplace_back(subject.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

}  // namespace veldra
