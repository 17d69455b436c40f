/*
 * Turns the program's arguments into the run's global flags and values, prints the paged usage
 * text, and rebuilds the command line as text for the log. ParseCommandLine hands ProgramArgs to
 * ParseArguments, which resets the flags, walks the words once and checks the result by counting:
 * the words taken as commands and switches must add up to the number of arguments. When that check
 * or a later one fails, ShowUsage prints the text and leaves by throwing FatalExit.
 * CommandEchoText reads the flags back, so it is meaningful only after a parse that succeeded.
 */
#include "tic/command_line.h"

#include <charconv>
#include <cmath>

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/netaddr.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "msgbase/netmail_options.h"
#include "platform/console.h"
#include "platform/keys.h"

namespace veldra {

// "Press any key to continue, [ESC] to abort": Esc ends the run with 0, any
// other key or a minute without one goes on.
void PauseOrAbort();

// The starting values of these flags are repeated in SetInitialValues. A new flag belongs in both
// places, or a second parse would keep what the first one set.
bool OptScan = false;
bool OptEcho = false;
bool OptFileFind = false;
bool OptFile = false;
bool OptMgr = false;
bool OptAnnounce = false;
bool OptReRequest = false;
bool OptReLink = false;
bool OptRp = false;
bool OptNotify = false;
bool OptBill = false;
bool OptCredit = false;
bool OptFakeMgr = false;
bool OptFakeFix = false;
bool OptMail = false;
bool OptCheckCrc = true;
bool OptCheckSize = true;
bool OptNewFiles = true;
bool OptCheckDupes = true;
bool OptNoKill = false;
bool OptNoSpaceCheck = false;
bool OptNoMagic = false;
bool OptTossBad = false;

netaddressspec NotifyAddress{};
std::string NotifyTemplateName;
ByteSet GroupFilter{};
std::string RpArguments;
netaddressspec CreditMask{};
double CreditAmount = 0;

std::vector<std::string> ProgramArgs;

// The array size is fixed by kUsageLineCount: a line more does not compile, while a line fewer
// leaves an empty entry that prints as a blank line.
const std::array<std::string_view, kUsageLineCount> UsageText = {
    "Usage: VELDRA <commands> [switches]",
    "",
    "Commands:",
    "",
    "   Announce  Generate new file reports",
    "   FileFind  Scan message base for file information requests",
    "   Scan      Export echomail and netmail",
    "   Echo      Process inbound echomail",
    "   File      Process inbound TIC files and create new file announcements",
    "   Mgr       Process AreaMgr requests",
    "   Notify    Send notify lists to all your up and downlinks",
    "   Bill      Send out all pending bills",
    "   FakeMgr   Process a fake AreaMgr (conferences) request",
    "   FakeFix   Process a fake AreaFix (fileechos) request",
    "   Credit    Increase or decrease a node's credit",
    "   ReRequest Re-send uplink request messages",
    "   ReLink    Re-link all fileechos from uplinks",
    "   Rp        External request processor",
    "   Mail      Process incoming e-mail and the internet log",
    "",
    "Switches:",
    "",
    "   -Crash,-Hold  Set crash or hold bit on all netmail",
    "   -NoCrc        Do not perform a CRC check on all incoming files",
    "   -NoSize       Do not perform a Size check on all incoming files",
    "   -NoNew        Do not scan BBS file areas for new files",
    "   -NoDupe       Skip dupe checking when importing/hatching files",
    "   -NoKill       Do not delete old .TIC and queue files",
    "   -File         Used to specify an alternative template for the Notify",
    "                 command",
    "   -Groups       Used to specify the groups to include in a Notify",
    "                 message",
    "   -TossBad      Process files in bad tic directory",
    "   -NoSpaceChk   Do not check for sufficient disk space",
    "   -NoMagic      Do not process any Magic filename entries",
    "   -SRIF         Used with the Rp command to signal that the next",
    "                 option passed on the commandline is an SRIF file",
};

namespace {

// The position of the CREDIT word among the arguments; its two values follow.
std::size_t g_creditAt = 0;

// The lines on the screen before the usage text began: the banner's.
constexpr int kLinesBeforeUsage = 4;
// Lines used on the current screen page; PauseOrAbort starts a new page by setting it back to 1.
int g_usageLine = kLinesBeforeUsage;

// The pause waits this long for a key, then goes on.
constexpr int kPauseMs = 60000;
constexpr std::string_view kPausePrompt = "Press any key to continue, [ESC] to abort";

// The longest RP argument text; a longer one is refused, never cut.
constexpr std::size_t kMaxRpArguments = 255;

// -1 in a part stands for any value of it, while 0 is an ordinary number; 0:0/0.0 is therefore not
// the mask for everyone.
netaddressspec EveryAddress() { return MakeNetAddressSpec(-1, -1, -1, -1); }

bool IsEveryAddress(const netaddressspec& m) {
  return m.zone == -1 && m.net == -1 && m.node == -1 && m.point == -1;
}

// Puts back every value a parse can change, so that nothing carries over from an earlier one.
// ProgramArgs must not be cleared here: ParseCommandLine passes that very vector to ParseArguments
// by reference, and the arguments would be gone before they are read.
void SetInitialValues() {
  OptScan = OptEcho = OptFileFind = OptFile = OptMgr = OptAnnounce = false;
  OptReRequest = OptReLink = OptRp = OptNotify = OptBill = OptCredit = false;
  OptFakeMgr = OptFakeFix = OptMail = false;
  OptCheckCrc = OptCheckSize = OptNewFiles = OptCheckDupes = true;
  OptNoKill = OptNoSpaceCheck = OptNoMagic = OptTossBad = false;
  NetmailFlavours = FlavourTypeSet{};
  NotifyAddress = MakeNetAddressSpec(0, 0, 0, 0);
  NotifyTemplateName.clear();
  GroupFilter.clear();
  // All bits set means that every group is included, which is the state without -GROUPS.
  for (auto& b : GroupFilter.bits) b = 0xFF;
  RpArguments.clear();
  CreditMask = MakeNetAddressSpec(0, 0, 0, 0);
  CreditAmount = 0;
  g_creditAt = 0;
}

// A real number as typed: an optional sign, then digits with a decimal point
// (an exponent is accepted too). Not a number, or not finite: false.
bool ReadAmount(std::string_view text, double& value) {
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A digit or point must come next. This refuses a second sign ("--5") as well as "inf" and
  // "nan", which from_chars would read as numbers.
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The whole text must be used up: "12x" stops at the x and is refused. value is written only on
  // success.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

// Tells whether an address was found when the parser was given all zeros as its default: "0:0/0.0"
// counts as none.
bool AnyPart(const netaddress& a) { return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0; }

// Sets the flag of a command that takes no value. The word must match in full, so "FIL" is neither
// FILE nor F; a command without a short form has a null there, which is tested before the
// comparison.
bool SimpleCommand(const std::string& word) {
  struct Word {
    const char* full;
    const char* brief;
    bool* flag;
  };
  static const Word words[] = {
      {"FILEFIND", "FF", &OptFileFind}, {"FILE", "F", &OptFile},     {"MGR", "M", &OptMgr},
      {"ECHO", "E", &OptEcho},          {"SCAN", "S", &OptScan},     {"ANNOUNCE", "A", &OptAnnounce},
      {"REREQUEST", nullptr, &OptReRequest}, {"RELINK", nullptr, &OptReLink}, {"MAIL", nullptr, &OptMail},
  };
  for (const Word& w : words)
    if (word == w.full || (w.brief && word == w.brief)) {
      *w.flag = true;
      return true;
    }
  return false;
}

// The switches that stand alone. -FILE and -GROUPS are handled in ParseArguments because they also
// use up the next argument.
bool Switch(const std::string& word) {
  if (word == "-CRASH") NetmailFlavours.Add(FlavourType::Crash);
  else if (word == "-HOLD") NetmailFlavours.Add(FlavourType::Hold);
  else if (word == "-NOCRC") OptCheckCrc = false;
  else if (word == "-NOSIZE") OptCheckSize = false;
  else if (word == "-NONEW") OptNewFiles = false;
  else if (word == "-NOKILL") OptNoKill = true;
  else if (word == "-NODUPE") OptCheckDupes = false;
  else if (word == "-NOSPACECHK") OptNoSpaceCheck = true;
  else if (word == "-NOMAGIC") OptNoMagic = true;
  else if (word == "-TOSSBAD") OptTossBad = true;
  else return false;
  return true;
}

// Starts at index 1, so the first argument, normally the command word itself, is left out.
std::string UpperArgsFromSecond() {
  std::string s;
  for (std::size_t i = 1; i < ProgramArgs.size(); ++i) {
    if (i > 1) s += ' ';
    s += UpperStr(ProgramArgs[i]);
  }
  return s;
}

}  // namespace

// On false the flags may be partly set, so the caller must not go on with them. Words are compared
// in upper case, but RP's arguments, CREDIT's amount and the -GROUPS value are read from args as
// typed.
bool ParseArguments(const std::vector<std::string>& args) {
  SetInitialValues();
  ProgramArgs = args;
  const std::size_t argc = args.size();
  if (argc == 0) return false;
  // Counted in full, so no number of arguments can wrap a count.
  std::size_t commands = 0, switches = 0;
  for (std::size_t i = 0; i < argc; ++i) {
    const std::string word = UpperStr(args[i]);
    if (word == "FAKEMGR" || word == "FAKEFIX") {
      // These commands stand alone and need at least three arguments: the word, the system and one
      // word of request.
      if (commands > 0 || argc < 3) return false;
      // The second argument, wherever the word stands, names the system.
      if (!AnyPart(ParseNodeAddress(args[1], MakeNetAddress(0, 0, 0, 0)))) continue;
      (word == "FAKEMGR" ? OptFakeMgr : OptFakeFix) = true;
      commands = 1;
      // Assigned, not added: the rest of the line belongs to the request, so 1 + (argc - 1) always
      // meets the count check below.
      switches = argc - 1;
      break;
    }
    if (SimpleCommand(word)) {
      ++commands;
      continue;
    }
    if (word == "RP") {
      OptRp = true;
      ++commands;
      // Everything after RP goes into its text, even words that look like switches: "RP -CRASH"
      // passes "-CRASH " on and sets no flavour. Each argument adds its length plus one for the
      // blank to the limit.
      for (std::size_t j = i + 1; j < argc; ++j) {
        RpArguments += args[j] + ' ';
        ++switches;
      }
      if (RpArguments.size() > kMaxRpArguments) return false;
      break;
    }
    if (word == "NOTIFY" || word == "N" || word == "BILL" || word == "B") {
      NotifyAddress = EveryAddress();
      OptNotify = true;
      OptBill = word[0] == 'B';
      ++commands;
      if (i + 1 < argc) {
        // The address is optional. Result 1 counts it, so "NOTIFY 2:280/5" gives 2 commands for 2
        // arguments; a result other than 1 or 2 leaves the word for the next pass, as in "NOTIFY
        // -CRASH".
        const int r = ParseNetAddress(UpperStr(args[i + 1]), NotifyAddress);
        if (r == 1) {
          ++commands;
          ++i;
        } else if (r == 2) {
          ++i;  // a mask with a part that is no number: left uncounted
        }
      }
      continue;
    }
    if (word == "CREDIT" || word == "C") {
      OptCredit = true;
      CreditMask = EveryAddress();
      ++commands;
      if (i + 2 >= argc) return false;
      double amount = 0;
      const int r = ParseNetAddress(UpperStr(args[i + 1]), CreditMask);
      // Unlike NOTIFY, CREDIT insists on both values, and a bad one ends the parse at once.
      if (r != 1 || !ReadAmount(args[i + 2], amount)) return false;
      CreditAmount = amount;
      g_creditAt = i;
      commands += 2;
      // Steps over both values, so a negative amount such as "-10" is not looked at as a switch.
      // "C 2:280/5 -10" counts as 3 commands for 3 arguments.
      i += 2;
      continue;
    }
    if (Switch(word)) {
      ++switches;
      continue;
    }
    if (word == "-FILE" || word == "-GROUPS") {
      if (i + 1 < argc) {
        if (word == "-FILE") {
          NotifyTemplateName = UpperStr(args[i + 1]).substr(0, 8);
        } else {
          GroupFilter.clear();
          (void)ParseByteSet(args[i + 1], GroupFilter);
        }
      }
      // Two words are counted even when the value is not there: "NOTIFY -FILE" comes to 1 + 2
      // against 2 arguments and is refused.
      switches += 2;
      ++i;
      continue;
    }
    // A word that matches nothing is left uncounted.
  }

  // Unknown words are caught here: "SCAN FOO" counts 1 of 2 arguments. A line of switches alone
  // adds up, but has no command and is refused too.
  if (commands + switches != argc || commands == 0) return false;
  const bool needsFileMgrOrEcho =
      OptNoKill || OptTossBad || OptNoSpaceCheck || OptNoMagic || !OptNewFiles || !OptCheckDupes;
  // These switches have a meaning only for File, Mgr or Echo; -NOCRC and -NOSIZE are not held to
  // that.
  if (needsFileMgrOrEcho && !(OptFile || OptMgr || OptEcho)) return false;
  if (!OptNotify && (!NotifyTemplateName.empty() || ByteSetIsEmpty(GroupFilter))) return false;
  if (OptRp && RpArguments.empty()) return false;
  if (OptFile) OptMgr = true;  // the File command also processes AreaMgr requests
  return true;
}

// Returns only when the command line was valid, since ShowUsage leaves by throwing.
void ParseCommandLine() {
  if (!ParseArguments(ProgramArgs)) ShowUsage();
}

void WriteUsageLine(std::string_view line) {
  ++g_usageLine;
  WriteConsole(std::string(line) + "\n");
  // Only a reader at a terminal needs the pause; a pipe or file gets the text
  // at once.
  if (!platform::ConsoleIsTerminal()) return;
  // One row is kept for the prompt. With 25 rows the count goes from 4 to 24 after 20 usage lines
  // and the pause comes; the other 17 lines then fit on the next page.
  if (g_usageLine == platform::ConsoleRows() - 1) PauseOrAbort();
}

// A timeout must not look like Esc, or an unattended run would stop in the middle of the text.
void PauseOrAbort() {
  WriteConsole(std::string(kPausePrompt));
  g_usageLine = 1;
  if (platform::WaitForConsoleKey(kPauseMs) == key::Esc) {
    WriteConsole("\n");
    throw FatalExit{0};
  }
  // The next line is written over the prompt.
  WriteConsole("\r" + std::string(kPausePrompt.size(), ' ') + "\r");
}

void ShowUsage() {
  g_usageLine = kLinesBeforeUsage;
  for (std::string_view line : UsageText) WriteUsageLine(line);
  throw FatalExit{0};
}

std::string CommandEchoText() {
  std::string t;
  if (OptMail) t += " Mail";
  if (OptScan) t += " Scan";
  if (OptEcho) t += " Echo";
  if (OptFileFind) t += " FileFind";
  if (OptReRequest) t += " ReRequest";
  if (OptReLink) t += " ReLink";
  if (OptRp) t += " Rp " + RpArguments;
  // File is tested before Mgr because the parser sets OptMgr along with OptFile; the other way
  // round, a File run would show as "Mgr".
  if (OptFile) {
    t += " File";
    if (!OptCheckCrc) t += " -NoCrc";
    if (!OptCheckSize) t += " -NoSize";
    if (OptNoKill) t += " -NoKill";
    if (!OptNewFiles) t += " -NoNew";
    if (!OptCheckDupes) t += " -NoDupe";
    if (OptTossBad) t += " -TossBad";
    if (OptNoSpaceCheck) t += " -NoSpaceChk";
    if (OptNoMagic) t += " -NoMagic";
  } else if (OptMgr) {
    t += " Mgr";
  } else if (OptFakeMgr) {
    // Replaces the text instead of adding to it; the leading blank is kept because the last step
    // cuts one off.
    t = " FakeMgr " + UpperArgsFromSecond();
  } else if (OptFakeFix) {
    t = " FakeFix " + UpperArgsFromSecond();
  }
  if (OptNotify) {
    t += OptBill ? " Bill" : " Notify";
    // A full filter is the default and is not shown, nor is the mask that covers every address.
    if (!ByteSetIsFull(GroupFilter)) t += " -Groups " + ByteSetToStr(GroupFilter);
    if (!IsEveryAddress(NotifyAddress)) t += " " + NetAddressSpecToStr(NotifyAddress, Setup.Akas[0]);
  }
  // The mask and amount are shown as typed, taken from the two arguments after the word at
  // g_creditAt.
  if (OptCredit) {
    t += " Credit";
    if (!IsEveryAddress(CreditMask))
      for (std::size_t k = g_creditAt + 1; k <= g_creditAt + 2 && k < ProgramArgs.size(); ++k)
        t += " " + ProgramArgs[k];
  }
  if (OptAnnounce) t += " Announce";
  if (NetmailFlavours.Has(FlavourType::Crash)) t += " -Crash";
  if (NetmailFlavours.Has(FlavourType::Hold)) t += " -Hold";
  // Each part was added with a blank in front, so the first character is always the one to drop.
  if (!t.empty()) t.erase(0, 1);
  return t;
}

// The destructor puts LogEcho back to what it was, even when LogLine throws.
void EchoCommandLine() {
  // The console has seen the command line already: it was typed there.
  struct EchoOff {
    bool was = LogEcho;
    EchoOff() { LogEcho = false; }
    ~EchoOff() { LogEcho = was; }
  } echoOff;
  LogLine(0, LogSet::Main, '#', "Command : " + CommandEchoText());
}

void ResetCommandLineForTests() {
  SetInitialValues();
  ProgramArgs.clear();
  g_usageLine = kLinesBeforeUsage;
}

}  // namespace veldra
