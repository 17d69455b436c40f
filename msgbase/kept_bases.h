#pragma once
// Message bases kept open across the posts of a job. A toss posts thousands
// of messages into a few bases: opening a base (its files found, a pack cut
// off completed, its locks taken) and closing it again for every message
// costs more than the message. While a TKeptBases is in force, the JAM,
// Squish and Hudson writers post into the base it keeps for the path,
// opened for writing at the first post (its file names found then, once)
// and open until Close: the job closes its bases at the end of each unit of
// its work (the toss: each packet), so that a program waiting for one of
// them never waits longer than that. A JAM base holds its write lock while
// it is open: its adds take its header and file ends from memory and wait
// there for FlushWritten, which writes them all at once. The Squish and
// Hudson writers take their locks for each add and write at once.
//
// Finding posts again. A job cut short by a kill posted a run of messages
// into each base, in its own order, and needs to know how far it got. A
// BaseMark says where the next post into a base goes (the base's first file
// and its count of messages); FindPosted looks for a message among the
// messages from a mark on, and gives the mark just after it, so that the
// next message of the run is looked for from there. Other writers' messages
// in between are stepped over; a base packed since (its first file another)
// is searched from its start. The kinds kept open are searched by position;
// the others are searched through BaseHoldsMsgId (by MSGID alone).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "msgbase/msgunit.h"
#include "platform/file.h"

namespace veldra {

class TJamBase;
class TSquishBase;
template <class Traits>
class THudsonFamily;
struct HudsonTraits;
using THudsonBase = THudsonFamily<HudsonTraits>;

// Where the next post into a base goes: the inode of its first file and the
// number of messages in its index; file 0 for a base found by MSGID alone.
struct BaseMark {
  std::uint64_t file = 0;
  std::int64_t count = 0;
};

// What tells a posted message: its MSGID; without one, its subject and
// sender.
struct PostedIdentity {
  std::string msgId, subject, fromName;
};

class TKeptBases {
 public:
  // In force while it lives; one at a time.
  TKeptBases();
  ~TKeptBases();
  TKeptBases(const TKeptBases&) = delete;
  TKeptBases& operator=(const TKeptBases&) = delete;

  // Whether the kind is kept open here.
  static bool Keeps(MsgBaseType type);

  // The base kept for the path (the base path; Hudson: the message-base
  // directory), opened for writing at the first call; null when it does
  // not open.
  TJamBase* Jam(const std::string& path);
  TSquishBase* Squish(const std::string& path);
  THudsonBase* Hudson(const std::string& dir);
  // Called by the writers once a post went into the base.
  void Written(const void* base);

  // Writes what the bases written since the last call keep waiting (the
  // JAM adds) and gives their open files, to be synced by the caller with
  // its other files; the bases count as unwritten from now on. A write
  // error throws.
  std::vector<platform::File*> FlushWritten();
  // Closes every base, its locks dropped, and what it keeps waiting for
  // FlushWritten dropped with them. The bases stay known: the next post
  // into one opens it again by the file names found before.
  void Close();

  // The path a base of the kind is kept by for the record (the record's
  // area path; Hudson: the setup's message-base directory).
  static std::string BasePath(MsgBaseType type, const PacketRecord& rec);
  // The mark of the base kept by the path now (opened when it is not);
  // file 0 for a kind not kept here or a base that does not open.
  BaseMark Mark(MsgBaseType type, const std::string& path);
  // The mark after the message when the base holds it at or after from,
  // else count -1. The kinds not kept: from itself when BaseHoldsMsgId
  // finds the MSGID, else -1.
  BaseMark FindPosted(MsgBaseType type, const PacketRecord& rec, const BaseMark& from, const PostedIdentity& id);

 private:
  struct Kept;
  Kept* Open(MsgBaseType type, const std::string& path);
  std::map<std::string, std::unique_ptr<Kept>> bases_;
};

// The TKeptBases in force, or null.
TKeptBases* KeptBasesInForce();

}  // namespace veldra
