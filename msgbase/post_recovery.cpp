/*
 * Flushes a message base to disk after a post, and looks in a base for a message's MSGID before a
 * post is repeated. Both jobs switch on the base type and open a base object of their own, so they
 * see what is in the files and nothing another object still holds. JAM answers the search itself;
 * the other types are walked from the last message down, each text passing through MsgIdOfText.
 * The two switches have to locate a type's base in the same way, or a rerun would search another
 * base than the one flushed.
 */
#include "msgbase/post_recovery.h"

#include <initializer_list>

#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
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

namespace p = platform;

namespace {

constexpr std::string_view kMsgIdKey = "\x01MSGID:";

// Syncs in list order and stops at the first failure, whose code it returns, so the files after it
// stay unsynced. A file that is not open is passed over and is no error.
int SyncAll(std::initializer_list<p::File*> files) {
  for (p::File* f : files) {
    if (!f->IsOpen()) continue;
    if (const int r = f->Sync(); r != p::kDosOk) return r;
  }
  return p::kDosOk;
}

// Whether one of the messages, read from the last to the first, has the
// MSGID in the text that text() gives.
template <class Base, class Message, class TextOf>
bool NewestFirstHas(Base& base, std::string_view msgId, TextOf text) {
  if (!base.OpenReadOnly()) return false;
  // The index is signed because an empty base starts it at -1, which ends the loop at once; three
  // messages are read as 2, 1, 0.
  for (std::int32_t i = base.MessageCount() - 1; i >= 0; --i) {
    Message m;
    // A message that cannot be read is skipped, and the search goes on with the older ones.
    if (base.ReadMessage(i, m) && MsgIdOfText(text(m)) == msgId) return true;
  }
  return false;
}

bool MsgDirHas(const std::string& directory, std::string_view msgId) {
  TMsgDir dir;
  dir.Create(directory);
  dir.Scan();
  // Numbers may have gaps: one that does not open is passed over. The unsigned counter ends the
  // loop on reaching 0, so 0 must stay outside the range.
  for (std::uint16_t n = dir.HighestNumber; n >= 1; --n) {
    int r = 0;
    std::string error;
    auto f = dir.OpenMessage(n, true, r, error);
    if (f && MsgIdOfText(f->Text()) == msgId) return true;
  }
  return false;
}

}  // namespace

std::string MsgIdOfText(std::string_view text) {
  const std::size_t at = text.find(kMsgIdKey);
  if (at == std::string_view::npos) return {};
  std::size_t from = at + kMsgIdKey.size();
  while (from < text.size() && text[from] == ' ') ++from;
  // The length 4 is needed to keep the NUL in the set, as a view built from the bare literal would
  // stop before it. With "^AMSGID: ab 12^APID" the value is "ab 12"; with no end mark it runs to
  // the end of the text.
  const std::size_t to = text.find_first_of(std::string_view("\r\n\x01\0", 4), from);
  return std::string(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

int SyncPostedBase(MsgBaseType type, const PacketRecord& rec) {
  const std::string path = rec.AreaPath.str();
  switch (type) {
    case MsgBaseType::Jam: {
      TJamBase base(path);
      // A failed open is reported as kDosAccessDenied whatever its cause; the other types here do
      // the same.
      return base.OpenReadOnly() ? base.Sync() : p::kDosAccessDenied;
    }
    case MsgBaseType::Squish: {
      TSquishBase base(path);
      return base.OpenReadOnly() ? SyncAll({&base.DataStream, &base.IdxStream}) : p::kDosAccessDenied;
    }
    case MsgBaseType::PCBoard: {
      TPCBoardBase base(path);
      return base.OpenReadOnly() ? SyncAll({&base.MsgStream, &base.IdxStream}) : p::kDosAccessDenied;
    }
    case MsgBaseType::EzyCom: {
      TEzyComBase base(Setup.MsgBasePath.view(), rec.Board.get(), EzyComFormatVersion());
      return base.OpenReadOnly() ? SyncAll({&base.HdrStream, &base.TxtStream}) : p::kDosAccessDenied;
    }
    case MsgBaseType::Hudson: {
      THudsonBase base(Setup.MsgBasePath.view());
      if (!base.OpenReadOnly()) return p::kDosAccessDenied;
      for (p::File& f : base.Streams)
        if (const int r = SyncAll({&f}); r != p::kDosOk) return r;
      return p::kDosOk;
    }
    case MsgBaseType::GoldBase: {
      TGoldBase base(Setup.MsgBasePath.view());
      if (!base.OpenReadOnly()) return p::kDosAccessDenied;
      for (p::File& f : base.Streams)
        if (const int r = SyncAll({&f}); r != p::kDosOk) return r;
      return p::kDosOk;
    }
    case MsgBaseType::Msg:
    case MsgBaseType::Netmail: return p::kDosOk;
    // Types without a case of their own have no base object to open, so the whole file system
    // holding the path is synced, or the one holding SetupDir when the record has no path.
    default: return p::SyncFileSystemOf(path.empty() ? SetupDir : path);
  }
}

bool BaseHoldsMsgId(MsgBaseType type, const PacketRecord& rec, std::string_view msgId) {
  // Without this test an empty MSGID would equal the "" that MsgIdOfText gives for a message
  // without one, and such a message would count as found.
  if (msgId.empty()) return false;
  const std::string path = rec.AreaPath.str();
  switch (type) {
    case MsgBaseType::Jam: {
      TJamBase base(path);
      return base.OpenReadOnly() && base.HasMsgId(msgId);
    }
    case MsgBaseType::Squish: {
      TSquishBase base(path);
      // The Squish writer puts the kludges into Ctrl and strips their CRs, so the MSGID is looked
      // for there and usually ends at the next ^A.
      return NewestFirstHas<TSquishBase, TSquishMessage>(base, msgId, [](const TSquishMessage& m) { return m.Ctrl; });
    }
    case MsgBaseType::PCBoard: {
      TPCBoardBase base(path);
      return NewestFirstHas<TPCBoardBase, TPCBoardMessage>(base, msgId,
                                                           [](const TPCBoardMessage& m) { return m.Text; });
    }
    case MsgBaseType::EzyCom: {
      TEzyComBase base(Setup.MsgBasePath.view(), rec.Board.get(), EzyComFormatVersion());
      return NewestFirstHas<TEzyComBase, TEzyComMessage>(base, msgId, [](const TEzyComMessage& m) { return m.Text; });
    }
    case MsgBaseType::Hudson: {
      THudsonBase base(Setup.MsgBasePath.view());
      return NewestFirstHas<THudsonBase, THudsonMessage>(base, msgId, [](const THudsonMessage& m) { return m.Text; });
    }
    case MsgBaseType::GoldBase: {
      TGoldBase base(Setup.MsgBasePath.view());
      return NewestFirstHas<TGoldBase, TGoldBaseMessage>(base, msgId,
                                                         [](const TGoldBaseMessage& m) { return m.Text; });
    }
    case MsgBaseType::Msg: return MsgDirHas(path, msgId);
    case MsgBaseType::Netmail: return MsgDirHas(NetmailDirectory(), msgId);
    default: return false;
  }
}

}  // namespace veldra
