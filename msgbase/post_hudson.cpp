// The Hudson writer: one part of an echomail message into the Hudson base of
// the setup's message-base directory.
#include <string>

#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/textfile.h"
#include "msgbase/base_io.h"
#include "msgbase/kept_bases.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msgunit.h"
#include "msgbase/post_hudson_family.h"

namespace veldra {

namespace {
// A base this close to its 16-bit limits is refused before it reaches them.
constexpr std::int32_t kMessageLimit = 65500;
constexpr std::int64_t kBlockLimit = 65500;
}  // namespace

bool PostToHudson(PacketRecord& rec, TextFile& work, const std::string& kludges, const std::string& origin,
                  const std::string& continuedFrom, const std::string& continuedOn, bool /*writerOption*/) {
  std::string part;
  bool more = false;
  ReadPartText(part, work, more);
  return PostPartToHudson(rec, part, more, kludges, origin, continuedFrom, continuedOn);
}

bool PostPartToHudson(PacketRecord& rec, const std::string& part, bool more, const std::string& kludges,
                      const std::string& origin, const std::string& continuedFrom, const std::string& continuedOn) {
  TKeptBases* kept = KeptBasesInForce();
  THudsonBase own(kept ? std::string() : Setup.MsgBasePath.str());
  THudsonBase* base = kept ? kept->Hudson(Setup.MsgBasePath.str()) : (own.OpenReadWrite() ? &own : nullptr);
  if (!base) {
    LogLine(0, LogSet::Main, '!', "Error opening HMB");
    return false;
  }
  const bool countFull = base->MessageCount() >= kMessageLimit;
  if (countFull || SizeOf(base->Streams[kTxtFile]) / kHudsonBlockSize >= kBlockLimit) {
    LogLine(0, LogSet::Main, '!',
            countFull ? "Message count approaching maximum. Pack your message base"
                      : "MSGTXT.BBS approaching maximum of 16Mb. Pack your message base");
    return false;
  }
  // Hudson boards are a byte: a board number beyond it goes to the board of
  // its low byte, board 1 for 0.
  const std::uint16_t asked = rec.Board.get();
  std::uint8_t board = static_cast<std::uint8_t>(asked & 0xFF);
  if (board == 0) board = 1;
  if (asked > 0xFF)
    LogLine(0, LogSet::Main, '!',
            "Board " + std::to_string(asked) + " does not fit a Hudson base, message posted to board " +
                std::to_string(board));
  const std::uint8_t attr = rec.Flavours.Has(FlavourType::Lcl) ? HUDSON_UNMOVED_ECHO | HUDSON_LOCAL : HUDSON_UNMOVED_ECHO;
  THudsonMessage msg = HudsonFamilyMessage<THudsonMessage>(rec, board, attr);
  msg.Text = kludges + continuedFrom + part + (more ? continuedOn : std::string()) + origin;
  if (!base->AddMessage(msg)) return false;
  if (kept) kept->Written(base);
  return true;
}

}  // namespace veldra
