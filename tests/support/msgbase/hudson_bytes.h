#pragma once
// Hudson and GoldBase bases built byte by byte from the layouts that
// QuickBBS and GoldBase define, independently of the driver's records:
// MSGINFO, MSGIDX, MSGHDR, MSGTOIDX records with each field written at its
// documented offset and width, and MSGTXT as 256-byte blocks of a length
// byte and up to 255 characters.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/byte_fields.h"
#include "tests/support/tempdir.h"

namespace veldra::testing {

struct HudsonHdrOffsets {
  std::size_t msgNum, prevReply, nextReply, timesRead, startBlock, numBlocks, destNet, destNode, origNet, origNode,
      destZone, origZone, cost, msgAttr, netAttr, board, postTime, postDate, toName, fromName, subject;
};

struct HudsonLayout {
  const char* ext;  // of the five file names
  std::size_t infoSize, numWidth, boards;  // info: LowMsg, HighMsg, TotalMsgs of numWidth, then the boards
  std::size_t idxSize, boardWidth;         // index: MsgNum of numWidth, then Board
  std::size_t hdrSize, replyWidth, blockWidth, attrWidth;
  HudsonHdrOffsets at;
  const char* hdrBackup;
  const char* txtBackup;
  std::uint32_t maxNumber;
};

inline constexpr HudsonLayout kHudsonLayout{
    ".BBS", 406, 2, 200, 3, 1, 187, 2, 2, 1,
    {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 21, 22, 24, 25, 26, 27, 33, 42, 78, 114},
    "MSGHDR.BAK", "MSGTXT.BAK", 65535};
inline constexpr HudsonLayout kGoldBaseLayout{
    ".DAT", 1012, 4, 500, 6, 2, 198, 4, 4, 2,
    {0, 4, 8, 12, 14, 18, 20, 22, 24, 26, 28, 29, 30, 32, 34, 36, 38, 44, 53, 89, 125},
    "MSGHDR.HBK", "MSGTXT.TBK", 2147483647};

inline std::string HudsonFileName(const HudsonLayout& l, const std::string& stem) { return stem + l.ext; }

inline void PutWidth(ByteRecord& r, std::size_t at, std::size_t width, std::uint32_t v) {
  if (width == 1)
    r.U8(at, static_cast<std::uint8_t>(v));
  else if (width == 2)
    r.U16(at, static_cast<std::uint16_t>(v));
  else
    r.U32(at, v);
}

inline std::uint32_t GetWidth(std::string_view bytes, std::size_t at, std::size_t width) {
  if (width == 1) return static_cast<std::uint8_t>(bytes.at(at));
  return width == 2 ? U16At(bytes, at) : U32At(bytes, at);
}

struct HudsonHdrSpec {
  std::uint32_t msgNum = 1, prevReply = 0, nextReply = 0, timesRead = 0;
  std::uint32_t startBlock = 0, numBlocks = 0;  // filled in by BuildHudsonBase
  std::uint16_t destNet = 5020, destNode = 2, origNet = 5020, origNode = 1;
  std::uint8_t destZone = 2, origZone = 2;
  std::uint16_t cost = 0, msgAttr = 0, netAttr = 0, board = 1;
  std::string postTime = "14:07", postDate = "03-05-24", toName = "All", fromName = "Sender", subject = "Subject";
};

inline std::string HudsonHeaderBytes(const HudsonLayout& l, const HudsonHdrSpec& s) {
  ByteRecord r(l.hdrSize);
  const HudsonHdrOffsets& a = l.at;
  PutWidth(r, a.msgNum, l.numWidth, s.msgNum);
  PutWidth(r, a.prevReply, l.replyWidth, s.prevReply);
  PutWidth(r, a.nextReply, l.replyWidth, s.nextReply);
  r.U16(a.timesRead, static_cast<std::uint16_t>(s.timesRead));
  PutWidth(r, a.startBlock, l.blockWidth, s.startBlock);
  r.U16(a.numBlocks, static_cast<std::uint16_t>(s.numBlocks));
  r.U16(a.destNet, s.destNet).U16(a.destNode, s.destNode).U16(a.origNet, s.origNet).U16(a.origNode, s.origNode);
  r.U8(a.destZone, s.destZone).U8(a.origZone, s.origZone).U16(a.cost, s.cost);
  PutWidth(r, a.msgAttr, l.attrWidth, s.msgAttr);
  PutWidth(r, a.netAttr, l.attrWidth, s.netAttr);
  PutWidth(r, a.board, l.boardWidth, s.board);
  r.Str(a.postTime, s.postTime).Str(a.postDate, s.postDate).Str(a.toName, s.toName);
  r.Str(a.fromName, s.fromName).Str(a.subject, s.subject);
  return r.bytes();
}

inline std::string HudsonIdxBytes(const HudsonLayout& l, std::uint32_t num, std::uint32_t board) {
  ByteRecord r(l.idxSize);
  PutWidth(r, 0, l.numWidth, num);
  PutWidth(r, l.numWidth, l.boardWidth, board);
  return r.bytes();
}

inline std::string HudsonToIdxBytes(const std::string& name) { return ByteRecord(36).Str(0, name).bytes(); }

// The text as a writer stores it: 255 characters a block, the last block
// the rest, padded with zeros.
inline std::string HudsonTextBlocks(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 255) {
    const std::string chunk = text.substr(at, 255);
    out += ByteRecord(256).Str(0, chunk).bytes();
  }
  return out;
}

inline std::string HudsonInfoBytes(const HudsonLayout& l, std::uint32_t low, std::uint32_t high, std::uint32_t total,
                                   const std::map<std::uint32_t, std::uint16_t>& boards = {}) {
  ByteRecord r(l.infoSize);
  PutWidth(r, 0, l.numWidth, low);
  PutWidth(r, l.numWidth, l.numWidth, high);
  PutWidth(r, 2 * l.numWidth, l.numWidth, total);
  for (const auto& [b, n] : boards) r.U16(3 * l.numWidth + (b - 1) * 2, n);
  return r.bytes();
}

struct HudsonFixture {
  std::string info, idx, hdr, txt, toidx;
  std::vector<HudsonHdrSpec> headers;  // as stored, blocks filled in
};

// A base of the messages in order, their texts one after another; the info
// record counts the live ones (attribute bit 0 clear).
inline HudsonFixture BuildHudsonBase(const HudsonLayout& l, const std::vector<std::pair<HudsonHdrSpec, std::string>>& msgs) {
  HudsonFixture f;
  std::uint32_t low = 0, high = 0, total = 0;
  std::map<std::uint32_t, std::uint16_t> boards;
  for (auto [spec, text] : msgs) {
    spec.startBlock = static_cast<std::uint32_t>(f.txt.size() / 256);
    const std::string blocks = HudsonTextBlocks(text);
    spec.numBlocks = static_cast<std::uint32_t>(blocks.size() / 256);
    f.txt += blocks;
    f.hdr += HudsonHeaderBytes(l, spec);
    f.idx += HudsonIdxBytes(l, spec.msgNum, spec.board);
    f.toidx += HudsonToIdxBytes(spec.toName);
    f.headers.push_back(spec);
    if (spec.msgAttr & 1) continue;
    if (low == 0 || spec.msgNum < low) low = spec.msgNum;
    high = std::max(high, spec.msgNum);
    ++total;
    if (spec.board >= 1 && spec.board <= l.boards) ++boards[spec.board];
  }
  f.info = HudsonInfoBytes(l, low, high, total, boards);
  return f;
}

inline void WriteHudsonBase(const std::string& dir, const HudsonLayout& l, const HudsonFixture& f,
                            bool lowerCase = false) {
  auto name = [&](const std::string& stem) {
    std::string n = HudsonFileName(l, stem);
    if (lowerCase)
      for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return dir + n;
  };
  WriteFile(name("MSGINFO"), f.info);
  WriteFile(name("MSGIDX"), f.idx);
  WriteFile(name("MSGHDR"), f.hdr);
  WriteFile(name("MSGTXT"), f.txt);
  WriteFile(name("MSGTOIDX"), f.toidx);
}

}  // namespace veldra::testing
