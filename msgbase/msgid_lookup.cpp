/*
 * Answers whether a MSGID is already in the place PostMessage writes to, by reading that place
 * back. LookUpPostedMsgId picks a search by base type. Folders and packets are scanned as raw
 * bytes, while the other bases are opened read-only and walked by AmongTheLast through a small
 * reader lambda for each format. A base that does not open counts as Missing, while a RunTimeError
 * thrown during the search turns the answer into Unknown.
 */
#include "msgbase/msgid_lookup.h"

#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_goldbase.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msg_squish.h"
#include "platform/dos_error.h"
#include "platform/fs.h"

namespace veldra {

namespace {

namespace p = platform;

PostedLookup FoundIf(bool found) { return found ? PostedLookup::Found : PostedLookup::Missing; }

// The MSGID line as the kludge block holds it.
std::string Line(std::string_view msgId) { return "\x01MSGID: " + std::string(msgId) + "\r"; }

// A file that cannot be read gives false, the same answer as a file without the bytes.
bool FileHolds(const std::string& path, const std::string& bytes) {
  std::string data;
  return p::ReadWholeFile(path, data) == p::kDosOk && data.find(bytes) != std::string::npos;
}

// Every *.MSG of a folder (either case).
PostedLookup InMsgFolder(const std::string& folder, std::string_view msgId) {
  std::vector<std::string> names;
  // The empty test must stay ahead of folder.back() below, which needs at least one character.
  if (folder.empty() || p::ListDirectory(folder, names) != p::kDosOk) return PostedLookup::Missing;
  const std::string dir = folder.back() == '/' ? folder : folder + "/";
  // The closing CR makes the id match to its end: a search for "2:5020/1 5e3a2c1" does not stop at
  // a line holding "2:5020/1 5e3a2c10".
  const std::string line = Line(msgId);
  for (const std::string& name : names)
    if (name.size() > 4 && UpperStr(name.substr(name.size() - 4)) == ".MSG" && FileHolds(dir + name, line))
      return PostedLookup::Found;
  return PostedLookup::Missing;
}

// The last messages of an open base, newest first: read(i, text) gives the
// text (with its control lines) of message i.
template <class Read>
bool AmongTheLast(std::int32_t count, const std::string& line, Read read) {
  // With 1000 messages first is 744, so indexes 999 down to 744 are read; with 256 or fewer it is
  // 0. An empty base starts at -1 and the loop never runs.
  const std::int32_t first = count > static_cast<std::int32_t>(kMsgIdLookBack)
                                 ? count - static_cast<std::int32_t>(kMsgIdLookBack)
                                 : 0;
  for (std::int32_t i = count - 1; i >= first; --i) {
    std::string text;
    // A message that read() refuses is passed over and the search goes on to older ones.
    if (read(i, text) && text.find(line) != std::string::npos) return true;
  }
  return false;
}

PostedLookup InJam(const std::string& path, std::string_view msgId) {
  TJamBase base(path);
  if (!base.OpenReadOnly()) return PostedLookup::Missing;
  // The bare id is searched for, without the MSGID label or CR, because the text compared is the
  // MsgId field alone.
  return FoundIf(AmongTheLast(base.MessageCount(), std::string(msgId), [&](std::int32_t i, std::string& text) {
    TJamMessage m;
    if (!base.ReadMessage(i, m)) return false;
    text = m.MsgId;
    return true;
  }));
}

PostedLookup InSquish(const std::string& path, std::string_view msgId) {
  TSquishBase base(path);
  if (!base.OpenReadOnly()) return PostedLookup::Missing;
  // No CR here, unlike Line(): control lines split off the text are joined without theirs.
  const std::string ctrl = "\x01MSGID: " + std::string(msgId);
  return FoundIf(AmongTheLast(base.MessageCount(), ctrl, [&](std::int32_t i, std::string& text) {
    TSquishMessage m;
    if (!base.ReadMessage(i, m)) return false;
    // The byte 1 between the two keeps a match from running across the joint, as when Ctrl ends in
    // "5e3a2c1" and Text begins with "0".
    text = m.Ctrl + "\x01" + m.Text;
    return true;
  }));
}

// Serves base classes that name their message type Message. The caller builds the base, and the
// record's board is not passed on, so the search is not narrowed to it.
template <class Base>
PostedLookup InBoards(Base& base, std::string_view msgId) {
  if (!base.OpenReadOnly()) return PostedLookup::Missing;
  return FoundIf(AmongTheLast(base.MessageCount(), Line(msgId), [&](std::int32_t i, std::string& text) {
    typename Base::Message m;
    if (!base.ReadMessage(i, m)) return false;
    text = m.Text;
    return true;
  }));
}

PostedLookup InEzyCom(std::uint16_t board, std::string_view msgId) {
  // Here the board is part of opening the base, so it comes from the record.
  TEzyComBase base(Setup.MsgBasePath.view(), board, EzyComFormatVersion());
  if (!base.OpenReadOnly()) return PostedLookup::Missing;
  return FoundIf(AmongTheLast(base.MessageCount(), Line(msgId), [&](std::int32_t i, std::string& text) {
    TEzyComMessage m;
    if (!base.ReadMessage(i, m)) return false;
    text = m.Text;
    return true;
  }));
}

PostedLookup InPcBoard(const std::string& path, std::string_view msgId) {
  TPCBoardBase base(path);
  if (!base.OpenReadOnly()) return PostedLookup::Missing;
  return FoundIf(AmongTheLast(base.MessageCount(), Line(msgId), [&](std::int32_t i, std::string& text) {
    TPCBoardMessage m;
    if (!base.ReadMessage(i, m)) return false;
    text = m.Text;
    return true;
  }));
}

}  // namespace

PostedLookup LookUpPostedMsgId(MsgBaseType type, const PacketRecord& rec, std::string_view msgId) {
  // PostMessage sends such a netmail by e-mail instead of writing it to the netmail folder, so
  // looking there would wrongly report Missing.
  if (type == MsgBaseType::Netmail && !rec.EmailAddr.empty()) return PostedLookup::Unknown;
  try {
    switch (type) {
      case MsgBaseType::Netmail: return InMsgFolder(NetmailDirectory(), msgId);
      case MsgBaseType::Msg: return InMsgFolder(rec.AreaPath.str(), msgId);
      // For a packet AreaPath names the file itself, which is searched whole.
      case MsgBaseType::Pkt: return FoundIf(FileHolds(rec.AreaPath.str(), Line(msgId)));
      case MsgBaseType::Jam: return InJam(rec.AreaPath.str(), msgId);
      case MsgBaseType::Squish: return InSquish(rec.AreaPath.str(), msgId);
      case MsgBaseType::Hudson: {
        THudsonBase base(Setup.MsgBasePath.str());
        return InBoards(base, msgId);
      }
      case MsgBaseType::GoldBase: {
        TGoldBase base(Setup.MsgBasePath.str());
        return InBoards(base, msgId);
      }
      case MsgBaseType::EzyCom: return InEzyCom(rec.Board.get(), msgId);
      case MsgBaseType::PCBoard: return InPcBoard(rec.AreaPath.str(), msgId);
      default: return PostedLookup::Unknown;
    }
  } catch (const RunTimeError&) {
    // A base that cannot be read whole cannot tell.
    return PostedLookup::Unknown;
  }
}

}  // namespace veldra
