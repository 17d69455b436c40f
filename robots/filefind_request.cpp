/*
 * Holds the state that the collecting and answering passes share and turns message text into data
 * they can use. LoadFindAreas fills the area table, and requests refer to it by index, so the
 * table has to outlive them. A request owns its parsed terms and a temporary result file:
 * AddResult appends records and keeps a sorted index, ReadResult goes through that index, and
 * EraseResults removes the file. ParseSearchTerms converts the subject into groups for matching.
 * The remaining functions test addressees and dates and take an origin from a MSGID; DateTooOld
 * relies on SetFindToday having run.
 */
#include "robots/filefind_request.h"

#include <algorithm>

#include "datafiles/keyed_files.h"
#include "foundation/dates.h"
#include "foundation/dos_calls.h"
#include "foundation/logging.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/vdtypes.h"
#include "platform/fs.h"

namespace veldra {

// Slot 0 stays empty, because index 0 stands for no area.
std::array<std::unique_ptr<AreaMGRRec>, kMaxFindAreas + 1> FindAreas;
std::uint16_t FindAreaCount = 0;
std::vector<std::unique_ptr<FindRequestOBJ>> FindRequests;
FindDate Today;

namespace {

// Stands in for a blank inside double quotes while the text is split at blanks; Unprotected turns
// it back.
constexpr char kProtectedBlank = '\xFF';
constexpr std::size_t kTermTextMax = 80;

// Digits only; false for anything else (an empty text too).
bool ReadNumber(std::string_view text, std::uint32_t& value) {
  // Nine digits at most keep the sum within 32 bits: 999999999 fits, while ten digits could exceed
  // 4294967295.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}

std::string WorkDirectory() {
  std::string dir = Setup.WorkPath.str();
  // SetupDir is returned as it stands; a separator is added to the work path alone.
  if (dir.empty()) return SetupDir;
  AddTrailingSeparator(dir, '/');
  return dir;
}

// The blank-separated words of a text.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Upper case; blanks inside double quotes protected; separators outside
// them blanks, "\" a "/", an apostrophe a (non-protecting) double quote.
std::string NormalisedTerms(std::string_view subject) {
  std::string s = UpperStr(subject);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      std::size_t j = i + 1;
      // Protection matters for forms such as /"DISK TOOL", which would otherwise be split at the
      // blank. A quote without a partner protects the blanks up to the end of the text.
      for (; j < s.size() && s[j] != '"'; ++j)
        if (s[j] == ' ') s[j] = kProtectedBlank;
      i = j;  // the closing quote (or the end); the scan goes on after it
    } else if (c == ',' || c == ';' || c == ':') {
      s[i] = ' ';
    } else if (c == '\\') {
      s[i] = '/';
    } else if (c == '\'') {
      // The scan has already reached this place, so the new quote is not taken as an opening one
      // and the blanks after it stay real blanks.
      s[i] = '"';
    }
  }
  TrimSpaces(s);
  return s;
}

std::string Unprotected(std::string s) {
  std::replace(s.begin(), s.end(), kProtectedBlank, ' ');
  return s;
}

// The dot counts as a plain character, so "ZIP.*" reaches the required four with three letters.
// "ZI*.*" fails because its first star is at index 2.
bool ValidMask(std::string_view mask) {
  std::size_t plain = 0, questions = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '*') {
      if (i < 3) return false;
    } else if (mask[i] == '?') {
      ++questions;
    } else {
      ++plain;
    }
  }
  return plain >= MinTermLength && questions <= 4;
}

// "ZIPTOOL" becomes "ZIPTOOL.*". With FileFindAnyExtension set, "ZIPTOOL.EXE" loses ".EXE" and
// ends up the same; otherwise a word with a dot is kept as typed.
std::string MaskOfWord(std::string word) {
  const std::size_t dot = word.find('.');
  if (dot == std::string::npos) {
    word += ".*";
  } else if (Setup.FileFindAnyExtension) {
    word.erase(dot, 4);
    word += ".*";
  }
  return word;
}

// Takes the word and the blank after it off the front of the text.
void DropFirstWord(std::string& text) {
  // Must work on the text in which quoted blanks are still protected, so that a quoted phrase
  // counts as part of one word.
  const std::size_t blank = text.find(' ');
  text.erase(0, blank == std::string::npos ? text.size() : blank + 1);
}

}  // namespace

// ---- The FileFind areas ----

const AreaMGRRec* FindArea(std::uint16_t index) {
  // The returned pointer refers to the table's own record and is valid until FreeFindAreas runs.
  if (index == 0 || index > FindAreaCount) return nullptr;
  return FindAreas[index].get();
}

netaddress FindAreaAka(const AreaMGRRec& area) {
  return area.AkaIndex < std::size(Setup.Akas) ? Setup.Akas[area.AkaIndex] : netaddress{};
}

void LoadFindAreas() {
  // Loading starts from an empty table, so a second call replaces the areas instead of adding to
  // them.
  FreeFindAreas();
  TAreasFile areas;
  if (!areas.Open(SetupDir)) return;
  bool reported = false;
  for (int i = 0; i < areas.Count(); ++i) {
    auto rec = std::make_unique<AreaMGRRec>();
    if (!areas.Read(i, *rec) || rec->Disabled) continue;
    // Disabled and unreadable records were skipped above, so they use up none of the 255 places.
    // Later records are still read, but the message is logged once.
    if (FindAreaCount == kMaxFindAreas) {
      if (!reported)
        LogLine(512, LogSet::Main, '!', "More than 255 FileFind areas, " + rec->Name.str() + " and the rest unused");
      reported = true;
      continue;
    }
    // The byte holds the most results per request.
    if (rec->MaxAge == 0) rec->MaxAge = 15;
    // A limit of 0 would have made MatchFileForRequest refuse the first hit. The increment comes
    // before the store, so the first area gets index 1 and the count equals the last index used.
    FindAreas[++FindAreaCount] = std::move(rec);
  }
  areas.Close();
}

void FreeFindAreas() {
  for (auto& a : FindAreas) a.reset();
  FindAreaCount = 0;
}

// ---- Requests ----

FindRequestOBJ::~FindRequestOBJ() { EraseResults(); }

void FindRequestOBJ::AddResult(const FindResultRec& result) {
  if (ResultCount >= kMaxFindResults) return;
  // The file is created with the first result, so a request without hits leaves nothing on disk. A
  // failure code is kept for OpenResults, and the next result tries the creation again.
  if (!resultFile_.IsOpen()) {
    createResult_ = platform::CreateUniqueFile(WorkDirectory(), "", ".TMP", resultFile_, resultName_, 0600);
    if (createResult_ != 0) {
      resultName_.clear();
      return;
    }
  }
  const std::uint64_t at = static_cast<std::uint64_t>(recordsWritten_) * sizeof(FindResultRec);
  if (resultFile_.WriteAt(at, &result, sizeof result) != 0) return;
  const std::uint16_t key = result.AreaNumber.get();
  // Finds the place behind all keys not above the new one, so equal areas keep the order found.
  // With keys 3, 7, 7 a new 3 goes to index 1, the later entries move up, and the result is 3, 3,
  // 7, 7.
  std::size_t i = 0;
  while (i < ResultCount && ResultIndex[i].SortKey <= key) ++i;
  for (std::size_t j = ResultCount; j > i; --j) ResultIndex[j] = ResultIndex[j - 1];
  ResultIndex[i] = {recordsWritten_, key};
  ++ResultCount;
  // Raised after a successful write, so the space of a failed write is used again by the next
  // result.
  ++recordsWritten_;
}

int FindRequestOBJ::OpenResults() { return resultFile_.IsOpen() ? 0 : createResult_; }

bool FindRequestOBJ::ReadResult(FindResultRec& result, std::size_t n) {
  if (!resultFile_.IsOpen() || n < 1 || n > ResultCount) return false;
  // The index gives the record's position in the file: RecNo 3 starts at byte 3 * 2328 = 6984.
  const std::uint64_t at = static_cast<std::uint64_t>(ResultIndex[n - 1].RecNo) * sizeof(FindResultRec);
  std::size_t got = 0;
  return resultFile_.ReadAt(at, &result, sizeof result, &got) == 0 && got == sizeof result;
}

// Can be called repeatedly, since the name is cleared after the removal; the destructor relies on
// this after a reply has erased the file. ResultCount and the index remain, but ReadResult fails
// from then on.
void FindRequestOBJ::EraseResults() {
  if (resultFile_.IsOpen()) resultFile_.Close();
  if (!resultName_.empty()) platform::RemoveFile(resultName_);
  resultName_.clear();
  createResult_ = 2;
}

// Takes ownership in either case: a request that finds the list full is destroyed on return.
bool InsertFindRequest(std::unique_ptr<FindRequestOBJ> request) {
  if (FindRequestsFull()) return false;
  FindRequests.push_back(std::move(request));
  return true;
}

bool FindRequestsFull() { return FindRequests.size() >= kMaxFindRequests; }

void FreeFindRequests() { FindRequests.clear(); }

void SetFindToday() {
  std::uint16_t weekday = 0;
  GetDateParts(Today.Year, Today.Month, Today.Day, weekday);
}

// ---- Tests on messages ----

bool IsFileFindAddressee(std::string_view toName, std::uint16_t areaIndex) {
  const std::size_t blank = toName.find(' ');
  if (blank == std::string_view::npos) return toName == "VELDRA" || toName == "VELDRA+" || toName == "AUTOFIND";
  if (toName.find("VELDRA") == std::string_view::npos) return false;
  const std::string_view first = toName.substr(0, std::min<std::size_t>(blank, 7));
  if (first != "VELDRA" && first != "VELDRA+") return false;
  const AreaMGRRec* area = FindArea(areaIndex);
  if (!area) return false;
  // The addresses are compared as text, so the sender must write the address the way
  // NetAddressToStr formats it. "AUTOFIND" is not accepted in this form.
  const std::string aka = NetAddressToStr(FindAreaAka(*area));
  return !aka.empty() && TrimCopy(toName.substr(blank)) == aka;
}

void ParseSearchTerms(FindRequestOBJ& request) {
  for (auto& g : request.TermGroups) g.clear();
  request.GroupCount = 0;
  std::string text = NormalisedTerms(request.SearchText);
  bool andPending = false;
  bool currentDropped = false;  // the group an AND would join was not kept
  bool overflowLogged = false;
  // For the subject ZIPTOOL and /editor or "disk tool", the first group gets the mask ZIPTOOL.*
  // and the description term EDITOR, the second group gets DISK TOOL. OR needs no action, as a
  // term opens its own group unless an AND is pending.
  while (!text.empty()) {
    const std::string word = Unprotected(text.substr(0, text.find(' ')));
    std::string term;
    FindTermKind kind = ftMask;
    bool isTerm = true;
    if (word == "AND" || word == "%AND") {
      andPending = request.GroupCount > 0;  // a leading AND joins nothing
      isTerm = false;
      DropFirstWord(text);
    } else if (word == "OR" || word == "%OR") {
      isTerm = false;
      DropFirstWord(text);
    } else if (word[0] == '/') {
      term = word.substr(1);
      RemoveChar(term, '"');
      RemoveChar(term, '\'');
      kind = ftDescription;
      DropFirstWord(text);
    } else if (word[0] == '"') {
      text.erase(0, 1);
      // The closing quote is sought in the whole text rather than in the word, because a phrase in
      // apostrophes still contains real blanks. Without a closing quote the rest of the text is
      // the phrase.
      const std::size_t close = text.find('"');
      term = Unprotected(text.substr(0, close));
      text.erase(0, close == std::string::npos ? text.size() : close + 1);
      kind = ftDescription;
    } else {
      term = MaskOfWord(word);
      DropFirstWord(text);
    }
    TrimSpaces(text);
    if (!isTerm) continue;
    // The term is judged as it is kept: a cut can take a mask's letters.
    if (term.size() > kTermTextMax) term.resize(kTermTextMax);
    const bool accepted =
        kind == ftMask ? ValidMask(term) : term.size() >= static_cast<std::size_t>(MinTermLength - 1);
    // A refused term leaves a pending AND in force, so the next accepted term joins the group
    // instead.
    if (!accepted) continue;
    if (andPending) {
      andPending = false;
      // A pending AND implies at least one group, so the index cannot go below 0. The flag keeps
      // terms joined to a dropped thirteenth alternative from narrowing the twelfth group.
      if (!currentDropped) request.TermGroups[request.GroupCount - 1].push_back({term, kind});
      continue;
    }
    if (request.GroupCount == kFindTermGroups) {
      currentDropped = true;
      if (!overflowLogged)
        LogLine(512, LogSet::Main, '!',
                "FileFind request from " + request.FromName + ": alternatives after the 12th ignored");
      overflowLogged = true;
      continue;
    }
    currentDropped = false;
    request.TermGroups[request.GroupCount++].push_back({term, kind});
  }
}

bool DateTooOld(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint8_t maxAge) {
  if (maxAge == 0) return false;
  // The limit itself still passes: with maxAge 5, a message 5 days old is kept and one 6 days old
  // is too old.
  return DaysBetween(Today.Year, Today.Month, Today.Day, year, month, day) > maxAge;
}

bool IsMessageTooOld(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::string_view dateText,
                     std::uint8_t maxAge) {
  if (maxAge == 0) return false;
  const std::string text = UpperStr(TrimCopy(dateText));
  const std::vector<std::string_view> words = Words(text);
  if (words.size() < 3) return false;
  std::uint32_t msgDay = 0, msgYear = 0;
  if (!ReadNumber(words[0], msgDay) || !ReadNumber(words[2], msgYear)) return false;
  const std::uint16_t msgMonth = MonthNameToNumber(words[1].substr(0, 3));
  if (msgMonth == 0) return false;
  // Two-digit years are split at 80: 79 becomes 2079, 80 becomes 1980 and 24 becomes 2024.
  if (msgYear < 80)
    msgYear += 2000;
  else if (msgYear < 100)
    msgYear += 1900;
  // Checked before the cast to 16 bits, where a year such as 65560 would wrap to 24.
  if (msgYear > 9999) return false;
  const std::int16_t days = DaysBetween(year, month, day, static_cast<std::uint16_t>(msgYear), msgMonth,
                                        static_cast<std::uint16_t>(msgDay));
  return days > maxAge;
}

std::string MsgIdFromText(std::string_view text) {
  // The hex escape ends after 01 because M is not a hex digit.
  static constexpr std::string_view kMsgId = "\x01MSGID:";
  const std::size_t at = text.find(kMsgId);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + kMsgId.size());
  // Without a CR, find returns the largest size value and the minimum takes the rest of the text.
  return TrimCopy(rest.substr(0, std::min(rest.find('\r'), rest.size())));
}

void OriginFromMsgId(netaddress& origin, std::string_view msgId) {
  if (msgId.empty()) return;
  std::string s(msgId);
  CutAtChar(s, '@');
  // Trimmed before the cut at the blank, since a leading blank would otherwise leave nothing of
  // the address.
  TrimSpaces(s);
  CutAtChar(s, ' ');
  origin = ParseNodeAddress(s, Setup.Akas[0]);
}

void ResetFileFindForTests() {
  FreeFindRequests();
  FreeFindAreas();
  Today = {};
}

}  // namespace veldra
