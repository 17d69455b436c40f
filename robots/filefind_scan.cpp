/*
 * Searches message bases and mail packets for messages addressed to the FileFind robot and turns
 * each accepted one into a FindRequestOBJ in the shared request collection.
 * ScanMessageBasesForFileFind empties that collection, sets the current day and runs one scanner
 * per base kind; ScanBundleForFileFind later adds to the same collection and relies on that day
 * for its age tests. The base scanners filter a message first, then write its read mark, and queue
 * it only when the mark was written, so a base that cannot be updated does not yield the same
 * request on every run. Packets carry no marks: they are erased once read. The area table, the
 * setup and the limit on held requests are shared by both paths.
 */
#include "robots/filefind_scan.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/base_io.h"
#include "msgbase/msg_ezycom.h"
#include "msgbase/msg_goldbase.h"
#include "msgbase/msg_hudson.h"
#include "msgbase/msg_jam.h"
#include "msgbase/msg_msg.h"
#include "msgbase/msg_pcboard.h"
#include "msgbase/msg_pkt.h"
#include "msgbase/msg_squish.h"
#include "platform/dos_error.h"
#include "platform/fs.h"
#include "tic/archive_type.h"
#include "tic/archives.h"
#include "tic/run_stats.h"

namespace veldra {

// Stays false until ScanMessageBasesForFileFind works it out as its last step, since the answer
// depends on whether the collection still has room by then.
bool ScanMailForFileFind = false;

namespace {

// The first FileFind area of kind Pkt whose request echo tag equals the tag
// exactly; 0 when none.
std::uint16_t FindPktArea(std::string_view tag);
// The MSGID of a packed message's text (lines after its first): into the
// request, whose origin it then replaces.
void ReadPktKludges(FindRequestOBJ* request, std::string_view text);

namespace p = platform;

// Values of MailerModeType whose outbound takes flow files.
constexpr std::uint8_t kBinkleyMode = 1;
constexpr std::uint8_t kPortalOfPower = 3;
constexpr std::uint8_t kMcMailMode = 4;

constexpr std::size_t kFromNameMax = 36;
constexpr std::size_t kSearchTextMax = 72;
constexpr std::size_t kMsgIdMax = 50;
constexpr std::size_t kPktTextKept = 80;
constexpr std::size_t kPktFirstLineMax = 144;


// A request as the scanners make it: the texts cut to their fields, the
// origin replaced by the MSGID's address when there is one.
std::unique_ptr<FindRequestOBJ> NewRequest(const netaddress& origin, std::string_view fromName,
                                           std::string_view subject, std::uint16_t areaIndex, std::string_view msgId) {
  // MsgId is cut before the origin is taken from it, so an address counts only if it lies within
  // the first 50 characters of the MSGID. The origin passed in is the fallback when the MSGID
  // yields none.
  auto r = std::make_unique<FindRequestOBJ>();
  r->Origin = origin;
  r->FromName = Cut(fromName, kFromNameMax);
  r->SearchText = Cut(subject, kSearchTextMax);
  r->AreaIndex = areaIndex;
  r->MsgId = Cut(msgId, kMsgIdMax);
  OriginFromMsgId(r->Origin, r->MsgId);
  return r;
}

// Takes over ownership of the request and raises the run counter with it. It does not test for
// room, so callers check FindRequestsFull before they get here.
void TakeRequest(std::unique_ptr<FindRequestOBJ> request) {
  ++RunCounters.FileFindRequests;
  InsertFindRequest(std::move(request));
}

// Local messages count only when the setup answers local requests.
bool LocalPassedOver(bool local) { return local && !Setup.FileFindLocal; }

// A case-sensitive search anywhere in the name: "VELDRA 2:5/1" matches, "Veldra" does not unless
// it is put into upper case first.
bool HoldsRobotName(std::string_view name) { return name.find("VELDRA") != std::string_view::npos; }

// The areas of one request-base kind, in their order.
template <class Fn>
void ForEachAreaOfKind(MsgBaseKind kind, Fn fn) {
  // Area numbers start at 1, which leaves 0 free to mean "no area" elsewhere. The limit is tested
  // again before each area, so once the collection is full the remaining bases are not even
  // opened.
  for (std::uint16_t i = 1; i <= FindAreaCount && !FindRequestsFull(); ++i)
    if (static_cast<MsgBaseKind>(FindAreas[i]->BaseKind) == kind) fn(i, *FindAreas[i]);
}

// ---- *.MSG ----

// The 190 header bytes as stored, so that only the attribute changes when
// the header is written back.
bool ReadRawMsgHeader(const std::string& path, NetMail& header) {
  // A file shorter than the whole header counts as a failure, so a partly filled record is never
  // handed back as good and then written over the message.
  p::File f;
  if (OpenPlainFileForReading(f, path) != p::kDosOk) return false;
  std::size_t got = 0;
  const bool ok = f.ReadAt(0, &header, sizeof header, &got) == p::kDosOk && got == sizeof header;
  f.Close();
  return ok;
}

// The cheap tests on the loaded message come first and the file is changed only after they all
// pass. The request is queued after the mark is written; the other way round, a file that cannot
// be written would be answered again on every run.
void ScanMsgFile(const std::string& path, std::uint16_t areaIndex) {
  int result = 0;
  std::string error;
  std::unique_ptr<TMsgFile> msg = TMsgFile::OpenReadWrite(path, result, error);
  if (!msg || !msg->Loaded()) return;
  if (!IsFileFindAddressee(UpperStr(TrimCopy(msg->ToName())), areaIndex)) return;
  if (msg->HasAttr(kMsgReceived) || LocalPassedOver(msg->HasAttr(kMsgLocal))) return;
  if (HoldsRobotName(UpperStr(msg->FromName()))) return;
  if (IsMessageTooOld(Today.Year, Today.Month, Today.Day, msg->DateTime(), Setup.FileFindMaxAgeDays)) return;
  NetMail raw;
  if (!ReadRawMsgHeader(path, raw)) return;
  raw.Attribute = static_cast<std::uint16_t>(raw.Attribute.get() | kMsgReceived);
  if (msg->WriteRawHeader(raw) != p::kDosOk) {
    LogLine(512, LogSet::Main, '?', "Unable to mark FileFind request " + path);
    return;
  }
  TakeRequest(NewRequest(MakeNetAddress(msg->OrigZone(), msg->OrigNet(), msg->OrigNode()), TrimCopy(msg->FromName()),
                         TrimCopy(msg->Subject()), areaIndex, MsgIdFromText(msg->Text())));
}

// ---- JAM ----

bool HasJamSignature(const JamHdr& h) { return std::string_view(h.Signature, 4) == std::string_view("JAM\0", 4); }

// Sets the read mark of the header at offset under the writers' lock, the
// base header's modification counter raised and written first. The header
// is read again under the lock, so another writer's change stays.
bool MarkJamRead(TJamBase& base, std::int64_t offset) {
  // The byte-0 record lock of ".JHR" that JAM writers take around a write.
  BaseWriteLock lock;
  // When the lock cannot be had within the wait limit nothing is written, and the caller leaves
  // the message for a later run.
  if (!lock.Take(base.HdrStream, TJamBase::JamLockWaitMs)) return false;
  JamHdr h;
  if (!base.ReadHeaderAt(offset, h) || !HasJamSignature(h)) return false;
  // The base header is read afresh under the lock, so the counter is raised from the value now on
  // disk and not from the one seen when the base was opened.
  base.ReadBaseHeader();
  if (!base.BaseHdrValid) return false;
  base.IncModCounter();
  base.WriteBaseHeader();
  h.Attribute = h.Attribute.get() | MSG_READ;
  return base.WriteHeaderAt(offset, h);
}

// The addressee is matched on the index record alone: its CRC must equal one of three precomputed
// ones, so headers are read just for likely messages. No comparison of the name itself follows.
void ScanJamBase(std::uint16_t areaIndex, const AreaMGRRec& area) {
  TJamBase base(area.MsgPath.view());
  if (!base.OpenReadWrite()) return;
  const std::uint32_t crcs[] = {TJamBase::JamNameCrc("veldra"), TJamBase::JamNameCrc("autofind"),
                                TJamBase::JamNameCrc("veldra " + NetAddressToStr(FindAreaAka(area)))};
  const std::int32_t count = base.MessageCount();
  for (std::int32_t n = 0; n < count && !FindRequestsFull(); ++n) {
    JamIdxRec e;
    // An index slot can be empty; its offset then holds a marker and must not be used to seek.
    if (!base.ReadIndex(n, e) || e.HdrOffset.get() == kJamNoMessage) continue;
    if (std::find(std::begin(crcs), std::end(crcs), e.UserCRC.get()) == std::end(crcs)) continue;
    const std::int64_t offset = e.HdrOffset.get();
    JamHdr h;
    if (!base.ReadHeaderAt(offset, h) || !HasJamSignature(h)) continue;
    const std::uint32_t attr = h.Attribute.get();
    if ((attr & (MSG_READ | MSG_DELETED)) != 0 || LocalPassedOver((attr & MSG_LOCAL) != 0)) continue;
    TJamSubFields fields;
    // This call gets a length but no offset, so it has to follow directly on the ReadHeaderAt for
    // the same message.
    base.ReadSubFields(h.SubfieldLen.get(), fields);
    std::string from, subject, orig, msgId;
    // If a field occurs more than once, the last one wins. Data is cut to 255 characters here, and
    // NewRequest cuts it further to the request's own limits.
    for (const TJamSubFieldItem& f : fields) {
      switch (f.Id) {
        case JAMSFLD_SENDERNAME: from = Cut(f.Data, 255); break;
        case JAMSFLD_SUBJECT: subject = Cut(f.Data, 255); break;
        case JAMSFLD_OADDRESS: orig = Cut(f.Data, 255); break;
        case JAMSFLD_MSGID: msgId = TrimCopy(Cut(f.Data, 255)); break;
        default: break;
      }
    }
    // Without a subject there is nothing to search for. The message is skipped before the marking
    // step and so keeps its unread state.
    if (subject.empty()) continue;
    if (!MarkJamRead(base, offset)) {
      LogLine(512, LogSet::Main, '?', "Unable to mark FileFind request in " + base.BasePath);
      continue;
    }
    // With no origin address field the address starts as all zeros, and only the MSGID can still
    // supply one.
    netaddress origin{};
    if (!orig.empty()) origin = ParseNodeAddress(TrimCopy(orig), Setup.Akas[0]);
    TakeRequest(NewRequest(origin, from, subject, areaIndex, msgId));
  }
  base.Close();
}

// ---- Dashed dates (Hudson, GoldBase, PCBoard) ----

// "MM-DD-YY": too old by the setup's limit. Hudson and GoldBase read years
// below 80 as 20xx, PCBoard years above 80 as 19xx; a year that is not a
// number is never too old.
bool DashedDateTooOld(std::string_view date, bool pcboardYears) {
  // An age limit of 0 switches the test off, and a date shorter than eight characters is treated
  // as not too old. The length check also keeps the digit reads at positions 0, 3 and 6 inside the
  // text.
  const std::uint8_t maxAge = Setup.FileFindMaxAgeDays;
  if (maxAge == 0 || date.size() < 8) return false;
  // Reads two digits at the given position and fails on anything else. The separators are not
  // checked, so "03-07-95" and "03/07/95" read alike.
  auto two = [&](std::size_t at, std::uint16_t& v) {
    if (date[at] < '0' || date[at] > '9' || date[at + 1] < '0' || date[at + 1] > '9') return false;
    v = static_cast<std::uint16_t>((date[at] - '0') * 10 + (date[at + 1] - '0'));
    return true;
  };
  std::uint16_t month = 0, day = 0, year = 0;
  if (!two(6, year) || !two(0, month) || !two(3, day)) return false;
  // The two rules differ for one value only: 95 gives 1995 and 05 gives 2005 either way, while 80
  // becomes 1980 for Hudson and GoldBase and 2080 for PCBoard.
  if (pcboardYears)
    year = static_cast<std::uint16_t>(year > 80 ? 1900 + year : 2000 + year);
  else
    year = static_cast<std::uint16_t>(year < 80 ? 2000 + year : 1900 + year);
  return DateTooOld(year, month, day, maxAge);
}

// ---- Hudson and GoldBase ----

std::uint32_t Value(std::uint8_t v) { return v; }
// Lets the shared template read record fields of both bases the same way. A plain byte picks the
// non-template overload above, which wins on an equal match; other field types are unwrapped with
// get().
template <class Packed>
auto Value(const Packed& v) { return v.get(); }

// The first FileFind area of the kind whose board is the message's; 0 when
// no such area (its messages are not read).
std::uint16_t AreaOfBoard(MsgBaseKind kind, std::uint32_t board) {
  // If two areas name the same board, the lower-numbered one gets its messages.
  for (std::uint16_t i = 1; i <= FindAreaCount; ++i)
    if (static_cast<MsgBaseKind>(FindAreas[i]->BaseKind) == kind && FindAreas[i]->Board.get() == board) return i;
  return 0;
}

// One base in the setup's "MSG path" for every board. GoldBase takes the
// addressee from its to-name index and the MSGID from the first text block,
// Hudson both from the message itself; the attribute tests look at the low
// byte, where both keep the Hudson bits.
template <class Base>
void ScanHudsonFamily(MsgBaseKind kind) {
  // This is tested as an ordinary condition below, not with "if constexpr", so both branches are
  // compiled for both bases: THudsonBase must offer a matching ReadToName even though it is not
  // called there.
  constexpr bool gold = std::is_same_v<Base, TGoldBase>;
  Base base(Setup.MsgBasePath.view());
  if (!base.OpenReadWrite()) return;
  const std::int32_t count = base.MessageCount();
  for (std::int32_t i = 0; i < count && !FindRequestsFull(); ++i) {
    typename Base::IdxRec e;
    if (!base.ReadIndex(i, e)) continue;
    // The board comes from the index record, so messages on boards without a FileFind area are
    // dropped before their header is read.
    const std::uint16_t areaIndex = AreaOfBoard(kind, Value(e.Board));
    typename Base::HdrRec h;
    if (areaIndex == 0 || !base.ReadHeader(i, h)) continue;
    std::string to = h.ToName.str();
    if (gold && !base.ReadToName(i, to)) continue;
    if (!IsFileFindAddressee(UpperStr(to), areaIndex)) continue;
    // Progress output for every message addressed to the robot, printed before the status and age
    // tests; a number shown here does not mean that a request was taken.
    WriteConsole(" (" + std::to_string(Value(h.MsgNum)) + ")");
    const auto attr = static_cast<std::uint8_t>(Value(h.MsgAttr) & 0xFF);
    if (Base::IsReceived(attr) || Base::IsDeleted(attr) || LocalPassedOver(Base::IsLocal(attr))) continue;
    if (HoldsRobotName(h.FromName.view())) continue;
    if (DashedDateTooOld(h.PostDate.view(), false)) continue;
    std::string text;
    base.ReadText(text, Value(h.StartBlock), gold ? 1 : Value(h.NumBlocks));
    // Built from the whole stored attribute and not from attr, which holds just the low byte, so
    // any higher bits survive the write.
    h.MsgAttr = static_cast<typename Base::Attr>(Value(h.MsgAttr) | HUDSON_RECEIVED);
    if (!base.WriteHeader(i, h)) {
      LogLine(512, LogSet::Main, '?', "Unable to mark FileFind request in " + base.LocateFile(Base::Format::kFileNames[kHdrFile]));
      continue;
    }
    TakeRequest(NewRequest(MakeNetAddress(h.OrigZone, Value(h.OrigNet), Value(h.OrigNode)), h.FromName.view(),
                           h.Subject.view(), areaIndex, MsgIdFromText(text)));
  }
  base.Close();
}

// ---- Squish ----

// The value after "MSGID: " in the control information, up to the next
// kludge or the end of what was read.
std::string SquishMsgId(std::string_view ctrl) {
  static constexpr std::string_view kMsgId = "MSGID: ";
  const std::size_t at = ctrl.find(kMsgId);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = ctrl.substr(at + kMsgId.size());
  // The stop set is given with an explicit length of 2, because its second character is a NUL that
  // would otherwise end the literal. When neither is found the search returns npos, and the min
  // turns that into the full length.
  return std::string(rest.substr(0, std::min(rest.find_first_of(std::string_view("\x01\0", 2)), rest.size())));
}

bool SquishDateTooOld(SquishStamp written) {
  const std::uint8_t maxAge = Setup.FileFindMaxAgeDays;
  const DosDateTime d = written.ToDos();
  // No date, no age.
  if (maxAge == 0 || d.Month() < 1 || d.Month() > 12 || d.Day() == 0) return false;
  return DateTooOld(static_cast<std::uint16_t>(d.Year()), static_cast<std::uint16_t>(d.Month()),
                    static_cast<std::uint16_t>(d.Day()), maxAge);
}

void ScanSquishBase(std::uint16_t areaIndex, const AreaMGRRec& area) {
  TSquishBase base(area.MsgPath.view());
  if (!base.OpenReadWrite()) return;
  // The callback's result steers the walk: true goes on to the next frame, also after a skipped
  // message or a failed mark, and false ends it once the collection is full.
  base.WalkFrames([&](std::int64_t offset, const SqFrameHdr& frame, const SqMsgHdr& h) {
    if (FindRequestsFull()) return false;
    const std::uint32_t attr = h.Attr.get();
    if (!IsFileFindAddressee(UpperStr(TrimCopy(h.To.view())), areaIndex)) return true;
    if ((attr & SQ_READ) != 0 || LocalPassedOver((attr & SQ_LOCAL) != 0)) return true;
    if (HoldsRobotName(UpperStr(h.From.view()))) return true;
    if (SquishDateTooOld(h.DateWritten)) return true;
    // Only the first 255 bytes of control information are read, so an MSGID beyond them is not
    // found and the request keeps its zero origin.
    const std::string ctrl = base.ReadControl(offset, frame, 255);
    if (!base.WriteFrameAttributes(offset, attr | SQ_READ)) {
      LogLine(512, LogSet::Main, '?', "Unable to mark FileFind request in " + base.DataStream.path());
      return true;
    }
    // No address is taken from the Squish header here; the origin begins empty and is filled from
    // the MSGID if that holds one.
    TakeRequest(NewRequest(netaddress{}, TrimCopy(h.From.view()), TrimCopy(h.Subj.view()), areaIndex,
                           SquishMsgId(ctrl)));
    return true;
  });
  base.Close();
}

// ---- EzyCom ----

void ScanEzyComBoard(std::uint16_t areaIndex, const AreaMGRRec& area) {
  // EzyCom boards are found through the setup's message path, the board number and the format
  // version, not through the area's own path as Squish and JAM bases are.
  const std::uint8_t version = EzyComFormatVersion();
  TEzyComBase board(Setup.MsgBasePath.view(), area.Board.get(), version);
  // A read/write open would make a board that is not there.
  if (!board.OpenReadOnly()) return;
  board.Close();
  if (!board.OpenReadWrite()) return;
  const std::int32_t count = board.MessageCount();
  for (std::int32_t i = 0; i < count && !FindRequestsFull(); ++i) {
    EzyMsgHdrRecord h;
    if (!board.ReadHeader(i, h)) continue;
    if (!IsFileFindAddressee(UpperStr(h.ToName.view()), areaIndex)) continue;
    if (TEzyComBase::IsReceived(h.Attr) || TEzyComBase::IsDeleted(h.Attr) ||
        LocalPassedOver(TEzyComBase::IsLocal(h.Attr)))
      continue;
    if (HoldsRobotName(UpperStr(h.FromName.view()))) continue;
    const std::string text = board.ReadText(h.TextStart.get(), h.TextLength.get());
    h.Attr = static_cast<std::uint8_t>(h.Attr | kEzyReceived);
    if (!board.WriteHeader(i, h)) {
      LogLine(512, LogSet::Main, '?', "Unable to mark FileFind request in " + board.HeaderPath());
      continue;
    }
    // Record numbers start at 0 in the loop and are shown from 1. Unlike the Hudson scan, this
    // prints only messages already marked.
    WriteConsole(" (" + std::to_string(i + 1) + ")");
    TakeRequest(NewRequest(MakeNetAddress(h.Orig.Zone, h.Orig.Net, h.Orig.Node, h.Orig.Point), h.FromName.view(),
                           h.Subject.view(), areaIndex, MsgIdFromText(text)));
  }
  board.Close();
}

// ---- PCBoard ----

void ScanPCBoardBase(std::uint16_t areaIndex, const AreaMGRRec& area) {
  TPCBoardBase base(area.MsgPath.view());
  if (!base.OpenReadWrite()) return;
  const std::int32_t count = base.MessageCount();
  for (std::int32_t i = 0; i < count && !FindRequestsFull(); ++i) {
    const std::int64_t offset = base.ReadIndexOffset(i);
    PCBMsgRec h;
    // An offset of zero or less in the index points at no message, so it is dropped before any
    // seek.
    if (offset <= 0 || !base.ReadHeaderAt(offset, h) || TPCBoardBase::IsRemoved(h.ActiveFlag)) continue;
    const std::string to = UpperStr(TrimCopy(TPCBoardBase::TrimField(h.ToField, sizeof h.ToField)));
    if (!IsFileFindAddressee(to, areaIndex)) continue;
    // Our own marks: read, public or private as the message was.
    const bool privateMsg = TPCBoardBase::IsPrivate(static_cast<std::uint8_t>(h.Status));
    if (h.Status == '-' || h.Status == '+') continue;
    const std::string from = UpperStr(TrimCopy(TPCBoardBase::TrimField(h.FromField, sizeof h.FromField)));
    if (HoldsRobotName(from)) continue;
    if (DashedDateTooOld(std::string_view(h.Date, sizeof h.Date), true)) continue;
    // A private message gets '+' and a public one '-'. Either value makes the check above skip the
    // message on the next run.
    h.Status = privateMsg ? '+' : '-';
    if (!base.WriteHeaderAt(offset, h)) {
      LogLine(512, LogSet::Main, '?', "Unable to mark FileFind request in " + base.MsgFileName);
      continue;
    }
    // Counted here and not through TakeRequest, since the mark is already on disk. If the body
    // then cannot be read, the message counts as found but adds no request.
    ++RunCounters.FileFindRequests;
    TPCBoardMessage m;
    if (!base.ReadMessage(i, m)) continue;
    // The name goes into the request in upper case, as it was prepared for the robot test. The
    // origin can come only from the MSGID in the text.
    InsertFindRequest(NewRequest(netaddress{}, Cut(from, 25), TrimCopy(m.Subject), areaIndex, MsgIdFromText(m.Text)));
  }
  base.Close();
}

// ---- Packets and bundles ----

std::string PktAddressText(const TPktHeaderInfo& h, bool orig) {
  // Only a type 2+ header is shown with zone and point: net 5, node 1, point 3 in zone 2 gives
  // "2:5/1.3", and any other type gives "5/1". A point of 0 is left out.
  const std::uint16_t zone = orig ? h.OrigZone : h.DestZone, net = orig ? h.OrigNet : h.DestNet,
                      node = orig ? h.OrigNode : h.DestNode, point = orig ? h.OrigPoint : h.DestPoint;
  if (h.PktType != TPktType::ptType2Plus) return std::to_string(net) + "/" + std::to_string(node);
  std::string s = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  if (point != 0) s += "." + std::to_string(point);
  return s;
}

bool HasPktExtension(const std::string& name) {
  // The length test must come first: for a shorter name size() - 4 would wrap around and substr
  // would throw.
  return name.size() >= 4 && SameTextNoCase(std::string_view(name).substr(name.size() - 4), ".PKT");
}

// Reads one packet to its end and then erases it, whether or not it held requests. Messages are
// filtered in two stages, because the full addressee test needs an area and that is known only
// after the echo tag has been looked up.
void ScanPacket(const std::string& path) {
  int result = 0;
  std::string error;
  std::unique_ptr<TPktFile> pkt = TPktFile::OpenReadOnly(path, result, error);
  if (!pkt) return;  // never read, so never erased
  const std::string name = p::NamePart(path);
  // Too short to hold even the packet header, so there are no messages to lose. The file object is
  // released before the erase, since some systems refuse to delete an open file.
  if (pkt->FileSize() < kPktHeaderSize) {
    pkt.reset();
    EraseFile(path);
    return;
  }
  const TPktHeaderInfo& h = pkt->HeaderInfo();
  LogLine(512, LogSet::Main, '#',
          "Unpacking " + name + " from (" + PktAddressText(h, true) + ") to (" + PktAddressText(h, false) + ")");
  WriteConsole(name + ":");
  std::uint32_t messages = 0, requests = 0;
  TPktMessage m;
  while (pkt->ReadMessage(m)) {
    ++messages;
    const std::string to = Cut(UpperStr(TrimCopy(m.ToName)), kPktTextKept);
    const std::string subject = Cut(UpperStr(m.Subject), kPktTextKept);
    // The first line ends at the first carriage return; without one, find returns npos and the min
    // takes the whole text.
    const std::string_view firstLine = std::string_view(m.Text).substr(0, std::min(m.Text.find('\r'), m.Text.size()));
    std::string tag;
    // The limit of 144 includes the five characters of "AREA:", which leaves at most 139 for the
    // tag. A message without that prefix keeps an empty tag and is shown as netmail.
    if (firstLine.substr(0, 5) == "AREA:") tag = TrimCopy(firstLine.substr(5, kPktFirstLineMax - 5));
    WriteConsole("\r" + name + ":" + std::to_string(messages) + " --> " + (tag.empty() ? "Netmail" : tag));
    if (!HoldsRobotName(to) ||
        IsMessageTooOld(Today.Year, Today.Month, Today.Day, m.DateTime.view(), Setup.FileFindMaxAgeDays))
      continue;
    const std::uint16_t areaIndex = FindPktArea(tag);
    // The message supplies only net and node, so the zone starts at 0. The MSGID is passed empty
    // because ReadPktKludges fills it in next and corrects the origin from it.
    auto r = NewRequest(MakeNetAddress(0, m.OrigNet, m.OrigNode), m.FromName, subject, areaIndex, {});
    ReadPktKludges(r.get(), m.Text);
    // The sender is tested on the finished request, so that replies from a robot are not answered
    // in turn. All three rejections give the same "Unknown area" output.
    if (areaIndex == 0 || !IsFileFindAddressee(to, areaIndex) || HoldsRobotName(UpperStr(r->FromName))) {
      WriteConsole(":Unknown area\n" + name + ":");
      continue;
    }
    if (FindRequestsFull()) {
      // The packet goes when it has been read: say what it asked for.
      LogLine(512, LogSet::Main, '!',
              "FileFind request from " + r->FromName + " (" + r->SearchText + ") not taken, 100 requests held");
      continue;
    }
    ++requests;
    TakeRequest(std::move(r));
  }
  // The read loop ends the same way at the end of the packet and at damaged data; the error text
  // tells them apart. Requests found before the damage are kept.
  if (!pkt->ReadError().empty())
    LogLine(512, LogSet::Main, '?', "Packet " + name + ": " + pkt->ReadError() + ", the rest not read");
  WriteConsole("\n");
  LogLine(512, LogSet::Main, '#',
          "(" + std::to_string(messages) + ") message(s) whereof (" + std::to_string(requests) +
              ") FileFind request(s)");
  // The header reference h points into this object, so it must not be used after this line.
  pkt.reset();
  EraseFile(path);
}

}  // namespace

bool AreaKindInUse(MsgBaseKind kind) {
  for (std::uint16_t i = 1; i <= FindAreaCount; ++i)
    if (static_cast<MsgBaseKind>(FindAreas[i]->BaseKind) == kind) return true;
  return false;
}

namespace {

void ScanMsgDirsForFileFind() {
  ForEachAreaOfKind(MsgBaseKind::Msg, [](std::uint16_t index, const AreaMGRRec& area) {
    std::string dir = area.MsgPath.str();
    // The separator has to be there before the pattern and the file names are appended to the
    // directory.
    AddTrailingSeparator(dir, '/');
    WriteConsole("Scanning .MSG directory  : " + dir);
    p::DirSearch search;
    p::DirEntry e;
    // A result of 0 means that an entry was found. The limit is tested before each file, so those
    // left over stay unmarked for another run.
    for (int r = search.First(dir + "*.MSG", p::faArchive, e); r == 0 && !FindRequestsFull(); r = search.Next(e))
      ScanMsgFile(dir + e.name, index);
    search.Close();
    WriteConsole("\n");
  });
}

// Hudson keeps all boards in one base, so the scan runs once and sorts messages to areas by board,
// where most other kinds run once per area. GoldBase works the same way.
void ScanHudsonForFileFind() {
  WriteConsole("Scanning HMB msg number  : ");
  ScanHudsonFamily<THudsonBase>(MsgBaseKind::Hudson);
  WriteConsole("\n");
}

void ScanGoldBaseForFileFind() {
  WriteConsole("Scanning GoldBase msg number : ");
  ScanHudsonFamily<TGoldBase>(MsgBaseKind::GoldBase);
  WriteConsole("\n");
}

}  // namespace

void ScanSquishForFileFind() {
  ForEachAreaOfKind(MsgBaseKind::Squish, [](std::uint16_t index, const AreaMGRRec& area) {
    WriteConsole("Scanning Squish msg base : " + area.MsgPath.str());
    ScanSquishBase(index, area);
    WriteConsole("\n");
  });
}

namespace {

void ScanEzyComForFileFind() {
  ForEachAreaOfKind(MsgBaseKind::EzyCom, [](std::uint16_t index, const AreaMGRRec& area) {
    WriteConsole("Scanning EzyCom msg base : " + TEzyComBase::AreaDirName(area.Board.get()));
    ScanEzyComBoard(index, area);
    WriteConsole("\n");
  });
}

void ScanPCBoardForFileFind() {
  ForEachAreaOfKind(MsgBaseKind::PCBoard, [](std::uint16_t index, const AreaMGRRec& area) {
    WriteConsole("Scanning PCBoard msg base : " + area.MsgPath.str());
    ScanPCBoardBase(index, area);
    WriteConsole("\n");
  });
}

}  // namespace

void ScanJamForFileFind() {
  ForEachAreaOfKind(MsgBaseKind::Jam, [](std::uint16_t index, const AreaMGRRec& area) {
    WriteConsole("Scanning JAM msg base    : " + area.MsgPath.str());
    ScanJamBase(index, area);
    WriteConsole("\n");
  });
}

void ScanMessageBasesForFileFind() {
  // These two calls must come before any scanner: the first drops the requests of an earlier pass,
  // the second sets the day that the age tests compare against.
  FreeFindRequests();
  SetFindToday();
  struct Scanner {
    MsgBaseKind kind;
    void (*scan)();
  };
  // The order decides who gets the remaining places: when an earlier kind fills the collection,
  // the later ones are not run and their messages stay unmarked.
  static constexpr Scanner kScanners[] = {
      {MsgBaseKind::Hudson, ScanHudsonForFileFind},     {MsgBaseKind::Msg, ScanMsgDirsForFileFind},
      {MsgBaseKind::EzyCom, ScanEzyComForFileFind},     {MsgBaseKind::Squish, ScanSquishForFileFind},
      {MsgBaseKind::Jam, ScanJamForFileFind},           {MsgBaseKind::PCBoard, ScanPCBoardForFileFind},
      {MsgBaseKind::GoldBase, ScanGoldBaseForFileFind},
  };
  for (const Scanner& s : kScanners)
    if (AreaKindInUse(s.kind) && !FindRequestsFull()) s.scan();
  const std::uint8_t mode = Setup.MailerMode;
  // Mail is worth scanning when some area takes its requests from packets or the mailer mode uses
  // flow files, but not when the collection is already full.
  ScanMailForFileFind =
      (AreaKindInUse(MsgBaseKind::Pkt) || mode == kBinkleyMode || mode == kPortalOfPower || mode == kMcMailMode) &&
      !FindRequestsFull();
}

namespace {

// An empty tag, as netmail has, matches a Pkt area whose own echo tag is empty. If several areas
// share a tag, the first is used.
std::uint16_t FindPktArea(std::string_view tag) {
  for (std::uint16_t i = 1; i <= FindAreaCount; ++i)
    if (static_cast<MsgBaseKind>(FindAreas[i]->BaseKind) == MsgBaseKind::Pkt && FindAreas[i]->EchoTag.view() == tag)
      return i;
  return 0;
}

// Walks the text line by line from its start and keeps the last MSGID it meets. The request's
// MsgId is overwritten even when none is found, while the origin changes only for one that is not
// empty. With a null request nothing is stored.
void ReadPktKludges(FindRequestOBJ* request, std::string_view text) {
  static constexpr std::string_view kMsgId = "\x01MSGID:";
  std::string msgId;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\r', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.substr(0, kMsgId.size()) == kMsgId) msgId = Cut(TrimCopy(line.substr(kMsgId.size())), kMsgIdMax);
    // Steps over the carriage return: for "AREA:X" it stands at 6 and the next line starts at 7.
    // After a last line without one, this passes the end of the text and stops the loop.
    at = end + 1;
  }
  if (!request) return;
  request->MsgId = msgId;
  if (!msgId.empty()) OriginFromMsgId(request->Origin, msgId);
}

}  // namespace

void ScanBundleForFileFind(const std::string& fileName) {
  if (!p::IsRegularFile(fileName)) return;
  if (HasPktExtension(fileName)) {
    ScanPacket(fileName);
    return;
  }
  // Only the low byte holds the archive type used here; the range test below works on that.
  const std::uint16_t type = GetArchiveType(fileName) & 0xFF;
  if (type < 1 || type > 10) return;
  const std::string dir = MakeTempDir();
  if (dir.empty()) return;
  if (UnpackArchive(type, fileName, "*.*", dir, true, true)) {
    // The names are gathered before any packet is scanned, because ScanPacket erases its file and
    // would otherwise change the directory while it is being searched.
    std::vector<std::string> packets;
    p::DirSearch search;
    p::DirEntry e;
    for (int r = search.First(dir + "/*.PKT", p::faArchive, e); r == 0; r = search.Next(e))
      packets.push_back(dir + "/" + e.name);
    search.Close();
    for (const std::string& pkt : packets) ScanPacket(pkt);
    // Reached only after a successful unpack and once the packets have been scanned; a bundle that
    // fails to unpack stays where it is. The temporary directory is removed in both cases.
    EraseFile(fileName);
  }
  RemoveDirTree(dir);
}

void ResetFileFindScanForTests() { ScanMailForFileFind = false; }

}  // namespace veldra
