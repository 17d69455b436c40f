/*
 * Brings the setup record from disk into the global Setup and makes it usable for a run.
 * LoadProcessorSetup reads and checks the file, copies the record, and lets PrepareProcessorSetup
 * fill defaults and set the globals derived from it. CheckDirectories and SaveProcessorSetup then
 * work on that prepared record, so they need a finished load. SetupDir must be set before any of
 * this, as it locates the file and serves as a fallback directory. StartRunClock separately
 * records the start time that the run statistics subtract.
 */
#include "tic/processor_setup.h"

#include <initializer_list>

#include "foundation/errors.h"
#include "foundation/fileutil.h"
#include "foundation/logging.h"
#include "foundation/pathrules.h"
#include "foundation/setup_file.h"
#include "foundation/vdtypes.h"
#include "msgbase/netmail_options.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace veldra {

ExternalProgramRec* ArchiverTable = nullptr;
std::array<std::string, 11> ArchiverExtensions = {"ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ",
                                                  "RAR", "",    "",    "",    "EXE"};
std::string LzhAlias = "LHA";
RunStartTime RunStart;

namespace {

constexpr std::array<const char*, 11> kInitialExtensions = {"ARC", "ARJ", "LZH", "PAK", "ZIP", "SQZ",
                                                           "RAR", "",    "",    "",    "EXE"};

// Writes to the console rather than the log, because the setup that names the log file is not
// loaded yet.
[[noreturn]] void SetupProblem(std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) WriteConsole(line + "\n");
  throw FatalExit{254};
}

[[noreturn]] void WrongVersion() {
  SetupProblem({"setup.vdr contains incorrect version identifier.", "Please run VSETUP to correct the problem."});
}

void DefaultMailAndRequests(VELDRAcfg& cfg) {
  MailOptions& mail = cfg.Mail;
  // Any value below 5 counts as not set, not just 0: 4 becomes 14, while 5 stays 5.
  if (mail.SpoolKeepDays < 5) mail.SpoolKeepDays = 14;
  switch (mail.ClientStyle) {
    // For these client styles the outbox is the inbox, so a configured outbox path is overwritten
    // even when it is not empty.
    case 2: case 4: case 5: case 6: mail.OutboxPath = mail.InboxPath.view(); break;
    default: break;
  }
  if (mail.OutExtension.empty()) mail.OutExtension = mail.InExtension.view();
  if (cfg.FileRequests.VirfReportTemplate.empty())
    cfg.FileRequests.VirfReportTemplate = cfg.FileRequests.ReportTemplate.view();
  if (mail.ResendDays == 0) mail.ResendDays = 2;
  if (mail.MaxResends == 0) mail.MaxResends = 3;
  if (cfg.UplinkListPath.empty()) cfg.UplinkListPath = SetupDir;
}

}  // namespace

// The steps build on each other: paths are converted before one is copied as the default of
// another, and unused addresses are filled before the point net address is taken from the main
// one. The changes are made in cfg itself, so a later save writes the filled defaults too.
void PrepareProcessorSetup(VELDRAcfg& cfg) {
  SetupPathsToUnix(cfg);
  if (!cfg.KeepSentNetmail) NetmailFlavours.Add(FlavourType::KillSent);
  if (cfg.NetmailOutPath.empty()) cfg.NetmailOutPath = cfg.NetmailPath.view();
  if (cfg.DescLineWidth != 0) DescLineWidth = cfg.DescLineWidth;
  // Replaces only the first ten extensions; the eleventh keeps its "EXE".
  for (std::size_t i = 0; i < 10; ++i) ArchiverExtensions[i] = cfg.Programs.Archivers[i].Extension.str();
  // The alias is the other one of the pair LZH and LHA. With any third extension but these two,
  // LzhAlias keeps the value it had.
  if (ArchiverExtensions[2] == "LZH") LzhAlias = "LHA";
  else if (ArchiverExtensions[2] == "LHA") LzhAlias = "LZH";
  SetMgrRecLens(cfg.MaxLinksPerArea);
  // Zone 0 marks an unused address. Repeating the main address there gives every slot a usable
  // value; SaveProcessorSetup turns the repeats back into empty slots.
  for (std::size_t i = 1; i < std::size(cfg.Akas); ++i)
    if (cfg.Akas[i].zone == 0) cfg.Akas[i] = cfg.Akas[0];
  DefaultMailAndRequests(cfg);
  // An offset found in the environment wins over the stored one, and a zero offset counts as
  // found, since only the presence of a value is tested.
  if (const auto hours = TimeZoneOffsetFromEnvironment()) cfg.TimeZoneOffset = *hours;
  // The main address with its point number replaced by the PointNet value; it must follow the
  // assignment of Akas[0].
  cfg.PointNetAddress = cfg.Akas[0];
  cfg.PointNetAddress.point = cfg.PointNet.get();
}

void LoadProcessorSetup() {
  const std::string name = SetupDir + "setup.vdr";
  TSetupFile file;
  // The failing cases need no break, because SetupProblem and WrongVersion throw and never return.
  switch (file.LoadFromFile(name)) {
    case slOK: break;
    case slFileNotFound: SetupProblem({"File not found : '" + name + "'"});
    case slFileError: SetupProblem({"Unable to open : '" + file.FileName() + "'"});
    case slCorrupt: SetupProblem({"SETUP file is corrupt, or incorrect version"});
    case slVersionTooNew: WrongVersion();
  }
  // The processor never upgrades the file; the configuration program does.
  if (file.Record().Version != kSetupVersion) WrongVersion();
  Setup = file.Record();
  PrepareProcessorSetup(Setup);
  // Points into the global Setup, so a later assignment to Setup changes what is seen through this
  // pointer.
  ArchiverTable = &Setup.Programs;
  LoadPathRules(SetupDir);
}

bool SaveProcessorSetup() {
  TSetupFile file;
  VELDRAcfg& rec = file.Record();
  // Works on a copy, so the addresses emptied below stay filled in the running Setup.
  rec = Setup;
  for (std::size_t i = 1; i < std::size(rec.Akas); ++i)
    if (CompareNetAddress(rec.Akas[i], rec.Akas[0])) ZeroRecord(rec.Akas[i]);
  const std::string name = SetupDir + "setup.vdr";
  if (file.SaveToFile(name)) return true;
  LogLine(0, LogSet::Main, '!', "Unable to save " + name);
  return false;
}

namespace {

// One check: a problem is logged and counted.
void CheckDirectory(const std::string& path, const std::string& name, bool mayBeEmpty, int& problems) {
  if (path.empty()) {
    if (mayBeEmpty) return;
    LogLine(0, LogSet::Main, '!', "'" + name + "' directory not defined: ''");
    ++problems;
    return;
  }
  if (DirExists(path)) return;
  LogLine(0, LogSet::Main, '!', "'" + name + "' directory not found: '" + path + "'");
  ++problems;
}

}  // namespace

void CheckDirectories() {
  struct Check {
    PStr<60> VELDRAcfg::*field;
    const char* name;
    bool required;
  };
  static const Check checks[] = {
      {&VELDRAcfg::MsgBasePath, "MSG path", false},  {&VELDRAcfg::NetmailPath, "Netmail", true},
      {&VELDRAcfg::NetmailOutPath, "Netmail out", false}, {&VELDRAcfg::InboundPath, "Inbound", true},
      {&VELDRAcfg::OutboundPath, "Outbound mail", true}, {&VELDRAcfg::TicOutPath, "Tic path", true},
      {&VELDRAcfg::QueuePath, "Queue path", true},   {&VELDRAcfg::RcvdPath, "Rcvd path", false},
      {&VELDRAcfg::BadTicPath, "Bad tics", false},
  };
  const std::string saved = platform::CurrentDir();
  int problems = 0;
  // Each directory is checked before the count is looked at, so one run logs all the problems
  // instead of stopping at the first. An empty path is a problem only for a required directory,
  // but a path that is given must exist in either case.
  for (const Check& c : checks) CheckDirectory((Setup.*c.field).str(), c.name, !c.required, problems);
  if (!saved.empty()) {
    // The working directory is restored even when problems were found, before the run is ended for
    // them; failing to return is a run-time error of its own.
    const int r = platform::ChangeDir(saved);
    if (r != platform::kDosOk) throw RunTimeError(r, "Cannot return to " + saved, "CheckDirectories");
  }
  if (problems > 0) throw FatalExit{254};
  if (Setup.BillPath.empty()) Setup.BillPath = SetupDir;
  if (Setup.TemplatePath.empty()) Setup.TemplatePath = SetupDir;
}

void StartRunClock() {
  platform::SetDefaultOpenMode(platform::OpenMode{platform::Access::ReadWrite, platform::Share::DenyNone});
  const platform::LocalTime now = platform::NowLocal();
  RunStart.hour = static_cast<std::uint16_t>(now.hour);
  RunStart.minute = static_cast<std::uint16_t>(now.minute);
  RunStart.second = static_cast<std::uint16_t>(now.second);
}

// Restores the starting values of the globals set by the load and the clock; Setup itself is left
// as it is.
void ResetProcessorSetupForTests() {
  ArchiverTable = nullptr;
  for (std::size_t i = 0; i < kInitialExtensions.size(); ++i) ArchiverExtensions[i] = kInitialExtensions[i];
  LzhAlias = "LHA";
  DescLineWidth = 45;
  RunStart = RunStartTime{};
}

}  // namespace veldra
