#pragma once
// Squish bases built byte by byte from the public layout, independently of
// the driver's records: the 256-byte base header, frames of a 28-byte frame
// header (id AFAE4453) and a 238-byte message header, and 12-byte index
// entries, each field written at its documented offset.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_fields.h"

namespace veldra::testing {

inline constexpr std::uint32_t kSqFrameId = 0xAFAE4453;

// Base header offsets.
namespace sqbase {
inline constexpr std::size_t Len = 0, NumMsg = 4, HighMsg = 8, SkipMsg = 12, HighWater = 16, Uid = 20, Base = 24,
                             BeginFrame = 104, LastFrame = 108, FreeFrame = 112, LastFreeFrame = 116, EndFrame = 120,
                             MaxMsg = 124, KeepDays = 128, SzSqHdr = 130;
}
// Frame header offsets, then the message header's from the frame's start.
namespace sqframe {
inline constexpr std::size_t Id = 0, NextFrame = 4, PrevFrame = 8, FrameLength = 12, MsgLength = 16, CLen = 20,
                             FrameType = 24;
inline constexpr std::size_t Attr = 28, From = 28 + 4, To = 28 + 40, Subj = 28 + 76, Orig = 28 + 148,
                             Dest = 28 + 156, DateWritten = 28 + 164, DateArrived = 28 + 168, UtcOfs = 28 + 172,
                             ReplyTo = 28 + 174, Replies = 28 + 178, FtscDate = 28 + 218, Body = 28 + 238;
}  // namespace sqframe

// The public Squish hash of a name.
inline std::uint32_t SquishHashOf(const std::string& name) {
  std::uint32_t h = 0;
  for (char c : name) {
    if (c == 0) break;
    const unsigned char u = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    h = (h << 4) + u;
    if (const std::uint32_t g = h & 0xF0000000u) h |= g | (g >> 24);
  }
  return h & 0x7FFFFFFFu;
}

struct SqFrameSpec {
  std::string from = "Sender", to = "All", subj = "Subject";
  std::string ftscDate = "05 Mar 24  14:07:09";
  std::string ctrl = "\x01MSGID: 2:5020/1 12345678";
  std::string text = "Text\r";  // stored with a zero byte after it
  std::uint32_t attr = 0;
  std::uint16_t origZone = 2, origNet = 5020, origNode = 1, origPoint = 0;
  std::uint16_t destZone = 2, destNet = 5020, destNode = 2, destPoint = 0;
  std::uint32_t dateWritten = 0, dateArrived = 0;
  std::uint16_t frameType = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t id = kSqFrameId;
};

inline std::string SqFrameBytes(const SqFrameSpec& s, std::uint32_t next, std::uint32_t prev) {
  const std::string body = s.ctrl + s.text + std::string(1, '\0');
  const std::uint32_t msgLength = 238 + static_cast<std::uint32_t>(body.size());
  ByteRecord r(sqframe::Body);
  r.U32(sqframe::Id, s.id).U32(sqframe::NextFrame, next).U32(sqframe::PrevFrame, prev);
  r.U32(sqframe::FrameLength, msgLength).U32(sqframe::MsgLength, msgLength);
  r.U32(sqframe::CLen, static_cast<std::uint32_t>(s.ctrl.size())).U16(sqframe::FrameType, s.frameType);
  r.U32(sqframe::Attr, s.attr).Chars(sqframe::From, s.from).Chars(sqframe::To, s.to).Chars(sqframe::Subj, s.subj);
  r.U16(sqframe::Orig, s.origZone).U16(sqframe::Orig + 2, s.origNet).U16(sqframe::Orig + 4, s.origNode);
  r.U16(sqframe::Orig + 6, s.origPoint);
  r.U16(sqframe::Dest, s.destZone).U16(sqframe::Dest + 2, s.destNet).U16(sqframe::Dest + 4, s.destNode);
  r.U16(sqframe::Dest + 6, s.destPoint);
  r.U32(sqframe::DateWritten, s.dateWritten).U32(sqframe::DateArrived, s.dateArrived);
  r.U32(sqframe::ReplyTo, s.replyTo).Chars(sqframe::FtscDate, s.ftscDate);
  return r.bytes() + body;
}

inline std::string SqIndexEntry(std::uint32_t ofs, std::uint32_t umsgid, std::uint32_t hash) {
  return ByteRecord(12).U32(0, ofs).U32(4, umsgid).U32(8, hash).bytes();
}

// A base whose chain holds the frames in order, one index entry each with
// UMSGIDs from firstId; Uid the next id after them.
struct SqFixture {
  std::string sqd, sqi;
  std::vector<std::uint32_t> offsets, ids;
};

inline SqFixture BuildSquishBase(const std::vector<SqFrameSpec>& frames, std::uint32_t firstId = 1) {
  SqFixture f;
  std::uint32_t at = 256;
  for (const auto& s : frames) {
    f.offsets.push_back(at);
    at += static_cast<std::uint32_t>(SqFrameBytes(s, 0, 0).size());
  }
  const std::size_t n = frames.size();
  for (std::size_t i = 0; i < n; ++i) {
    f.sqd += SqFrameBytes(frames[i], i + 1 < n ? f.offsets[i + 1] : 0, i > 0 ? f.offsets[i - 1] : 0);
    f.ids.push_back(firstId + static_cast<std::uint32_t>(i));
    f.sqi += SqIndexEntry(f.offsets[i], f.ids.back(), SquishHashOf(frames[i].to));
  }
  ByteRecord hdr(256);
  hdr.U16(sqbase::Len, 256).U32(sqbase::NumMsg, static_cast<std::uint32_t>(n));
  hdr.U32(sqbase::HighMsg, static_cast<std::uint32_t>(n)).U32(sqbase::Uid, firstId + static_cast<std::uint32_t>(n));
  hdr.U32(sqbase::BeginFrame, n ? f.offsets.front() : 0).U32(sqbase::LastFrame, n ? f.offsets.back() : 0);
  hdr.U32(sqbase::EndFrame, at).U16(sqbase::SzSqHdr, 28);
  f.sqd = hdr.bytes() + f.sqd;
  return f;
}

}  // namespace veldra::testing
