#pragma once
// The processor's command line, "VELDRA <commands> [switches]": the parser
// turns the program arguments into the run flags below, which the commands
// read for the rest of the run. A command line that is not valid gets the
// usage text, and the run ends with exit code 0; nothing is logged about it.
// The command line as understood is echoed into the main log file (not to
// the console).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byteset.h"
#include "foundation/netaddr.h"

namespace veldra {

// ---- Run flags: set once by the parser ----
// Commands (the entry of each is looked up in the processor's command table).
extern bool OptScan;       // SCAN, S
extern bool OptEcho;       // ECHO, E
extern bool OptFileFind;   // FILEFIND, FF
extern bool OptFile;       // FILE, F
extern bool OptMgr;        // MGR, M; also set by FILE
extern bool OptAnnounce;   // ANNOUNCE, A
extern bool OptReRequest;  // REREQUEST
extern bool OptReLink;     // RELINK
extern bool OptRp;         // RP
extern bool OptNotify;     // NOTIFY, N, BILL, B
extern bool OptBill;       // the last of those words began with "B"
extern bool OptCredit;     // CREDIT, C
extern bool OptFakeMgr;    // FAKEMGR
extern bool OptFakeFix;    // FAKEFIX
extern bool OptMail;       // MAIL
// Switches.
extern bool OptCheckCrc;      // cleared by -NOCRC
extern bool OptCheckSize;     // cleared by -NOSIZE
extern bool OptNewFiles;      // cleared by -NONEW
extern bool OptCheckDupes;    // cleared by -NODUPE
extern bool OptNoKill;        // -NOKILL
extern bool OptNoSpaceCheck;  // -NOSPACECHK
extern bool OptNoMagic;       // -NOMAGIC
extern bool OptTossBad;       // -TOSSBAD
// (-CRASH and -HOLD add to NetmailFlavours of the posting layer.)

// Values.
extern netaddressspec NotifyAddress;  // NOTIFY family: every system, or the mask given
extern std::string NotifyTemplateName;  // -FILE: at most 8 characters, upper case
extern ByteSet GroupFilter;           // -GROUPS; every group without it
extern std::string RpArguments;       // RP: each later argument as typed and a blank
extern netaddressspec CreditMask;     // CREDIT: the systems
extern double CreditAmount;           // CREDIT: added to their credit (may be negative)

// The program's arguments, without the program's own name. FAKEMGR and
// FAKEFIX read the request from them: the second names the system, the third
// and later are the request's words.
extern std::vector<std::string> ProgramArgs;

// ParseArguments(ProgramArgs); the usage text when it fails.
void ParseCommandLine();

inline constexpr std::size_t kUsageLineCount = 37;
extern const std::array<std::string_view, kUsageLineCount> UsageText;

// "Command : " and that text, to the main log file alone.
void EchoCommandLine();

// ---- For tests ----

// Sets ProgramArgs and every flag from args (starting from the values the
// flags have before any parsing); false when the command line is not valid.
bool ParseArguments(const std::vector<std::string>& args);
// The usage text, then the run ends (FatalExit{0}). On a terminal the text
// pauses when a page is full; elsewhere it runs through.
[[noreturn]] void ShowUsage();
// One line of the usage text, then the pause when the page is full.
void WriteUsageLine(std::string_view line);
// The commands and switches as understood ("File -NoKill", "FakeMgr 2:280/5
// +FILEECHO").
std::string CommandEchoText();
void ResetCommandLineForTests();

}  // namespace veldra
