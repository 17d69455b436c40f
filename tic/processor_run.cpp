/*
 * Drives one run of the processor from start-up to its ending code. ProcessorMain installs the
 * modules, hooks and program arguments, then hands RunProcessor to RunProgramEntry. RunProcessor
 * loads the setup, opens the log and data files, and calls RunSelectedCommands, which turns the
 * Opt flags into calls through the processor entry table. The entries take no arguments and return
 * nothing, so they share state through globals such as Setup and RunCounters. Hooks must be in
 * place before the first entry runs, since counts reported through them feed the closing
 * statistics.
 */
#include "tic/processor_run.h"

#include <vector>

#include "datafiles/data_access.h"
#include "foundation/dos_calls.h"
#include "foundation/exit_handler.h"
#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "foundation/setup_file.h"
#include "foundation/strings.h"
#include "foundation/uucode.h"
#include "foundation/vdtypes.h"
#include "msgbase/mail_incoming.h"
#include "msgbase/mail_transport.h"
#include "msgbase/msgunit.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "reports/bbsreg.h"
#include "tic/autoadd.h"
#include "tic/bills.h"
#include "tic/command_line.h"
#include "tic/newfile_report.h"
#include "tic/notices.h"
#include "tic/processor_setup.h"
#include "tic/run_stats.h"
#include "tic/tic_hooks.h"
#include "tic/tic_packages.h"
#include "tic/tic_run.h"

namespace veldra {

namespace {

// Runs the entries of the commands given; each command this build lacks is
// named once.
class CommandRunner {
 public:
  // Calls the entry when one is registered; otherwise it remembers the command's name, and the
  // caller goes on with the next step. FILE uses four entries under the one name "File", so even
  // with all four absent a single line is logged.
  void Run(ProcessorEntry entry, const std::string& command) {
    if (const ProcessorEntryProc& proc = ProcessorEntryProcOf(entry)) {
      proc();
      return;
    }
    for (const std::string& m : missing_)
      if (m == command) return;
    missing_.push_back(command);
    LogLine(0, LogSet::Main, '!', "Command " + command + " is not available in this build");
  }
  bool AllThere() const { return missing_.empty(); }

 private:
  std::vector<std::string> missing_;
};

void RunIfThere(ProcessorEntry entry) {
  if (const ProcessorEntryProc& proc = ProcessorEntryProcOf(entry)) proc();
}

}  // namespace

int RunSelectedCommands() {
  CommandRunner r;
  // These flags keep shared entries from running twice in a run. With FILE, SCAN and MGR together
  // the netmail pass runs once, under FILE, and SCAN goes straight to the packer.
  bool netmailDone = false, announced = false;
  if (OptMail) r.Run(ProcessorEntry::ProcessInternetMail, "Mail");
  if (OptFile) {
    // What the TIC run and the netmail pass claim stays claimed until the
    // orphan sweep.
    if (TicHooks.ForgetInboundFiles) TicHooks.ForgetInboundFiles();
    r.Run(ProcessorEntry::ImportTics, "File");
    r.Run(ProcessorEntry::NetmailPass, "File");
    netmailDone = true;
    // After the netmail pass: it tells which inbound files are still claimed.
    r.Run(ProcessorEntry::MoveOrphansToRcvd, "File");
    r.Run(ProcessorEntry::AnnounceNewFiles, "File");
    announced = true;
  }
  if (OptAnnounce && !announced) r.Run(ProcessorEntry::AnnounceNewFiles, "Announce");
  // The same entry serves both names; OptBill only picks the name logged here, and OptNotify alone
  // decides whether the entry runs.
  if (OptNotify) r.Run(ProcessorEntry::SendNotifications, OptBill ? "Bill" : "Notify");
  if (OptCredit) r.Run(ProcessorEntry::UpdateNodeCredit, "Credit");
  if (OptScan) {
    if (!netmailDone) r.Run(ProcessorEntry::NetmailPass, "Scan");
    netmailDone = true;
    r.Run(ProcessorEntry::PackOutboundMail, "Scan");
  }
  if (OptMgr && !netmailDone) r.Run(ProcessorEntry::NetmailPass, "Mgr");
  if (OptEcho) r.Run(ProcessorEntry::TossEchomail, "Echo");
  if (OptFileFind) r.Run(ProcessorEntry::FileFind, "FileFind");
  if (OptRp) r.Run(ProcessorEntry::ProcessSrifRequest, "Rp");
  if (OptReRequest) r.Run(ProcessorEntry::ReRequestUplinks, "ReRequest");
  if (OptReLink) r.Run(ProcessorEntry::ReLinkUplinks, "ReLink");
  if (OptFakeMgr || OptFakeFix) r.Run(ProcessorEntry::FakeAreaMgrRequest, OptFakeMgr ? "FakeMgr" : "FakeFix");
  // The code is decided after every command had its turn, so one absent entry changes the result
  // to 254 without holding back the others.
  return r.AllThere() ? 0 : 254;
}

namespace {

// SetupDir: $VELDRA with a "/" added, else the current directory.
std::string ProcessorSetupDir() {
  // An unset and an empty VELDRA are treated alike. The separator is needed because file names are
  // appended directly, as in SetupDir + "setup.vdr".
  std::string dir = platform::GetEnv("VELDRA");
  if (dir.empty()) dir = platform::CurrentDir();
  AddTrailingSeparator(dir, '/');
  return dir;
}

}  // namespace

// The order matters: SetupDir must be known before the setup is loaded, and the setup before the
// log is opened, because the log's name comes from it. A FatalExit thrown by the setup load or the
// directory checks leaves this function at once, so no command runs and no semaphore is touched.
int RunProcessor() {
  SetupDir = ProcessorSetupDir();
  ShowBanner();
  ParseCommandLine();
  LoadProcessorSetup();
  OpenLogFile(MainLog, MainLogOpen, Setup.LogFileName.str(), "VELDRA " + VersionText() + " " + BuildStamp(),
              LogSet::Main);
  EchoCommandLine();
  CheckDirectories();
  StartRunClock();
  AllocRecordBuffers();
  OpenFileEchoList();
  OpenNodeList();
  RunIfThere(ProcessorEntry::LoadTicArchiveRecords);
  // The code is held back so that packing, statistics and semaphores still follow when a command
  // was unavailable. The two RunIfThere steps around it never affect the code.
  const int ending = RunSelectedCommands();
  RunIfThere(ProcessorEntry::PackOutboundFiles);
  LogRunStatistics();
  TouchSemaphores();
  CloseNodeList();
  CloseFileEchoList();
  return ending;
}

int ProcessorMain(int argc, char** argv) {
  // Module initialisation of the suite, in its order.
  SeedTempCounter();
  BuildUUDecodeTable();
  InstallProcessorExitProc();
  InstallTicRun();
  InstallNewFileReports();
  InstallBills();
  // An auto-added fileecho may get a BBS area: the adders are there first.
  RegisterBbsAutoAdders();
  InstallAutoAdd();
  InstallNotices();
  InstallTicPackages();
  RegisterProcessorEntry(ProcessorEntry::ProcessInternetMail, ProcessInternetMail);
  // The message code reports its events through these hooks, and they end up in RunCounters, from
  // which the statistics and the exit code are worked out.
  SetNetmailCounterHook([] { ++RunCounters.NetmailWritten; });
  SetSetupSaveHook([] { return SaveProcessorSetup(); });
  SetMailCounterHook([](MailCounter c) {
    switch (c) {
      case MailCounter::Sent: ++RunCounters.MailsSent; break;
      case MailCounter::Received: ++RunCounters.MailsReceived; break;
      case MailCounter::Acknowledgement: ++RunCounters.AcksReceived; break;
      case MailCounter::ErrorReply: ++RunCounters.ErrorReportsReceived; break;
      case MailCounter::CorruptPart: ++RunCounters.DamagedParts; break;
      case MailCounter::Resent: ++RunCounters.MessagesResent; break;
      case MailCounter::FileRequest: ++RunCounters.MailFileRequests; break;
      case MailCounter::Duplicate: ++RunCounters.DuplicateMails; break;
    }
  });
  PathRules.clear();
  PathRuleCount = 0;
  // Skips the program name: with argc 3 the range is argv + 1 to argv + 3, two arguments. With
  // argc 0 both ends are argv, giving an empty list.
  ProgramArgs.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return RunProgramEntry(RunProcessor);
}

}  // namespace veldra
