/*
 * Turns a file request into a FreqInfoRec about the requester and a list of wanted names, then
 * hands both to ProcessFileRequest. The parsers work on text alone; ProcessSrifRequest and
 * ProcessVirfRequest read the files, reject incomplete requests and choose the AKA. Both remove
 * the request file after parsing it and before answering, because the response list may be written
 * under the same name. Text flows from SplitRequestText through ParseRequestLine, which gathers
 * the names of one request over several calls.
 */
#include "robots/srif.h"

#include <charconv>
#include <optional>
#include <string>

#include "datafiles/data_access.h"
#include "foundation/aka_choice.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/mail_spool.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "robots/freq_report.h"
#include "robots/freq_request.h"
#include "robots/freq_services.h"
#include "tic/command_line.h"
#include "tic/processor_run.h"
#include "tic/tic_writer.h"

namespace veldra {

namespace p = platform;

namespace {

// Cuts request lines only; SRIF lines are split uncut, so that a path over kPathMax can be noticed
// and refused instead of shortened.
constexpr std::size_t kLineCut = 255;
constexpr std::size_t kPathMax = 255;
constexpr std::size_t kNameMax = 40;
constexpr std::size_t kPasswordMax = 20;
constexpr std::size_t kTextMax = 50;
constexpr std::size_t kEmailMax = 60;
constexpr std::string_view kUnavailable = "<unavailable>";

void Log(char mark, const std::string& text) { LogLine(0, LogSet::Main, mark, text); }


// The first word of s and what follows it, trimmed.
std::string_view FirstWord(std::string_view s, std::string_view& rest) {
  // s must have no leading blank, or the word comes back empty. Only the space character
  // separates, not a tab.
  const std::size_t blank = s.find(' ');
  if (blank == std::string_view::npos) {
    rest = {};
    return s;
  }
  // s is a copy of the view, so a caller may pass the same variable as s and rest: "A  B " yields
  // "A" and leaves "B".
  rest = s.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return s.substr(0, blank);
}

// The words are views into s, whose text must outlive them. Runs of blanks make no empty words, so
// the indexes stay those of the real words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t end = s.find(' ', i);
    if (end == std::string_view::npos) end = s.size();
    words.push_back(s.substr(i, end - i));
    i = end;
  }
  return words;
}

// The whole text must be one number: "33600" gives 33600, while "33600/ARQ", an empty text and an
// overflowing value all give 0.
std::int32_t DecimalOf(std::string_view text) {
  std::int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

// The text is rebuilt from the parsed number so that both fields agree: "028800" becomes 28800 and
// "28800", an unreadable speed 0 and "0".
void SetBaud(FreqInfoRec& info, std::string_view text) {
  info.Baud = DecimalOf(text);
  info.BaudText = std::to_string(info.Baud);
}

bool ReadRequestFile(const std::string& name, std::string& text) {
  return !name.empty() && p::ReadWholeFile(name, text) == p::kDosOk;
}

// An address whose every part given is a number; the parts left out come
// from the own first AKA. Anything else is no address: taken as the own
// one, it would give the requester this system's rights.
bool ReadRequesterAddress(std::string_view text, netaddress& address) {
  // On failure address keeps its old value; for a fresh request that is zone 0, which
  // ProcessSrifRequest refuses. The node is wrapped in an optional so that it passes through the
  // same test as the parts that may be absent.
  const AddressText t = SplitAddressText(text);
  for (const std::optional<std::string_view>& part : {t.zone, t.net, std::optional(t.node), t.point})
    if (part && !ReadAddressPart(*part).valid) return false;
  address = ParseNodeAddress(text, Setup.Akas[0]);
  return true;
}

FreqInfoRec FreshInfo() {
  FreqInfoRec info;
  info.Mailer = info.SerialNumber = info.MailerVersion = std::string(kUnavailable);
  return info;
}

void LogEntries(const std::vector<FreqEntryRec>& entries) {
  for (const FreqEntryRec& e : entries) Log('#', "  FREQ: " + e.Name);
}

// Restores the requester's node lookup once an e-mail request, answered as
// from an unknown system, is done: the e-mail transport goes on with it.
class UnknownRequester {
 public:
  // NodeFound is global, so the destructor puts it back on every way out of the scope, an
  // exception included. A copy would restore it a second time, hence no copying.
  UnknownRequester() : saved_(NodeFound) { NodeFound = false; }
  ~UnknownRequester() { NodeFound = saved_; }
  UnknownRequester(const UnknownRequester&) = delete;
  UnknownRequester& operator=(const UnknownRequester&) = delete;

 private:
  bool saved_;
};

}  // namespace

// Empty lines are kept, but an end at the very end of the text starts no further line:
// "A\r\n\r\nB" gives "A", "" and "B", and "A\r" just "A".
std::vector<std::string> SplitRequestText(std::string_view text, std::size_t cutAt) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  auto finish = [&] {
    lines.push_back(line);
    line.clear();
    open = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      finish();
      // Only the opposite character is swallowed, so CR CR counts as two line ends and CR LF as
      // one.
      const char pair = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    } else if (c == '\0') {
      finish();
    } else {
      open = true;
      // Characters past the cut are dropped while the loop runs on to the line end, so the tail of
      // a long line never turns into a request of its own.
      if (cutAt == 0 || line.size() < cutAt) line.push_back(c);
    }
  }
  if (open) finish();
  return lines;
}

// "A.ZIP !pw B.ZIP" adds A.ZIP with password "PW" and B.ZIP without one. A word with "!" that
// follows no name, as at the start of a line, is taken as a name itself.
void ParseRequestLine(std::string_view line, std::vector<FreqEntryRec>& entries) {
  std::string_view rest = line;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty()) {
    const std::string_view name = FirstWord(rest, rest);
    std::string_view password;
    if (!rest.empty() && rest.front() == '!') {
      password = FirstWord(rest, rest).substr(1);
    }
    // The words are already consumed here, so the loop still ends once the list is full. The limit
    // counts entries from earlier lines too, as the callers pass one list for the whole request.
    if (name.empty() || entries.size() >= kMaxFreqEntries) continue;
    FreqEntryRec e;
    e.Name = Cut(name, kNameMax);
    e.Password = UpperStr(Cut(password, kPasswordMax));
    entries.push_back(std::move(e));
  }
}

bool ParseSrifText(std::string_view text, FreqInfoRec& info) {
  bool pathsFit = true;
  for (std::string line : SplitRequestText(text, 0)) {
    // Whole lines: a path is never cut to another one.
    longtext::TrimSpaces(line);
    const std::string upper = longtext::UpperStr(line);
    std::string_view value;
    FirstWord(line, value);
    // This is a prefix test, so a longer word that starts with a keyword matches as well. As lines
    // are trimmed, a bare "MAILER" fails the test for "MAILER " and keeps the preset text.
    auto is = [&upper](std::string_view keyword) { return upper.starts_with(keyword); };
    auto path = [&](std::string& field) {
      // Once false it stays false: a later, shorter path for the same field does not make the file
      // valid again.
      if (value.size() > kPathMax) pathsFit = false;
      field = std::string(value);
    };
    if (is("SYSOP")) {
      info.Sysop = Cut(value, kTextMax);
    } else if (is("AKA")) {
      // Zone 0 means no address yet. An unusable AKA leaves it at 0, so the next AKA line gets its
      // turn.
      if (info.Address.zone.get() != 0) continue;
      const std::string_view address = value.substr(0, value.find('@'));
      if (!address.empty()) ReadRequesterAddress(address, info.Address);
    } else if (is("REQUESTLIST")) {
      path(info.RequestList);
    } else if (is("RESPONSELIST")) {
      path(info.ResponseList);
    } else if (is("SITE")) {
      info.SiteName = Cut(value, kTextMax);
    } else if (is("LOCATION")) {
      info.Location = Cut(value, kTextMax);
    } else if (is("PASSWORD")) {
      info.Protected = !value.empty();
    } else if (is("SYSTEMSTATUS")) {
      info.Listed = value == "LISTED";
    } else if (is("REMOTESTATUS")) {
      // REMOTESTATUS and PASSWORD set the same field, so whichever line comes later in the file
      // decides.
      info.Protected = value == "PROTECTED";
    } else if (is("BAUD")) {
      SetBaud(info, value);
    } else if (is("MAILER ")) {
      info.Mailer = Cut(value, kTextMax);
    } else if (is("SERIALNUMBER")) {
      info.SerialNumber = Cut(value, kTextMax);
    } else if (is("VERSION")) {
      info.MailerVersion = Cut(value, kTextMax);
    }
  }
  return pathsFit;
}

namespace {

// The six-word command-line form into info.
void ParseRequestArguments(std::string_view arguments, FreqInfoRec& info) {
  const std::vector<std::string_view> w = Words(arguments);
  // Missing words read as empty, so a missing response path is caught by the caller's check for
  // empty paths.
  auto word = [&w](std::size_t i) { return i < w.size() ? w[i] : std::string_view(); };
  // A lone word is not taken as an address; the zone stays 0 and the request is refused.
  if (w.size() > 1) ReadRequesterAddress(w[0], info.Address);
  info.Sysop = Cut(word(1), kTextMax);
  for (char& c : info.Sysop)
    if (c == '_') c = ' ';
  SetBaud(info, word(2));
  info.Protected = UpperStr(word(3)) == "SECURE";
  info.ResponseList = std::string(word(4));
  info.RequestList = word(5).empty() ? info.ResponseList : std::string(word(5));
  info.Listed = true;
}

}  // namespace

void ParseVirfText(std::string_view text, std::string& email, std::vector<FreqEntryRec>& entries) {
  const std::vector<std::string> lines = SplitRequestText(text, kLineCut);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      email = Cut(lines[0], kEmailMax);
    else
      ParseRequestLine(lines[i], entries);
  }
}

void ProcessSrifRequest(const std::string& arguments) {
  FreqInfoRec info = FreshInfo();
  std::string trimmed = arguments;
  longtext::TrimSpaces(trimmed);
  std::string_view rest;
  const bool srif = UpperStr(FirstWord(trimmed, rest)) == "-SRIF";
  const std::string srifName(rest);
  bool pathsFit = true;
  if (srif) {
    std::string text;
    // An unreadable SRIF file needs no branch of its own: info keeps zone 0 and empty paths, which
    // the check below refuses.
    if (ReadRequestFile(srifName, text)) pathsFit = ParseSrifText(text, info);
  } else {
    ParseRequestArguments(arguments, info);
  }
  if (info.Address.zone.get() == 0 || info.ResponseList.empty() || info.RequestList.empty() || !pathsFit) {
    Log('!', srif ? "Invalid SRIF file: " + srifName : "Invalid command line options: " + arguments);
    return;
  }
  Log('#', "Processing file request from " + NetAddressToStr(info.Address));
  Log('#', "  Sysop: " + info.Sysop);
  Log('#', "  Response file: " + info.ResponseList);
  Log('#', "  Request file : " + info.RequestList);

  std::string text;
  if (!ReadRequestFile(info.RequestList, text)) {
    Log('?', "Unable to read request file: " + info.RequestList);
    return;
  }
  std::vector<FreqEntryRec> entries;
  for (const std::string& line : SplitRequestText(text, kLineCut)) ParseRequestLine(line, entries);
  // Must come after the read and before the answer: without a sixth word on the command line, this
  // name is also that of the response list.
  p::RemoveFile(info.RequestList);

  // Protected outranks Listed, so a protected session of an unlisted system is "SECURE".
  info.SessionType = info.Protected ? "SECURE" : info.Listed ? "UNSECURE" : "UNLISTED";
  LogEntries(entries);
  FindNode(info.Address);
  const std::uint8_t choice = NodeFound && CurNode ? static_cast<std::uint8_t>(CurNode->UseAka) : kNoAkaChoice;
  const std::uint8_t aka = ChooseAka(info.Address, choice);
  // info is moved away here, so its address had to be used for the node lookup and the AKA choice
  // before.
  ProcessFileRequest(entries, aka, std::string(Setup.FileRequests.ReportTemplate.view()), std::move(info));
}

bool ProcessVirfRequest() {
  const std::string path = VirfRequestPath();
  std::string email;
  std::vector<FreqEntryRec> entries;
  std::string text;
  if (p::ReadWholeFile(path, text) == p::kDosOk) ParseVirfText(text, email, entries);
  if (!email.empty() && entries.empty()) {
    Log('!', "VIRF file is invalid");
    return false;
  }
  // The request is read: what the file holds from now on is the response
  // list, or nothing, never the requester's own lines.
  p::RemoveFile(path);
  Log('#', "Processing file request from " + email);
  FreqInfoRec info;
  info.Email = email;
  info.SessionType = "UNLISTED";
  info.ResponseList = path;
  info.Sysop = Cut(email, kTextMax);
  info.ViaEmail = true;
  LogEntries(entries);
  // Has to live until ProcessFileRequest has returned, so that the whole answer is made with
  // NodeFound false.
  UnknownRequester unknown;
  return ProcessFileRequest(entries, 0, std::string(Setup.FileRequests.VirfReportTemplate.view()), std::move(info));
}

void RegisterFileRequests() {
  FreqHooks hooks;
  hooks.ProcessServiceRequest = ProcessServiceRequest;
  hooks.ProcessRequestCommand = ProcessRequestCommand;
  hooks.SendMagicRequestFiles = SendMagicRequestFiles;
  hooks.WriteRequestReport = WriteRequestReport;
  hooks.SendRequestedFile = SendRequestedFile;
  SetFreqHooks(std::move(hooks));
  // RpArguments is read when the entry runs, not when it is registered.
  RegisterProcessorEntry(ProcessorEntry::ProcessSrifRequest, [] { ProcessSrifRequest(RpArguments); });
  SetVirfRequestHook(ProcessVirfRequest);
  SetRequestTicNamer(MakeUniqueTicName);
}

}  // namespace veldra
