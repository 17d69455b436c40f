/*
 * Keeps a journal of the report pages being posted and reads back what an unfinished run left in
 * it. StartAnnounceJournal comes first, then RecoverAnnounce, which also moves the id counter past
 * the old records, and only then the recording of new pages. RecordReportPage gives out an id that
 * RecordReportPagePosted writes again, and recovery joins the two records by it. Without a held
 * journal the recording calls do nothing.
 */
#include "tic/announce_journal.h"

#include <cstring>
#include <map>
#include <memory>

#include "foundation/crc32.h"
#include "foundation/job_journal.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/errors.h"
#include "msgbase/post_recovery.h"

namespace veldra {

namespace {

// These letters are stored in the journal and select the reader in RecoverAnnounce; a record with
// another letter is passed over there.
constexpr std::uint8_t kPage = 'P';
constexpr std::uint8_t kPosted = 'D';

// Null whenever no journal is held, which is what the functions below test before they record,
// recover or close.
std::unique_ptr<JobJournal> Journal;
// Starts at 1 because id 0 means that a page was not recorded.
std::uint32_t NextId = 1;

void Log(char mark, const std::string& text) { LogLine(4096, LogSet::Main, mark, text); }

// One page record read back. entries and keys run in parallel, and posted is not part of the
// record: it is set when a later kPosted record names the page.
struct Page {
  std::int32_t report = 0;
  netaddress address{};
  MsgBaseType type = MsgBaseType::Null;
  PacketRecord rec;
  std::vector<std::uint32_t> entries, keys;
  std::vector<std::string> msgIds;
  bool posted = false;
};

// Reads the fields in the order RecordReportPage writes them, so the two must change together. The
// caller has already taken the id off the front, and drops the page when this returns false.
bool ReadPage(JournalReader& r, Page& page) {
  page.report = static_cast<std::int32_t>(r.U32());
  r.Block(&page.address, sizeof page.address);
  page.type = static_cast<MsgBaseType>(r.U8());
  page.rec.AreaPath.assign(r.Str());
  page.rec.Board = r.U16();
  page.rec.AreaTag.assign(r.Str());
  page.rec.EmailAddr.assign(r.Str());
  const std::uint32_t n = r.U32();
  // The test of r.ok() ends the loop when the record runs out, whatever count was read.
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    page.entries.push_back(r.U32());
    page.keys.push_back(r.U32());
  }
  const std::uint32_t ids = r.U32();
  for (std::uint32_t i = 0; i < ids && r.ok(); ++i) page.msgIds.push_back(r.Str());
  return r.ok();
}

// The entries of the page are still the files it was made of.
bool SameEntries(const Page& page, const std::map<std::uint32_t, std::int32_t>& positions) {
  if (!OpenToBeRep()) return false;
  bool same = true;
  auto rec = std::make_unique<ToBeRepRec>();
  // An entry matches when its number is still queued and its key is unchanged; a key of 0 leaves
  // the number as the only test. One mismatch rejects the whole page, and the queue is closed
  // either way.
  for (std::size_t i = 0; i < page.entries.size() && same; ++i) {
    const auto it = positions.find(page.entries[i]);
    std::size_t size = 0;
    same = it != positions.end() && (page.keys[i] == 0 || (ReadToBeRepEntry(it->second, *rec, size) &&
                                                           ReportEntryKey(*rec) == page.keys[i]));
  }
  CloseToBeRep();
  return same;
}

std::string OutputText(const Page& page) {
  return page.address.zone.get() == 0 ? std::string("its message base") : NetAddressToStr(page.address);
}

enum class Lookup { Found, Missing, Unknown };

// A base of messages to look into; e-mail and packets keep none.
Lookup Look(const Page& page, const std::string& msgId) {
  const bool email = page.type == MsgBaseType::Internet || !page.rec.EmailAddr.empty();
  if (email || page.type == MsgBaseType::Pkt || page.type == MsgBaseType::WildCat) return Lookup::Unknown;
  try {
    return BaseHoldsMsgId(page.type, page.rec, msgId) ? Lookup::Found : Lookup::Missing;
  } catch (const RunTimeError&) {
    return Lookup::Unknown;  // a base that cannot be read cannot tell
  }
}

// Whether the page went out: recorded so, or found in its base.
bool WentOut(const Page& page) {
  // A page recorded without MSGIDs has nothing to look up and counts as gone out.
  if (page.posted || page.msgIds.empty()) return true;
  // The last part is asked for first: if the base holds it, the page is complete.
  switch (Look(page, page.msgIds.back())) {
    case Lookup::Found: return true;
    case Lookup::Unknown:
      Log('?', "New file report to " + OutputText(page) +
                   " may have gone out before a run was cut short; it cannot be looked up and goes again");
      return false;
    case Lookup::Missing: break;
  }
  // With three parts, the third missing and the first found, the page is taken as sent and logged.
  // With a single part the first is also the last and has already been looked up.
  if (page.msgIds.size() > 1 && Look(page, page.msgIds.front()) == Lookup::Found) {
    Log('!', "New file report to " + OutputText(page) + " was cut short by a crash after its part 1 of " +
                 std::to_string(page.msgIds.size()) + "; its files are not posted again");
    return true;
  }
  return false;
}

ToBeRepOutputRec& OutputOf(std::vector<ToBeRepOutputRec>& outputs, const Page& page) {
  // The address is compared byte by byte. A returned reference holds only until the next output is
  // added, as that may move the vector.
  for (ToBeRepOutputRec& o : outputs)
    if (o.Report.get() == page.report && std::memcmp(&o.Address, &page.address, sizeof page.address) == 0) return o;
  ToBeRepOutputRec fresh;
  ZeroRecord(fresh);
  fresh.Report = page.report;
  fresh.Address = page.address;
  outputs.push_back(fresh);
  return outputs.back();
}

}  // namespace

std::uint32_t ReportEntryKey(const ToBeRepRec& rec) {
  // The zero byte between the two names keeps file "AB" in area "C" apart from file "A" in area
  // "BC".
  return StrCrc32(std::string(rec.FileName.view()) + '\0' + std::string(rec.Area.view()));
}

bool StartAnnounceJournal() {
  Journal = std::make_unique<JobJournal>(kAnnounceJournalName, "new-file report run");
  NextId = 1;
  // A busy journal ends the start here, before either cleanup below, so a refused run clears no
  // work files.
  if (Journal->Start() == JournalStart::Busy) {
    Journal.reset();
    return false;
  }
  Journal->EmptyOwnWorkDir();
  RemoveStaleWorkTemps(kAnnounceJournalName);
  return true;
}

std::string AnnounceWorkDir() { return Journal ? Journal->OwnWorkDir() : std::string(); }

void EndAnnounceJournal(bool settled) {
  if (!Journal) return;
  // When not settled, the records stay in the journal for the next run to recover.
  if (settled) Journal->Rewrite({});
  Journal->Close();
  Journal.reset();
}

void RecoverAnnounce(std::vector<ToBeRepOutputRec>& outputs) {
  if (!Journal || Journal->Left().empty()) return;
  std::map<std::uint32_t, Page> pages;
  for (const std::string& payload : Journal->Left()) {
    JournalReader r(payload);
    const std::uint32_t id = r.U32();
    if (!r.ok()) continue;
    // New ids must lie above those left behind, or a new posted record could settle an old page:
    // after ids 4 and 7 the next is 8.
    NextId = std::max(NextId, id + 1);
    if (r.kind() == kPage) {
      Page page;
      if (ReadPage(r, page)) pages[id] = std::move(page);
    } else if (r.kind() == kPosted && pages.count(id) != 0) {
      // This counts only if the page record came earlier, since an unknown id is ignored.
      pages[id].posted = true;
    }
  }
  std::map<std::uint32_t, std::int32_t> positions;
  for (const ToBeRepItem& item : ToBeRepIndex) positions[item.Number] = item.Position;
  for (const auto& [id, page] : pages) {
    // The entries are checked first, so a page whose queue entries have changed is neither looked
    // up in a base nor logged.
    if (!SameEntries(page, positions) || !WentOut(page)) continue;
    ToBeRepOutputRec& output = OutputOf(outputs, page);
    for (std::uint32_t n : page.entries) MarkOutputEntry(output, n);
  }
}

std::uint32_t RecordReportPage(const ToBeRepOutputRec& output, MsgBaseType type, const PacketRecord& rec,
                               const std::vector<std::uint32_t>& entries, const std::vector<std::uint32_t>& keys,
                               const std::vector<std::string>& msgIds) {
  if (!Journal) return 0;
  const std::uint32_t id = NextId++;
  JournalWriter w(kPage);
  w.U32(id).U32(static_cast<std::uint32_t>(output.Report.get())).Block(&output.Address, sizeof output.Address);
  w.U8(static_cast<std::uint8_t>(type)).Str(rec.AreaPath.view()).U16(rec.Board.get()).Str(rec.AreaTag.view());
  w.Str(rec.EmailAddr.view()).U32(static_cast<std::uint32_t>(entries.size()));
  // A missing key is written as 0, which recovery reads as a match by number alone.
  for (std::size_t i = 0; i < entries.size(); ++i) w.U32(entries[i]).U32(i < keys.size() ? keys[i] : 0);
  w.U32(static_cast<std::uint32_t>(msgIds.size()));
  for (const std::string& m : msgIds) w.Str(m);
  Journal->Record(w.data(), true);
  return id;
}

void RecordReportPagePosted(std::uint32_t page) {
  if (!Journal || page == 0) return;
  JournalWriter w(kPosted);
  w.U32(page);
  Journal->Record(w.data(), false);
}

}  // namespace veldra
