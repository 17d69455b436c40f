#pragma once
// The file-request processor: answers one file request, a list of requested
// names (each with an optional password) from one requesting system. The
// request arrives from a mailer session (the "RP" command, an SRIF file) or
// by e-mail; both ways build the entries and the description and call
// ProcessFileRequest.
//
// For a request the processor finds the files that the requester may have
// (alias files, the index REQUEST.IDX or the area directories, the protected
// directories of the path-password lists; services, request commands and
// request magic names through FreqHooks), applies the limits of the
// requester's kind and writes:
//   - the response list (FreqInfoRec::ResponseList): one line per file to
//     send, as the mailer or the e-mail transport reads it. By the setup's
//     response-list style (FreqOptions::ResponseListStyle):
//       style  send   send and delete   directory
//       0      "+"    "-"               as held
//       1      none   "^"               as held
//       2      none   "-"               as held
//       3      "+"    "-"               every "\" turned into "/"
//     Send-and-delete is for the report packet, TICs and service output;
//     every found file is sent without deletion;
//   - the work list: a file of 2749-byte ToBeRepRec records in SetupDir, one
//     per file sent in sending order, created under a unique name for the
//     request (sessions run side by side) and erased at its end. The send
//     step fills name (0), size (256), date (260), both addresses with the
//     first own AKA (264, 272), for area files group (280), tag (281),
//     description (362), unit cost (702) and unit size (710), the download
//     minutes (714) and the file's description (748); every other byte is 0;
//   - log lines for every decision, and for MainDoor a byte count in
//     "TODAY.MD".
//
// Requested names come from another system: a name that is no bare file
// name ("*" and "?" allowed as mask characters) is logged "  Refused: " and
// answered as not found; no name or mask is ever joined into a path.
// Directories are listed and their entries matched without regard to ASCII
// case, and what is sent carries the name as it is on disk. Passwords are
// compared, never logged.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/fileecho_rec.h"
#include "datafiles/tic_rec.h"
#include "foundation/byteset.h"
#include "foundation/keylist.h"
#include "foundation/netaddr.h"
#include "foundation/textfile.h"
#include "platform/file.h"

namespace veldra {

// One requested name.
struct FreqEntryRec {
  std::string Name;      // name or mask (40 characters); upper-cased before the
                         // searches, emptied when an alias, a service or a
                         // request command has consumed the entry
  std::string Password;  // upper-case (20 characters); empty when none
  bool SizeExceeded = false;   // a match was refused by the size limit
  bool PasswordError = false;  // a match was refused by its password; not searched further
  bool CountExceeded = false;  // the file-count limit came before the entry was found
  bool TimeExceeded = false;   // a match was refused by the time limit
  bool Complete = false;       // a plain name was sent; not searched further
  bool Found = false;          // a match was sent, or had been sent in this request
  bool Answered = false;       // a request command answered it; no report line
  bool Refused = false;        // no bare name: never searched, answered as not found
};

// The description of a request.
struct FreqInfoRec {
  netaddress Address{};       // zone 0 when unknown
  std::string Email;          // e-mail requests only (60)
  std::int32_t Baud = 0;      // bits per second; 0 when unknown
  std::string Sysop;          // (50)
  std::string Location;       // (50)
  std::string SiteName;       // (50)
  bool ViaEmail = false;
  bool Listed = false;
  bool Protected = false;     // gave a session password
  std::string ResponseList;   // the response list to write
  std::string RequestList;    // the request list (read by the caller)
  std::string Mailer;
  std::string SerialNumber;
  std::string MailerVersion;
  std::string SessionType;    // "SECURE", "UNSECURE" or "UNLISTED"
  std::string BaudText;
};

// One protected directory of the path-password lists.
struct FreqPathPwRec {
  std::string Directory;  // as written, with a trailing "/"
  std::string Key;        // Directory upper-cased, the text compared
  std::string Password;   // upper-case, at most 20 characters; empty: none
};
inline constexpr std::size_t kMaxPathPasswords = 2048;
inline constexpr std::size_t kMaxFreqEntries = 100;
// A request answered during a mailer session searches for at most this long.
inline constexpr std::uint16_t kRequestMinutes = 36;

// The working state of one request, shared by every step of it.
struct FreqContext {
  FreqContext() : SentNames(true), SearchedPaths(true) {}
  FreqContext(const FreqContext&) = delete;
  FreqContext& operator=(const FreqContext&) = delete;

  FreqInfoRec Info;
  std::vector<FreqEntryRec*> Entries;  // request order, at most 100
  std::uint8_t AkaIndex = 0;
  std::string ReportTemplate;
  bool KnownSystem = false;  // NodeFound when the request started; CurNode is the node

  platform::File WorkList;
  std::string WorkListName;
  int WorkListResult = -1;
  std::uint32_t WorkListRecords = 0;
  TextFile ResponseList;
  int ResponseResult = -1;
  std::string ReportPacketName;  // the packet the report goes into (not for e-mail)

  std::vector<FreqPathPwRec> PathPasswords;
  LListObj SentNames;      // CRC-32 of names sent (upper-cased)
  LListObj SearchedPaths;  // CRC-32 of directories searched (upper-cased, with "/")
  GroupArray AllowedGroups[3]{};

  std::uint32_t FilesSent = 0;
  std::int64_t BytesSent = 0;
  double MinutesSent = 0;
  std::uint16_t CountLimit = 0;  // 0: no limit
  std::uint16_t SizeLimit = 0;   // kilobytes; 0: no limit
  double TimeLimit = 0;          // minutes; 0: no limit

  std::uint16_t StartMinute = 0, LastMinute = 0, ElapsedMinutes = 0;
  bool ReportNeeded = false;
  std::uint16_t Failures = 0;

  // The limits of the requester's kind from the setup (e-mail, listed,
  // listed and protected, any other).
  void SetRequestLimits();
  void StartRequestClock();
  // Always true for e-mail; otherwise the wall-clock minutes since the start
  // are below kRequestMinutes.
  bool RequestTimeLeft();
  // Some entry can still take files: a name, neither PasswordError nor
  // Complete, and not Found unless it is a mask.
  bool AnyRequestOpen() const;
  // The entry may be searched: a name, neither PasswordError, Complete nor
  // Refused.
  static bool OpenForSearching(const FreqEntryRec& e);
  // True when the name (upper-cased) was sent before; otherwise it is
  // recorded. PathSearched the same for a directory.
  bool AlreadySent(std::string_view name);
  bool PathSearched(std::string_view directory);
  bool CountLeft() const;
  bool SizeLeft() const;

  std::string ResponsePrefix(bool deleteAfter) const;
  std::string ResponsePath(std::string_view directory) const;
  // Writes "prefix + ResponsePath(directory) + name" to the response list;
  // a write error throws RunTimeError.
  void WriteResponseLine(std::string_view directory, std::string_view name, bool deleteAfter);
  // Appends a record to the work list; a write error throws RunTimeError.
  void AppendWorkListRecord(const ToBeRepRec& rec);
  // Record n (1-based) of the work list; false beyond it.
  bool ReadWorkListRecord(std::uint32_t n, ToBeRepRec& rec);
};

// Steps of a request that the service, report and TIC side carries out; each
// is a no-op until it is set.
struct FreqHooks {
  std::function<void(FreqContext&)> ProcessServiceRequest;  // before the names are upper-cased
  std::function<void(FreqContext&)> ProcessRequestCommand;  // known systems only
  std::function<void(FreqContext&)> SendMagicRequestFiles;  // after the searches
  std::function<void(FreqContext&, const std::string& reportTemplate, bool toRequester, bool magic)>
      WriteRequestReport;
  // A file of a fileecho area just sent to a known system that asks for TICs.
  std::function<void(FreqContext&, const ToBeRepRec& sent, const FileMGRrec& area)> SendRequestedFile;
};
void SetFreqHooks(FreqHooks hooks);
const FreqHooks& CurrentFreqHooks();

// ProcessFileRequest, which answers a request, is in freq_request.

// size / (Baud / 9) / 60; 0 when Baud is 0.
double DownloadMinutes(const FreqInfoRec& info, std::int64_t size);

// Adds bytes to the 32-bit count at bytes 14-17 of the first 18-byte record
// of "TODAY.MD" in the directory named by "MD". False, and nothing changed,
// when "MD" is empty, the file cannot be opened or is shorter than a record.
bool AddToTodayMd(std::int64_t bytes);

// ---- The send step, shared by the searches ----

// A file that matches an open entry.
struct FreqMatch {
  std::string Dir;   // with its trailing "/", as written
  std::string Name;  // as on disk (or as the index writes it)
  std::int32_t Size = 0;
  std::int32_t Date = 0;  // file time
};
// How a search sends a match.
struct FreqSendOptions {
  const FileMGRrec* Area = nullptr;  // area data for the record, and a TIC (known systems)
  bool DescFromDatabase = true;      // the last option of the description lookup
  bool Alias = false;                // an alias consumes the entry; Complete is not used
};
// Steps 1-2: false (logged "  Size limit: " or "  Time limit: ", the entry
// marked) when the file would pass the size or the time limit.
bool WithinSizeAndTime(FreqContext& ctx, FreqEntryRec& entry, const FreqMatch& match);
// Steps 3-4: Found when sent before; otherwise the file is counted, recorded
// in the work list, written to the response list and logged "  Send: ".
void SendRequestedMatch(FreqContext& ctx, FreqEntryRec& entry, const FreqMatch& match, const FreqSendOptions& how);

// True for a requested name that may be searched: a bare file name in which
// "*" and "?" are mask characters.
bool IsRequestableName(std::string_view name);
// A requested name or mask against a name on disk, ASCII case ignored.
bool RequestNameMatches(const std::string& mask, const std::string& name);
// A directory with its trailing separator ("/" added unless it ends in "/"
// or "\"; empty stays empty), and the key by which directories are compared:
// the same upper-cased.
std::string RequestDir(std::string_view dir);
std::string RequestDirKey(std::string_view dir);

// ---- For tests ----

void ResetFreqForTests();

}  // namespace veldra
