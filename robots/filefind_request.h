#pragma once
// FileFind requests: a BBS user or a remote system posts a message to the
// FileFind robot in a message area that the sysop declared a FileFind area;
// its subject holds search terms, and a later reply lists the matching files
// of the BBS file areas. What the collection pass (filefind_scan) and the
// answer pass (filefind_answer) share lives here: the loaded FileFind areas,
// the request object with its term groups and its result file, the test that
// a message is addressed to the robot, the grammar of the search terms, the
// age test of FidoNet dates and the origin taken from a MSGID.
//
// Search terms (the subject, upper-cased): words are file-name masks
// ("ZIPTOOL" is "ZIPTOOL.*"), "/WORD" and phrases in double quotes or
// apostrophes are searched in the descriptions. Every term starts a group of
// its own (OR), "AND" joins the next term to the current group; a file
// matches when all terms of one group match. A mask needs four plain
// characters, at most four "?" and no "*" in its first three places; a
// description term three characters. At most twelve groups are kept.
//
// The result file of a request: records of 2328 bytes (FindResultRec) in the
// order found, created new (mode 0600) at the first result in the setup's
// work directory, else the setup directory, and erased when the reply has
// been written or the request goes. ResultIndex keeps the first 100 results
// ordered by BBS file-area number, equal numbers in the order found.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/area_rec.h"
#include "foundation/netaddr.h"
#include "foundation/packed.h"
#include "foundation/textbuf.h"
#include "platform/file.h"

namespace veldra {

inline constexpr std::size_t kMaxFindAreas = 255;
inline constexpr std::size_t kMaxFindRequests = 100;
inline constexpr std::size_t kFindTermGroups = 12;
inline constexpr std::size_t kMaxFindResults = 100;
inline constexpr std::uint8_t MinTermLength = 4;

// ---- The FileFind areas ----
// FindAreas[1 .. FindAreaCount] are private copies of the enabled records of
// AREAS.VDR; their MaxAge (the most results per request) is never 0.
extern std::array<std::unique_ptr<AreaMGRRec>, kMaxFindAreas + 1> FindAreas;
extern std::uint16_t FindAreaCount;
// The area of an index; none for 0 or beyond FindAreaCount.
const AreaMGRRec* FindArea(std::uint16_t index);

// The setup AKA that the area's AKA index selects; an empty address (zone
// 0) for an index outside the table.
netaddress FindAreaAka(const AreaMGRRec& area);

// Loads the enabled areas of AREAS.VDR in SetupDir (none when it does not
// open); a maximum of 0 results becomes 15.
void LoadFindAreas();
void FreeFindAreas();

// ---- Requests ----
enum FindTermKind : std::uint8_t { ftDescription = 1, ftMask = 2 };

struct FindTermRec {
  std::string Text;  // at most 80 characters
  std::uint8_t Kind = ftMask;
};

struct FindResultRec {
  PStr<255> FileName;
  I32le Size;
  I32le FileTime;
  U16le AreaNumber;  // the sort key
  PStr<60> AreaDescription;
  StringRecord Description;  // lines separated by CR
};
VELDRA_RECORD(FindResultRec, 2328);
VELDRA_OFFSET(FindResultRec, FileName, 0);
VELDRA_OFFSET(FindResultRec, Size, 256);
VELDRA_OFFSET(FindResultRec, FileTime, 260);
VELDRA_OFFSET(FindResultRec, AreaNumber, 264);
VELDRA_OFFSET(FindResultRec, AreaDescription, 266);
VELDRA_OFFSET(FindResultRec, Description, 327);

struct FindResultIndexEntry {
  std::uint16_t RecNo = 0;
  std::uint16_t SortKey = 0;
};

class FindRequestOBJ {
 public:
  FindRequestOBJ() = default;
  // A result file still there is erased.
  ~FindRequestOBJ();
  FindRequestOBJ(const FindRequestOBJ&) = delete;
  FindRequestOBJ& operator=(const FindRequestOBJ&) = delete;

  // Stores one result: nothing once 100 are stored, or when the result file
  // cannot be created or written.
  void AddResult(const FindResultRec& result);
  // Whether the result file is there to read: 0, or the result code of its
  // creation (2 when no result was ever stored).
  int OpenResults();
  // Result n (1 to ResultCount) in reading order; false when it cannot be
  // read whole.
  bool ReadResult(FindResultRec& result, std::size_t n);
  // Closes and erases the result file; errors are ignored.
  void EraseResults();
  const std::string& ResultFileName() const { return resultName_; }

  netaddress Origin{};
  std::string FromName;    // at most 36 characters
  std::string SearchText;  // at most 72 characters
  std::uint16_t AreaIndex = 0;
  std::string MsgId;  // at most 50 characters
  std::uint16_t FoundCount = 0;
  std::array<std::vector<FindTermRec>, kFindTermGroups> TermGroups;
  std::uint8_t GroupCount = 0;
  std::array<FindResultIndexEntry, kMaxFindResults> ResultIndex{};
  std::uint16_t ResultCount = 0;

 private:
  platform::File resultFile_;
  std::string resultName_;
  int createResult_ = 2;
  std::uint16_t recordsWritten_ = 0;
};

// The requests of this FileFind run, in the order found (at most 100).
extern std::vector<std::unique_ptr<FindRequestOBJ>> FindRequests;
// Adds a request; false (nothing added) when 100 are held.
bool InsertFindRequest(std::unique_ptr<FindRequestOBJ> request);
bool FindRequestsFull();
void FreeFindRequests();

// The local date when the collection pass started; every age test of the
// run compares with it.
struct FindDate {
  std::uint16_t Year = 0, Month = 0, Day = 0;
};
extern FindDate Today;
void SetFindToday();

// ---- Tests on messages ----
// toName trimmed and upper-cased: "VELDRA", "VELDRA+" or "AUTOFIND"; or
// "VELDRA" or "VELDRA+", a blank and the address of the area's AKA.
bool IsFileFindAddressee(std::string_view toName, std::uint16_t areaIndex);
// Builds TermGroups from SearchText; alternatives beyond the twelfth group
// are dropped and logged once.
void ParseSearchTerms(FindRequestOBJ& request);
// True when the FidoNet date text ("05 Mar 24  14:07:09") lies more than
// maxAge days before today; false for a limit of 0 or an unreadable date.
bool IsMessageTooOld(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::string_view dateText,
                     std::uint8_t maxAge);
// Whole days by which today lies after the date (0 when not earlier) beyond
// the limit: the age test of the base scanners' own date forms.
bool DateTooOld(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint8_t maxAge);
// The value after byte 1 "MSGID:" up to the next CR, trimmed; empty when
// there is none.
std::string MsgIdFromText(std::string_view text);
// The address of a MSGID value (the domain and the serial number dropped,
// missing parts from the main AKA) replaces all four parts of origin; an
// empty value changes nothing.
void OriginFromMsgId(netaddress& origin, std::string_view msgId);

// ---- For tests ----

// Everything back to the start of a run.
void ResetFileFindForTests();

}  // namespace veldra
